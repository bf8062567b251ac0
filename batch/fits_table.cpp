#include "fits_table.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "batch_error.h"
#include "big_endian.h"
#include "catalogue/output_columns.h"
#include "compressed_input.h"
#include "fits_cells.h"
#include "form/star_columns.h"
#include "gathered_write.h"
#include "worker_pool.h"

namespace quelmar::batch {
namespace {

constexpr long kRowsPerPass = 65536;
constexpr int kStatusWidth = 16;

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

// An open FITS file, closed on every path.
class FitsFile {
 public:
  FitsFile() = default;
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;
  ~FitsFile() {
    int status = 0;
    if (file_ != nullptr) fits_close_file(file_, &status);
  }
  fitsfile*& get() { return file_; }
  // Closes, reporting a failure (compressed output is written at close).
  void close(const std::string& path) {
    int status = 0;
    fitsfile* file = file_;
    file_ = nullptr;
    if (file != nullptr && fits_close_file(file, &status) != 0)
      fail("cannot write " + path, status);
  }

 private:
  fitsfile* file_ = nullptr;
};

// Expands a gzip-compressed input into an unnamed temporary file (in
// TMPDIR) as a stream, so that memory stays flat; returns its descriptor. A
// truncated or damaged stream, or trailing data, is an error.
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

// A file descriptor, closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Closes, reporting a failure (a write the system could not finish).
  void close(const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
      throw BatchError("cannot write " + path + ": " + std::strerror(errno));
    }
  }

 private:
  int fd_;
};

// The input as cfitsio has it open, and a descriptor of the same bytes for
// reading row groups from every thread.
struct InputFile {
  long long size = 0;  // of the (expanded) file, in bytes
  Descriptor bytes;    // a regular file's; -1 when the input is not one
};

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

// A column a role reads: its number (1-based) and, in a vector column, the
// element (1-based; 0 for a scalar column).
struct CellSource {
  int column = 0;
  long element = 0;
  long repeat = 1;
};

// The names the column rules see: a scalar column by its name, a numeric
// vector column as NAME[0], NAME[1] ... (SDSS's PSFMAG holds u g r i z).
struct TableColumns {
  std::vector<std::string> names;   // the table's own column names
  std::vector<std::string> seen;    // as the column rules see them
  std::vector<CellSource> sources;  // for each of seen
};

TableColumns tableColumns(fitsfile* file) {
  int status = 0;
  int columns = 0;
  fits_get_num_cols(file, &columns, &status);
  TableColumns out;
  for (int n = 1; n <= columns; ++n) {
    char key[FLEN_KEYWORD];
    char value[FLEN_VALUE] = {};
    fits_make_keyn("TTYPE", n, key, &status);
    int keyStatus = 0;
    if (fits_read_key(file, TSTRING, key, value, nullptr, &keyStatus) != 0) value[0] = '\0';
    out.names.emplace_back(value);
    int type = 0;
    long repeat = 0, width = 0;
    int typeStatus = 0;
    fits_get_coltype(file, n, &type, &repeat, &width, &typeStatus);
    const bool numeric = type != TSTRING && type != TLOGICAL && type != TBIT && type > 0;
    if (numeric && repeat > 1) {
      for (long element = 0; element < repeat; ++element) {
        out.seen.push_back(std::string(value) + "[" + std::to_string(element) + "]");
        out.sources.push_back({n, element + 1, repeat});
      }
    } else {
      out.seen.emplace_back(value);
      out.sources.push_back({n, 0, 1});
    }
  }
  return out;
}

// One pass over a run of rows: the cells read, and the results to write.
// Kept from pass to pass, so its buffers are allocated once.
struct Pass {
  long rows = 0;
  std::array<std::vector<float>, kRoleCount> inputs;  // heldSingle of each cell
  std::array<std::vector<float>, kResultFieldCount> results;
  std::vector<std::uint8_t> status;  // statusCode

  void resize(long count) {
    rows = count;
    const auto n = static_cast<std::size_t>(count);
    for (auto& column : inputs) column.resize(n);
    for (auto& column : results) column.resize(n);
    status.resize(n);
  }
};

// Transforms rows [from, to) of a pass, as columns.
RowCounts transformRows(Pass& pass, const ColumnChoice& columns, std::size_t from, std::size_t to) {
  StarColumns star;
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (columns[role] >= 0) star.inputs[role] = pass.inputs[role].data();
  }
  for (std::size_t k = 0; k < kResultFieldCount; ++k) star.results[k] = pass.results[k].data();
  star.status = pass.status.data();
  transformColumns(star, from, to);
  RowCounts counts;
  for (std::size_t row = from; row < to; ++row) {
    ++counts.rows;
    counts.countStar(pass.status[row]);
  }
  return counts;
}

// The output rows of a pass: each input row's bytes as they were, then the
// eighteen results and the status.
void writeRows(const Pass& pass, const unsigned char* raw, long inWidth, long outWidth,
               unsigned char* out) {
  const auto n = static_cast<std::size_t>(pass.rows);
  for (std::size_t row = 0; row < n; ++row) {
    unsigned char* target = out + row * static_cast<std::size_t>(outWidth);
    std::memcpy(target, raw + row * static_cast<std::size_t>(inWidth),
                static_cast<std::size_t>(inWidth));
    target += inWidth;
    for (std::size_t k = 0; k < kResultFieldCount; ++k, target += 4) {
      // FITS stores IEEE singles big-endian; NaN is the null of a float column.
      writeBigEndian(std::bit_cast<std::uint32_t>(pass.results[k][row]), target);
    }
    // The message, then NULs: the FITS end of a shorter string, which astropy
    // reads back as the message itself (trailing blanks it would keep).
    const char* const status = statusMessage(pass.status[row]);
    std::memset(target, 0, kStatusWidth);
    std::memcpy(target, status, std::min<std::size_t>(std::strlen(status), kStatusWidth));
  }
}

// The bytes a binary table column takes in a row (TFORMn); -1 for a
// variable-length column, whose cells live in the heap.
long columnBytes(fitsfile* file, int column, int& datacode, long& elementBytes, int& status) {
  char key[FLEN_KEYWORD];
  char form[FLEN_VALUE] = {};
  long repeat = 0;
  fits_make_keyn("TFORM", column, key, &status);
  fits_read_key(file, TSTRING, key, form, nullptr, &status);
  fits_binary_tform(form, &datacode, &repeat, &elementBytes, &status);
  if (datacode < 0) return -1;
  if (datacode == TBIT) return (repeat + 7) / 8;
  if (datacode == TSTRING) return repeat;
  return repeat * elementBytes;
}

// TSCALn and TZEROn of a column (1 and 0 where absent); false when one
// cannot be read as a number.
bool readScaling(fitsfile* file, int column, double& scale, double& zero) {
  const auto read = [&](const char* name, double& value, double absent) {
    char key[FLEN_KEYWORD];
    int status = 0;
    fits_make_keyn(name, column, key, &status);
    value = absent;
    if (fits_read_key(file, TDOUBLE, key, &value, nullptr, &status) == 0) return true;
    value = absent;
    return status == KEY_NO_EXIST;
  };
  return read("TSCAL", scale, 1.0) && read("TZERO", zero, 0.0);
}

// The kind of cell readCell reads for a cfitsio column type, if any.
std::optional<CellLayout::Kind> plainKind(int datacode) {
  using Kind = CellLayout::Kind;
  constexpr std::pair<int, Kind> kKinds[] = {{TBYTE, Kind::Byte},   {TSHORT, Kind::Short},
                                             {TLONG, Kind::Int},    {TLONGLONG, Kind::Long},
                                             {TFLOAT, Kind::Float}, {TDOUBLE, Kind::Double}};
  for (const auto& [code, kind] : kKinds) {
    if (code == datacode) return kind;
  }
  return std::nullopt;
}

// Where each role's cells are in a row, for each one that is a plain
// column (integers or IEEE values, scaled or not) that readCell reads;
// std::nullopt for a role that is not, and for every role when the columns
// do not add up to the row.
using RoleLayouts = std::array<std::optional<CellLayout>, kRoleCount>;

RoleLayouts cellLayouts(fitsfile* file, const std::array<CellSource, kRoleCount>& sources,
                        const ColumnChoice& columns, long rowBytes) {
  int status = 0;
  int count = 0;
  fits_get_num_cols(file, &count, &status);
  std::vector<long> offsets(static_cast<std::size_t>(count) + 1, 0);
  std::vector<int> datacodes(static_cast<std::size_t>(count) + 1, 0);
  std::vector<long> elementBytes(static_cast<std::size_t>(count) + 1, 0);
  long offset = 0;
  for (int column = 1; column <= count; ++column) {
    const auto at = static_cast<std::size_t>(column);
    offsets[at] = offset;
    const long bytes = columnBytes(file, column, datacodes[at], elementBytes[at], status);
    if (bytes < 0 || status != 0) return {};
    offset += bytes;
  }
  if (offset != rowBytes) return {};

  RoleLayouts layouts{};
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (columns[role] < 0) continue;
    const CellSource& source = sources[role];
    const auto at = static_cast<std::size_t>(source.column);
    const std::optional<CellLayout::Kind> kind = plainKind(datacodes[at]);
    if (!kind) continue;
    CellLayout layout;
    layout.kind = *kind;
    if (!readScaling(file, source.column, layout.scale, layout.zero)) continue;
    // cfitsio reads unsigned 64-bit integers (TZERO 2^63) its own way.
    if (layout.kind == CellLayout::Kind::Long && !(layout.scale == 1.0 && layout.zero == 0.0)) {
      continue;
    }
    const long element = source.element > 0 ? source.element - 1 : 0;
    layout.offset = static_cast<std::size_t>(offsets[at] + element * elementBytes[at]);
    if (layout.kind != CellLayout::Kind::Float && layout.kind != CellLayout::Kind::Double) {
      char key[FLEN_KEYWORD];
      int keyStatus = 0;
      LONGLONG null = 0;
      fits_make_keyn("TNULL", source.column, key, &keyStatus);
      if (fits_read_key(file, TLONGLONG, key, &null, nullptr, &keyStatus) == 0) {
        layout.null = static_cast<std::int64_t>(null);
      } else if (keyStatus != KEY_NO_EXIST) {
        continue;
      }
    }
    layouts[role] = layout;
  }
  return layouts;
}

// The layouts when every role's cells have one: the row groups can be
// decoded on every thread.
std::optional<std::array<CellLayout, kRoleCount>> plainCellLayouts(const RoleLayouts& layouts,
                                                                   const ColumnChoice& columns) {
  std::array<CellLayout, kRoleCount> all{};
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (columns[role] < 0) continue;
    if (!layouts[role]) return std::nullopt;
    all[role] = *layouts[role];
  }
  return all;
}

void readFully(int fd, unsigned char* into, std::size_t size, long long at,
               const std::string& path) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw BatchError("cannot read " + path + ": " +
                       (got == 0 ? std::string("the input is truncated") : std::strerror(errno)));
    }
    into += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
}

void writeFully(int fd, const unsigned char* from, std::size_t size, long long at,
                const std::string& path) {
  if (!writeAllAt(fd, std::string_view(reinterpret_cast<const char*>(from), size), at)) {
    throw BatchError("cannot write " + path + ": " + std::strerror(errno));
  }
}

// A table's rows as the threads see them: both files' bytes, where the
// rows start, and how wide they are.
struct RowBytes {
  int inputFd = -1;
  long long inputStart = 0;
  long inWidth = 0;
  int outputFd = -1;
  long long outputStart = 0;
  long outWidth = 0;
  long rows = 0;
};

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
  void writeAll(int fd, const std::string& path) {
    while (true) {
      Group group;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        groupReady_.wait(lock, [this] { return !ready_.empty() || working_ == 0; });
        if (ready_.empty()) return;
        group = std::move(ready_.front());
        ready_.pop_front();
      }
      try {
        writeFully(fd, group.bytes.data(), group.size, group.at, path);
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

 private:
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

// Every row group read and transformed on a worker thread: each takes the
// next group of rows, reads its bytes, decodes its cells, transforms it and
// hands its output rows to the writer (this thread), which puts them at
// their place in the file. The groups in flight share a fixed budget of
// memory.
RowCounts transformRowGroups(const RowBytes& table, const std::array<CellLayout, kRoleCount>& cells,
                             const ColumnChoice& columns, const FitsRunOptions& options,
                             const std::string& inputPath, const std::string& outputPath) {
  const unsigned threads = std::max(1u, options.threads);
  const std::size_t buffers = threads + 2;  // every worker busy while groups are written
  constexpr std::size_t kGroupBudget = std::size_t{16} << 20;  // bytes, all groups together
  const std::size_t bytesPerRow = static_cast<std::size_t>(table.inWidth + table.outWidth) +
                                  (kRoleCount + kResultFieldCount) * sizeof(float) + 1;
  const long groupRows =
      static_cast<long>(std::clamp<std::size_t>(kGroupBudget / buffers / bytesPerRow, 1, 16384));
  GroupWriter writer(buffers, static_cast<std::size_t>(groupRows * table.outWidth), threads);
  std::atomic<long> nextRow{0};
  const auto work = [&]() {
    RowCounts counts;
    try {
      std::vector<unsigned char> raw(static_cast<std::size_t>(groupRows * table.inWidth));
      Pass pass;
      for (long first; (first = nextRow.fetch_add(groupRows)) < table.rows;) {
        pass.resize(std::min(groupRows, table.rows - first));
        const auto n = static_cast<std::size_t>(pass.rows);
        readFully(table.inputFd, raw.data(), n * static_cast<std::size_t>(table.inWidth),
                  table.inputStart + first * static_cast<long long>(table.inWidth), inputPath);
        for (std::size_t role = 0; role < kRoleCount; ++role) {
          if (columns[role] < 0) continue;
          readSingles(cells[role], raw.data(), static_cast<std::size_t>(table.inWidth), n,
                      pass.inputs[role].data());
        }
        counts += transformRows(pass, columns, 0, n);
        std::vector<unsigned char> out = writer.take();
        if (out.empty()) break;  // the writing has failed
        writeRows(pass, raw.data(), table.inWidth, table.outWidth, out.data());
        writer.give(table.outputStart + first * static_cast<long long>(table.outWidth),
                    n * static_cast<std::size_t>(table.outWidth), std::move(out));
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
    WorkerPool pool(threads);
    std::vector<std::future<RowCounts>> running;
    for (unsigned k = 0; k < threads; ++k) running.push_back(pool.run(work));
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

// The rows through cfitsio, a pass at a time: for cells that readCell does
// not read (other types, unsigned 64-bit integers), and outputs that are not
// regular files.
RowCounts transformThroughCfitsio(fitsfile* input, fitsfile* output,
                                  const std::array<CellSource, kRoleCount>& sources,
                                  const RoleLayouts& layouts, const ColumnChoice& columns,
                                  long rows, long inWidth, long outWidth,
                                  const FitsRunOptions& options, const std::string& inputPath,
                                  const std::string& outputPath) {
  int status = 0;
  long bufferedRows = 0;
  fits_get_rowsize(input, &bufferedRows, &status);
  bufferedRows = std::max(1L, bufferedRows);
  RowCounts counts;
  std::vector<double> cells, vectorCells;
  std::vector<char> nulls, vectorNulls;
  std::vector<unsigned char> raw;
  std::vector<unsigned char> out;
  Pass pass;
  for (long first = 1; first <= rows; first += kRowsPerPass) {
    pass.resize(std::min(kRowsPerPass, rows - first + 1));
    const auto n = static_cast<std::size_t>(pass.rows);
    raw.resize(n * static_cast<std::size_t>(inWidth));
    // Read in runs that fit cfitsio's buffers, so no block is read twice.
    for (long at = 0; at < pass.rows; at += bufferedRows) {
      const long count = std::min(bufferedRows, pass.rows - at);
      fits_read_tblbytes(input, first + at, 1, count * inWidth, raw.data() + at * inWidth, &status);
      for (std::size_t role = 0; role < kRoleCount; ++role) {
        if (columns[role] < 0) continue;
        const CellSource& source = sources[role];
        int anyNull = 0;
        float* const held = pass.inputs[role].data() + at;
        if (layouts[role]) {  // the bytes just read, decoded as on the row-group path
          readSingles(*layouts[role], raw.data() + at * inWidth, static_cast<std::size_t>(inWidth),
                      static_cast<std::size_t>(count), held);
          continue;
        }
        if (source.element == 0) {
          cells.resize(static_cast<std::size_t>(count));
          nulls.resize(static_cast<std::size_t>(count));
          fits_read_colnull(input, TDOUBLE, source.column, first + at, 1, count, cells.data(),
                            nulls.data(), &anyNull, &status);
          for (std::size_t row = 0; row < cells.size(); ++row) {
            held[row] = heldSingle(cells[row], nulls[row]);
          }
          continue;
        }
        // One element of a vector column: the rows' whole vectors, then it.
        const auto whole = static_cast<std::size_t>(count * source.repeat);
        vectorCells.resize(whole);
        vectorNulls.resize(whole);
        fits_read_colnull(input, TDOUBLE, source.column, first + at, 1, static_cast<long>(whole),
                          vectorCells.data(), vectorNulls.data(), &anyNull, &status);
        for (long row = 0; row < count; ++row) {
          const auto k = static_cast<std::size_t>(row * source.repeat + source.element - 1);
          held[row] = heldSingle(vectorCells[k], vectorNulls[k]);
        }
      }
    }
    if (status != 0) fail("cannot read " + inputPath, status);

    // On this thread: cfitsio's serial reads set the pace, and threads
    // sharing out so little work only slowed the run down.
    counts += transformRows(pass, columns, 0, static_cast<std::size_t>(pass.rows));

    out.resize(n * static_cast<std::size_t>(outWidth));
    writeRows(pass, raw.data(), inWidth, outWidth, out.data());
    // Rows written past the end extend the table, the last HDU for now.
    fits_write_tblbytes(output, first, 1, pass.rows * outWidth, out.data(), &status);
    if (status != 0) fail("cannot write " + outputPath, status);
    if (options.rowsDone != nullptr) *options.rowsDone += pass.rows;
  }
  return counts;
}

// Whether path names a regular file or nothing yet: a file that row groups
// can be written into at their places.
bool isRegularOrNew(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

}  // namespace

bool fitsSupported() {
  return true;
}

RowCounts runFitsTable(const std::string& inputPath, const std::string& outputPath,
                       const FitsRunOptions& options) {
  // Messages name the file the user named, not the temporary one written.
  const std::string& shownOutput = options.outputName.empty() ? outputPath : options.outputName;
  FitsFile input;
  InputFile inputFile;
  openInput(input, inputPath, inputFile);
  moveToFirstBinaryTable(input.get(), inputPath);
  requireWholeTable(input.get(), inputFile.size, inputPath);
  const TableColumns table = tableColumns(input.get());
  const ColumnChoice choice = detectColumns(table.seen, options.overrides);
  std::array<CellSource, kRoleCount> sources{};
  int status = 0;
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (choice[role] < 0) continue;
    sources[role] = table.sources[static_cast<std::size_t>(choice[role])];
    int type = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(input.get(), sources[role].column, &type, &repeat, &width, &status);
    if (type == TSTRING || type == TLOGICAL || type == TBIT || type <= 0 ||
        (sources[role].element == 0 && repeat != 1)) {
      throw BatchError(
          inputPath + ": column " + table.seen[static_cast<std::size_t>(choice[role])] + " for " +
          std::string(kInputQuantities[role].description) + " is not a numeric scalar");
    }
  }
  const ColumnChoice& columns = choice;
  int tableHdu = 0, hduCount = 0;
  long rows = 0, inWidth = 0, heap = 0;
  fits_get_hdu_num(input.get(), &tableHdu);
  fits_get_num_hdus(input.get(), &hduCount, &status);
  fits_get_num_rows(input.get(), &rows, &status);
  fits_read_key(input.get(), TLONG, "NAXIS1", &inWidth, nullptr, &status);
  fits_read_key(input.get(), TLONG, "PCOUNT", &heap, nullptr, &status);
  if (status != 0) fail("cannot read " + inputPath, status);
  if (options.rowsTotal != nullptr) *options.rowsTotal = rows;
  if (heap != 0) {
    throw BatchError(inputPath + ": tables with variable-length columns are not supported");
  }
  const RoleLayouts layouts = cellLayouts(input.get(), sources, columns, inWidth);
  const std::optional<std::array<CellLayout, kRoleCount>> plainCells =
      options.rowGroupsInPlace && inputFile.bytes.get() >= 0 && isRegularOrNew(outputPath)
          ? plainCellLayouts(layouts, columns)
          : std::nullopt;

  // The output: the HDUs before the table, the table's header with the new
  // columns added, its rows (each input row's bytes as they were, then the
  // results), and the HDUs after it.
  FitsFile output;
  if (fits_create_diskfile(&output.get(), outputPath.c_str(), &status) != 0) {
    fail("cannot create " + shownOutput, status);
  }
  const auto copyHdu = [&](int hdu) {
    int type = 0;
    fits_movabs_hdu(input.get(), hdu, &type, &status);
    fits_copy_hdu(input.get(), output.get(), 0, &status);
  };
  for (int hdu = 1; hdu < tableHdu; ++hdu) copyHdu(hdu);
  int type = 0;
  fits_movabs_hdu(input.get(), tableHdu, &type, &status);
  fits_copy_header(input.get(), output.get(), &status);
  fits_modify_key_lng(output.get(), "NAXIS2", 0, "&", &status);
  fits_set_hdustruc(output.get(), &status);
  const int firstNew = static_cast<int>(table.names.size()) + 1;
  const auto added = addedColumnNames(table.names);
  std::vector<std::string> newNames(added.begin(), added.end());
  std::vector<std::string> newForms(kResultFieldCount, std::string(kResultFitsForm));
  newForms.push_back(std::to_string(kStatusWidth) + "A");
  std::vector<char*> namePointers, formPointers;
  for (std::size_t k = 0; k < newNames.size(); ++k) {
    namePointers.push_back(newNames[k].data());
    formPointers.push_back(newForms[k].data());
  }
  fits_insert_cols(output.get(), firstNew, static_cast<int>(newNames.size()), namePointers.data(),
                   formPointers.data(), &status);
  // Units and a three-decimal display, as the other formats show results.
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    char key[FLEN_KEYWORD];
    const int column = firstNew + static_cast<int>(k);
    fits_make_keyn("TUNIT", column, key, &status);
    fits_write_key_str(output.get(), key, std::string(kResultUnit).c_str(),
                       "physical unit of field", &status);
    fits_make_keyn("TDISP", column, key, &status);
    fits_write_key_str(output.get(), key, std::string(kResultFitsDisplay).c_str(), "display format",
                       &status);
  }
  if (status != 0) fail("cannot add the result columns to " + shownOutput, status);

  const long outWidth = inWidth + static_cast<long>(kResultFieldCount) * 4 + kStatusWidth;
  RowCounts counts;
  if (plainCells) {
    // The header is written whole with no rows; the rows then go straight
    // into the file at their places, and the header learns their number.
    LONGLONG headStart = 0, inputStart = 0, inputEnd = 0, outputStart = 0, outputEnd = 0;
    fits_get_hduaddrll(input.get(), &headStart, &inputStart, &inputEnd, &status);
    fits_get_hduaddrll(output.get(), &headStart, &outputStart, &outputEnd, &status);
    if (status != 0) fail("cannot write " + shownOutput, status);
    output.close(shownOutput);
    Descriptor rowsOut(::open(outputPath.c_str(), O_WRONLY | O_CLOEXEC));
    if (rowsOut.get() < 0)
      throw BatchError("cannot write " + shownOutput + ": " + std::strerror(errno));
    const RowBytes bytes{inputFile.bytes.get(), inputStart, inWidth, rowsOut.get(),
                         outputStart,           outWidth,   rows};
    counts = transformRowGroups(bytes, *plainCells, columns, options, inputPath, shownOutput);
    // The data unit ends on a whole FITS block; its fill is zeros.
    const long long dataEnd = outputStart + static_cast<long long>(rows) * outWidth;
    const long long blockEnd = (dataEnd + 2879) / 2880 * 2880;
    if (ftruncate(rowsOut.get(), static_cast<off_t>(blockEnd)) != 0) {
      throw BatchError("cannot write " + shownOutput + ": " + std::strerror(errno));
    }
    rowsOut.close(shownOutput);
    fits_open_diskfile(&output.get(), outputPath.c_str(), READWRITE, &status);
    fits_movabs_hdu(output.get(), tableHdu, &type, &status);
    fits_modify_key_lng(output.get(), "NAXIS2", rows, "&", &status);
    fits_set_hdustruc(output.get(), &status);
    if (status != 0) fail("cannot write " + shownOutput, status);
  } else {
    counts = transformThroughCfitsio(input.get(), output.get(), sources, layouts, columns, rows,
                                     inWidth, outWidth, options, inputPath, shownOutput);
  }
  // The table's data changed: checksums copied with its header would be
  // stale, so they are computed anew where the input had them.
  char card[FLEN_CARD];
  int checksumStatus = 0, datasumStatus = 0;
  const bool hadChecksum = fits_read_card(input.get(), "CHECKSUM", card, &checksumStatus) == 0;
  const bool hadDatasum = fits_read_card(input.get(), "DATASUM", card, &datasumStatus) == 0;
  if (hadChecksum || hadDatasum) fits_write_chksum(output.get(), &status);
  if (status != 0) fail("cannot write " + shownOutput, status);
  for (int hdu = tableHdu + 1; hdu <= hduCount; ++hdu) copyHdu(hdu);
  if (status != 0) fail("cannot copy the other HDUs of " + inputPath, status);
  output.close(shownOutput);
  return counts;
}

}  // namespace quelmar::batch
