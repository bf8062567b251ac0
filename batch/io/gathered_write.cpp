#include "batch/io/gathered_write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace quelmar::batch {

bool writeGathered(std::span<const std::string_view> pieces, const VectorWrite& write) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    // writev takes pointers to writable memory by its signature only.
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t next = 0;  // the first piece not wholly written
  while (next < vectors.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
    const ssize_t written = write(vectors.data() + next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {  // no progress and no error: would loop for ever
      errno = EIO;
      return false;
    }
    // Skips the pieces written whole; the first one left keeps what remains.
    auto left = static_cast<std::size_t>(written);
    while (next < vectors.size() && left >= vectors[next].iov_len) {
      left -= vectors[next].iov_len;
      ++next;
    }
    if (left > 0) {
      vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + left;
      vectors[next].iov_len -= left;
    }
  }
  return true;
}

bool writeGathered(std::FILE* stream, std::span<const std::string_view> pieces) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) {  // a stream in memory (open_memstream, fmemopen)
    for (const std::string_view piece : pieces) {
      if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size()) return false;
    }
    return true;
  }
  if (std::fflush(stream) != 0) return false;
  return writeGathered(pieces, [descriptor](const iovec* vectors, int count) {
    return ::writev(descriptor, vectors, count);
  });
}

bool writeAll(int fd, std::string_view bytes) {
  return writeGathered(std::span(&bytes, 1), [fd](const iovec* vectors, int count) {
    return ::writev(fd, vectors, count);
  });
}

bool writeAllAt(int fd, std::string_view bytes, long long at, std::size_t mostPerCall) {
  return writeGathered(std::span(&bytes, 1), [fd, &at, mostPerCall](const iovec* vectors, int) {
    // One piece: what is left of bytes, cut to mostPerCall.
    const iovec piece{vectors[0].iov_base, std::min(vectors[0].iov_len, mostPerCall)};
    const ssize_t written = ::pwritev(fd, &piece, 1, static_cast<off_t>(at));
    if (written > 0) at += written;
    return written;
  });
}

}  // namespace quelmar::batch
