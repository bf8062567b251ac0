// What a delimited table holds before its rows, read and written back: the
// comment and blank lines before the header (SkyServer's "#Table1", VizieR's
// "#" block), ECSV's YAML header with the new columns described, the header
// extended with the added columns, and VizieR's units and dashes lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "batch/text/text_records.h"
#include "batch/text/text_run_options.h"

namespace quelmar::batch {

// The start of a table in `head`, up to and including the lines that
// describe its columns; linesBefore line breaks precede it in the input.
// Writes those lines, extended, to out, and fills layout. Returns the
// offset of the first row, or npos when `head` does not yet hold enough of
// the table to tell (and atEnd is false); a head of comments alone at the
// end leaves layout.header empty. A later table (not firstTable) whose
// columns cannot be found is copied unchanged (layout.copyOnly, and why in
// layout.copyReason); the first one's failure is thrown (CatalogueError).
std::size_t readTableHead(std::string_view head, bool atEnd, const TextRunOptions& options,
                          bool firstTable, long long linesBefore, TextTableLayout& layout,
                          std::string& out);

// What the "#" lines that follow the rows of table open (head: from the
// first of them on, whole records), told by the first record after them
// (and after blank lines): more of the same table when it is a star's row,
// which holds a number, or has a blank cell under each of table's u' g' r'
// i' columns (an observer's note, "# clouds from here on", then a star
// with no magnitudes); another table when it is a header, whose fields
// are names (SkyServer's "#Table2", VizieR's next resource). Until head
// holds that record (and atEnd is false), it cannot be told.
struct CommentBlock {
  enum class Opens { Unknown, AnotherTable, SameTable };
  Opens opens = Opens::Unknown;
  std::size_t rowsStart = 0;  // for SameTable: where the rows go on in head
};
CommentBlock readCommentBlock(std::string_view head, bool atEnd, const TextTableLayout& table);

}  // namespace quelmar::batch
