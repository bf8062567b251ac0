#include "column_detection.h"

#include <algorithm>
#include <cctype>

#include "catalogue_error.h"

namespace quelmar::catalogue {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One name a column for a role may have. The pattern is lower case; the
// band letter at bandAt must match exactly where bandCaseMatters (Johnson
// U, B, V, R, I are other quantities than SDSS u, g, r, i), and in any case
// in the long SDSS names (psfMag_u = PSFMAG_U), as the rest of every name.
struct Candidate {
  std::string pattern;
  std::size_t bandAt = std::string::npos;
  bool bandCaseMatters = true;

  bool matches(std::string_view name) const {
    if (name.size() != pattern.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      const bool exact = k == bandAt && bandCaseMatters;
      if ((exact ? name[k] : lower(name[k])) != pattern[k]) return false;
    }
    return true;
  }
};

// Short families: the band letter as written; SDSS's own long names: any case.
std::vector<Candidate> family(char band, std::initializer_list<const char*> shortForms,
                              std::initializer_list<const char*> sdssForms) {
  std::vector<Candidate> out;
  const auto add = [&](const char* form, bool bandCaseMatters) {
    std::string pattern(form);
    const std::size_t at = pattern.find('#');
    pattern[at] = band;
    out.push_back({pattern, at, bandCaseMatters});
  };
  for (const char* form : shortForms) add(form, true);
  for (const char* form : sdssForms) add(form, false);
  return out;
}

// SDSS FITS files hold the five magnitudes u g r i z as one vector column:
// PSFMAG[0] is u', PSFMAG[3] is i'.
std::vector<Candidate> vectorFamily(std::size_t bandIndex,
                                    std::initializer_list<const char*> columns) {
  std::vector<Candidate> out;
  for (const char* column : columns) {
    out.push_back({std::string(column) + "[" + std::to_string(bandIndex) + "]"});
  }
  return out;
}

std::vector<Candidate> magnitudeNames(char b, std::size_t bandIndex) {
  std::vector<Candidate> out = family(b, {"#", "#'", "#mag", "#'mag", "#_mag", "mag_#"},
                                      {"psfmag_#", "modelmag_#", "cmodelmag_#", "petromag_#",
                                       "fibermag_#", "fiber2mag_#", "dered_#"});
  for (Candidate& c : vectorFamily(bandIndex, {"psfmag", "modelmag", "cmodelmag", "petromag",
                                               "fibermag", "fiber2mag", "dered"})) {
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Candidate> uncertaintyNames(char b, std::size_t bandIndex) {
  std::vector<Candidate> out =
      family(b, {"d#",       "d#'",     "d_#",     "err_#",    "#_err",     "#err",    "e_#",
                 "e_#mag",   "e_#'mag", "e_#_mag", "#mag_err", "#_mag_err", "#magerr", "#_magerr",
                 "err_#mag", "sigma_#", "#_sigma", "sigma#",   "sig#",      "sig_#",   "#_sig"},
             {"psfmagerr_#", "modelmagerr_#", "cmodelmagerr_#", "petromagerr_#", "fibermagerr_#",
              "fiber2magerr_#"});
  for (Candidate& c : vectorFamily(bandIndex, {"psfmagerr", "modelmagerr", "cmodelmagerr",
                                               "petromagerr", "fibermagerr", "fiber2magerr"})) {
    out.push_back(std::move(c));
  }
  return out;
}

const std::vector<Candidate>& candidatesFor(std::size_t role) {
  static const std::array<std::vector<Candidate>, kRoleCount> all = [] {
    std::array<std::vector<Candidate>, kRoleCount> roles;
    for (std::size_t k = 0; k < kRoleCount; ++k) {
      const InputQuantity& input = kInputQuantities[k];
      const std::size_t bandIndex = k % kBandCount;
      roles[k] = input.isUncertainty ? uncertaintyNames(input.band, bandIndex)
                                     : magnitudeNames(input.band, bandIndex);
    }
    return roles;
  }();
  return all[role];
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The kind of SDSS magnitude a column's name says ("psfmag" for
// psfMag_u, psfMagErr_u and PSFMAG[0]; dered_u is a model magnitude,
// dereddened, whose uncertainty is modelMagErr_u); "" for a name that
// says none (u, umag, err_u ...).
std::string sdssKind(std::string_view name) {
  std::string lowered;
  for (const char c : name) lowered += lower(c);
  const std::size_t end = lowered.find_first_of("_[");
  if (end == std::string::npos) return {};
  std::string prefix = lowered.substr(0, end);
  if (prefix.size() > 3 && prefix.ends_with("err")) prefix.resize(prefix.size() - 3);
  if (prefix == "dered") return "modelmag";
  for (const char* kind :
       {"psfmag", "modelmag", "cmodelmag", "petromag", "fibermag", "fiber2mag"}) {
    if (prefix == kind) return prefix;
  }
  return {};
}

}  // namespace

std::string roleOption(std::size_t role) {
  return "--" + std::string(kInputQuantities[role].key);
}

std::size_t roleOfOption(std::string_view option) {
  std::size_t role = 0;
  while (role < kRoleCount && roleOption(role) != option) ++role;
  return role;
}

std::string notNumericScalar(std::string_view column, std::size_t role) {
  return std::string(column) + " for " + std::string(kInputQuantities[role].description) +
         " is not a numeric scalar";
}

const std::vector<std::string>& candidateNames(std::size_t role) {
  static const std::array<std::vector<std::string>, kRoleCount> names = [] {
    std::array<std::vector<std::string>, kRoleCount> all;
    for (std::size_t k = 0; k < kRoleCount; ++k) {
      for (const Candidate& c : candidatesFor(k)) all[k].push_back(c.pattern);
    }
    return all;
  }();
  return names[role];
}

ColumnChoice detectColumns(const std::vector<std::string>& header, const ColumnOverrides& overrides,
                           OptionStyle style) {
  // How the user names a column for a role: "--u NAME" or u="NAME".
  const auto naming = [style](std::size_t role, std::string_view name) {
    return style == OptionStyle::CommandLine
               ? roleOption(role) + " " + std::string(name)
               : std::string(kInputQuantities[role].key) + "=\"" + std::string(name) + "\"";
  };
  const auto keyword = [style](std::size_t role) {
    return style == OptionStyle::CommandLine ? roleOption(role)
                                             : std::string(kInputQuantities[role].key) + "=";
  };
  std::vector<std::string_view> names;
  names.reserve(header.size());
  for (const std::string& name : header) names.push_back(trimmed(name));

  ColumnChoice choice;
  choice.fill(-1);
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    std::vector<std::string> matches;
    if (overrides[role]) {
      // The column of that name; failing that, the one column whose name
      // differs from it only in case.
      const std::string_view wanted = trimmed(*overrides[role]);
      const auto exact = std::find(names.begin(), names.end(), wanted);
      if (exact != names.end()) {
        choice[role] = static_cast<int>(exact - names.begin());
        continue;
      }
      for (std::size_t column = 0; column < names.size(); ++column) {
        const bool sameLetters = names[column].size() == wanted.size() &&
                                 std::equal(wanted.begin(), wanted.end(), names[column].begin(),
                                            [](char a, char b) { return lower(a) == lower(b); });
        if (!sameLetters) continue;
        if (matches.empty()) choice[role] = static_cast<int>(column);
        matches.push_back(header[column]);
      }
      if (matches.empty()) {
        throw CatalogueError(naming(role, *overrides[role]) + ": the input has no such column");
      }
      if (matches.size() > 1) {
        throw CatalogueError(naming(role, *overrides[role]) +
                             ": more than one column has that name in some case (" +
                             joined(matches) + "); give it exactly");
      }
      continue;
    }
    for (std::size_t column = 0; column < names.size(); ++column) {
      const auto& candidates = candidatesFor(role);
      const bool fits = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return c.matches(names[column]); });
      if (fits) {
        if (matches.empty()) choice[role] = static_cast<int>(column);
        matches.push_back(header[column]);
      }
    }
    if (matches.size() > 1) {
      throw CatalogueError("more than one column could be " +
                           std::string(kInputQuantities[role].description) + ": " +
                           joined(matches) + "; pick one with " + naming(role, "NAME"));
    }
    if (matches.empty() && !kInputQuantities[role].isUncertainty) {
      throw CatalogueError("no column for " + std::string(kInputQuantities[role].description) +
                           " (looked for " + joined(candidateNames(role)) +
                           "; the band letter as written, SDSS's long names in any case); name it "
                           "with " +
                           naming(role, "NAME"));
    }
  }
  // The columns found by name are of one SDSS kind: psfMag magnitudes with
  // psfMagErr uncertainties, never with modelMagErr ones, nor psfMag_u with
  // modelMag_i. A mix is refused, naming the columns and the options that
  // choose; a column the user named is taken as named.
  std::string kind;
  std::vector<std::string> kinds;
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (choice[role] < 0 || overrides[role]) continue;
    const std::string found = sdssKind(names[static_cast<std::size_t>(choice[role])]);
    if (found.empty()) continue;
    if (kind.empty()) kind = found;
    if (found != kind) {
      std::vector<std::string> columns;
      for (std::size_t k = 0; k < kRoleCount; ++k) {
        if (choice[k] >= 0 && !overrides[k]) {
          columns.push_back(header[static_cast<std::size_t>(choice[k])]);
        }
      }
      throw CatalogueError(
          "the columns found are SDSS magnitudes of different kinds (" + joined(columns) +
          "): a magnitude and its uncertainty belong to one kind; choose the columns with " +
          keyword(0) + " ... " + keyword(kRoleCount - 1));
    }
  }
  // One column cannot be two quantities (--u u --g u): refused, not read twice.
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    for (std::size_t other = role + 1; other < kRoleCount; ++other) {
      if (choice[role] < 0 || choice[role] != choice[other]) continue;
      throw CatalogueError("column " + header[static_cast<std::size_t>(choice[role])] +
                           " cannot be both " + std::string(kInputQuantities[role].description) +
                           " and " + std::string(kInputQuantities[other].description) + " (" +
                           keyword(role) + ", " + keyword(other) + ")");
    }
  }
  return choice;
}

}  // namespace quelmar::catalogue
