// The columns the catalogue tool adds after the input's own.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "form/quantities.h"

namespace quelmar::catalogue {

// The result columns are the form's result quantities, in their order, named
// by their column names ("U" ... "Rc-Ic", "dU" ... "dRc-Ic"); then the status.
inline constexpr std::array<std::string_view, kResultFieldCount> kResultColumnNames = [] {
  std::array<std::string_view, kResultFieldCount> names{};
  for (std::size_t k = 0; k < kResultFieldCount; ++k) names[k] = kResultQuantities[k].columnName;
  return names;
}();
inline constexpr std::string_view kStatusColumnName = "status";
inline constexpr std::size_t kAddedColumnCount = kResultFieldCount + 1;

// How a format tells two column names apart: exactly (text, ECSV,
// VOTable: "u" and "U" are different columns), or without regard to case
// (FITS, whose readers match TTYPE names so: a U beside a u would be read
// as the u).
enum class NameMatch { Exact, IgnoringCase };

// The names of the added columns for a table whose columns are `header`:
// kResultColumnNames and kStatusColumnName, except that a name the table
// already has (as `match` compares names) takes the first free suffix
// "_2", "_3", ...: the output never has two columns of one name, and
// running the tool on its own output adds "U_2" ... "status_2".
std::array<std::string, kAddedColumnCount> addedColumnNames(const std::vector<std::string>& header,
                                                            NameMatch match = NameMatch::Exact);

// The status of a row whose number of fields differs from the header's.
inline constexpr std::string_view kWrongFieldCountStatus = "Wrong number of fields";

}  // namespace quelmar::catalogue
