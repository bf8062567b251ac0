// quelmar._engine: quelmar-batch's engine in the Python process, for
// quelmar.transform_file and quelmar.dask.transform_files. A module of its
// own beside quelmar._core, so that the core (arrays, tables) needs nothing
// of quelmar-batch's file formats (zlib, expat, cfitsio).
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/fits/fits_table.h"
#include "batch/io/byte_buffer.h"
#include "batch/io/compressed_input.h"
#include "batch/io/full_read.h"
#include "batch/io/output_target.h"
#include "batch/picture/picture_files.h"
#include "batch/text/text_blocks.h"
#include "block_buffers.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/output_columns.h"
#include "form/field_table.h"
#include "python/numpy_support.h"

namespace py = pybind11;

namespace {

// quelmar.CatalogueError (a ValueError), the one class of the catalogue
// code's failures, which quelmar._core defines; looked up when the module loads.
PyObject* catalogueErrorType = nullptr;

std::optional<quelmar::batch::TableFormat> formatNamed(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // quelmar-batch's own names and their errors.
  return quelmar::batch::parseOptions({"--format", *name, "-"}).format;
}

// quelmar-batch's options for a run on source (into destination, which
// may be empty where only its format matters).
quelmar::batch::BatchOptions batchOptions(const std::string& source, const std::string& destination,
                                          const std::optional<std::string>& format,
                                          const std::optional<std::string>& outputFormat,
                                          const std::vector<std::optional<std::string>>& overrides,
                                          unsigned threads) {
  quelmar::batch::BatchOptions options;
  options.input = source;
  options.output = destination;
  options.format = formatNamed(format);
  if (outputFormat) {
    const quelmar::batch::BatchOptions parsed =
        quelmar::batch::parseOptions({"--output-format", *outputFormat, "-"});
    options.outputFormat = parsed.outputFormat;
    options.binary2 = parsed.binary2;
  }
  if (overrides.size() != options.overrides.size()) {
    throw quelmar::catalogue::CatalogueError("eight column names (or None) are needed");
  }
  for (std::size_t k = 0; k < overrides.size(); ++k) options.overrides[k] = overrides[k];
  options.threads = threads;
  options.progress = false;
  options.watchSignals = false;                                   // Python's handlers stay
  options.optionStyle = quelmar::catalogue::OptionStyle::Python;  // u="NAME", not --u NAME
  return options;
}

// Runs work (the GIL released), turning the engine's failures into
// quelmar.CatalogueError (a ValueError) with its message, a file that
// cannot be opened, read or written into the OSError Python's own file
// functions raise, and MemoryError when memory runs out.
template <class Work>
auto withEngineErrors(const Work& work) {
  try {
    py::gil_scoped_release unlocked;
    return work();
  } catch (const quelmar::catalogue::FileError& error) {
    // As Python's own file functions raise it: FileNotFoundError,
    // PermissionError, IsADirectoryError ... with the error and the path.
    errno = error.error();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, error.path().c_str());
    throw py::error_already_set();
  } catch (const quelmar::catalogue::CatalogueError& error) {
    PyErr_SetString(catalogueErrorType, error.what());
    throw py::error_already_set();
  } catch (const std::bad_alloc&) {
    throw std::bad_alloc();  // pybind11 raises MemoryError
  }
}

// Runs work(stop) on a thread of its own, the GIL released, while this
// thread wakes every 50 ms to let Python handle its signals: an interrupt
// (Ctrl-C, a notebook's "Interrupt kernel") sets stop, the run ends between
// chunks with nothing written (its temporary file removed, an earlier
// output as it was), and KeyboardInterrupt is raised. With progress, each
// wake also calls onProgress(done, total, unit) as the run counts them, and
// once more when it has succeeded; an exception from it stops the run as an
// interrupt does, and is raised. The engine's failures are raised as
// withEngineErrors raises them.
template <class Work>
auto withInterrupts(const Work& work,
                    const quelmar::batch::BatchOptions::Progress* progress = nullptr,
                    const py::object& onProgress = py::none()) {
  std::atomic<bool> stop{false};
  using Result = decltype(work(stop));
  std::packaged_task<Result()> task([&work, &stop] { return work(stop); });
  std::future<Result> done = task.get_future();
  bool interrupted = false;
  const auto report = [&] {
    onProgress(progress->done.load(), progress->total.load(), std::string(progress->unit.load()));
  };
  {
    py::gil_scoped_release unlocked;
    std::thread runner(std::move(task));
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      py::gil_scoped_acquire locked;
      if (interrupted) continue;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;  // the exception stays set until it is raised below
        stop = true;
      } else if (progress != nullptr && !onProgress.is_none()) {
        try {
          report();
        } catch (py::error_already_set& error) {
          error.restore();  // raised below, as an interrupt is
          interrupted = true;
          stop = true;
        }
      }
    }
    runner.join();
  }
  if (interrupted) throw py::error_already_set();
  auto result = withEngineErrors([&] { return done.get(); });
  if (progress != nullptr && !onProgress.is_none()) report();
  return result;
}

py::dict summaryOf(const quelmar::batch::RowCounts& counts) {
  py::dict rejectedBy;
  for (std::size_t band = 0; band < counts.rejectedMagnitude.size(); ++band) {
    if (counts.rejectedMagnitude[band] > 0) {
      rejectedBy[py::str(quelmar::kMagnitudeErrorMessages[band])] = counts.rejectedMagnitude[band];
    }
  }
  if (counts.wrongFieldCount > 0) {
    rejectedBy[py::str(std::string(quelmar::catalogue::kWrongFieldCountStatus))] =
        counts.wrongFieldCount;
  }
  py::dict summary;
  summary["rows"] = counts.rows;
  summary["completed"] = counts.completed;
  summary["rejected"] = counts.rejected();
  summary["rejected_by"] = rejectedBy;
  summary["tables_copied"] = counts.tablesCopied;
  summary["text"] = counts.summary(quelmar::catalogue::OptionStyle::Python);
  // The counts themselves, so that the summaries of a file's blocks add up.
  py::list decimalCommas;
  for (const auto& comma : counts.decimalCommas)
    decimalCommas.append(py::make_tuple(comma.column, comma.cell));
  summary["counts"] = py::make_tuple(counts.rows, counts.completed, counts.rejectedMagnitude,
                                     counts.wrongFieldCount, decimalCommas);
  return summary;
}

// Runs quelmar-batch on source into destination (both paths; the output
// appears only when complete, written first to temporaryPath when given),
// calling onProgress(done, total, unit) as it goes when it is not None.
// Returns the summary as a dict.
py::dict transformFile(const std::string& source, const std::string& destination,
                       const std::optional<std::string>& format,
                       const std::optional<std::string>& outputFormat,
                       const std::vector<std::optional<std::string>>& overrides, unsigned threads,
                       const std::string& temporaryPath, const py::object& onProgress,
                       const std::string& plot, const std::string& hess) {
  quelmar::batch::BatchOptions::Progress progress;
  const quelmar::batch::RowCounts counts = withInterrupts(
      [&](const std::atomic<bool>& stop) {
        if (destination.empty())
          throw quelmar::catalogue::CatalogueError("the destination is an empty name");
        quelmar::batch::BatchOptions options =
            batchOptions(source, destination, format, outputFormat, overrides, threads);
        options.temporaryPath = temporaryPath;
        options.plot = plot;
        options.hess = hess;
        if (!plot.empty()) quelmar::batch::pictureKindOf(plot, "plot=");
        if (!hess.empty()) quelmar::batch::checkFitsImageName(hess, "hess=");
        options.stop = &stop;
        options.watched = &progress;
        return quelmar::batch::runBatch(options);
      },
      &progress, onProgress);
  return summaryOf(counts);
}

// quelmar-batch's command line in this process (python -m quelmar.batch):
// (0, --help's or --version's text) or (2, the message) for arguments
// that are not a run; None for a run, which run_command_line does.
py::object checkCommandLine(const std::vector<std::string>& arguments) {
  try {
    const quelmar::batch::BatchOptions options = quelmar::batch::parseOptions(arguments);
    if (options.help) return py::make_tuple(0, quelmar::batch::helpText());
    if (options.version) return py::make_tuple(0, "quelmar-batch " QUELMAR_VERSION "\n");
    quelmar::batch::checkPictureOutputs(options);  // as quelmar-batch: status 2 before any work
    return py::none();
  } catch (const quelmar::catalogue::CatalogueError& error) {
    return py::make_tuple(2, error.what());
  }
}

// The run of a command line: (0, the summary) or (1, quelmar-batch's
// message), interruptible as transform_file is (KeyboardInterrupt). With
// onProgress, it is called as transform_file calls its progress, and an
// exception it raises stops the run (nothing written) and is raised: a
// thread other than the main one stops a run this way.
py::tuple runCommandLine(const std::vector<std::string>& arguments, const py::object& onProgress) {
  quelmar::batch::BatchOptions::Progress progress;
  const auto [status, text] = withInterrupts(
      [&](const std::atomic<bool>& stop) -> std::pair<int, std::string> {
        try {
          quelmar::batch::BatchOptions options = quelmar::batch::parseOptions(arguments);
          options.watchSignals = false;  // the process's signals are Python's
          options.stop = &stop;
          options.watched = &progress;
          return {0, quelmar::batch::runBatch(options).summary()};
        } catch (const quelmar::catalogue::CatalogueError& error) {
          return {1, error.what()};
        } catch (const std::bad_alloc&) {
          return {1, "not enough memory (the input needs more than the process may use)"};
        }
      },
      &progress, onProgress);
  return py::make_tuple(status, text);
}

// The blocks of a plain text file, for tasks that transform one each.

// A scan's states after the block, by the state before it, as numbers.
std::vector<int> statesAfter(const quelmar::batch::TextBlockScan& scan) {
  std::vector<int> states;
  for (const quelmar::batch::QuoteState state : scan.stateAfter)
    states.push_back(static_cast<int>(state));
  return states;
}

py::tuple scanTextBlock(const std::string& source, long long from, long long to,
                        const std::optional<std::string>& format) {
  const quelmar::batch::TextBlockScan scan = withEngineErrors([&] {
    const quelmar::batch::TextRunOptions text = quelmar::batch::textRunOptions(batchOptions(
        source, "", format, std::nullopt, std::vector<std::optional<std::string>>(8), 1));
    return quelmar::batch::scanTextBlock(source, from, to, text.input);
  });
  return py::make_tuple(statesAfter(scan), scan.lineBreaks, scan.lastHashLine);
}

// A text dialect as a tuple (delimiter, quoting, ECSV), and back.
py::tuple dialectTuple(const quelmar::batch::TextDialect& dialect) {
  return py::make_tuple(py::bytes(std::string(1, dialect.delimiter)), dialect.quoting,
                        dialect.ecsv);
}
quelmar::batch::TextDialect dialectOf(const py::tuple& tuple) {
  quelmar::batch::TextDialect dialect;
  dialect.delimiter = tuple[0].cast<std::string>().at(0);
  dialect.quoting = tuple[1].cast<bool>();
  dialect.ecsv = tuple[2].cast<bool>();
  return dialect;
}

// A file's head (probeTextHead) as a tuple that the block tasks receive:
// (input bytes, line breaks, output, header, columns, terminator, input
// dialect, output dialect, units per mag of each role); texts as bytes, as
// the file holds them.
py::tuple headTuple(const quelmar::batch::TextHead& head) {
  py::list header;
  for (const std::string& name : head.layout.header) header.append(py::bytes(name));
  const std::vector<int> columns(head.layout.columns.begin(), head.layout.columns.end());
  const std::vector<double> units(head.layout.unitsPerMag.begin(), head.layout.unitsPerMag.end());
  return py::make_tuple(head.inputBytes, head.lineBreaks, py::bytes(head.output), header, columns,
                        py::bytes(std::string(head.layout.terminator)),
                        dialectTuple(head.layout.input), dialectTuple(head.layout.output), units);
}
quelmar::batch::TextHead headOf(const py::tuple& tuple) {
  quelmar::batch::TextHead head;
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

// The file's head, read once (headTuple), and its blocks as tuples (from,
// to, state at from, state at to, line breaks before); no blocks when the
// file must go whole.
py::tuple composeTextBlocks(const std::string& source, const std::vector<long long>& ranges,
                            const std::vector<py::tuple>& scans,
                            const std::optional<std::string>& format,
                            const std::optional<std::string>& outputFormat,
                            const std::vector<std::optional<std::string>>& overrides,
                            const std::string& destination) {
  std::vector<quelmar::batch::TextBlockScan> scanned;
  for (const py::tuple& scan : scans) {
    quelmar::batch::TextBlockScan block;
    const auto states = scan[0].cast<std::vector<int>>();
    for (std::size_t k = 0; k < block.stateAfter.size() && k < states.size(); ++k) {
      block.stateAfter[k] = static_cast<quelmar::batch::QuoteState>(states[k]);
    }
    block.lineBreaks = scan[1].cast<long long>();
    block.lastHashLine = scan[2].cast<long long>();
    scanned.push_back(block);
  }
  quelmar::batch::TextHead head;
  const std::vector<quelmar::batch::TextBlock> blocks = withEngineErrors([&] {
    const quelmar::batch::TextRunOptions text = quelmar::batch::textRunOptions(
        batchOptions(source, destination, format, outputFormat, overrides, 1));
    head = quelmar::batch::probeTextHead(source, text);
    return quelmar::batch::composeTextBlocks(ranges, scanned, head.inputBytes);
  });
  py::list composed;
  for (const quelmar::batch::TextBlock& block : blocks) {
    composed.append(py::make_tuple(block.from, block.to, static_cast<int>(block.stateAtFrom),
                                   static_cast<int>(block.stateAtTo), block.lineBreaksBefore));
  }
  return py::make_tuple(headTuple(head), composed);
}

// About how many bytes of output a byte of SDSS-like CSV input becomes.
constexpr double kOutputPerInputByte = 2.4;

// How a block's task runs the engine: on its own thread alone, since the
// cluster's other tasks keep the other cores busy (threads beside it would
// only take turns with them), its rows transformed straight into output,
// where blockWriter appends the rest.
quelmar::batch::TextRunOptions blockRunOptions(const quelmar::batch::BatchOptions& options,
                                               quelmar::batch::ByteBuffer& output) {
  quelmar::batch::TextRunOptions text = quelmar::batch::textRunOptions(options);
  text.threads = 0;
  text.outputInMemory = &output;
  return text;
}
quelmar::batch::PieceWriter blockWriter(quelmar::batch::ByteBuffer& output) {
  return [&output](std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) output.append(piece);
  };
}

// A uint8 array that owns buffer's bytes (given back for the next block
// with the array).
py::array_t<std::uint8_t> arrayOwning(std::unique_ptr<quelmar::batch::ByteBuffer> buffer) {
  const auto size = static_cast<py::ssize_t>(buffer->size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
  py::capsule owner(buffer.get(), [](void* held) {
    quelmar::python::giveBackBlockBuffer(std::unique_ptr<quelmar::batch::ByteBuffer>(
        static_cast<quelmar::batch::ByteBuffer*>(held)));
  });
  buffer.release();  // the capsule owns it now
  return py::array_t<std::uint8_t>({size}, {1}, bytes, owner);
}

// Transforms one block (a tuple from compose_text_blocks) in memory with
// the file's head (read once, by compose_text_blocks): the head's output
// too for the first block, rows only for the others. Returns (its summary,
// its output as a uint8 array owning the bytes), so that the task that
// learns the block's place in the output writes them there, once.
py::tuple transformTextBlock(const std::string& source, const py::tuple& head,
                             const py::tuple& block, const std::string& destination,
                             const std::optional<std::string>& format,
                             const std::optional<std::string>& outputFormat,
                             const std::vector<std::optional<std::string>>& overrides) {
  quelmar::batch::TextBlock cut;
  cut.from = block[0].cast<long long>();
  cut.to = block[1].cast<long long>();
  cut.stateAtFrom = static_cast<quelmar::batch::QuoteState>(block[2].cast<int>());
  cut.stateAtTo = static_cast<quelmar::batch::QuoteState>(block[3].cast<int>());
  cut.lineBreaksBefore = block[4].cast<long long>();
  const quelmar::batch::TextHead fileHead = headOf(head);
  std::unique_ptr<quelmar::batch::ByteBuffer> output = quelmar::python::takeBlockBuffer(
      kOutputPerInputByte * static_cast<double>(cut.to - cut.from));
  const quelmar::batch::RowCounts counts = withEngineErrors([&] {
    return quelmar::batch::transformTextBlockInto(
        source, cut, fileHead,
        blockRunOptions(batchOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  return py::make_tuple(summaryOf(counts), arrayOwning(std::move(output)));
}

// The file's head as the block tasks receive it (headTuple), and whether a
// line break inside quotes is among its first rows (the blocks are then
// read exactly, their quoting scanned first).
py::tuple probeTextHead(const std::string& source, const std::optional<std::string>& format,
                        const std::optional<std::string>& outputFormat,
                        const std::vector<std::optional<std::string>>& overrides,
                        const std::string& destination) {
  quelmar::batch::TextHead head;
  const bool quotedBreaks = withEngineErrors([&] {
    const quelmar::batch::TextRunOptions text = quelmar::batch::textRunOptions(
        batchOptions(source, destination, format, outputFormat, overrides, 1));
    head = quelmar::batch::probeTextHead(source, text);
    return quelmar::batch::quotedLineBreakNearHead(source, head, text.input);
  });
  return py::make_tuple(headTuple(head), quotedBreaks);
}

// Block [start, stop) transformed ahead of knowing the quoting before it
// (transformTextBlockAhead): (its summary with its scan, "states_after",
// "line_breaks", "last_hash_line", "reads_alike" and "failed", its output
// as transform_text_block's, or None when it failed).
py::tuple transformTextBlockAhead(const std::string& source, const py::tuple& head, long long start,
                                  long long stop, const std::string& destination,
                                  const std::optional<std::string>& format,
                                  const std::optional<std::string>& outputFormat,
                                  const std::vector<std::optional<std::string>>& overrides) {
  const quelmar::batch::TextHead fileHead = headOf(head);
  std::unique_ptr<quelmar::batch::ByteBuffer> output =
      quelmar::python::takeBlockBuffer(kOutputPerInputByte * static_cast<double>(stop - start));
  const quelmar::batch::TextBlockAhead ahead = withEngineErrors([&] {
    return quelmar::batch::transformTextBlockAhead(
        source, start, stop, fileHead,
        blockRunOptions(batchOptions(source, destination, format, outputFormat, overrides, 1),
                        *output),
        blockWriter(*output));
  });
  py::dict summary = summaryOf(ahead.counts.value_or(quelmar::batch::RowCounts{}));
  summary["states_after"] = statesAfter(ahead.scan);
  summary["line_breaks"] = ahead.scan.lineBreaks;
  summary["last_hash_line"] = ahead.scan.lastHashLine;
  summary["reads_alike"] = std::vector<bool>(ahead.readsAlike.begin(), ahead.readsAlike.end());
  summary["failed"] = !ahead.counts.has_value();
  if (!ahead.counts) return py::make_tuple(summary, py::none());
  return py::make_tuple(summary, arrayOwning(std::move(output)));
}

// The most a write hands the kernel at once: one of a hundred megabytes has
// it take its page cache in large folios, which on a virtual machine whose
// free memory goes back to the host cost several times the copy itself.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

// A block's output bytes written into the file target (made when missing)
// from offset at on, beside other processes writing other ranges of it. The
// range is claimed first where the filesystem can (fallocate: its blocks
// allocated at once, not page by page as the writes land out of order).
void writeAt(const std::string& target, const py::buffer& data, long long at) {
  const py::buffer_info bytes = data.request();
  if (bytes.ndim != 1 || bytes.itemsize != 1 || bytes.strides[0] != 1 || at < 0) {
    throw py::value_error("write_at: expected contiguous bytes and an offset of 0 or more");
  }
  withEngineErrors([&] {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw quelmar::catalogue::FileError("cannot write", target, errno);
    // One block written at a time: the filesystem takes the file's lock for
    // every write anyway, and writers of other blocks would spin on it,
    // burning the cores that transform; waiting here they sleep. (Released
    // when fd is closed, also by a process that dies.)
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const auto* from = static_cast<const char*>(bytes.ptr);
    auto left = static_cast<std::size_t>(bytes.size);
    if (left > 0) (void)::fallocate(fd, 0, at, static_cast<off_t>(left));  // a hint: may be refused
    while (left > 0) {
      const ssize_t written = ::pwrite(fd, from, std::min(left, kWritePiece), at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        ::close(fd);
        throw quelmar::catalogue::FileError("cannot write", target, error);
      }
      from += written;
      left -= static_cast<std::size_t>(written);
      at += written;
    }
    if (::close(fd) != 0) throw quelmar::catalogue::FileError("cannot write", target, errno);
    return 0;
  });
}

// Where an output named destination is put, as quelmar-batch's -o puts it
// (outputPlaceOf): (the file itself, links followed; the mode it gets).
// PermissionError when the file exists and this process may not write it.
py::tuple outputPlace(const std::string& destination) {
  const quelmar::batch::OutputPlace place =
      withEngineErrors([&] { return quelmar::batch::outputPlaceOf(destination); });
  return py::make_tuple(place.target, static_cast<int>(place.mode));
}

// How quelmar-batch would run source into destination: its formats by
// their --format names, whether both are delimited text, and whether the
// input is gzip-compressed (by its first bytes) and the output (by its
// name). Raises CatalogueError for a pair the tool does not write.
py::dict runPlan(const std::string& source, const std::string& destination,
                 const std::optional<std::string>& format,
                 const std::optional<std::string>& outputFormat) {
  const quelmar::batch::RunFormats formats = withEngineErrors([&] {
    return quelmar::batch::runFormats(batchOptions(source, destination, format, outputFormat,
                                                   std::vector<std::optional<std::string>>(8), 1));
  });
  py::dict plan;
  plan["input"] = quelmar::batch::formatName(formats.input);
  plan["output"] = quelmar::batch::formatName(formats.output);
  plan["text"] =
      quelmar::batch::isTextFormat(formats.input) && quelmar::batch::isTextFormat(formats.output);
  plan["input_gzip"] = quelmar::batch::isGzipFile(source);
  plan["output_gzip"] = quelmar::batch::isGzipName(destination);
  return plan;
}

// The summary of several blocks' "counts" (each a summary's), added up.
py::dict summaryOfCounts(const std::vector<py::tuple>& blockCounts) {
  quelmar::batch::RowCounts total;
  for (const py::tuple& counts : blockCounts) {
    quelmar::batch::RowCounts block;
    block.rows = counts[0].cast<long long>();
    block.completed = counts[1].cast<long long>();
    block.rejectedMagnitude = counts[2].cast<std::array<long long, 4>>();
    block.wrongFieldCount = counts[3].cast<long long>();
    const auto decimalCommas = counts[4].cast<std::vector<std::pair<std::string, std::string>>>();
    for (std::size_t band = 0; band < std::min(decimalCommas.size(), block.decimalCommas.size());
         ++band) {
      block.decimalCommas[band] = {decimalCommas[band].first, decimalCommas[band].second};
    }
    total += block;
  }
  return summaryOf(total);
}

// A FITS table in row ranges, for tasks that transform one each.

quelmar::batch::fits::FitsRunOptions fitsOptions(
    const std::vector<std::optional<std::string>>& overrides, unsigned threads) {
  const quelmar::batch::BatchOptions batch =
      batchOptions("-", "", std::nullopt, std::nullopt, overrides, threads);
  quelmar::batch::fits::FitsRunOptions options;
  options.overrides = batch.overrides;
  options.optionStyle = batch.optionStyle;
  options.threads = std::max(1u, threads);
  return options;
}

// A FITS table's plan (fitsTableRows) as a tuple that the row tasks
// receive: (rows, in ranges, first row's offset, input and output row
// widths, cells, columns, file size, file changed), and back.
py::tuple fitsPlanTuple(const quelmar::batch::fits::FitsTableRows& table) {
  py::list cells;
  for (const quelmar::batch::fits::CellLayout& cell : table.cells) {
    cells.append(
        py::make_tuple(static_cast<int>(cell.kind), cell.offset,
                       cell.null ? py::object(py::int_(*cell.null)) : py::object(py::none()),
                       cell.scale, cell.zero, cell.unitsPerMag));
  }
  const std::vector<int> columns(table.columns.begin(), table.columns.end());
  return py::make_tuple(table.rows, table.inRanges, table.inputStart, table.inWidth, table.outWidth,
                        cells, columns, table.fileSize, table.fileChanged);
}
quelmar::batch::fits::FitsTableRows fitsPlanOf(const py::tuple& tuple) {
  quelmar::batch::fits::FitsTableRows table;
  table.rows = tuple[0].cast<long>();
  table.inRanges = tuple[1].cast<bool>();
  table.inputStart = tuple[2].cast<long long>();
  table.inWidth = tuple[3].cast<long>();
  table.outWidth = tuple[4].cast<long>();
  const auto cells = tuple[5].cast<py::list>();
  for (std::size_t k = 0; k < table.cells.size() && k < cells.size(); ++k) {
    const auto cell = cells[k].cast<py::tuple>();
    quelmar::batch::fits::CellLayout& layout = table.cells[k];
    layout.kind = static_cast<quelmar::batch::fits::CellLayout::Kind>(cell[0].cast<int>());
    layout.offset = cell[1].cast<std::size_t>();
    if (!cell[2].is_none()) layout.null = cell[2].cast<std::int64_t>();
    layout.scale = cell[3].cast<double>();
    layout.zero = cell[4].cast<double>();
    layout.unitsPerMag = cell[5].cast<double>();
  }
  const auto columns = tuple[6].cast<std::vector<int>>();
  for (std::size_t k = 0; k < table.columns.size() && k < columns.size(); ++k) {
    table.columns[k] = columns[k];
  }
  table.fileSize = tuple[7].cast<long long>();
  table.fileChanged = tuple[8].cast<long long>();
  return table;
}

// (rows, whether the table can go in row ranges, its plan for the row tasks).
py::tuple fitsTableRows(const std::string& source,
                        const std::vector<std::optional<std::string>>& overrides) {
  const quelmar::batch::fits::FitsTableRows table = withEngineErrors(
      [&] { return quelmar::batch::fits::fitsTableRows(source, fitsOptions(overrides, 1)); });
  return py::make_tuple(table.rows, table.inRanges, fitsPlanTuple(table));
}

py::dict transformFitsRows(const std::string& source, const py::tuple& plan,
                           const std::string& part, long firstRow, long rowCount,
                           const std::vector<std::optional<std::string>>& overrides,
                           unsigned threads) {
  const quelmar::batch::fits::FitsTableRows table = fitsPlanOf(plan);
  return summaryOf(withEngineErrors([&] {
    return quelmar::batch::fits::transformFitsRows(source, table, part, firstRow, rowCount,
                                                   fitsOptions(overrides, threads));
  }));
}

// Writes destination (a new file) from source with the rows of parts.
void joinFitsRows(const std::string& source, const std::string& destination,
                  const std::string& shownName, const std::vector<std::string>& parts,
                  const std::vector<std::optional<std::string>>& overrides) {
  withEngineErrors([&] {
    quelmar::batch::fits::FitsRunOptions options = fitsOptions(overrides, 1);
    options.rowParts = parts;
    options.outputName = shownName;
    return quelmar::batch::fits::runFitsTable(source, destination, options);
  });
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
  quelmar::python::requireSupportedNumpy("quelmar._engine");
  module.doc() = "quelmar-batch's engine in the Python process (use quelmar.transform_file).";
  py::object catalogueError = py::module_::import("quelmar._core").attr("CatalogueError");
  catalogueErrorType = catalogueError.release().ptr();  // kept for the module's life
  module.attr("CatalogueError") = py::handle(catalogueErrorType);
  module.def("transform_file", &transformFile, py::arg("source"), py::arg("destination"),
             py::arg("format"), py::arg("output_format"), py::arg("overrides"), py::arg("threads"),
             py::arg("temporary_path"), py::arg("progress") = py::none(), py::arg("plot") = "",
             py::arg("hess") = "",
             "quelmar-batch on one file (with --plot and --hess when not empty); returns its "
             "summary as a dict.");
  module.def("check_command_line", &checkCommandLine, py::arg("arguments"),
             "quelmar-batch's arguments checked: (status, text) for --help, --version and "
             "errors, None for a run.");
  module.def("run_command_line", &runCommandLine, py::arg("arguments"),
             py::arg("progress") = py::none(),
             "quelmar-batch's run of the arguments: (status, summary or message); "
             "progress(done, total, unit) as transform_file's.");
  module.def("scan_text_block", &scanTextBlock, py::arg("source"), py::arg("start"),
             py::arg("stop"), py::arg("format"),
             "What bytes [start, stop) of a plain text table do to the quoting after them.");
  module.def("compose_text_blocks", &composeTextBlocks, py::arg("source"), py::arg("ranges"),
             py::arg("scans"), py::arg("format"), py::arg("output_format"), py::arg("overrides"),
             py::arg("destination"),
             "(the file's head, its blocks with their quoting chained from its start; no blocks "
             "to keep it whole).");
  module.def("transform_text_block", &transformTextBlock, py::arg("source"), py::arg("head"),
             py::arg("block"), py::arg("destination"), py::arg("format"), py::arg("output_format"),
             py::arg("overrides"),
             "(summary, output bytes) of one block of a text table, kept in memory.");
  module.def("probe_text_head", &probeTextHead, py::arg("source"), py::arg("format"),
             py::arg("output_format"), py::arg("overrides"), py::arg("destination"),
             "(the file's head for the block tasks, whether its first rows have line breaks "
             "inside quotes).");
  module.def("transform_text_block_ahead", &transformTextBlockAhead, py::arg("source"),
             py::arg("head"), py::arg("start"), py::arg("stop"), py::arg("destination"),
             py::arg("format"), py::arg("output_format"), py::arg("overrides"),
             "(summary with its scan, output bytes or None) of a block read before the quoting "
             "at its start is known.");
  module.def("fits_table_rows", &fitsTableRows, py::arg("source"), py::arg("overrides"),
             "(rows, whether the first binary table can go in row ranges, its plan).");
  module.def("transform_fits_rows", &transformFitsRows, py::arg("source"), py::arg("plan"),
             py::arg("part"), py::arg("first_row"), py::arg("row_count"), py::arg("overrides"),
             py::arg("threads"), "Rows of a FITS table into a part: their output rows alone.");
  module.def("join_fits_rows", &joinFitsRows, py::arg("source"), py::arg("destination"),
             py::arg("shown_name"), py::arg("parts"), py::arg("overrides"),
             "The FITS file of source with the rows of parts, in order.");
  module.def("run_plan", &runPlan, py::arg("source"), py::arg("destination"), py::arg("format"),
             py::arg("output_format"),
             "How quelmar-batch runs source into destination: formats and compression.");
  module.def("output_place", &outputPlace, py::arg("destination"),
             "(the file an output replaces, links followed; its mode), as quelmar-batch's -o.");
  module.def("write_at", &writeAt, py::arg("target"), py::arg("data"), py::arg("at"),
             "Bytes written into the file target from offset at on.");
  module.def("summary_of_counts", &summaryOfCounts, py::arg("counts"),
             "The summary of several summaries' counts, added up.");
}
