// Which columns of a catalogue hold u', g', r', i' and their uncertainties.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form/quantities.h"

namespace quelmar::batch {

// The eight roles, in the order of the form's inputs: u', g', r', i', then
// the uncertainties of u', g', r', i'.
inline constexpr std::size_t kRoleCount = kInputFieldCount;

// The command-line option that names the column for role: "--u" ... "--di".
std::string roleOption(std::size_t role);
// The role an option names ("--g" gives 1), or kRoleCount for none.
std::size_t roleOfOption(std::string_view option);

// Column names given on the command line, one per role; empty where the
// tool is to find the column itself.
using ColumnOverrides = std::array<std::optional<std::string>, kRoleCount>;

// For each role the index of its column in the header, or -1 for an
// uncertainty that the catalogue does not have.
using ColumnChoice = std::array<int, kRoleCount>;

// The names that a column for role may have, lower case (they are matched
// without regard to case), e.g. for u': u, u', umag, u'mag, u_mag, mag_u,
// psfmag_u, modelmag_u ...; for its uncertainty: du, err_u, u_err, e_u,
// e_umag, e_u'mag, psfmagerr_u ...
const std::vector<std::string>& candidateNames(std::size_t role);

// Finds the columns. An override names its column exactly (case aside).
// Throws BatchError naming the band when no column holds a magnitude, when
// two columns could hold one role (listing both and the option that picks
// one), or when an override names no column.
ColumnChoice detectColumns(const std::vector<std::string>& header,
                           const ColumnOverrides& overrides);

}  // namespace quelmar::batch
