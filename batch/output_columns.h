// The columns the catalogue tool adds after the input's own.
#pragma once

#include <array>
#include <string_view>

#include "form/quantities.h"

namespace quelmar::batch {

// The result columns are the form's result quantities, in their order, named
// by their column names ("U" ... "Rc-Ic", "dU" ... "dRc-Ic"); then the status.
inline constexpr std::array<std::string_view, kResultFieldCount> kResultColumnNames = [] {
  std::array<std::string_view, kResultFieldCount> names{};
  for (std::size_t k = 0; k < kResultFieldCount; ++k) names[k] = kResultQuantities[k].columnName;
  return names;
}();
inline constexpr std::string_view kStatusColumnName = "status";

// The status of a row whose number of fields differs from the header's.
inline constexpr std::string_view kWrongFieldCountStatus = "Wrong number of fields";

}  // namespace quelmar::batch
