/*
 * Transforms a delimited text file in byte ranges, one task each, along two routes. On the first,
 * every range is scanned for its effect on quoting, the scans are composed into blocks with known
 * states together with the file's head, and each block is then transformed. On the second, the
 * head is probed and a range is transformed ahead, with no starting state given, and its scan is
 * returned beside the output. Either way the output is written into a block buffer that Python
 * receives as a uint8 array without a copy. Heads, scans and blocks cross processes as tuples read
 * by position.
 */
#include "python/engine_text_blocks.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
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

// A quoting state from Python: QuoteState's number, checked.
batch::QuoteState quoteStateOf(int number) {
  // The conversion to the enum checks nothing, so numbers from Python and from pickles are tested
  // first. A bad state raises ValueError even inside a pickle, whereas a tuple of the wrong size
  // raises RuntimeError.
  if (number < 0 || number >= static_cast<int>(batch::kQuoteStateCount)) {
    throw py::value_error("a quoting state is a number from 0 to " +
                          std::to_string(batch::kQuoteStateCount - 1));
  }
  return static_cast<batch::QuoteState>(number);
}

// A scan's states after the block, by the state before it, as numbers.
std::vector<int> statesAfter(const batch::TextBlockScan& scan) {
  // The index is the state before the block and the value the state after it: a list starting 1, 0
  // says that a block entered in state 0 ends in state 1, and one entered in state 1 ends in state
  // 0.
  std::vector<int> states;
  for (const batch::QuoteState state : scan.stateAfter) states.push_back(static_cast<int>(state));
  return states;
}

// A record's pickled state: a tuple of count items, checked.
py::tuple stateOf(const py::tuple& state, std::size_t count, const char* record) {
  // Tested before unpacking, so a record of another shape is refused by name instead of failing at
  // some item's cast.
  if (state.size() != count) throw std::runtime_error(std::string("not a pickled ") + record);
  return state;
}

// A text dialect's pickled state (delimiter, quoting, ECSV), and back.
py::tuple dialectState(const batch::TextDialect& dialect) {
  // The delimiter goes as a single byte, not as text, so no character decoding is applied to it.
  return py::make_tuple(py::bytes(std::string(1, dialect.delimiter)), dialect.quoting,
                        dialect.ecsv);
}
batch::TextDialect dialectOf(const py::tuple& pickled) {
  const py::tuple state = stateOf(pickled, 3, "TextDialect");
  batch::TextDialect dialect;
  // at(0) makes an empty value throw std::out_of_range, where [0] would quietly give a zero byte
  // as the delimiter.
  dialect.delimiter = state[0].cast<std::string>().at(0);
  dialect.quoting = state[1].cast<bool>();
  dialect.ecsv = state[2].cast<bool>();
  return dialect;
}

// A file's head's pickled state: (input bytes, line breaks, output, header,
// columns, terminator, input dialect, output dialect, units per mag of each
// role), and back.
py::tuple headState(const batch::TextHead& head) {
  // Column names stay bytes, because turning them into str would fail on names that are not valid
  // UTF-8.
  py::list header;
  for (const std::string& name : head.layout.header) header.append(py::bytes(name));
  const std::vector<int> columns(head.layout.columns.begin(), head.layout.columns.end());
  const std::vector<double> units(head.layout.unitsPerMag.begin(), head.layout.unitsPerMag.end());
  // headOf reads these nine items by position. The layout's inUnits flag is not among them, since
  // headOf works it out again from the units.
  return py::make_tuple(head.inputBytes, head.lineBreaks, py::bytes(head.output), header, columns,
                        py::bytes(std::string(head.layout.terminator)),
                        dialectState(head.layout.input), dialectState(head.layout.output), units);
}
batch::TextHead headOf(const py::tuple& pickled) {
  const py::tuple state = stateOf(pickled, 9, "TextHead");
  batch::TextHead head;
  head.inputBytes = state[0].cast<long long>();
  head.lineBreaks = state[1].cast<long long>();
  head.output = state[2].cast<std::string>();
  for (const py::handle name : state[3].cast<py::list>()) {
    head.layout.header.push_back(name.cast<std::string>());
  }
  const auto columns = state[4].cast<std::vector<int>>();
  // Stops at the shorter of the two, so roles the list does not reach keep their default column.
  for (std::size_t k = 0; k < head.layout.columns.size() && k < columns.size(); ++k) {
    head.layout.columns[k] = columns[k];
  }
  // The terminator points to text of static storage, as the head reader's does.
  const std::string terminator = state[5].cast<std::string>();
  // Picks a literal because the layout keeps a view: pointing it at the local string would leave
  // it dangling once this function returns. Any value other than the two tested becomes a plain
  // line feed.
  head.layout.terminator = terminator == "\r\n" ? "\r\n" : terminator == "\r" ? "\r" : "\n";
  head.layout.input = dialectOf(state[6].cast<py::tuple>());
  head.layout.output = dialectOf(state[7].cast<py::tuple>());
  const auto units = state[8].cast<std::vector<double>>();
  for (std::size_t k = 0; k < head.layout.unitsPerMag.size() && k < units.size(); ++k) {
    head.layout.unitsPerMag[k] = units[k];
    // Restores the flag the tuple leaves out: units of 1, 1, 2.5 set it at the third role, while
    // units that are all exactly 1.0 leave it at its default.
    if (units[k] != 1.0) head.layout.inUnits = true;
  }
  return head;
}

// A block scan's pickled state (states after, line breaks, last "#" line).
batch::TextBlockScan scanOf(const py::tuple& pickled) {
  const py::tuple state = stateOf(pickled, 3, "TextBlockScan");
  batch::TextBlockScan scan;
  const auto states = state[0].cast<std::vector<int>>();
  for (std::size_t k = 0; k < scan.stateAfter.size() && k < states.size(); ++k) {
    // Goes through quoteStateOf, so a number outside the enum's range is refused here and never
    // reaches composeTextBlocks.
    scan.stateAfter[k] = quoteStateOf(states[k]);
  }
  scan.lineBreaks = state[1].cast<long long>();
  scan.lastHashLine = state[2].cast<long long>();
  return scan;
}

batch::TextBlock blockOf(long long start, long long stop, int stateAtStart, int stateAtStop,
                         long long lineBreaksBefore) {
  // Serves as both TextBlock's Python constructor and the last step of its unpickling, so the two
  // routes check the quoting states alike.
  batch::TextBlock block;
  block.from = start;
  block.to = stop;
  block.stateAtFrom = quoteStateOf(stateAtStart);
  block.stateAtTo = quoteStateOf(stateAtStop);
  block.lineBreaksBefore = lineBreaksBefore;
  return block;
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
  // In these options 0 means no threads beside the caller's, unlike BatchOptions, where 0 means
  // every core. It is set after the conversion so that it replaces the thread count given to
  // runOptions.
  text.threads = 0;
  // Only a pointer is kept, so the buffer has to outlive the run; the transform functions hold it
  // in a unique_ptr until the engine has returned.
  text.outputInMemory = &output;
  return text;
}
batch::PieceWriter blockWriter(batch::ByteBuffer& output) {
  // Captures the buffer by reference, so the writer must not be used after it is gone. Pieces are
  // appended in the order given, behind what the buffer already holds.
  return [&output](std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) output.append(piece);
  };
}

// A uint8 array that owns buffer's bytes (given back for the next block
// with the array).
py::array_t<std::uint8_t> arrayOwning(std::unique_ptr<batch::ByteBuffer> buffer) {
  // Size and address are read while buffer is still set, since release() empties the pointer.
  // Handing over ownership does not move the bytes, so the address stays good.
  const auto size = static_cast<py::ssize_t>(buffer->size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
  // Made before the release, so if creating the capsule throws, the unique_ptr still frees the
  // buffer. The function given here runs when the last reference to the capsule goes, at the
  // latest with the last array or view on these bytes.
  py::capsule owner(buffer.get(), [](void* held) {
    giveBackBlockBuffer(std::unique_ptr<batch::ByteBuffer>(static_cast<batch::ByteBuffer*>(held)));
  });
  buffer.release();  // the capsule owns it now
  // Passing owner as the base makes the array refer to the buffer's memory and keep the capsule
  // alive; without a base pybind11 would copy the bytes.
  return py::array_t<std::uint8_t>({size}, {1}, bytes, owner);
}

}  // namespace

batch::TextBlockScan scanTextBlock(const std::string& source, long long from, long long to,
                                   const std::optional<std::string>& format) {
  const batch::TextBlockScan scan = withEngineErrors([&] {
    // Only the input dialect is used from these options, so the destination can stay empty. The
    // eight unset names are there to satisfy the length check in runOptions.
    const batch::TextRunOptions text = batch::textRunOptions(runOptions(
        source, "", format, std::nullopt, std::vector<std::optional<std::string>>(8), 1));
    return batch::scanTextBlock(source, from, to, text.input);
  });
  return scan;
}

py::tuple composeTextBlocks(const std::string& source, const std::vector<long long>& ranges,
                            const std::vector<batch::TextBlockScan>& scans,
                            const std::optional<std::string>& format,
                            const std::optional<std::string>& outputFormat,
                            const std::vector<std::optional<std::string>>& overrides,
                            const std::string& destination) {
  // Declared outside the lambda because the lambda's one return value is the list of blocks; the
  // head is filled in by reference.
  batch::TextHead head;
  const std::vector<batch::TextBlock> blocks = withEngineErrors([&] {
    const batch::TextRunOptions text =
        batch::textRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1));
    // The head has to be read first, as composing the blocks needs the number of input bytes it
    // records.
    head = batch::probeTextHead(source, text);
    return batch::composeTextBlocks(ranges, scans, head.inputBytes);
  });
  return py::make_tuple(head, blocks);
}

py::tuple transformTextBlock(const std::string& source, const batch::TextHead& head,
                             const batch::TextBlock& block, const std::string& destination,
                             const std::optional<std::string>& format,
                             const std::optional<std::string>& outputFormat,
                             const std::vector<std::optional<std::string>>& overrides) {
  // Asks for room by estimate: a block of 10,000,000 input bytes requests 24,000,000 bytes of
  // output.
  std::unique_ptr<batch::ByteBuffer> output =
      takeBlockBuffer(kOutputPerInputByte * static_cast<double>(block.to - block.from));
  // The buffer still belongs to the unique_ptr here, so an exception from the engine frees it and
  // no array is made.
  const batch::RowCounts counts = withEngineErrors([&] {
    return batch::transformTextBlockInto(
        source, block, head,
        blockRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  // The array wraps the very memory the engine wrote into, so even a large block is not copied on
  // its way to Python.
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
    // The check for quoted line breaks takes the head, so it can only follow the probe. Its answer
    // is returned beside the head and changes nothing here; what to do about it is left to the
    // caller.
    head = batch::probeTextHead(source, text);
    return batch::quotedLineBreakNearHead(source, head, text.input);
  });
  return py::make_tuple(head, quotedBreaks);
}

py::tuple transformTextBlockAhead(const std::string& source, const batch::TextHead& head,
                                  long long start, long long stop, const std::string& destination,
                                  const std::optional<std::string>& format,
                                  const std::optional<std::string>& outputFormat,
                                  const std::vector<std::optional<std::string>>& overrides) {
  // The same estimate as for a composed block, taken from the range's length, since there is no
  // TextBlock yet.
  std::unique_ptr<batch::ByteBuffer> output =
      takeBlockBuffer(kOutputPerInputByte * static_cast<double>(stop - start));
  const batch::TextBlockAhead ahead = withEngineErrors([&] {
    return batch::transformTextBlockAhead(
        source, start, stop, head,
        blockRunOptions(runOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  // counts is empty when the range gave no result. The dict is then built from a new RowCounts so
  // that it has its usual keys, and "failed" tells such a block from one that really had no rows.
  py::dict summary = summaryOf(ahead.counts.value_or(batch::RowCounts{}));
  // The scan is reported for a failed range as well, under the same names as TextBlockScan's
  // attributes.
  summary["states_after"] = statesAfter(ahead.scan);
  summary["line_breaks"] = ahead.scan.lineBreaks;
  summary["last_hash_line"] = ahead.scan.lastHashLine;
  summary["reads_alike"] = std::vector<bool>(ahead.readsAlike.begin(), ahead.readsAlike.end());
  summary["failed"] = !ahead.counts.has_value();
  // None stands for the output of a failed range; whatever the engine had written is dropped with
  // its buffer as the function returns.
  if (!ahead.counts) return py::make_tuple(summary, py::none());
  return py::make_tuple(summary, arrayOwning(std::move(output)));
}

void bindTextBlockRecords(py::module_& module) {
  // TextHead's two dialect attributes return this type, so it has to be registered before they can
  // be read.
  py::class_<batch::TextDialect>(module, "TextDialect",
                                 "A text table's dialect: its delimiter, quoting and ECSV.")
      .def_property_readonly("delimiter",
                             [](const batch::TextDialect& d) { return py::bytes(&d.delimiter, 1); })
      .def_readonly("quoting", &batch::TextDialect::quoting)
      .def_readonly("ecsv", &batch::TextDialect::ecsv)
      .def(py::pickle(&dialectState, &dialectOf));
  py::class_<batch::TextHead>(module, "TextHead",
                              "A text table's head, read once for every block's task.")
      .def_readonly("input_bytes", &batch::TextHead::inputBytes)
      .def_readonly("line_breaks", &batch::TextHead::lineBreaks)
      .def_property_readonly("output",
                             [](const batch::TextHead& head) { return py::bytes(head.output); })
      .def_property_readonly("header",
                             [](const batch::TextHead& head) {
                               // A new list on every read, so changing it in Python does not alter
                               // the head.
                               py::list header;
                               for (const std::string& name : head.layout.header)
                                 header.append(py::bytes(name));
                               return header;
                             })
      .def_property_readonly("columns",
                             [](const batch::TextHead& head) {
                               return std::vector<int>(head.layout.columns.begin(),
                                                       head.layout.columns.end());
                             })
      .def_property_readonly("terminator",
                             [](const batch::TextHead& head) {
                               return py::bytes(std::string(head.layout.terminator));
                             })
      .def_property_readonly("input_dialect",
                             [](const batch::TextHead& head) { return head.layout.input; })
      .def_property_readonly("output_dialect",
                             [](const batch::TextHead& head) { return head.layout.output; })
      .def_property_readonly("units_per_mag",
                             [](const batch::TextHead& head) {
                               return std::vector<double>(head.layout.unitsPerMag.begin(),
                                                          head.layout.unitsPerMag.end());
                             })
      .def(py::pickle(&headState, &headOf));
  py::class_<batch::TextBlockScan>(module, "TextBlockScan",
                                   "What a block's bytes do to the quoting after them.")
      .def_property_readonly("states_after", &statesAfter)
      .def_readonly("line_breaks", &batch::TextBlockScan::lineBreaks)
      .def_readonly("last_hash_line", &batch::TextBlockScan::lastHashLine)
      .def(py::pickle(
          [](const batch::TextBlockScan& scan) {
            // The states go as a list of numbers, in the order scanOf unpacks them.
            return py::make_tuple(statesAfter(scan), scan.lineBreaks, scan.lastHashLine);
          },
          &scanOf));
  const auto blockState = [](const batch::TextBlock& block) {
    return py::make_tuple(block.from, block.to, static_cast<int>(block.stateAtFrom),
                          static_cast<int>(block.stateAtTo), block.lineBreaksBefore);
  };
  // Unlike the other records here, a block can be built from Python, so a caller can set the
  // states itself. With start=100 and stop=250 it covers the 150 bytes from 100 to 249, for which
  // transformTextBlock requests 360 bytes of output.
  py::class_<batch::TextBlock>(module, "TextBlock",
                               "A text table's block: its bytes [start, stop) and its quoting.")
      .def(py::init(&blockOf), py::arg("start"), py::arg("stop"), py::arg("state_at_start"),
           py::arg("state_at_stop"), py::arg("line_breaks_before"))
      .def_readonly("start", &batch::TextBlock::from)
      .def_readonly("stop", &batch::TextBlock::to)
      .def_property_readonly(
          "state_at_start",
          [](const batch::TextBlock& block) { return static_cast<int>(block.stateAtFrom); })
      .def_property_readonly(
          "state_at_stop",
          [](const batch::TextBlock& block) { return static_cast<int>(block.stateAtTo); })
      .def_readonly("line_breaks_before", &batch::TextBlock::lineBreaksBefore)
      .def(py::pickle(blockState, [](const py::tuple& pickled) {
        const py::tuple state = stateOf(pickled, 5, "TextBlock");
        return blockOf(state[0].cast<long long>(), state[1].cast<long long>(), state[2].cast<int>(),
                       state[3].cast<int>(), state[4].cast<long long>());
      }));
}

}  // namespace quelmar::python
