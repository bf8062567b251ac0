#include "fits_files.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_error.h"
#include "compressed_input.h"
#include "gathered_write.h"

namespace quelmar::batch::fits {

// cfitsio's own account of the last failure: its messages, most specific
// first ("Illegal TFORM format code: 1Z"), or the status's text.
std::string cfitsioReason(int status) {
  std::string messages;
  char message[FLEN_ERRMSG] = {};
  while (fits_read_errmsg(message) != 0) {
    std::string line = message;
    // A damaged header's bytes can be quoted in it: shown as "?" where
    // they are not printable.
    for (char& c : line) {
      if (c < ' ' || c > '~') c = '?';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Lines that only say which step failed, and cfitsio's routine names
    // ("(ffbinit)."), tell a user nothing.
    if (const std::size_t routine = line.rfind(" (ff"); routine != std::string::npos) {
      line.erase(routine);
    }
    if (line.empty() || line.rfind("Failed to ", 0) == 0 || line.rfind("failed to ", 0) == 0) {
      continue;
    }
    if (messages.find(line) != std::string::npos) continue;
    messages += (messages.empty() ? "" : "; ") + line;
  }
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  return messages.empty() ? text : messages;
}

[[noreturn]] void fail(const std::string& what, int status) {
  throw BatchError(what + ": " + cfitsioReason(status));
}

// Expands a gzip-compressed input into an unnamed temporary file (in
// TMPDIR) as a stream, so that memory stays flat; returns its descriptor. A
// truncated or damaged stream, or trailing data, is an error.
namespace {

int expandedCopy(CompressedInput& compressed, const std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quelmar-fits-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw BatchError("cannot expand " + path + ": " + std::strerror(errno));
  unlink(pattern.c_str());  // gone when closed, whatever happens
  try {
    std::vector<char> buffer(1 << 20);
    while (const std::size_t got = compressed.read(buffer.data(), buffer.size())) {
      if (!writeAll(fd, std::string_view(buffer.data(), got))) {
        throw BatchError("cannot expand " + path + ": " + std::strerror(errno));
      }
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace

// Opens a file by its name alone: no extended file-name syntax, so brackets
// or parentheses in a catalogue's name can neither select rows nor make
// cfitsio write a copy somewhere. A gzip-compressed file is expanded first.
void openInput(FitsFile& file, const std::string& path, InputFile& input) {
  Descriptor raw(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (raw.get() < 0) throw BatchError("cannot read " + path + ": " + std::strerror(errno));
  CompressedInput compressed(raw.get(), path);
  int status = 0;
  if (compressed.gzipped()) {
    input.bytes = Descriptor(expandedCopy(compressed, path));
    // The copy is opened through its descriptor's name; the descriptor keeps
    // the unlinked file alive while it is read.
    const std::string name = "/proc/self/fd/" + std::to_string(input.bytes.get());
    fits_open_diskfile(&file.get(), name.c_str(), READONLY, &status);
  } else {
    fits_open_diskfile(&file.get(), path.c_str(), READONLY, &status);
    input.bytes = std::move(raw);
  }
  if (status != 0) fail("cannot open " + path, status);
  struct stat info {};
  if (input.bytes.get() < 0 || fstat(input.bytes.get(), &info) != 0) {
    throw BatchError("cannot read " + path + ": " + std::strerror(errno));
  }
  input.size = static_cast<long long>(info.st_size);
  if (!S_ISREG(info.st_mode)) input.bytes = Descriptor();
}

// Stops at a table whose rows the file does not hold whole (an interrupted
// download): cfitsio would read the missing rows as zeros.
void requireWholeTable(fitsfile* file, long long fileSize, const std::string& path) {
  int status = 0;
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  long width = 0, rows = 0, heap = 0;
  fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
  fits_read_key(file, TLONG, "NAXIS1", &width, nullptr, &status);
  fits_read_key(file, TLONG, "NAXIS2", &rows, nullptr, &status);
  int heapStatus = 0;
  if (fits_read_key(file, TLONG, "PCOUNT", &heap, nullptr, &heapStatus) != 0) heap = 0;
  if (status != 0) fail("cannot read " + path, status);
  const long long needed = static_cast<long long>(dataStart) +
                           static_cast<long long>(width) * rows + static_cast<long long>(heap);
  if (needed > fileSize) {
    throw BatchError("cannot read " + path + ": the input is truncated (its table of " +
                     std::to_string(rows) + " rows needs " + std::to_string(needed) +
                     " bytes, the file has " + std::to_string(fileSize) + ")");
  }
}

// Moves to the first binary table. An HDU whose header cfitsio cannot
// read before it (a wrong NAXIS1, an unknown TFORM) is named with what is
// wrong, not passed over as if the file ended there.
void moveToFirstBinaryTable(fitsfile* file, const std::string& path) {
  for (int hdu = 1;; ++hdu) {
    int type = 0;
    int status = 0;
    fits_clear_errmsg();
    if (fits_movabs_hdu(file, hdu, &type, &status) != 0) {
      if (status == END_OF_FILE) break;
      fail(path + ": HDU " + std::to_string(hdu) + " has a header that is not valid FITS", status);
    }
    if (type == BINARY_TBL) return;
  }
  throw BatchError(path + ": no binary table in the file");
}

}  // namespace quelmar::batch::fits
