#include "batch/fits/fits_files.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/fits/cfitsio_loader.h"
#include "batch/io/compressed_input.h"
#include "batch/io/full_read.h"
#include "batch/io/gathered_write.h"
#include "batch/shared/fits_blocks.h"
#include "catalogue/catalogue_error.h"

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
  throw catalogue::CatalogueError(what + ": " + cfitsioReason(status));
}

namespace {

// A FITS file's first block starts with the card SIMPLE.
constexpr std::string_view kPrimaryHeaderStart = "SIMPLE  =";

// Refuses a header card (at offset in the file, of HDU hdu) that is not
// ASCII text, as FITS requires (cfitsio overruns its buffers on some other
// bytes).
void requireTextCard(std::string_view card, long long offset, int hdu, const std::string& path) {
  if (std::find_if(card.begin(), card.end(), [](char c) { return c < ' ' || c > '~'; }) ==
      card.end()) {
    return;
  }
  throw catalogue::CatalogueError(path + ": HDU " + std::to_string(hdu) + ", header card " +
                                  std::to_string(offset / 80 + 1) +
                                  ": bytes that are not ASCII text (a damaged file, or not FITS)");
}

// cfitsio expands ZIP, compress and pack files itself, into room of the
// size their headers claim (gigabytes for a damaged one): such a file is
// refused by its first bytes, as cfitsio tells them.
void refuseCfitsioCompression(std::string_view first, const std::string& path) {
  const std::string_view magic = first.substr(0, 2);
  if (magic == "PK" || magic == "\x1F\x9D" || magic == "\x1F\x1E" || magic == "\x1F\xA0") {
    throw catalogue::CatalogueError(
        "cannot read " + path +
        ": it is compressed (ZIP, compress or pack), which quelmar-batch does not expand for "
        "FITS; expand it first, or compress it with gzip");
  }
}

// Up to n bytes of compressed into `into`, fewer only at its end.
std::size_t readUpTo(CompressedInput& compressed, char* into, std::size_t n) {
  std::size_t held = 0;
  while (held < n) {
    const std::size_t got = compressed.read(into + held, n - held);
    if (got == 0) break;
    held += got;
  }
  return held;
}

// The expanded bytes of an outer gzip stream as the raw bytes of the one
// it holds: those already read first, then the rest.
struct InnerGzip {
  CompressedInput* outer;
  std::string_view pending;
};

long readInnerGzip(void* context, char* buffer, std::size_t capacity) {
  InnerGzip& inner = *static_cast<InnerGzip*>(context);
  if (!inner.pending.empty()) {
    const std::size_t n = std::min(capacity, inner.pending.size());
    std::memcpy(buffer, inner.pending.data(), n);
    inner.pending.remove_prefix(n);
    return static_cast<long>(n);
  }
  return static_cast<long>(inner.outer->read(buffer, capacity));
}

// Expands a gzip-compressed input into an unnamed temporary file (in
// TMPDIR) as a stream, so that memory stays flat; returns its descriptor.
// Its first 2880 expanded bytes are looked at before anything is written:
// what is not FITS is refused at once (a gzip of zeros would fill TMPDIR),
// and a gzip stream inside (a file compressed twice) is expanded as this
// one is, never by cfitsio in memory. A truncated or damaged stream, or
// trailing data, is an error. With keptName, the file keeps its name (set
// there) until its owner removes it.
int expandedCopy(CompressedInput& compressed, const std::string& path,
                 std::string* keptName = nullptr, int gzipLevel = 1) {
  std::vector<char> buffer(1 << 20);
  const std::size_t held = readUpTo(compressed, buffer.data(), kFitsBlockBytes);
  const std::string_view first(buffer.data(), held);
  if (first.starts_with(kGzipMagic)) {
    if (gzipLevel == 2) {
      throw catalogue::CatalogueError("cannot read " + path +
                                      ": it is gzip-compressed more than twice; expand it first");
    }
    InnerGzip inner{&compressed, first};
    CompressedInput expanded(&readInnerGzip, &inner, path);
    return expandedCopy(expanded, path, keptName, gzipLevel + 1);
  }
  refuseCfitsioCompression(first, path);
  if (!first.starts_with(kPrimaryHeaderStart)) {
    throw catalogue::CatalogueError(
        "cannot read " + path +
        ": it is gzip-compressed, but what it holds is not FITS (a FITS file starts with the "
        "card SIMPLE)");
  }
  // The primary header's first block, up to its END card: text (SIMPLE
  // then zeros is no header either).
  for (std::size_t at = 0; at + 80 <= first.size(); at += 80) {
    const std::string_view card = first.substr(at, 80);
    requireTextCard(card, static_cast<long long>(at), 1, path);
    if (card.starts_with("END     ")) break;
  }
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quelmar-fits-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw catalogue::CatalogueError("cannot expand " + path + ": " + std::strerror(errno));
  if (keptName != nullptr) {
    *keptName = pattern;
  } else {
    unlink(pattern.c_str());  // gone when closed, whatever happens
  }
  try {
    for (std::size_t got = held; got > 0; got = compressed.read(buffer.data(), buffer.size())) {
      if (!writeAll(fd, std::string_view(buffer.data(), got))) {
        throw catalogue::CatalogueError("cannot expand " + path + ": " + std::strerror(errno));
      }
    }
  } catch (...) {
    ::close(fd);
    if (keptName != nullptr) unlink(keptName->c_str());
    throw;
  }
  return fd;
}

// Removes the temporary file named by name (if any by then) when it goes
// out of scope.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(const std::string& name) : name_(name) {}
  ~RemovedAtEnd() {
    if (!name_.empty()) unlink(name_.c_str());
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  const std::string& name_;
};

// Whether an open descriptor can be opened again by its /proc/self/fd name
// (not in the browser's WebAssembly, whose /proc names no file).
constexpr bool kDescriptorNames =
#ifdef __EMSCRIPTEN__
    false;
#else
    true;
#endif

}  // namespace

// Opens a file by its name alone: no extended file-name syntax, so brackets
// or parentheses in a catalogue's name can neither select rows nor make
// cfitsio write a copy somewhere. A gzip-compressed file is expanded first.
namespace {

// The integer in a header card's value field (columns 11 to 30), if any.
std::optional<long long> cardInteger(std::string_view card) {
  const std::string_view field = card.substr(10, 20);
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  long long value = 0;
  const auto [end, error] =
      std::from_chars(field.data() + first, field.data() + field.size(), value);
  if (error != std::errc() || (end != field.data() + field.size() && *end != ' '))
    return std::nullopt;
  return value;
}

// The bytes of an HDU's data unit from its header's keywords (rounded up to
// whole 2880-byte blocks), or nullopt where they do not say (cfitsio judges).
std::optional<long long> dataUnitBytes(const std::map<std::string, long long>& keys) {
  const auto get = [&](const std::string& key) -> std::optional<long long> {
    const auto found = keys.find(key);
    return found == keys.end() ? std::nullopt : std::optional<long long>(found->second);
  };
  const auto bitpix = get("BITPIX"), naxis = get("NAXIS");
  if (!bitpix || !naxis || *naxis < 0 || *naxis > 999) return std::nullopt;
  long long elements = *naxis == 0 ? 0 : 1;
  for (long long n = 1; n <= *naxis; ++n) {
    const auto length = get("NAXIS" + std::to_string(n));
    if (!length || *length < 0 || __builtin_mul_overflow(elements, *length, &elements)) {
      return std::nullopt;
    }
  }
  long long bytes = 0;
  const long long pcount = get("PCOUNT").value_or(0), gcount = get("GCOUNT").value_or(1);
  if (pcount < 0 || gcount < 0 || __builtin_add_overflow(elements, pcount, &bytes) ||
      __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, (*bitpix < 0 ? -*bitpix : *bitpix) / 8, &bytes) ||
      bytes > std::numeric_limits<long long>::max() - static_cast<long long>(kFitsBlockBytes)) {
    return std::nullopt;
  }
  return fitsBlockEnd(bytes);
}

// Every 2880-byte block from offset on that starts with "XTENSION=": its
// cards up to END must be ASCII text.
void requireTextExtensionsFrom(int fd, const std::string& path, long long offset, int hdu) {
  char block[kFitsBlockBytes];
  for (bool inHeader = false;
       readFullyAt(fd, block, offset) == static_cast<long long>(sizeof block);
       offset += static_cast<long long>(kFitsBlockBytes)) {
    if (!inHeader && std::string_view(block, 9) != "XTENSION=") continue;
    inHeader = true;
    for (std::size_t at = 0; at < sizeof block && inHeader; at += 80) {
      const std::string_view card(block + at, 80);
      requireTextCard(card, offset + static_cast<long long>(at), hdu, path);
      if (card.substr(0, 8) == "END     ") {
        inHeader = false;
        ++hdu;
      }
    }
  }
}

}  // namespace

void requireTextHeaders(int fd, const std::string& path) {
  long long offset = 0;
  for (int hdu = 1;; ++hdu) {
    std::map<std::string, long long> keys;
    for (bool ended = false, first = true; !ended;
         offset += static_cast<long long>(kFitsBlockBytes), first = false) {
      char block[kFitsBlockBytes];
      // The end of the file, or an error: cfitsio tells what is missing.
      if (readFullyAt(fd, block, offset) != static_cast<long long>(sizeof block)) return;
      // Only where a header starts as FITS headers do: where the sizes read
      // lead elsewhere (a layout this reading does not know, such as random
      // groups), cfitsio is left to judge rather than data taken for cards.
      if (first && std::string_view(block, 9) != (hdu == 1 ? "SIMPLE  =" : "XTENSION=")) {
        return;
      }
      for (std::size_t at = 0; at < sizeof block && !ended; at += 80) {
        const std::string_view card(block + at, 80);
        requireTextCard(card, offset + static_cast<long long>(at), hdu, path);
        const std::string keyword(card.substr(0, 8));
        ended = keyword == "END     ";
        if (card.substr(8, 2) == "= ") {
          if (const auto value = cardInteger(card)) {
            keys[keyword.substr(0, keyword.find(' '))] = *value;
          }
        }
      }
    }
    const std::optional<long long> data = dataUnitBytes(keys);
    if (!data || __builtin_add_overflow(offset, *data, &offset)) {
      // Sizes this reading cannot tell (a damaged card): cfitsio may still
      // find an extension further on, so every block that starts as one is
      // checked too (its cards reach cfitsio's fixed buffers).
      requireTextExtensionsFrom(fd, path, offset, hdu + 1);
      return;
    }
  }
}

void openInput(FitsFile& file, const std::string& path, InputFile& input) {
  requireCfitsio();
  Descriptor raw(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (raw.get() < 0) throw catalogue::FileError("cannot read", path, errno);
  CompressedInput compressed(raw.get(), path);
  int status = 0;
  // An expanded copy opened by its own name is removed once it is open
  // and measured (the browser's descriptors measure a file by its name).
  std::string kept;
  const RemovedAtEnd removed(kept);
  if (compressed.gzipped()) {
    // The copy is opened through its descriptor's name, the descriptor
    // keeping the unlinked file alive while it is read; or, where there are
    // no such names, by its own name.
    input.bytes = Descriptor(expandedCopy(compressed, path, kDescriptorNames ? nullptr : &kept));
    requireTextHeaders(input.bytes.get(), path);
    const std::string name =
        kDescriptorNames ? "/proc/self/fd/" + std::to_string(input.bytes.get()) : kept;
    fits_open_diskfile(&file.get(), name.c_str(), READONLY, &status);
  } else {
    char first[2] = {};
    const long long got = readFullyAt(raw.get(), first, 0);
    refuseCfitsioCompression(std::string_view(first, got > 0 ? static_cast<std::size_t>(got) : 0),
                             path);
    requireTextHeaders(raw.get(), path);
    fits_open_diskfile(&file.get(), path.c_str(), READONLY, &status);
    input.bytes = std::move(raw);
  }
  if (status != 0) fail("cannot open " + path, status);
  struct stat info {};
  if (input.bytes.get() < 0 || fstat(input.bytes.get(), &info) != 0) {
    throw catalogue::FileError("cannot read", path, errno);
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
    throw catalogue::CatalogueError("cannot read " + path +
                                    ": the input is truncated (its table of " +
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
  throw catalogue::CatalogueError(path + ": no binary table in the file");
}

void refuseTileCompressedTable(fitsfile* file, const std::string& path) {
  int status = 0;
  int compressed = 0;
  if (fits_read_key(file, TLOGICAL, "ZTABLE", &compressed, nullptr, &status) != 0 || !compressed) {
    fits_clear_errmsg();
    return;
  }
  int columns = 0;
  int hdu = 0;
  fits_get_num_cols(file, &columns, &status);
  fits_get_hdu_num(file, &hdu);
  // The columns' algorithms, each named once, in the columns' order.
  std::string algorithms;
  for (int column = 1; column <= std::min(columns, 999); ++column) {
    char key[FLEN_KEYWORD];
    char value[FLEN_VALUE] = {};
    int keyStatus = 0;
    fits_make_keyn("ZCTYP", column, key, &keyStatus);
    if (fits_read_key(file, TSTRING, key, value, nullptr, &keyStatus) != 0) continue;
    std::string name = value;
    for (char& c : name) {
      if (c < ' ' || c > '~') c = '?';
    }
    if (name.empty() || (", " + algorithms + ", ").find(", " + name + ", ") != std::string::npos) {
      continue;
    }
    algorithms += (algorithms.empty() ? "" : ", ") + name;
  }
  fits_clear_errmsg();
  throw catalogue::CatalogueError(
      path + ": HDU " + std::to_string(hdu) + " is a tile-compressed table (ZTABLE = T" +
      (algorithms.empty() ? std::string() : ", its columns compressed with " + algorithms) +
      ", as fpack -table writes it), which quelmar-batch does not expand; expand it first with "
      "funpack (funpack -O plain.fits " +
      path + ") and give it the plain file");
}

}  // namespace quelmar::batch::fits
