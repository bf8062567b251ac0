#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>

#include "batch/batch_options.h"
#include "batch/fits/fits_table.h"
#include "batch/format_crossing.h"
#include "batch/io/compressed_input.h"
#include "batch/io/gathered_write.h"
#include "batch/io/mapped_input.h"
#include "batch/io/output_target.h"
#include "batch/io/write_ahead.h"
#include "batch/picture/hess_fits_image.h"
#include "batch/picture/picture_files.h"
#include "batch/progress_bar.h"
#include "batch/text/text_pipeline.h"
#include "batch/votable/votable.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/cores.h"

namespace quelmar::batch {
namespace {

// A text input, plain or gzip-compressed (told by its content). A damaged
// or truncated gzip stream, or one followed by trailing data, is an error,
// never a short table.
class TextInput {
 public:
  explicit TextInput(const std::string& path)
      : fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        bytes_(fd_, path == "-" ? "standard input" : path) {
    if (fd_ < 0) throw catalogue::FileError("cannot read", path, errno);
    struct stat info {};
    if (path != "-" && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<long long>(info.st_size);
    }
    owned_ = path != "-";
  }
  ~TextInput() {
    if (owned_) ::close(fd_);
  }
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  std::size_t read(char* buffer, std::size_t capacity) { return bytes_.read(buffer, capacity); }
  // The plain bytes of a regular file, mapped to be read in place; null for
  // a stream, a compressed file, an empty one, or one that cannot be mapped.
  // (Told by the first bytes, so that a bzip2 file is refused as before.)
  std::unique_ptr<MappedInput> mapped() {
    if (size_ <= 0 || bytes_.gzipped()) return nullptr;
    return MappedInput::map(fd_, static_cast<std::size_t>(size_));
  }
  // Bytes of the file read so far and in all, for the progress bar (0: unknown).
  long long compressedRead() const { return bytes_.rawBytesRead(); }
  long long size() const { return size_; }

 private:
  int fd_;
  CompressedInput bytes_;
  bool owned_ = false;
  long long size_ = 0;
};

// A text output: the stream itself, or gzip-compressed on top of it.
class TextOutput {
 public:
  // ownFile: file is the run's own temporary file, whose room may be
  // claimed ahead of the writes.
  TextOutput(std::FILE* file, bool gzipped, std::string name, bool ownFile)
      : file_(file), name_(std::move(name)), ahead_(ownFile && !gzipped ? fileno(file) : -1) {
    if (!gzipped) return;
    std::fflush(file_);
    const int fd = dup(fileno(file_));
    compressed_ = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
    if (compressed_ == nullptr) {
      if (fd >= 0) close(fd);
      throw catalogue::FileError("cannot write", name_, errno);
    }
    gzbuffer(compressed_, 1 << 20);
  }
  ~TextOutput() {
    if (compressed_ != nullptr) gzclose(compressed_);
  }
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    // Plain bytes through the write loop that goes on after EINTR and
    // short writes (stdio's own gives up at EINTR).
    if (compressed_ == nullptr) ahead_.willWrite(bytes.size());
    const bool ok = compressed_ != nullptr
                        ? gzwrite(compressed_, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                              static_cast<int>(bytes.size())
                        : writeGathered(file_, std::span(&bytes, 1));
    if (!ok) throw catalogue::FileError("cannot write", name_, errno);
  }
  // The pieces in order: compressed one after another, or plain with one
  // vectored write.
  void write(std::span<const std::string_view> pieces) {
    if (compressed_ != nullptr) {
      for (const std::string_view piece : pieces) write(piece);
      return;
    }
    std::size_t bytes = 0;
    for (const std::string_view piece : pieces) bytes += piece.size();
    ahead_.willWrite(bytes);
    if (!writeGathered(file_, pieces)) {
      throw catalogue::FileError("cannot write", name_, errno);
    }
  }
  // Ends the gzip stream, or gives back the room claimed past the plain
  // stream's end; the plain stream is closed by its owner.
  void finish() {
    if (compressed_ == nullptr) {
      if (std::fflush(file_) != 0 || !ahead_.finish()) {
        throw catalogue::FileError("cannot write", name_, errno);
      }
      return;
    }
    const int status = gzclose(compressed_);
    compressed_ = nullptr;
    if (status != Z_OK) throw catalogue::FileError("cannot write", name_, errno);
  }

 private:
  std::FILE* file_;
  std::string name_;
  gzFile compressed_ = nullptr;
  WriteAhead ahead_;
};

TextDialect dialectOf(TableFormat format) {
  switch (format) {
    case TableFormat::Tsv:
      return kTsv;
    case TableFormat::Ecsv:
      return kEcsv;
    default:
      return kCsv;
  }
}

// The input's dialect and the output's, with --delimiter in the input's
// (and in the output's when it is the input's format: a table separated by
// ';' stays so). ECSV names its delimiter in its header.
std::pair<TextDialect, TextDialect> textDialects(const BatchOptions& options,
                                                 const RunFormats& formats) {
  TextDialect input = dialectOf(formats.input);
  TextDialect output = dialectOf(formats.output);
  if (options.delimiter) {
    if (formats.input != TableFormat::Csv && formats.input != TableFormat::Tsv) {
      throw catalogue::CatalogueError(
          "--delimiter is for CSV and TSV input (ECSV names its own in its header)");
    }
    input.delimiter = *options.delimiter;
    if (formats.output == formats.input) output.delimiter = *options.delimiter;
  }
  return {input, output};
}

// Where a run keeps a step's file of its own: TMPDIR, else /tmp.
std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

namespace {

// Formats users name an output after that quelmar-batch does not write:
// such a name is refused before anything is written (else it would hold
// the input's format under another format's name).
struct ForeignFormat {
  const char* ending;
  const char* what;
};
constexpr ForeignFormat kForeignFormats[] = {
    {".xlsx", "Excel workbooks"},
    {".xls", "Excel workbooks"},
    {".ods", "OpenDocument spreadsheets"},
    {".parquet", "Parquet files"},
    {".json", "JSON"},
    {".h5", "HDF5 files"},
    {".hdf5", "HDF5 files"},
    {".feather", "Feather files"},
    {".arrow", "Arrow files"},
};

void refuseForeignOutput(const std::string& output) {
  std::string name = output;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (isGzipName(name)) name.resize(name.size() - 3);
  for (const ForeignFormat& foreign : kForeignFormats) {
    const std::string_view ending = foreign.ending;
    if (name.size() < ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
      continue;
    }
    throw catalogue::CatalogueError(
        "-o " + output + ": quelmar-batch does not write " + foreign.what +
        "; write CSV, TSV, ECSV, VOTable or FITS (the output's name tells which: .csv, .tsv, "
        ".ecsv, .vot, .fits), which spreadsheets and table tools read");
  }
}

// Whether two names lead to one file (through "." and "..", symbolic
// links and the folder the names are taken from); an empty name is none.
bool sameFile(const std::string& one, const std::string& other) {
  if (one.empty() || other.empty()) return false;
  std::error_code failed;
  const auto resolved = [&failed](const std::string& name) {
    const std::filesystem::path absolute = std::filesystem::absolute(name, failed);
    return failed ? absolute : std::filesystem::weakly_canonical(absolute, failed);
  };
  const std::filesystem::path a = resolved(one);
  const std::filesystem::path b = failed ? std::filesystem::path() : resolved(other);
  return failed ? one == other : a == b;
}

// The run's pictures, made from the binned stars once every row is done and
// written under temporary names, to be put in place with the table.
SideOutputs drawPictures(const BatchOptions& options, StarBinning* binning, const RowCounts& counts,
                         unsigned threads) {
  SideOutputs sides;
  if (binning == nullptr) return sides;
  const HessDiagram diagram = hessDiagram(binning->total(threads));
  FigureTitle title;
  const std::size_t slash = options.input.rfind('/');
  title.name = options.input == "-"         ? "standard input"
               : slash == std::string::npos ? options.input
                                            : options.input.substr(slash + 1);
  title.rows = counts.rows;
  title.completed = counts.completed;
  title.rejected = counts.rejected();
  if (!options.plot.empty()) {
    sides.add(options.plot, pictureBytes(pictureKindOf(options.plot), diagram, title, threads));
  }
  if (!options.hess.empty()) sides.add(options.hess, hessFitsBytes(diagram, title));
  return sides;
}

// Puts the pictures in place, then the table (commit); a table that then
// fails takes its pictures with it.
template <class Commit>
void commitWithPictures(SideOutputs& sides, Commit&& commit) {
  sides.commit();
  try {
    commit();
  } catch (...) {
    sides.withdraw();
    throw;
  }
}

}  // namespace

namespace {

// The names a format's output takes, for the messages that refuse one.
const char* formatTitle(TableFormat format) {
  switch (format) {
    case TableFormat::Csv:
      return "CSV";
    case TableFormat::Tsv:
      return "TSV";
    case TableFormat::Ecsv:
      return "ECSV";
    case TableFormat::VoTable:
      return "VOTable";
    case TableFormat::Fits:
      return "FITS";
  }
  return "CSV";
}

// Text is written from text; VOTable and FITS from either of them. A pair
// outside these is refused naming the input's format, as a foreign output
// name is, before anything is written.
void refuseCrossing(const BatchOptions& options, TableFormat input, TableFormat output) {
  const bool textIn = isTextFormat(input), textOut = isTextFormat(output);
  if (textIn == textOut) return;
  const std::string asked = options.outputFormat
                                ? "--output-format " + std::string(formatName(output))
                                : "-o " + options.output;
  if (textIn) {
    throw catalogue::CatalogueError(
        asked + ": quelmar-batch writes " + formatTitle(output) +
        " from VOTable or FITS input only, and this input is " + formatTitle(input) +
        (input == TableFormat::Ecsv
             ? "; write ECSV, CSV or TSV (the output's name tells which: .ecsv, .csv, .tsv)"
             : "; write CSV or TSV (the output's name tells which: .csv, .tsv)"));
  }
  throw catalogue::CatalogueError(asked + ": quelmar-batch writes " + formatTitle(output) +
                                  " from text input only, and this input is " + formatTitle(input) +
                                  "; write VOTable or FITS (the output's name tells which: "
                                  ".vot, .votable, .xml, .fits)");
}

}  // namespace

void checkPictureOutputs(const BatchOptions& options) {
  const std::string* named[] = {&options.plot, &options.hess};
  for (const std::string* path : named) {
    if (path->empty()) continue;
    const char* option = path == &options.plot ? "--plot " : "--hess ";
    if (sameFile(*path, options.input) || sameFile(*path, options.output)) {
      throw catalogue::CatalogueError(option + *path +
                                      ": a file of its own, not the input or another output");
    }
    checkWritable(*path);
  }
}

RunFormats runFormats(const BatchOptions& options) {
  if (!options.output.empty() && !options.outputFormat) refuseForeignOutput(options.output);
  const bool fromStdin = options.input == "-";
  const TableFormat inputFormat = options.format.value_or(
      fromStdin ? TableFormat::Csv : formatOfName(options.input).value_or(TableFormat::Csv));
  std::optional<TableFormat> named = options.outputFormat;
  if (!named && !options.output.empty()) named = formatOfName(options.output);
  const TableFormat outputFormat = named.value_or(inputFormat);
  refuseCrossing(options, inputFormat, outputFormat);
  if (outputFormat == TableFormat::Ecsv && inputFormat != TableFormat::Ecsv) {
    throw catalogue::CatalogueError(
        "ECSV is written from ECSV input only (its header describes every column)");
  }
  return {inputFormat, outputFormat, options.binary2 && outputFormat == TableFormat::VoTable};
}

namespace {

// Why a FITS table is written into a file of its own (cfitsio makes it).
constexpr std::string_view kFitsNeedsAFile = "FITS output must be a file";

// What every format room takes alike from a run's options: its column
// choices, how messages name them and its stop flag; the threads and where
// completed stars are binned (null: nowhere) as the caller says.
template <class RoomOptions>
RoomOptions roomOptions(const BatchOptions& options, unsigned threads, StarBinning* binning) {
  RoomOptions room;
  room.overrides = options.overrides;
  room.optionStyle = options.optionStyle;
  room.stop = options.stop;
  room.threads = threads;
  room.binning = binning;
  return room;
}

}  // namespace

TextRunOptions textRunOptions(const BatchOptions& options) {
  const RunFormats formats = runFormats(options);
  if (formats.input == TableFormat::Fits || formats.input == TableFormat::VoTable) {
    throw catalogue::CatalogueError("a table of text (CSV, TSV, ECSV) is needed here");
  }
  TextRunOptions text =
      roomOptions<TextRunOptions>(options, std::max(1u, options.threads), nullptr);
  std::tie(text.input, text.output) = textDialects(options, formats);
  return text;
}

RowCounts runBatch(const BatchOptions& options) {
  checkPictureOutputs(options);
  const RunFormats formats = runFormats(options);
  const auto [inputDialect, outputDialect] = textDialects(options, formats);  // checks --delimiter
  const TableFormat inputFormat = formats.input;
  const bool fromStdin = options.input == "-";
  const unsigned threads = options.threads > 0 ? options.threads : catalogue::coresAvailable();
  const bool progress = options.progress && ProgressBar::wanted();
  std::unique_ptr<StarBinning> binning;
  if (!options.plot.empty() || !options.hess.empty()) binning = std::make_unique<StarBinning>();

  if (inputFormat == TableFormat::Fits && fromStdin) {
    throw catalogue::CatalogueError("FITS input must be a file, not standard input");
  }
  if (formats.output == TableFormat::Fits) {
    if (options.output.empty()) throw catalogue::CatalogueError("FITS output needs -o FILE");
    if (isGzipName(options.output)) {
      throw catalogue::CatalogueError("-o " + options.output +
                                      ": write plain FITS, and compress it afterwards");
    }
  }
  // A FITS table's run into fitsPath (messages name shownOutput), its rows
  // counted for the progress bar.
  const auto runFits = [&](const std::string& fitsPath, const std::string& shownOutput) {
    BatchOptions::Progress own;
    BatchOptions::Progress& rows = options.watched ? *options.watched : own;
    rows.unit = "rows";
    std::atomic<long long>& rowsDone = rows.done;
    std::atomic<long long>& rowsTotal = rows.total;
    fits::FitsRunOptions fits = roomOptions<fits::FitsRunOptions>(options, threads, binning.get());
    fits.onCallingThread = options.onCallingThread;
    fits.rowsDone = &rowsDone;
    fits.rowsTotal = &rowsTotal;
    fits.outputName = shownOutput;
    std::unique_ptr<ProgressBar> bar;
    if (progress) bar = std::make_unique<ProgressBar>(rowsDone, rowsTotal, "rows");
    return fits::runFitsTable(options.input, fitsPath, fits);
  };
  if (inputFormat == TableFormat::Fits && formats.output == TableFormat::Fits) {
    OutputTarget output(options.output, options.watchSignals, options.temporaryPath);
    output.releaseName(kFitsNeedsAFile);
    const RowCounts counts = runFits(output.writtenPath(), options.output);
    SideOutputs sides = drawPictures(options, binning.get(), counts, threads);
    commitWithPictures(sides, [&] { output.commit(); });
    return counts;
  }

  // A stream output: -o FILE (written whole or not at all) or standard
  // output, gzip-compressed after a .gz name. A file's stream buffer is the
  // run's own (runs may go side by side in one process: the Python
  // package's); standard output's lives as long as it.
  constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 20;
  const std::unique_ptr<char[]> fileBuffer(new char[kStreamBufferBytes]);
  std::optional<OutputTarget> target;
  if (!options.output.empty() && formats.output != TableFormat::Fits) {
    target.emplace(options.output, options.watchSignals, options.temporaryPath);
  }
  std::optional<TextOutput> output;
  const auto openOutput = [&] {
    std::FILE* destination = target ? target->file() : stdout;
    static char stdoutBuffer[kStreamBufferBytes];
    std::setvbuf(destination, target ? fileBuffer.get() : stdoutBuffer, _IOFBF, kStreamBufferBytes);
    output.emplace(destination, target && isGzipName(options.output),
                   target ? options.output : "the output", target && target->writesTemporaryFile());
  };
  const ByteWriter write = [&](std::string_view bytes) { output->write(bytes); };
  // The output and the pictures of the run's counts: all of them or none.
  const auto finishOutput = [&](const RowCounts& counts) {
    output->finish();
    SideOutputs sides = drawPictures(options, binning.get(), counts, threads);
    commitWithPictures(sides, [&] {
      if (target) {
        target->commit();
      } else if (std::fflush(stdout) != 0) {
        throw catalogue::CatalogueError(std::string("cannot write the output: ") +
                                        std::strerror(errno));
      }
    });
  };

  if (inputFormat == TableFormat::Fits) {
    // The FITS run's output table, under the output's own temporary name
    // (which a signal removes), or one of its own in TMPDIR for standard
    // output or a name written in place; then as VOTable into the output.
    std::optional<OutputTarget> scratch;
    const bool own = target && target->writesTemporaryFile();
    if (!own) scratch.emplace(temporaryFolder() + "/quelmar-run.fits", options.watchSignals);
    OutputTarget& fitsTarget = own ? *target : *scratch;
    fitsTarget.releaseName(kFitsNeedsAFile);
    const std::string fitsPath = fitsTarget.writtenPath();
    const RowCounts counts = runFits(fitsPath, target ? options.output : "the output");
    fitsAsVoTable(fitsPath, write, [&] {
      unlink(fitsPath.c_str());
      if (own) target->reclaimName();
      openOutput();
    });
    finishOutput(counts);
    return counts;
  }

  TextInput input(options.input);
  BatchOptions::Progress own;
  BatchOptions::Progress& reading = options.watched ? *options.watched : own;
  reading.unit = "bytes";
  reading.total = input.size();
  std::atomic<long long>& bytesRead = reading.done;
  const ByteReader read = [&](char* buffer, std::size_t capacity) {
    const std::size_t got = input.read(buffer, capacity);
    bytesRead = input.compressedRead();
    return got;
  };
  VoTableRunOptions voTable = roomOptions<VoTableRunOptions>(options, threads, binning.get());
  voTable.onCallingThread = options.onCallingThread;
  voTable.binary2Output = formats.binary2;
  if (formats.output == TableFormat::Fits) {
    OutputTarget fitsOutput(options.output, options.watchSignals, options.temporaryPath);
    fitsOutput.releaseName(kFitsNeedsAFile);
    RowCounts counts;
    {
      std::unique_ptr<ProgressBar> bar;
      if (progress) bar = std::make_unique<ProgressBar>(bytesRead, reading.total, "bytes");
      counts = voTableToFits(read, voTable, fitsOutput.writtenPath(), options.output);
    }
    SideOutputs sides = drawPictures(options, binning.get(), counts, threads);
    commitWithPictures(sides, [&] { fitsOutput.commit(); });
    return counts;
  }

  TextRunOptions text =
      roomOptions<TextRunOptions>(options, options.onCallingThread ? 0 : threads, binning.get());
  text.input = inputDialect;
  text.output = outputDialect;
  openOutput();
  RowCounts counts;
  {
    std::unique_ptr<ProgressBar> bar;
    if (progress) bar = std::make_unique<ProgressBar>(bytesRead, reading.total, "bytes");
    const PieceWriter writePieces = [&](std::span<const std::string_view> pieces) {
      output->write(pieces);
    };
    // A file is read in place when the process's signals are the tool's
    // own (a file cut short while mapped raises SIGBUS).
    std::unique_ptr<MappedInput> mapped;
    if (inputFormat == TableFormat::VoTable) {
      counts = runVoTable(read, write, voTable);
    } else if (options.watchSignals && (mapped = input.mapped())) {
      text.bytesRead = &bytesRead;
      try {
        counts = runTextTable(mapped->bytes(), writePieces, text,
                              [&mapped](std::size_t offset) { mapped->release(offset); });
      } catch (const catalogue::CatalogueError&) {
        if (!mapped->cutShort()) throw;
      }
      // Whatever was read past the new end was zeros: the run is void.
      if (mapped->cutShort()) {
        throw catalogue::CatalogueError("cannot read " + options.input +
                                        ": the file was cut short while it was read");
      }
    } else {
      counts = runTextTable(read, writePieces, text);
    }
  }
  finishOutput(counts);
  return counts;
}

int runAndReport(const BatchOptions& options, const char* memoryHolder) {
  try {
    const RowCounts counts = runBatch(options);
    std::fprintf(stderr, "quelmar-batch: %s\n", counts.summary().c_str());
    return 0;
  } catch (const catalogue::CatalogueError& error) {
    std::fprintf(stderr, "quelmar-batch: %s\n", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    // Caught here, so that the temporary output is removed on the way out.
    std::fprintf(stderr,
                 "quelmar-batch: not enough memory (the input needs more than %s may use)\n",
                 memoryHolder);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quelmar-batch: %s\n", error.what());
    return 1;
  }
}

}  // namespace quelmar::batch
