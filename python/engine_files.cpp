#include "python/engine_files.h"

#include <fcntl.h>
#include <pybind11/stl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/io/compressed_input.h"
#include "batch/io/gathered_write.h"
#include "batch/io/output_target.h"
#include "batch/picture/picture_files.h"
#include "catalogue/catalogue_error.h"
#include "python/engine_errors.h"
#include "python/engine_options.h"
#include "python/engine_summary.h"

namespace quelmar::python {

py::dict transformFile(const std::string& source, const std::string& destination,
                       const std::optional<std::string>& format,
                       const std::optional<std::string>& outputFormat,
                       const std::vector<std::optional<std::string>>& overrides, unsigned threads,
                       const std::string& temporaryPath, const py::object& onProgress,
                       const std::string& plot, const std::string& hess) {
  batch::BatchOptions::Progress progress;
  const batch::RowCounts counts = withInterrupts(
      [&](const std::atomic<bool>& stop) {
        if (destination.empty())
          throw catalogue::CatalogueError("the destination is an empty name");
        batch::BatchOptions options =
            runOptions(source, destination, format, outputFormat, overrides, threads);
        options.temporaryPath = temporaryPath;
        options.plot = plot;
        options.hess = hess;
        if (!plot.empty()) batch::pictureKindOf(plot, "plot=");
        if (!hess.empty()) batch::checkFitsImageName(hess, "hess=");
        options.stop = &stop;
        options.watched = &progress;
        return batch::runBatch(options);
      },
      &progress, onProgress);
  return summaryOf(counts);
}

py::object checkCommandLine(const std::vector<std::string>& arguments) {
  try {
    const batch::BatchOptions options = batch::parseOptions(arguments);
    if (options.help) return py::make_tuple(0, batch::helpText());
    if (options.version) return py::make_tuple(0, "quelmar-batch " QUELMAR_VERSION "\n");
    batch::checkPictureOutputs(options);  // as quelmar-batch: status 2 before any work
    return py::none();
  } catch (const catalogue::CatalogueError& error) {
    return py::make_tuple(2, error.what());
  }
}

py::tuple runCommandLine(const std::vector<std::string>& arguments, const py::object& onProgress) {
  batch::BatchOptions::Progress progress;
  const auto [status, text] = withInterrupts(
      [&](const std::atomic<bool>& stop) -> std::pair<int, std::string> {
        try {
          batch::BatchOptions options = batch::parseOptions(arguments);
          options.watchSignals = false;  // the process's signals are Python's
          options.stop = &stop;
          options.watched = &progress;
          return {0, batch::runBatch(options).summary()};
        } catch (const catalogue::CatalogueError& error) {
          return {1, error.what()};
        } catch (const std::bad_alloc&) {
          return {1, "not enough memory (the input needs more than the process may use)"};
        }
      },
      &progress, onProgress);
  return py::make_tuple(status, text);
}

py::tuple outputPlace(const std::string& destination) {
  const batch::OutputPlace place =
      withEngineErrors([&] { return batch::outputPlaceOf(destination); });
  return py::make_tuple(place.target, static_cast<int>(place.mode));
}

py::dict runPlan(const std::string& source, const std::string& destination,
                 const std::optional<std::string>& format,
                 const std::optional<std::string>& outputFormat) {
  const batch::RunFormats formats = withEngineErrors([&] {
    return batch::runFormats(runOptions(source, destination, format, outputFormat,
                                        std::vector<std::optional<std::string>>(8), 1));
  });
  py::dict plan;
  plan["input"] = batch::formatName(formats.input);
  plan["output"] = batch::formatName(formats.output);
  plan["text"] = batch::isTextFormat(formats.input) && batch::isTextFormat(formats.output);
  plan["input_gzip"] = batch::isGzipFile(source);
  plan["output_gzip"] = batch::isGzipName(destination);
  return plan;
}

namespace {

// The most a write hands the kernel at once: one of a hundred megabytes has
// it take its page cache in large folios, which on a virtual machine whose
// free memory goes back to the host cost several times the copy itself.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

}  // namespace

// The range is claimed first where the filesystem can (fallocate: its
// blocks allocated at once, not page by page as the writes land out of
// order).
void writeAt(const std::string& target, const py::buffer& data, long long at) {
  const py::buffer_info bytes = data.request();
  if (bytes.ndim != 1 || bytes.itemsize != 1 || bytes.strides[0] != 1 || at < 0) {
    throw py::value_error("write_at: expected contiguous bytes and an offset of 0 or more");
  }
  withEngineErrors([&] {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw catalogue::FileError("cannot write", target, errno);
    // One block written at a time: the filesystem takes the file's lock for
    // every write anyway, and writers of other blocks would spin on it,
    // burning the cores that transform; waiting here they sleep. (Released
    // when fd is closed, also by a process that dies.)
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string_view block(static_cast<const char*>(bytes.ptr),
                                 static_cast<std::size_t>(bytes.size));
    // A hint: may be refused.
    if (!block.empty()) (void)::fallocate(fd, 0, at, static_cast<off_t>(block.size()));
    if (!batch::writeAllAt(fd, block, at, kWritePiece)) {
      const int error = errno;
      ::close(fd);
      throw catalogue::FileError("cannot write", target, error);
    }
    if (::close(fd) != 0) throw catalogue::FileError("cannot write", target, errno);
    return 0;
  });
}

}  // namespace quelmar::python
