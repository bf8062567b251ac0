// One plain text catalogue cut into blocks that separate tasks transform
// (on the machines of a Dask cluster), each writing a part; the parts one
// after another are byte for byte the file quelmar-batch writes.
//
// A block is a byte range [from, to) of the file. Where its records really
// start depends on the quoting before it (a line break inside a quoted
// field ends no record), which no task sees whole. So the cut is exact by
// construction: every block is first scanned for what each quoting state
// it may start in becomes at its end (scanTextBlock, all blocks side by
// side); chaining those from the file's start (composeTextBlocks) gives the
// true state at every block's start, and with it the first record start at
// or after `from`, which both the block and the one before it find alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"
#include "batch/text/delimited_text.h"
#include "batch/text/text_records.h"
#include "batch/text/text_run_options.h"

namespace quelmar::batch {

inline constexpr std::size_t kQuoteStateCount = 4;

// What a block does to the reading of what follows it.
struct TextBlockScan {
  // The quoting state after the block, for each state it may start in.
  std::array<QuoteState, kQuoteStateCount> stateAfter{};
  // Line breaks in the block (LF, CR LF and lone CR once each; a CR LF cut
  // by the block's end counts in the block that holds its LF).
  long long lineBreaks = 0;
  // Where the block's last line that starts with "#" begins (-1: none).
  // After the first table's head such a line may open another table, whose
  // head no block but the first could read: such a file is transformed
  // whole. (Within the head it is a comment, as SkyServer's "#Table1".)
  long long lastHashLine = -1;
};

// Scans bytes [from, to) of the file at path (0 <= from <= to <= its size).
// Throws CatalogueError when it cannot be read.
TextBlockScan scanTextBlock(const std::string& path, long long from, long long to,
                            TextDialect dialect);

// A block with what its task needs to know of the file before it.
struct TextBlock {
  long long from = 0;
  long long to = 0;
  QuoteState stateAtFrom = QuoteState::FieldStart;
  QuoteState stateAtTo = QuoteState::FieldStart;
  long long lineBreaksBefore = 0;  // in [0, from)
};

// The blocks of consecutive ranges (scans[k] of [ranges[k], ranges[k + 1]),
// ranges[0] == 0), their states chained from the file's start. Empty when
// a line after the first table's head (headBytes long) starts with "#"
// (the file is then transformed whole).
std::vector<TextBlock> composeTextBlocks(const std::vector<long long>& ranges,
                                         const std::vector<TextBlockScan>& scans,
                                         long long headBytes);

// The first table's head (its comments, header, units), read once a file:
// where its rows start in the input, its line breaks, its output (the
// lines that describe the table, extended), and the layout its rows are
// read with, so that no block reads it again.
struct TextHead {
  long long inputBytes = 0;
  long long lineBreaks = 0;  // in the head's input
  std::string output;
  TextTableLayout layout;  // header empty: the file holds no table
};
TextHead probeTextHead(const std::string& path, const TextRunOptions& options);

// Transforms the records that start in block (its first record start at
// or after `from`, up to that at or after `to`) into the file partPath,
// with head's layout (the head itself is not read again): head's output
// too for the block at 0, only rows for the others. Line numbers in
// messages are the file's. Throws CatalogueError.
RowCounts transformTextBlock(const std::string& path, const TextBlock& block, const TextHead& head,
                             const TextRunOptions& options, const std::string& partPath);
// The same block's output handed to write, piece by piece in order (kept
// in memory by a caller that learns its place in the output only later).
RowCounts transformTextBlockInto(const std::string& path, const TextBlock& block,
                                 const TextHead& head, const TextRunOptions& options,
                                 const PieceWriter& write);

// Whether a line break inside a quoted field is among the first rows after
// head (its first MiB of them): such a file's blocks are read exactly (their
// quoting scanned first), not ahead of it.
bool quotedLineBreakNearHead(const std::string& path, const TextHead& head, TextDialect dialect);

// A block transformed before the quoting at its start is known, so that no
// task waits for scans of the blocks before it: read as if it starts in the
// state the byte before it suggests (outside quotes), and scanned on the
// way. The task that later learns the true state from the scans before it
// checks readsAlike; most cuts in a table without line breaks inside quotes
// read alike from every state.
struct TextBlockAhead {
  TextBlockScan scan;  // of [from, to), as scanTextBlock's
  QuoteState assumed = QuoteState::FieldStart;
  // For each state the block may truly start in: whether its first record
  // then starts where the assumed state puts it, so that its records, their
  // end and its output are the same.
  std::array<bool, kQuoteStateCount> readsAlike{};
  // Empty when the rows could not be transformed: the message, which must
  // name the file's lines, comes from the block read again once they are
  // known (what write was given is then to be dropped).
  std::optional<RowCounts> counts;
};
// Block [from, to) of the file at path (0 <= from <= to <= its size) read
// ahead as above, its output handed to write. Throws CatalogueError when
// the file cannot be read.
TextBlockAhead transformTextBlockAhead(const std::string& path, long long from, long long to,
                                       const TextHead& head, const TextRunOptions& options,
                                       const PieceWriter& write);

}  // namespace quelmar::batch
