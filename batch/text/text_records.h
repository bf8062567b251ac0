// The rows of one delimited table, written as the catalogue tool writes
// them: each record's own fields (copied byte for byte in the input's
// dialect, written anew in another), then the results and the status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/shared/row_counts.h"
#include "batch/text/delimited_text.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/column_detection.h"
#include "form/transform_texts.h"

namespace quelmar::batch {

// How the rows of one table are read and written.
struct TextTableLayout {
  TextDialect input = kCsv;
  TextDialect output = kCsv;
  std::vector<std::string> header;  // the input's column names
  catalogue::ColumnChoice columns{};
  std::string_view terminator;  // "\n", "\r\n" or "\r", as the input's header
  // A later table of the file with no magnitudes to transform: its rows are
  // copied unchanged (copyReason says where it starts and why).
  bool copyOnly = false;
  std::string copyReason;
  // Each role's units per magnitude (1: mag, or no unit; 1000: mmag), as
  // a VizieR units line or an ECSV header gives them; inUnits when one is
  // not 1 (the rows are then read through transformTextsInUnits).
  UnitsPerMag unitsPerMag = [] {
    UnitsPerMag ones;
    ones.fill(1.0);
    return ones;
  }();
  bool inUnits = false;
};

// Transforms every record of chunk (whole records, header excluded; its
// first record starts on line firstLine of the input), appending each
// output record to out: the input fields unchanged (a short row padded with
// empty fields), the eighteen result cells (empty for an absent uncertainty
// and for a rejected row) and the status. A row longer than the header has
// its surplus fields after the status, so every cell stays under its name.
// A blank line is copied and not counted. Throws CatalogueError, naming the
// line and column, for a field that the output dialect cannot hold (a tab
// or line break in TSV).
void transformRecords(std::string_view chunk, long long firstLine, const TextTableLayout& layout,
                      ByteBuffer& out, RowCounts& counts);

// An empty cell: nothing, or "" in ECSV.
template <class Out>
void appendEmptyCell(Out& out, TextDialect dialect) {
  out += dialect.delimiter;
  if (dialect.ecsv) out.append("\"\"");
}

// Whether the output writes fields as the input does (its delimiter and
// quoting), so that a record's own bytes can be copied as they are.
inline bool sameDialect(const TextTableLayout& layout) {
  return layout.input.delimiter == layout.output.delimiter &&
         layout.input.quoting == layout.output.quoting;
}

// Fields [from, to) of a record written anew in the output's dialect, each
// after a delimiter except the record's first. TSV cannot hold a tab or a
// line break in a field: such a field throws CatalogueError naming
// lineOf(), the record's line, and the column.
template <class Out, class LineOf>
void appendFieldsAnew(Out& out, const std::vector<std::string_view>& fields, std::size_t from,
                      std::size_t to, const TextTableLayout& layout, const LineOf& lineOf) {
  for (std::size_t k = from; k < to; ++k) {
    if (!layout.output.quoting && fields[k].find_first_of("\t\r\n") != std::string_view::npos) {
      const std::string column = k < layout.header.size() ? layout.header[k] : "";
      throw catalogue::CatalogueError(
          "line " + std::to_string(lineOf()) + ", column " + std::to_string(k + 1) +
          (column.empty() ? "" : " (" + column + ")") +
          ": the field holds a tab or a line break, which TSV cannot hold; write "
          "CSV instead (--output-format csv)");
    }
    if (k > 0) out += layout.output.delimiter;
    appendField(out, fields[k], layout.output);
  }
}

// A record's input fields (its fields as the splitter cut them from
// record): its bytes as they were when the output has the input's dialect,
// else each field written anew, as appendFieldsAnew writes them.
template <class Out, class LineOf>
void appendInputFields(Out& out, std::string_view record,
                       const std::vector<std::string_view>& fields, const TextTableLayout& layout,
                       const LineOf& lineOf) {
  if (sameDialect(layout)) {
    out.append(record);
    return;
  }
  appendFieldsAnew(out, fields, 0, fields.size(), layout, lineOf);
}

}  // namespace quelmar::batch
