// batch/text/, delimited text's room (CSV, TSV, ECSV): this pipeline and
// its chunk sources, the run's options, the quoting rules and special
// bytes (delimited_text, special_bytes), records and their cells
// (text_records), the tables' heads (table_heads), and the blocks one file
// is cut into for Dask's tasks (text_blocks). It uses batch/io/ and
// batch/shared/ (the counts, the ordered writer) beneath it, and nothing of
// the other formats.
//
// The catalogue tool on delimited text: the reading thread cuts the input
// into chunks of whole records (RecordBoundaryScanner), a pool of threads
// splits and transforms each chunk in one pass (RecordSplitter, then the
// window's own checks and number texts), and a writer thread emits the
// chunks' outputs in input order (every chunk ready at once in one
// vectored write), so reading, transforming and writing
// overlap and memory stays flat whatever the size of the input: the chunks
// in flight share kInFlightInputBytes of input (a chunk is that over the
// thread count plus two, at most readBlock), and their outputs about 2.3
// times as much (an SDSS-like table's eighteen results and status per row).
//
// A file may hold several tables, one after another (an SDSS SkyServer
// batch: "#Table1", a header and rows, then "#Table2" ...; a VizieR
// download: a "#" block, header, units and dashes per table): a line that
// starts with "#" after a table's rows opens the next one, which is read
// with its own header and columns. A later table without magnitudes is
// copied unchanged and named in the summary.
//
// What a table may hold before its rows, and how it is written back:
//  - lines starting with "#" (and blank lines) before the header, as in an
//    SDSS SkyServer download ("#Table1") or a VizieR one: copied as they are;
//  - a units line and a line of dashes right after the header, as VizieR's
//    tab-separated tables have: extended for the new columns ("mag", dashes)
//    and not taken for stars (a units line holds no number);
//  - blank lines anywhere: copied, never taken for stars.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"
#include "batch/text/text_run_options.h"

namespace quelmar::batch {

// Runs the whole table from input to output. Throws CatalogueError for an
// input that cannot be read or parsed (naming the line), or no header.
RowCounts runTextTable(const ByteReader& input, const PieceWriter& output,
                       const TextRunOptions& options);
// The same on a table that lies in memory as a whole (a mapped file): each
// chunk is read where it lies, with no copy; input outlives the run.
// doneBefore, when given, is told of offsets before which input will not be
// read again (as chunks are written), from the thread that is done with them.
RowCounts runTextTable(std::string_view input, const PieceWriter& output,
                       const TextRunOptions& options,
                       const std::function<void(std::size_t)>& doneBefore = {});
// The same on C streams (the output's pieces go out with writev).
RowCounts runTextTable(std::FILE* input, std::FILE* output, const TextRunOptions& options);

}  // namespace quelmar::batch
