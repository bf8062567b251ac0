// A plain text table in blocks, for tasks that transform one each
// (quelmar.dask.transform_files): the quoting a block leaves, the file's
// head read once, the blocks' plan, and each block transformed in memory.
// Byte offsets are the input file's; a block is [from, to). Quoting states
// are QuoteState's numbers. The engine's failures are raised as
// withEngineErrors raises them.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/text/text_blocks.h"

namespace quelmar::python {

namespace py = pybind11;

// The records the block tasks pass between them, bound with named read-only
// attributes, and pickled (Dask ships them between processes):
// TextDialect (delimiter as bytes, quoting, ecsv), TextHead (input_bytes,
// line_breaks, output, header, columns, terminator, input_dialect,
// output_dialect, units_per_mag; texts as bytes, as the file holds them),
// TextBlockScan (states_after, line_breaks, last_hash_line) and TextBlock
// (start, stop, state_at_start, state_at_stop, line_breaks_before; made
// from those keywords too, ValueError for a quoting state out of range).
// A pickle of another shape raises RuntimeError.
void bindTextBlockRecords(py::module_& module);

// What bytes [from, to) of source do to the quoting after them: the state
// after the block by each state before it, its line breaks, the offset of
// its last line that starts with "#" (-1: none).
batch::TextBlockScan scanTextBlock(const std::string& source, long long from, long long to,
                                   const std::optional<std::string>& format);

// (The file's head, read once; its blocks), cut at ranges with the quoting
// of scans (scanTextBlock's, one a block) chained from the file's start; no
// blocks when the file must go whole.
py::tuple composeTextBlocks(const std::string& source, const std::vector<long long>& ranges,
                            const std::vector<batch::TextBlockScan>& scans,
                            const std::optional<std::string>& format,
                            const std::optional<std::string>& outputFormat,
                            const std::vector<std::optional<std::string>>& overrides,
                            const std::string& destination);

// Transforms one block (of composeTextBlocks) in memory with the
// file's head: the head's output too for the first block, rows only for
// the others. Returns (its summary, its output as a uint8 array owning the
// bytes), so that the task that learns the block's place in the output
// writes them there, once.
py::tuple transformTextBlock(const std::string& source, const batch::TextHead& head,
                             const batch::TextBlock& block, const std::string& destination,
                             const std::optional<std::string>& format,
                             const std::optional<std::string>& outputFormat,
                             const std::vector<std::optional<std::string>>& overrides);

// (The file's head as the block tasks receive it; whether a line break inside quotes is among its
// first rows (the blocks are then read exactly, their quoting scanned first)).
py::tuple probeTextHead(const std::string& source, const std::optional<std::string>& format,
                        const std::optional<std::string>& outputFormat,
                        const std::vector<std::optional<std::string>>& overrides,
                        const std::string& destination);

// Block [start, stop) transformed ahead of knowing the quoting before it:
// (its summary with its scan, "states_after", "line_breaks",
// "last_hash_line", "reads_alike" and "failed"; its output as
// transformTextBlock's, or None when it failed).
py::tuple transformTextBlockAhead(const std::string& source, const batch::TextHead& head,
                                  long long start, long long stop, const std::string& destination,
                                  const std::optional<std::string>& format,
                                  const std::optional<std::string>& outputFormat,
                                  const std::vector<std::optional<std::string>>& overrides);

}  // namespace quelmar::python
