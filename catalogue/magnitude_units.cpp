/*
 * Turns a column's unit text into a divisor: the text is trimmed and lower-cased, then looked up
 * whole in two fixed lists, and a unit found in neither gives nullopt, the case notInMagnitudes
 * words for the user.
 */
#include "catalogue/magnitude_units.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "form/quantities.h"

namespace quelmar::catalogue {
namespace {

// Blanks and tabs go from the ends only: " ABmag " becomes "abmag", while "m mag" keeps its inner
// space and matches nothing.
std::string folded(std::string_view unit) {
  const std::size_t first = unit.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  unit = unit.substr(first, unit.find_last_not_of(" \t") + 1 - first);
  std::string out(unit);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Entries must be lower case, since they are compared with folded text; the empty one makes a
// blank unit count as magnitudes.
constexpr std::array<std::string_view, 10> kMagnitudes = {
    "", "mag", "mags", "magnitude", "magnitudes", "abmag", "stmag", "vegamag", "[mag]", "[abmag]"};
constexpr std::array<std::string_view, 5> kMillimagnitudes = {"mmag", "mmags", "millimag",
                                                              "millimags", "[mmag]"};

}  // namespace

std::optional<double> unitsPerMagnitude(std::string_view unit) {
  const std::string name = folded(unit);
  if (std::find(kMagnitudes.begin(), kMagnitudes.end(), name) != kMagnitudes.end()) return 1.0;
  if (std::find(kMillimagnitudes.begin(), kMillimagnitudes.end(), name) != kMillimagnitudes.end()) {
    return 1000.0;
  }
  return std::nullopt;
}

std::string notInMagnitudes(std::string_view column, std::size_t role, std::string_view unit) {
  return std::string(column) + " for " + std::string(kInputQuantities[role].description) +
         " is in " + std::string(unit) + ", which is no magnitude (mag and mmag are read)";
}

}  // namespace quelmar::catalogue
