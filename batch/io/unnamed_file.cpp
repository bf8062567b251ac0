/*
 * Holds one descriptor to a file that loses its name as soon as it is made. The descriptor's own
 * position serves write alone; read and readAt pass an explicit offset instead, and read keeps its
 * place in readAt_.
 */
#include "batch/io/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>

#include "batch/io/full_read.h"
#include "batch/io/gathered_write.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, or the pattern would begin at the root folder.
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

UnnamedFile::UnnamedFile() {
  std::string pattern = temporaryFolder() + "/.quelmar-XXXXXX";
  // mkostemp puts the name it chose into pattern itself, which is the name unlink needs below.
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw catalogue::FileError("cannot write a temporary file in", temporaryFolder(), errno);
  unlink(pattern.c_str());
}

UnnamedFile::~UnnamedFile() {
  if (fd_ >= 0) close(fd_);
}

void UnnamedFile::write(std::string_view bytes) {
  if (!writeAll(fd_, bytes)) {
    throw catalogue::FileError("cannot write a temporary file in", temporaryFolder(), errno);
  }
  // Counted only once all the bytes are written, so a write that throws leaves size_ as it was.
  size_ += static_cast<long long>(bytes.size());
}

std::size_t UnnamedFile::read(char* buffer, std::size_t capacity) {
  const long long got = readFullyAt(fd_, std::span(buffer, capacity), readAt_);
  if (got < 0) {
    throw catalogue::FileError("cannot read a temporary file in", temporaryFolder(), errno);
  }
  readAt_ += got;
  return static_cast<std::size_t>(got);
}

std::size_t UnnamedFile::readAt(char* buffer, std::size_t size, long long at) const {
  const long long got = readFullyAt(fd_, std::span(buffer, size), at);
  if (got < 0) {
    throw catalogue::FileError("cannot read a temporary file in", temporaryFolder(), errno);
  }
  return static_cast<std::size_t>(got);
}

}  // namespace quelmar::batch
