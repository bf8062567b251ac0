#include "batch/fits/fits_row_groups.h"

#include "form/row_ranges.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/fits/fits_rows.h"
#include "batch/io/byte_stream.h"
#include "batch/io/full_read.h"
#include "batch/io/gathered_write.h"
#include "batch/shared/worker_pool.h"
#include "catalogue/catalogue_error.h"
#include "form/row_ranges.h"

namespace quelmar::batch::fits {
namespace {

// Exactly size bytes at at, or CatalogueError: a row group cut short is
// a truncated input (io's readFullyAt says how many came).
void readWhole(int fd, unsigned char* into, std::size_t size, long long at,
               const std::string& path) {
  const long long got = readFullyAt(fd, std::span(reinterpret_cast<char*>(into), size), at);
  if (got != static_cast<long long>(size)) {
    throw catalogue::CatalogueError(
        "cannot read " + path + ": " +
        (got >= 0 ? std::string("the input is truncated") : std::strerror(errno)));
  }
}

void writeWhole(int fd, const unsigned char* from, std::size_t size, long long at,
                const std::string& path) {
  if (!writeAllAt(fd, std::string_view(reinterpret_cast<const char*>(from), size), at)) {
    throw catalogue::FileError("cannot write", path, errno);
  }
}

// Output row groups on their way to the file: the workers hand them over
// in any order, and one writer puts each at its place, so that no worker
// waits for a write (writes to one file run one at a time in the system
// anyway). A fixed set of buffers goes round, so memory stays flat.
class GroupWriter {
 public:
  GroupWriter(std::size_t buffers, std::size_t bufferBytes, unsigned workers) : working_(workers) {
    spare_.assign(buffers, std::vector<unsigned char>(bufferBytes));
  }

  // A buffer to fill; empty once the run has failed.
  std::vector<unsigned char> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    spareReturned_.wait(lock, [this] { return !spare_.empty() || failed_; });
    if (failed_) return {};
    std::vector<unsigned char> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  // Hands over size bytes of buffer, for file offset at.
  void give(long long at, std::size_t size, std::vector<unsigned char> buffer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back({at, size, std::move(buffer)});
    groupReady_.notify_one();
  }
  // A worker has no more groups (or has failed).
  void workerDone(bool failed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    --working_;
    failed_ = failed_ || failed;
    groupReady_.notify_one();
    if (failed) spareReturned_.notify_all();
  }
  // Writes the groups as they come, until every worker is done. Throws what
  // the writing throws, after telling the workers to stop.
  void writeAll(int fd, const std::string& path) { writeGroups(fd, path, true); }
  // Writes the groups handed over so far, waiting for none (a run on the
  // calling thread, between its groups).
  void writeReady(int fd, const std::string& path) { writeGroups(fd, path, false); }

 private:
  void writeGroups(int fd, const std::string& path, bool untilDone) {
    while (true) {
      Group group;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (untilDone) {
          groupReady_.wait(lock, [this] { return !ready_.empty() || working_ == 0; });
        }
        if (ready_.empty()) return;
        group = std::move(ready_.front());
        ready_.pop_front();
      }
      try {
        writeWhole(fd, group.bytes.data(), group.size, group.at, path);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        spareReturned_.notify_all();
        throw;
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(group.bytes));
      spareReturned_.notify_one();
    }
  }

  struct Group {
    long long at = 0;
    std::size_t size = 0;
    std::vector<unsigned char> bytes;
  };
  std::mutex mutex_;
  std::condition_variable groupReady_;     // the writer waits on it
  std::condition_variable spareReturned_;  // the workers wait on it
  std::deque<Group> ready_;
  std::vector<std::vector<unsigned char>> spare_;
  unsigned working_;
  bool failed_ = false;
};

}  // namespace

// Every row group read and transformed on a worker thread: each takes the
// next group of rows, reads its bytes, decodes its cells, transforms it and
// hands its output rows to the writer (this thread), which puts them at
// their place in the file. The groups in flight share a fixed budget of
// memory.
RowCounts transformRowGroups(const RowBytes& table,
                             const std::array<CellLayout, catalogue::kRoleCount>& cells,
                             const catalogue::ColumnChoice& columns, const FitsRunOptions& options,
                             const std::string& inputPath, const std::string& outputPath) {
  const unsigned threads =
      threadsWorthUsing(static_cast<std::size_t>(std::max(table.rows, 0L)), options.threads);
  const std::size_t buffers = threads + 2;  // every worker busy while groups are written
  constexpr std::size_t kGroupBudget = std::size_t{16} << 20;  // bytes, all groups together
  const std::size_t bytesPerRow = static_cast<std::size_t>(table.inWidth + table.outWidth) +
                                  (catalogue::kRoleCount + kResultFieldCount) * sizeof(float) + 1;
  const long groupRows =
      static_cast<long>(std::clamp<std::size_t>(kGroupBudget / buffers / bytesPerRow, 1, 16384));
  // On the calling thread: one work loop, run by the pool itself, which
  // writes its groups as it goes.
  const unsigned loops = options.onCallingThread ? 1 : threads;
  GroupWriter writer(buffers, static_cast<std::size_t>(groupRows * table.outWidth), loops);
  RowCursor cursor(static_cast<std::size_t>(std::max(table.rows, 0L)),
                   static_cast<std::size_t>(groupRows));
  const auto work = [&]() {
    RowCounts counts;
    StarBins* const bins = options.binning ? &options.binning->forThisThread() : nullptr;
    try {
      std::vector<unsigned char> raw(static_cast<std::size_t>(groupRows * table.inWidth));
      Pass pass;
      for (std::size_t from, to; cursor.next(from, to);) {
        stopWhenAsked(options.stop);
        const auto first = static_cast<long>(from);
        pass.resize(static_cast<long>(to - from));
        const auto n = static_cast<std::size_t>(pass.rows);
        readWhole(table.inputFd, raw.data(), n * static_cast<std::size_t>(table.inWidth),
                  table.inputStart + first * static_cast<long long>(table.inWidth), inputPath);
        for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
          if (columns[role] < 0) continue;
          readSingles(cells[role], raw.data(), static_cast<std::size_t>(table.inWidth), n,
                      pass.inputs[role].data());
        }
        counts += transformRows(pass, columns, 0, n, bins);
        std::vector<unsigned char> out = writer.take();
        if (out.empty()) break;  // the writing has failed
        writeRows(pass, raw.data(), table.inWidth, table.outWidth, out.data());
        writer.give(table.outputStart + first * static_cast<long long>(table.outWidth),
                    n * static_cast<std::size_t>(table.outWidth), std::move(out));
        if (options.onCallingThread) writer.writeReady(table.outputFd, outputPath);
        if (options.rowsDone != nullptr) *options.rowsDone += pass.rows;
      }
    } catch (...) {
      writer.workerDone(true);
      throw;
    }
    writer.workerDone(false);
    return counts;
  };
  std::exception_ptr error;
  RowCounts counts;
  {
    WorkerPool pool(options.onCallingThread ? 0 : threads);
    std::vector<std::future<RowCounts>> running;
    for (unsigned k = 0; k < loops; ++k) running.push_back(pool.run(work));
    try {
      writer.writeAll(table.outputFd, outputPath);
    } catch (...) {
      error = std::current_exception();
    }
    for (auto& done : running) {
      try {
        counts += done.get();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
  }
  if (error) std::rethrow_exception(error);
  return counts;
}

}  // namespace quelmar::batch::fits
