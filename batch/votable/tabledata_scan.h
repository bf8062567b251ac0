// TABLEDATA rows read straight from a UTF-8 document's bytes, without the
// XML parser: the rows of a table as VO services and TOPCAT write them,
// <TR> then <TD>text</TD> or <TD/> cells, blanks and line breaks between
// the tags, the five predefined entities and character references in the
// text. It takes only what a conforming parser reads the same way, and
// stops at the first thing it does not take (an attribute, a comment, a
// CDATA section, an instruction, markup it does not know, a byte that is
// no XML character, the end of the TABLEDATA): the parser goes on from
// there, so its messages and its output stay the only ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/shared/row_counts.h"
#include "batch/votable/votable_rows.h"

namespace quelmar::batch {

struct TableDataScan {
  std::size_t accepted = 0;  // bytes read and written, from the start, ending between rows
  bool whole = false;        // accepted is all of them
};

// Room a scan reuses from row to row.
struct TableDataScratch {
  std::vector<CellText> cells;  // the row's first `count`
  std::size_t count = 0;
  std::vector<std::string> texts;  // cells' texts with their references replaced
  std::vector<int> decodedOf;      // each cell's index in texts, or -1
};

// Reads rows from the start of bytes, which lies between two rows (or
// right after <TABLEDATA>) of the table whose columns rows has chosen:
// each row is written to out with its results and counted, the blanks and
// line breaks between rows as the parser hands them over (a CR LF or a
// lone CR as LF; none when rows writes TABLEDATA as BINARY2). Any thread may scan its own bytes.
TableDataScan scanTableData(std::string_view bytes, const VoTableRows& rows, ByteBuffer& out,
                            RowCounts& counts, TableDataScratch& scratch);

}  // namespace quelmar::batch
