/*
 * Finds which column of a table's header holds each input quantity, its role being its index in
 * kInputQuantities. detectColumns lowers the header's names and, role by role, takes the column
 * the user named or else looks for one of candidateNames' spellings. The result holds a column
 * index for each role, or -1 for an uncertainty the table lacks; a missing magnitude or an
 * ambiguous match throws. roleOption and roleOfOption translate between a role and its
 * command-line option.
 */
#include "column_detection.h"

#include <algorithm>
#include <cctype>

#include "batch_error.h"

namespace quelmar::batch {
namespace {

// Also trims spaces and tabs at both ends, so " psfMag_U " becomes "psfmag_u"; a blank name
// becomes empty.
std::string lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto first = out.find_first_not_of(" \t");
  const auto last = out.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// Spellings are compared with lowered header names, so they must be in lower case here, b
// included: a "psfMag_" would never match.
std::vector<std::string> magnitudeNames(char b) {
  const std::string s(1, b);
  return {s,
          s + "'",
          s + "mag",
          s + "'mag",
          s + "_mag",
          "mag_" + s,
          "psfmag_" + s,
          "modelmag_" + s,
          "cmodelmag_" + s,
          "petromag_" + s,
          "fibermag_" + s,
          "fiber2mag_" + s,
          "dered_" + s};
}

std::vector<std::string> uncertaintyNames(char b) {
  const std::string s(1, b);
  return {"d" + s,
          "d" + s + "'",
          "d_" + s,
          "err_" + s,
          s + "_err",
          s + "err",
          "e_" + s,
          "e_" + s + "mag",
          "e_" + s + "'mag",
          s + "mag_err",
          "err_" + s + "mag",
          "sigma_" + s,
          s + "_sigma",
          "psfmagerr_" + s,
          "modelmagerr_" + s,
          "cmodelmagerr_" + s,
          "petromagerr_" + s,
          "fibermagerr_" + s,
          "fiber2magerr_" + s};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::string roleOption(std::size_t role) {
  return "--" + std::string(kInputQuantities[role].key);
}

// Gives kRoleCount when no role has this option; test for that before using the result as an
// index.
std::size_t roleOfOption(std::string_view option) {
  std::size_t role = 0;
  while (role < kRoleCount && roleOption(role) != option) ++role;
  return role;
}

const std::vector<std::string>& candidateNames(std::size_t role) {
  // Built once, on the first call, and kept for the life of the program, so the returned
  // references stay valid.
  static const std::array<std::vector<std::string>, kRoleCount> names = [] {
    std::array<std::vector<std::string>, kRoleCount> all;
    for (std::size_t k = 0; k < kRoleCount; ++k) {
      const InputQuantity& input = kInputQuantities[k];
      all[k] = input.isUncertainty ? uncertaintyNames(input.band) : magnitudeNames(input.band);
    }
    return all;
  }();
  return names[role];
}

ColumnChoice detectColumns(const std::vector<std::string>& header,
                           const ColumnOverrides& overrides) {
  // Keeps the header's order and length, so that an index into names is also a column's index.
  std::vector<std::string> names;
  names.reserve(header.size());
  for (const std::string& name : header) names.push_back(lowered(name));

  ColumnChoice choice;
  choice.fill(-1);
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    const std::string option = roleOption(role);
    if (overrides[role]) {
      // The user's name is lowered like the header's; if several columns match, the first is
      // taken.
      const auto found = std::find(names.begin(), names.end(), lowered(*overrides[role]));
      if (found == names.end()) {
        throw BatchError(option + " " + *overrides[role] + ": the input has no such column");
      }
      choice[role] = static_cast<int>(found - names.begin());
      continue;
    }
    // Collects every match, as written in the header, for the message. With columns "g" and
    // "psfMag_g" the g magnitude has two and the run stops; an override skips this search, so
    // naming "psfMag_g" settles it.
    std::vector<std::string> matches;
    for (std::size_t column = 0; column < names.size(); ++column) {
      const auto& candidates = candidateNames(role);
      if (std::find(candidates.begin(), candidates.end(), names[column]) != candidates.end()) {
        if (matches.empty()) choice[role] = static_cast<int>(column);
        matches.push_back(header[column]);
      }
    }
    if (matches.size() > 1) {
      throw BatchError("more than one column could be " +
                       std::string(kInputQuantities[role].description) + ": " + joined(matches) +
                       "; pick one with " + option + " NAME");
    }
    // Without a match an uncertainty keeps its -1.
    if (matches.empty() && !kInputQuantities[role].isUncertainty) {
      throw BatchError("no column for " + std::string(kInputQuantities[role].description) +
                       " (looked for " + joined(candidateNames(role)) +
                       ", in any case); name it with " + option + " NAME");
    }
  }
  return choice;
}

}  // namespace quelmar::batch
