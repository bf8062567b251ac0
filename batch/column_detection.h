// Which columns of a catalogue hold u', g', r', i' and their uncertainties.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form/field_table.h"

namespace quelmar::batch {

// The eight roles, in the order of the form's inputs: u', g', r', i', then
// the uncertainties of u', g', r', i'.
inline constexpr std::size_t kRoleCount = kInputFieldCount;

// The command-line option that names the column for each role.
inline constexpr std::array<std::string_view, kRoleCount> kRoleOptions = {
    "--u", "--g", "--r", "--i", "--du", "--dg", "--dr", "--di"};

// What each role is, in words, for messages.
inline constexpr std::array<std::string_view, kRoleCount> kRoleNames = {
    "the u' magnitude",      "the g' magnitude",      "the r' magnitude",
    "the i' magnitude",      "the uncertainty of u'", "the uncertainty of g'",
    "the uncertainty of r'", "the uncertainty of i'"};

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
