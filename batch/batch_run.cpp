#include "batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "batch_error.h"
#include "fits_table.h"
#include "progress_bar.h"
#include "text_pipeline.h"

namespace quelmar::batch {
namespace {

// The named output, written under a temporary name in the same folder and
// renamed over the target only when the run has succeeded.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& target) : target_(target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".partial-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw BatchError("cannot write " + target + ": " + std::strerror(errno));
    temporary_ = pattern;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      unlink(temporary_.c_str());
      throw BatchError("cannot write " + target + ": " + std::strerror(errno));
    }
  }
  ~PendingOutput() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) unlink(temporary_.c_str());
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  std::FILE* file() const { return file_; }
  const std::string& temporaryPath() const { return temporary_; }

  // For a writer that creates the file itself (cfitsio): the name, free.
  void releaseName() {
    std::fclose(file_);
    file_ = nullptr;
    unlink(temporary_.c_str());
  }

  void commit() {
    if (file_ != nullptr) {
      const bool flushed = std::fflush(file_) == 0;
      const bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      if (!flushed || !closed) {
        throw BatchError("cannot write " + target_ + ": " + std::strerror(errno));
      }
    }
    // A new file from mkstemp is private (0600); give it the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary_.c_str(), 0666 & ~mask);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw BatchError("cannot write " + target_ + ": " + std::strerror(errno));
    }
    committed_ = true;
  }

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

TextDialect dialectOf(TableFormat format) {
  return format == TableFormat::Tsv ? kTsv : kCsv;
}

long long fileSize(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<long long>(info.st_size);
}

}  // namespace

RowCounts runBatch(const BatchOptions& options) {
  const bool fromStdin = options.input == "-";
  const TableFormat inputFormat = options.format.value_or(
      fromStdin ? TableFormat::Csv : formatOfName(options.input).value_or(TableFormat::Csv));
  std::optional<TableFormat> named = options.outputFormat;
  if (!named && !options.output.empty()) named = formatOfName(options.output);
  const TableFormat outputFormat = named.value_or(inputFormat);
  if ((inputFormat == TableFormat::Fits) != (outputFormat == TableFormat::Fits)) {
    throw BatchError("FITS tables are written from FITS input only, and text from text");
  }
  const unsigned threads =
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const bool progress = options.progress && ProgressBar::wanted();

  if (inputFormat == TableFormat::Fits) {
    if (fromStdin) throw BatchError("FITS input must be a file, not standard input");
    if (options.output.empty()) throw BatchError("FITS output needs -o FILE");
    if (options.output.size() > 3 && options.output.substr(options.output.size() - 3) == ".gz") {
      throw BatchError("-o " + options.output + ": write plain FITS, and compress it afterwards");
    }
    std::atomic<long long> rowsDone{0};
    std::atomic<long long> rowsTotal{0};
    FitsRunOptions fits{options.overrides, threads, &rowsDone, &rowsTotal};
    PendingOutput output(options.output);
    output.releaseName();
    RowCounts counts;
    {
      std::unique_ptr<ProgressBar> bar;
      if (progress) bar = std::make_unique<ProgressBar>(rowsDone, rowsTotal, "rows");
      counts = runFitsTable(options.input, output.temporaryPath(), fits);
    }
    output.commit();
    return counts;
  }

  std::FILE* input = fromStdin ? stdin : std::fopen(options.input.c_str(), "rb");
  if (input == nullptr) {
    throw BatchError("cannot read " + options.input + ": " + std::strerror(errno));
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closeInput(
      fromStdin ? nullptr : input, [](std::FILE* file) { return std::fclose(file); });
  std::atomic<long long> bytesRead{0};
  TextRunOptions text{dialectOf(inputFormat), dialectOf(outputFormat), options.overrides, threads,
                      &bytesRead};
  std::optional<PendingOutput> output;
  if (!options.output.empty()) output.emplace(options.output);
  std::FILE* destination = output ? output->file() : stdout;
  static char outputBuffer[1 << 20];
  std::setvbuf(destination, outputBuffer, _IOFBF, sizeof outputBuffer);

  RowCounts counts;
  {
    std::unique_ptr<ProgressBar> bar;
    const std::atomic<long long> totalBytes{fileSize(input)};
    if (progress) bar = std::make_unique<ProgressBar>(bytesRead, totalBytes, "bytes");
    counts = runTextTable(input, destination, text);
  }
  if (output) {
    output->commit();
  } else if (std::fflush(stdout) != 0) {
    throw BatchError(std::string("cannot write the output: ") + std::strerror(errno));
  }
  return counts;
}

}  // namespace quelmar::batch
