#include "batch/text/table_heads.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/text/ecsv_header.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/magnitude_units.h"
#include "catalogue/output_columns.h"
#include "form/quantities.h"

namespace quelmar::batch {
namespace {

// A line of the table's own (the header, VizieR's units and dashes) with one
// cell appended for each added column.
std::string extendedLine(std::string_view record, const TextTableLayout& layout, long long line,
                         std::span<const std::string> cells) {
  std::vector<std::string_view> fields;
  std::string scratch;
  splitRecord(record, layout.input, fields, scratch);
  std::string out;
  appendInputFields(out, record, fields, layout, [line] { return line; });
  for (const std::string& cell : cells) {
    out += layout.output.delimiter;
    appendField(out, cell, layout.output);
  }
  out.append(layout.terminator);
  return out;
}

// Whether a field is a number as a star's cells hold them ("16.500",
// "-1e3"), blanks around it allowed: no unit is written like that.
bool isNumber(std::string_view field) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  field = field.substr(first, field.find_last_not_of(' ') + 1 - first);
  std::size_t k = field.front() == '+' || field.front() == '-' ? 1 : 0;
  std::size_t digits = 0;
  for (; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) ++digits;
  if (k < field.size() && field[k] == '.') {
    for (++k; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) ++digits;
  }
  if (digits == 0) return false;
  if (k < field.size() && (field[k] == 'e' || field[k] == 'E')) {
    std::size_t at = k + 1;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) ++at;
    const std::size_t exponentStart = at;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') ++at;
    if (at > exponentStart) k = at;
  }
  return k == field.size();
}

// Whether the two records right under the header are VizieR's units line
// and the line of dashes under it: as many fields as the header each, the
// first holding units (no field a number: a star's row is no units line,
// even when a row of "-" nulls follows it) and the second all dashes, under
// every column.
bool areUnitsAndDashes(std::string_view units, std::string_view dashes, std::size_t columns,
                       TextDialect dialect) {
  std::vector<std::string_view> fields;
  std::string scratch;
  splitRecord(units, dialect, fields, scratch);
  if (fields.size() != columns) return false;
  for (std::string_view field : fields) {
    if (isNumber(field)) return false;
  }
  splitRecord(dashes, dialect, fields, scratch);
  if (fields.size() != columns) return false;
  for (std::string_view field : fields) {
    if (field.empty() || field.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

// The units of the columns the roles chose (columnUnit(k): column k's unit,
// "" for none) set in layout: mag and mmag read, any other refused. The
// first table's refusal is thrown; a later table is copied unchanged.
template <class ColumnUnit>
void readUnits(TextTableLayout& layout, const ColumnUnit& columnUnit, bool firstTable,
               long long headerLine) {
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    const int column = layout.columns[role];
    if (column < 0) continue;
    const std::string unit(columnUnit(static_cast<std::size_t>(column)));
    const std::optional<double> perMag = catalogue::unitsPerMagnitude(unit);
    if (!perMag) {
      const std::string message = catalogue::notInMagnitudes(
          "column " + layout.header[static_cast<std::size_t>(column)], role, yamlScalar(unit));
      if (firstTable) throw catalogue::CatalogueError(message);
      layout.copyOnly = true;
      layout.copyReason = "line " + std::to_string(headerLine) + " (" + message + ")";
      return;
    }
    layout.unitsPerMag[role] = *perMag;
    if (*perMag != 1.0) layout.inUnits = true;
  }
}

// When a header was read as one column because its names are separated by
// another character than the dialect's (';' in comma-decimal locales, '|',
// tabs, spaces): why no column was found, and what reads the table; empty
// when the header is not such a line.
std::string oneColumnReason(const TextTableLayout& layout, const TextRunOptions& options) {
  if (layout.header.size() != 1) return "";
  const std::string_view field = layout.header.front();
  char best = 0;
  std::size_t bestCount = 0;
  for (const char candidate : {';', '|', '\t', ' ', ','}) {
    if (candidate == layout.input.delimiter) continue;
    const auto count = static_cast<std::size_t>(std::count(field.begin(), field.end(), candidate));
    if (count > bestCount) best = candidate, bestCount = count;
  }
  if (best == 0) return "";
  const bool python = options.optionStyle == catalogue::OptionStyle::Python;
  std::string shown, remedy;
  if (best == ' ') {
    // Runs of spaces are not one delimiter: such a table is made CSV first.
    shown = "spaces";
    remedy = "make it CSV first (tr -s ' ' ',' for a table without quoted text)";
  } else {
    const std::string name = best == '\t' ? "tab" : std::string(1, best);
    shown = best == '\t' ? "tabs" : "'" + name + "'";
    // Python has pandas for such text; the tool has its option.
    remedy = python ? "read it with pandas.read_csv(path, sep=\"" +
                          (best == '\t' ? std::string("\\t") : name) +
                          "\", dtype=str) and quelmar.transform_table"
                    : "read it with --delimiter '" + name + "'";
  }
  const char own = layout.input.delimiter;
  return "the header was read as one column: its names are separated by " + shown + ", not " +
         (own == '\t' ? std::string("tabs") : "'" + std::string(1, own) + "'") + "; " + remedy;
}

// Whether fields, a record that holds no number, are a star of table whose
// magnitudes are not given: a cell under each of its u' g' r' i' columns,
// each blank. A header names those columns; a table copied unchanged has
// no such columns to look under.
bool isStarWithoutMagnitudes(const std::vector<std::string_view>& fields,
                             const TextTableLayout& table) {
  if (table.copyOnly) return false;
  for (std::size_t role = 0; role < kBandCount; ++role) {
    const int column = table.columns[role];
    if (column < 0 || static_cast<std::size_t>(column) >= fields.size()) return false;
    if (fields[static_cast<std::size_t>(column)].find_first_not_of(' ') != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Throws when held, the start of an input's first table up to the end of
// its header at most, holds a byte that no text table holds (a NUL, a
// control character other than tab, LF, VT, FF and CR, or DEL): a binary
// file named as a table (an image, an archive), whose header is no header;
// or UTF-16 text (Excel's "Unicode Text"), told by its byte order mark.
void refuseBinary(std::string_view held, long long linesBefore) {
  if (linesBefore == 0 && (held.starts_with("\xFF\xFE") || held.starts_with("\xFE\xFF"))) {
    throw catalogue::CatalogueError(
        "the input is UTF-16 text, which quelmar-batch does not read; convert it to UTF-8 first "
        "(iconv -f UTF-16 -t UTF-8 FILE)");
  }
  for (std::size_t k = 0; k < held.size(); ++k) {
    const auto c = static_cast<unsigned char>(held[k]);
    if (!((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7F)) continue;
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02X", c);
    throw catalogue::CatalogueError(
        "line " + std::to_string(linesBefore + countLineBreaks(held.substr(0, k)) + 1) +
        ": the input is not a text table: it holds byte " + shown +
        ", which no text holds (binary data, as images and archives hold)");
  }
}

}  // namespace

std::size_t readTableHead(std::string_view head, bool atEnd, const TextRunOptions& options,
                          bool firstTable, long long linesBefore, TextTableLayout& layout,
                          std::string& out) {
  RecordSplitter reader(head, options.input);
  std::vector<std::string_view> fields;
  std::string_view record;
  // Comment and blank lines before the header, copied as they are.
  std::size_t start = 0;
  while (true) {
    start = reader.offset();
    if (!reader.next(record, fields)) {
      // No header yet: what is held is comments and the header's start.
      if (firstTable) refuseBinary(head, linesBefore);
      return atEnd ? head.size() : std::string_view::npos;
    }
    if (!(record.empty() || record.front() == '#')) break;
  }
  const std::size_t offset = reader.offset();
  if (firstTable) refuseBinary(head.substr(0, offset), linesBefore);
  // Three records (the header, and perhaps units and dashes) or the end.
  std::string_view second, third;
  const bool haveSecond = reader.next(second, fields);
  const bool haveThird = haveSecond && reader.next(third, fields);
  const std::size_t probe = reader.offset();
  if (!haveThird && !atEnd) return std::string_view::npos;

  if (options.input.ecsv) {
    // "# delimiter: ','" in the header replaces the space.
    const std::string_view comments = head.substr(0, start);
    const std::size_t at = comments.find("# delimiter: ");
    if (at != std::string_view::npos && at + 14 < comments.size()) {
      const char quote = comments[at + 13];
      const char delimiter = quote == '\'' || quote == '"' ? comments[at + 14] : quote;
      layout.input.delimiter = delimiter;
      if (layout.output.ecsv) layout.output.delimiter = delimiter;
    }
  }
  std::string_view headerRecord = record;
  std::string scratch;
  splitRecord(headerRecord, layout.input, fields, scratch);
  layout.header.assign(fields.begin(), fields.end());
  const long long headerLine = linesBefore + countLineBreaks(head.substr(0, start)) + 1;
  try {
    layout.columns =
        catalogue::detectColumns(layout.header, options.overrides, options.optionStyle);
  } catch (const catalogue::CatalogueError& error) {
    if (firstTable) {
      const std::string reason = oneColumnReason(layout, options);
      if (reason.empty()) throw;
      const std::string message = error.what();
      throw catalogue::CatalogueError(message.substr(0, message.find(" (looked for")) + ": " +
                                      reason);
    }
    layout.copyOnly = true;
    std::string reason = error.what();
    reason = reason.substr(0, reason.find(" (looked for"));
    layout.copyReason = "line " + std::to_string(headerLine) + " (" + reason + ")";
  }
  const std::string_view ending =
      head.substr(start + headerRecord.size(), offset - start - headerRecord.size());
  layout.terminator = ending == "\r\n" ? "\r\n" : ending == "\r" ? "\r" : "\n";
  const bool unitsLine =
      haveThird && areUnitsAndDashes(second, third, layout.header.size(), layout.input);
  if (!layout.copyOnly && unitsLine) {
    std::vector<std::string_view> units;
    std::string unitsScratch;
    splitRecord(second, layout.input, units, unitsScratch);
    readUnits(
        layout, [&units](std::size_t k) { return units[k]; }, firstTable, headerLine);
  } else if (!layout.copyOnly && options.input.ecsv) {
    const auto units = ecsvColumnUnits(head.substr(0, start));
    readUnits(
        layout,
        [&](std::size_t k) {
          const auto found = units.find(layout.header[k]);
          return found == units.end() ? std::string_view() : std::string_view(found->second);
        },
        firstTable, headerLine);
  }

  // The comments, as they were; ECSV's YAML header with the new columns
  // described, or left out when the output is another format.
  const std::string_view comments = head.substr(0, start);
  const auto names = catalogue::addedColumnNames(layout.header);
  if (!options.input.ecsv) {
    out.append(comments);
  } else if (options.output.ecsv) {
    out += ecsvHeaderWithResults(comments, names, layout.terminator);
  }
  // A table copied unchanged gets no added cells.
  const std::size_t added = layout.copyOnly ? 0 : catalogue::kAddedColumnCount;
  out += extendedLine(headerRecord, layout, headerLine, std::span(names).first(added));
  if (unitsLine) {
    std::array<std::string, catalogue::kAddedColumnCount> units;
    std::array<std::string, catalogue::kAddedColumnCount> dashes;
    for (std::size_t k = 0; k < catalogue::kAddedColumnCount; ++k) {
      units[k] = k < kResultFieldCount ? kResultUnit : "";
      dashes[k] = std::string(names[k].size(), '-');
    }
    out += extendedLine(second, layout, headerLine + 1, std::span(units).first(added));
    out += extendedLine(third, layout, headerLine + 2, std::span(dashes).first(added));
    return probe;
  }
  return offset;
}

CommentBlock readCommentBlock(std::string_view head, bool atEnd, const TextTableLayout& table) {
  RecordSplitter reader(head, table.input);
  std::vector<std::string_view> fields;
  std::string_view record;
  while (true) {
    const std::size_t start = reader.offset();
    if (!reader.next(record, fields)) {
      // Comments alone so far: at the end they close the file, read as a
      // table's head would read them.
      return {atEnd ? CommentBlock::Opens::AnotherTable : CommentBlock::Opens::Unknown, 0};
    }
    if (record.empty() || record.front() == '#') continue;
    const bool holdsNumber = std::any_of(fields.begin(), fields.end(), isNumber);
    if (holdsNumber || isStarWithoutMagnitudes(fields, table)) {
      return {CommentBlock::Opens::SameTable, start};
    }
    return {CommentBlock::Opens::AnotherTable, 0};
  }
}

}  // namespace quelmar::batch
