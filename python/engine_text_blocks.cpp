#include "python/engine_text_blocks.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "batch/batch_run.h"
#include "batch/io/byte_buffer.h"
#include "batch/text/text_blocks.h"
#include "python/block_buffers.h"
#include "python/engine_errors.h"
#include "python/engine_options.h"
#include "python/engine_summary.h"

namespace quelmar::python {

namespace {

// A scan's states after the block, by the state before it, as numbers.
std::vector<int> statesAfter(const batch::TextBlockScan& scan) {
  std::vector<int> states;
  for (const batch::QuoteState state : scan.stateAfter) states.push_back(static_cast<int>(state));
  return states;
}

// A text dialect as a tuple (delimiter, quoting, ECSV), and back.
py::tuple dialectTuple(const batch::TextDialect& dialect) {
  return py::make_tuple(py::bytes(std::string(1, dialect.delimiter)), dialect.quoting,
                        dialect.ecsv);
}
batch::TextDialect dialectOf(const py::tuple& tuple) {
  batch::TextDialect dialect;
  dialect.delimiter = tuple[0].cast<std::string>().at(0);
  dialect.quoting = tuple[1].cast<bool>();
  dialect.ecsv = tuple[2].cast<bool>();
  return dialect;
}

// A file's head (probeTextHead) as a tuple that the block tasks receive:
// (input bytes, line breaks, output, header, columns, terminator, input
// dialect, output dialect, units per mag of each role); texts as bytes, as
// the file holds them.
py::tuple headTuple(const batch::TextHead& head) {
  py::list header;
  for (const std::string& name : head.layout.header) header.append(py::bytes(name));
  const std::vector<int> columns(head.layout.columns.begin(), head.layout.columns.end());
  const std::vector<double> units(head.layout.unitsPerMag.begin(), head.layout.unitsPerMag.end());
  return py::make_tuple(head.inputBytes, head.lineBreaks, py::bytes(head.output), header, columns,
                        py::bytes(std::string(head.layout.terminator)),
                        dialectTuple(head.layout.input), dialectTuple(head.layout.output), units);
}
batch::TextHead headOf(const py::tuple& tuple) {
  batch::TextHead head;
  head.inputBytes = tuple[0].cast<long long>();
  head.lineBreaks = tuple[1].cast<long long>();
  head.output = tuple[2].cast<std::string>();
  for (const py::handle name : tuple[3].cast<py::list>()) {
    head.layout.header.push_back(name.cast<std::string>());
  }
  const auto columns = tuple[4].cast<std::vector<int>>();
  for (std::size_t k = 0; k < head.layout.columns.size() && k < columns.size(); ++k) {
    head.layout.columns[k] = columns[k];
  }
  // The terminator points to text of static storage, as the head reader's does.
  const std::string terminator = tuple[5].cast<std::string>();
  head.layout.terminator = terminator == "\r\n" ? "\r\n" : terminator == "\r" ? "\r" : "\n";
  head.layout.input = dialectOf(tuple[6].cast<py::tuple>());
  head.layout.output = dialectOf(tuple[7].cast<py::tuple>());
  const auto units = tuple[8].cast<std::vector<double>>();
  for (std::size_t k = 0; k < head.layout.unitsPerMag.size() && k < units.size(); ++k) {
    head.layout.unitsPerMag[k] = units[k];
    if (units[k] != 1.0) head.layout.inUnits = true;
  }
  return head;
}

// About how many bytes of output a byte of SDSS-like CSV input becomes.
constexpr double kOutputPerInputByte = 2.4;

// How a block's task runs the engine: on its own thread alone, since the
// cluster's other tasks keep the other cores busy (threads beside it would
// only take turns with them), its rows transformed straight into output,
// where blockWriter appends the rest.
batch::TextRunOptions blockRunOptions(const batch::BatchOptions& options,
                                      batch::ByteBuffer& output) {
  batch::TextRunOptions text = batch::textRunOptions(options);
  text.threads = 0;
  text.outputInMemory = &output;
  return text;
}
batch::PieceWriter blockWriter(batch::ByteBuffer& output) {
  return [&output](std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) output.append(piece);
  };
}

// A uint8 array that owns buffer's bytes (given back for the next block
// with the array).
py::array_t<std::uint8_t> arrayOwning(std::unique_ptr<batch::ByteBuffer> buffer) {
  const auto size = static_cast<py::ssize_t>(buffer->size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
  py::capsule owner(buffer.get(), [](void* held) {
    giveBackBlockBuffer(std::unique_ptr<batch::ByteBuffer>(static_cast<batch::ByteBuffer*>(held)));
  });
  buffer.release();  // the capsule owns it now
  return py::array_t<std::uint8_t>({size}, {1}, bytes, owner);
}

}  // namespace

py::tuple scanTextBlock(const std::string& source, long long from, long long to,
                        const std::optional<std::string>& format) {
  const batch::TextBlockScan scan = withEngineErrors([&] {
    const batch::TextRunOptions text = batch::textRunOptions(runOptions(
        source, "", format, std::nullopt, std::vector<std::optional<std::string>>(8), 1));
    return batch::scanTextBlock(source, from, to, text.input);
  });
  return py::make_tuple(statesAfter(scan), scan.lineBreaks, scan.lastHashLine);
}

py::tuple composeTextBlocks(const std::string& source, const std::vector<long long>& ranges,
                            const std::vector<py::tuple>& scans,
                            const std::optional<std::string>& format,
                            const std::optional<std::string>& outputFormat,
                            const std::vector<std::optional<std::string>>& overrides,
                            const std::string& destination) {
  std::vector<batch::TextBlockScan> scanned;
  for (const py::tuple& scan : scans) {
    batch::TextBlockScan block;
    const auto states = scan[0].cast<std::vector<int>>();
    for (std::size_t k = 0; k < block.stateAfter.size() && k < states.size(); ++k) {
      block.stateAfter[k] = static_cast<batch::QuoteState>(states[k]);
    }
    block.lineBreaks = scan[1].cast<long long>();
    block.lastHashLine = scan[2].cast<long long>();
    scanned.push_back(block);
  }
  batch::TextHead head;
  const std::vector<batch::TextBlock> blocks = withEngineErrors([&] {
    const batch::TextRunOptions text =
        batch::textRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1));
    head = batch::probeTextHead(source, text);
    return batch::composeTextBlocks(ranges, scanned, head.inputBytes);
  });
  py::list composed;
  for (const batch::TextBlock& block : blocks) {
    composed.append(py::make_tuple(block.from, block.to, static_cast<int>(block.stateAtFrom),
                                   static_cast<int>(block.stateAtTo), block.lineBreaksBefore));
  }
  return py::make_tuple(headTuple(head), composed);
}

py::tuple transformTextBlock(const std::string& source, const py::tuple& head,
                             const py::tuple& block, const std::string& destination,
                             const std::optional<std::string>& format,
                             const std::optional<std::string>& outputFormat,
                             const std::vector<std::optional<std::string>>& overrides) {
  batch::TextBlock cut;
  cut.from = block[0].cast<long long>();
  cut.to = block[1].cast<long long>();
  cut.stateAtFrom = static_cast<batch::QuoteState>(block[2].cast<int>());
  cut.stateAtTo = static_cast<batch::QuoteState>(block[3].cast<int>());
  cut.lineBreaksBefore = block[4].cast<long long>();
  const batch::TextHead fileHead = headOf(head);
  std::unique_ptr<batch::ByteBuffer> output =
      takeBlockBuffer(kOutputPerInputByte * static_cast<double>(cut.to - cut.from));
  const batch::RowCounts counts = withEngineErrors([&] {
    return batch::transformTextBlockInto(
        source, cut, fileHead,
        blockRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  return py::make_tuple(summaryOf(counts), arrayOwning(std::move(output)));
}

py::tuple probeTextHead(const std::string& source, const std::optional<std::string>& format,
                        const std::optional<std::string>& outputFormat,
                        const std::vector<std::optional<std::string>>& overrides,
                        const std::string& destination) {
  batch::TextHead head;
  const bool quotedBreaks = withEngineErrors([&] {
    const batch::TextRunOptions text =
        batch::textRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1));
    head = batch::probeTextHead(source, text);
    return batch::quotedLineBreakNearHead(source, head, text.input);
  });
  return py::make_tuple(headTuple(head), quotedBreaks);
}

py::tuple transformTextBlockAhead(const std::string& source, const py::tuple& head, long long start,
                                  long long stop, const std::string& destination,
                                  const std::optional<std::string>& format,
                                  const std::optional<std::string>& outputFormat,
                                  const std::vector<std::optional<std::string>>& overrides) {
  const batch::TextHead fileHead = headOf(head);
  std::unique_ptr<batch::ByteBuffer> output =
      takeBlockBuffer(kOutputPerInputByte * static_cast<double>(stop - start));
  const batch::TextBlockAhead ahead = withEngineErrors([&] {
    return batch::transformTextBlockAhead(
        source, start, stop, fileHead,
        blockRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  py::dict summary = summaryOf(ahead.counts.value_or(batch::RowCounts{}));
  summary["states_after"] = statesAfter(ahead.scan);
  summary["line_breaks"] = ahead.scan.lineBreaks;
  summary["last_hash_line"] = ahead.scan.lastHashLine;
  summary["reads_alike"] = std::vector<bool>(ahead.readsAlike.begin(), ahead.readsAlike.end());
  summary["failed"] = !ahead.counts.has_value();
  if (!ahead.counts) return py::make_tuple(summary, py::none());
  return py::make_tuple(summary, arrayOwning(std::move(output)));
}

}  // namespace quelmar::python
