// Which columns of a catalogue hold u', g', r', i' and their uncertainties:
// the names each may have, the user's own choices, and the messages when
// the columns cannot be told.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form/quantities.h"

namespace quelmar::catalogue {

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

// The names that a column for role may have, as patterns in lower case:
// for u': u, u', umag, u'mag, u_mag, mag_u, psfmag_u, modelmag_u ... and
// psfmag[0] (element 0 of a vector column of SDSS's u g r i z); for its
// uncertainty: du, err_u, u_err, e_u, e_umag, e_u'mag, u_mag_err, umagerr,
// sigu, sigma_u, psfmagerr_u ...
// The band letter must be as written (U, B, V, R, I are Johnson-Cousins
// quantities), except in SDSS's long names (psfMag_u, PSFMAG_U); the rest of
// a name is matched in any case.
const std::vector<std::string>& candidateNames(std::size_t role);

// How messages name the choice of a column: quelmar-batch's options
// ("--u NAME") or the Python package's keywords (u="NAME").
enum class OptionStyle { CommandLine, Python };

// The refusal of a column that holds no single number a row (text, a flag,
// an array): "<column> for the u' magnitude is not a numeric scalar", where
// column names it as the format does ("column psfMag", "FIELD umag").
std::string notNumericScalar(std::string_view column, std::size_t role);

// Finds the columns of header (the table's column names, in order): for
// each role the index of the column that overrides names, or the one
// column whose name is among candidateNames(role). An override names its
// column exactly, or in another case when only one column has that name
// in any case. Throws CatalogueError, in style's words, naming the band
// when no column holds a magnitude, when two columns could hold one role
// (listing both and the option that picks one), when an override names no
// column, or when one column would serve two roles.
ColumnChoice detectColumns(const std::vector<std::string>& header, const ColumnOverrides& overrides,
                           OptionStyle style = OptionStyle::CommandLine);

}  // namespace quelmar::catalogue
