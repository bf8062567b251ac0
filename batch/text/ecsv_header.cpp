#include "batch/text/ecsv_header.h"

#include "form/quantities.h"

namespace quelmar::batch {

// The lines of an ECSV header, without their ends (LF, CR LF or CR).
std::vector<std::string_view> headerLines(std::string_view comments) {
  std::vector<std::string_view> lines;
  for (std::size_t offset = 0; offset < comments.size();) {
    std::size_t end = comments.find_first_of("\r\n", offset);
    if (end == std::string_view::npos) end = comments.size();
    lines.push_back(comments.substr(offset, end - offset));
    offset = end < comments.size() && comments.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
  }
  return lines;
}

// An ECSV header with the added columns described after the last entry of
// its datatype list: the results as float32 in mag, the status as a string.
std::string ecsvHeaderWithResults(
    std::string_view comments, const std::array<std::string, catalogue::kAddedColumnCount>& names,
    std::string_view terminator) {
  const std::vector<std::string_view> lines = headerLines(comments);
  // The datatype list: "# datatype:", then its entries "# - ..." and their
  // continuation lines "#   ...".
  std::size_t insertAt = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("# datatype:", 0) != 0) continue;
    insertAt = k + 1;
    while (insertAt < lines.size() &&
           (lines[insertAt].rfind("# -", 0) == 0 || lines[insertAt].rfind("#  ", 0) == 0)) {
      ++insertAt;
    }
  }
  if (insertAt == lines.size() && lines.size() > 0 && lines.back().rfind("# schema", 0) == 0) {
    --insertAt;
  }
  std::string out;
  for (std::size_t k = 0; k <= lines.size(); ++k) {
    if (k == insertAt) {
      for (std::size_t n = 0; n < catalogue::kAddedColumnCount; ++n) {
        out += "# - {name: " + names[n] +
               (n < kResultFieldCount ? ", unit: " + std::string(kResultUnit) +
                                            ", datatype: " + std::string(kResultEcsvDatatype) + "}"
                                      : std::string(", datatype: string}"));
        out.append(terminator);
      }
    }
    if (k < lines.size()) {
      out.append(lines[k]);
      out.append(terminator);
    }
  }
  return out;
}

// A YAML scalar as ECSV writes it: blanks around it and quotes removed.
std::string_view yamlScalar(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// The unit of each column that an ECSV header's datatype list gives one,
// by the column's name: its entries in flow style ("# - {name: e_umag,
// unit: mmag, datatype: float32}") or in block style ("# - name: e_umag"
// with "#   unit: mmag" under it).
std::map<std::string, std::string, std::less<>> ecsvColumnUnits(std::string_view comments) {
  std::map<std::string, std::string, std::less<>> units;
  std::string name, unit;
  const auto endEntry = [&] {
    if (!name.empty() && !unit.empty()) units[name] = unit;
    name.clear();
    unit.clear();
  };
  bool inList = false;
  for (const std::string_view line : headerLines(comments)) {
    if (line.rfind("# datatype:", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    std::string_view item;
    if (line.rfind("# - ", 0) == 0) {
      endEntry();
      item = line.substr(4);
    } else if (line.rfind("#   ", 0) == 0) {
      item = line.substr(4);
    } else {
      endEntry();
      inList = false;
      continue;
    }
    if (!item.empty() && item.front() == '{') item.remove_prefix(1);
    if (!item.empty() && item.back() == '}') item.remove_suffix(1);
    for (std::size_t at = 0; at <= item.size();) {
      std::size_t comma = item.find(',', at);
      if (comma == std::string_view::npos) comma = item.size();
      const std::string_view pair = item.substr(at, comma - at);
      at = comma + 1;
      const std::size_t colon = pair.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view key = yamlScalar(pair.substr(0, colon));
      const std::string_view value = yamlScalar(pair.substr(colon + 1));
      if (key == "name") name = value;
      if (key == "unit") unit = value;
    }
  }
  endEntry();
  return units;
}

}  // namespace quelmar::batch
