/*
 * Loops positioned reads until a buffer is full or the input ends, and builds a whole-file copy on
 * them. Offsets come from a running count and go with each call, so the descriptors' own positions
 * are not moved. The copy hands one such count from its kernel loop to its buffer loop, which
 * resumes at the first byte not yet copied.
 */
#include "batch/io/full_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "batch/io/descriptor.h"
#include "batch/io/gathered_write.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {

long long readFully(std::span<char> into, long long at, const PositionedRead& read) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t step =
        read(into.data() + got, into.size() - got, at + static_cast<long long>(got));
    if (step < 0) {
      if (errno == EINTR) continue;
      // Bytes read by earlier passes stay in the buffer, but their count is lost to the caller.
      return -1;
    }
    if (step == 0) break;  // the end of the input
    got += static_cast<std::size_t>(step);
  }
  return static_cast<long long>(got);
}

long long readFullyAt(int fd, std::span<char> into, long long at) {
  return readFully(into, at, [fd](char* buffer, std::size_t size, long long offset) {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
  });
}

namespace {

[[noreturn]] void failReading(const std::string& path) {
  throw catalogue::FileError("cannot read", path, errno);
}

}  // namespace

long long copyFileInto(const std::string& path, int fd, long long at, long long limit,
                       const std::string& shownTarget) {
  const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || fstat(in.get(), &info) != 0) failReading(path);
  const long long size = static_cast<long long>(info.st_size);
  // Checked before the first write, so a refusal leaves fd untouched; a size equal to limit
  // passes.
  if (size > limit) return -1;
  long long copied = 0;
  // Inside the kernel first; a file system or kernel that cannot (EXDEV,
  // EINVAL, ENOSYS ...) leaves the rest to the buffer below.
  while (copied < size) {
    off64_t from = copied, to = at + copied;
    const ssize_t step =
        ::copy_file_range(in.get(), &from, fd, &to, static_cast<std::size_t>(size - copied), 0);
    if (step < 0 && errno == EINTR) continue;
    // Zero stops this loop too; the buffer loop then finds out whether the source has really
    // ended.
    if (step <= 0) break;
    copied += step;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  while (copied < size) {
    // With 2.5 MiB left, the passes ask for 1, 1 and 0.5 MiB.
    const std::size_t want =
        static_cast<std::size_t>(std::min<long long>(size - copied, ssize_t(buffer.size())));
    const long long got = readFullyAt(in.get(), std::span(buffer.data(), want), copied);
    if (got < 0) failReading(path);
    // A partial read is written first; the next pass gets 0 and throws here.
    if (got == 0) throw catalogue::CatalogueError(path + ": the file shrank while it was copied");
    if (!writeAllAt(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                    at + copied)) {
      throw catalogue::FileError("cannot write", shownTarget, errno);
    }
    copied += got;
  }
  return copied;
}

}  // namespace quelmar::batch
