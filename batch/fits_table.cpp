#include "fits_table.h"

#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <vector>

#include "batch_error.h"
#include "form/star_columns.h"
#include "output_columns.h"
#include "worker_pool.h"

namespace quelmar::batch {
namespace {

constexpr long kRowsPerPass = 65536;
constexpr int kStatusWidth = 16;

[[noreturn]] void fail(const std::string& what, int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw BatchError(what + ": " + text);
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

// Expands a gzip-compressed file into an unnamed temporary file (in TMPDIR)
// as a stream, so that memory stays flat; returns its descriptor. A
// truncated or damaged stream is an error.
int expandedCopy(gzFile compressed, const std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quelmar-fits-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw BatchError("cannot expand " + path + ": " + std::strerror(errno));
  unlink(pattern.c_str());  // gone when closed, whatever happens
  std::vector<char> buffer(1 << 20);
  while (true) {
    const int got = gzread(compressed, buffer.data(), static_cast<unsigned>(buffer.size()));
    int error = Z_OK;
    const char* message = gzerror(compressed, &error);
    if (got < 0 || (got == 0 && error != Z_OK && error != Z_STREAM_END)) {
      ::close(fd);
      throw BatchError("cannot read " + path + ": " +
                       (error == Z_BUF_ERROR
                            ? "the input is truncated (" + std::string(message) + ")"
                            : std::string(message)));
    }
    if (got == 0) break;
    for (int written = 0; written < got;) {
      const ssize_t n =
          ::write(fd, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        ::close(fd);
        throw BatchError("cannot expand " + path + ": " + std::strerror(errno));
      }
      written += static_cast<int>(n);
    }
  }
  return fd;
}

// Opens a file by its name alone: no extended file-name syntax, so brackets
// or parentheses in a catalogue's name can neither select rows nor make
// cfitsio write a copy somewhere. A gzip-compressed file is expanded first.
// Returns the size of the (expanded) file in bytes.
long long openInput(FitsFile& file, const std::string& path) {
  gzFile compressed = gzopen(path.c_str(), "rb");
  if (compressed == nullptr) throw BatchError("cannot read " + path + ": " + std::strerror(errno));
  int status = 0;
  struct stat info {};
  if (gzdirect(compressed) == 0) {
    int fd = -1;
    try {
      fd = expandedCopy(compressed, path);
    } catch (...) {
      gzclose(compressed);
      throw;
    }
    gzclose(compressed);
    // The copy is opened through its descriptor's name; the descriptor keeps
    // the unlinked file alive until cfitsio has it open.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    fits_open_diskfile(&file.get(), name.c_str(), READONLY, &status);
    fstat(fd, &info);
    ::close(fd);
  } else {
    gzclose(compressed);
    fits_open_diskfile(&file.get(), path.c_str(), READONLY, &status);
    stat(path.c_str(), &info);
  }
  if (status != 0) fail("cannot open " + path, status);
  return static_cast<long long>(info.st_size);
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

void moveToFirstBinaryTable(fitsfile* file, const std::string& path) {
  int status = 0;
  int count = 0;
  fits_get_num_hdus(file, &count, &status);
  for (int hdu = 1; hdu <= count; ++hdu) {
    int type = 0;
    if (fits_movabs_hdu(file, hdu, &type, &status) != 0) fail("cannot read " + path, status);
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

// A cell's value as the window would hold it; a null cell as no number.
std::optional<float> singleOf(double value, char isNull) {
  return isNull != 0 ? std::nullopt : storedSingle(value);
}

// One pass over a run of rows: the cells read, and the results to write.
// Kept from pass to pass, so its buffers are allocated once.
struct Pass {
  long rows = 0;
  std::array<std::vector<double>, kRoleCount> cells;
  std::array<std::vector<char>, kRoleCount> nulls;
  std::array<std::vector<float>, kResultFieldCount> results;
  std::vector<const char*> status;

  void resize(long count) {
    rows = count;
    const auto n = static_cast<std::size_t>(count);
    for (auto& column : cells) column.resize(n);
    for (auto& column : nulls) column.resize(n);
    for (auto& column : results) column.resize(n);
    status.resize(n);
  }
};

// Transforms rows [from, to) of a pass.
RowCounts transformRows(Pass& pass, const ColumnChoice& columns, std::size_t from, std::size_t to) {
  RowCounts counts;
  for (std::size_t row = from; row < to; ++row) {
    InputValues inputs;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      if (columns[role] >= 0) inputs[role] = singleOf(pass.cells[role][row], pass.nulls[role][row]);
    }
    const StarTransform star = transformValues(inputs);
    pass.status[row] = star.message;
    ++counts.rows;
    if (star.completed()) {
      ++counts.completed;
    } else {
      ++counts.rejectedMagnitude[static_cast<std::size_t>(star.rejectedMagnitude)];
    }
    const std::array<float, kResultFieldCount> results = resultValuesOrNaN(star);
    for (std::size_t k = 0; k < kResultFieldCount; ++k) pass.results[k][row] = results[k];
  }
  return counts;
}

// Transforms a pass's rows, split over the pool's threads (none: here).
RowCounts transformInParallel(Pass& pass, const ColumnChoice& columns, WorkerPool* pool,
                              unsigned threads) {
  const auto rows = static_cast<std::size_t>(pass.rows);
  const std::size_t parts = std::max<std::size_t>(1, threads);
  if (pool == nullptr || parts == 1 || rows < 4096) return transformRows(pass, columns, 0, rows);
  const std::size_t per = (rows + parts - 1) / parts;
  std::vector<std::future<RowCounts>> work;
  for (std::size_t from = 0; from < rows; from += per) {
    work.push_back(pool->run([&pass, &columns, from, to = std::min(rows, from + per)] {
      return transformRows(pass, columns, from, to);
    }));
  }
  RowCounts counts;
  for (auto& done : work) counts += done.get();
  return counts;
}

}  // namespace

bool fitsSupported() {
  return true;
}

RowCounts runFitsTable(const std::string& inputPath, const std::string& outputPath,
                       const FitsRunOptions& options) {
  FitsFile input;
  const long long fileSize = openInput(input, inputPath);
  moveToFirstBinaryTable(input.get(), inputPath);
  requireWholeTable(input.get(), fileSize, inputPath);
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

  // The output: the HDUs before the table, the table's header with the new
  // columns added, its rows (each input row's bytes as they were, then the
  // results), and the HDUs after it.
  FitsFile output;
  if (fits_create_diskfile(&output.get(), outputPath.c_str(), &status) != 0) {
    fail("cannot create " + outputPath, status);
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
  std::vector<std::string> newForms(kResultFieldCount, "E");
  newForms.push_back(std::to_string(kStatusWidth) + "A");
  std::vector<char*> namePointers, formPointers;
  for (std::size_t k = 0; k < newNames.size(); ++k) {
    namePointers.push_back(newNames[k].data());
    formPointers.push_back(newForms[k].data());
  }
  fits_insert_cols(output.get(), firstNew, static_cast<int>(newNames.size()), namePointers.data(),
                   formPointers.data(), &status);
  if (status != 0) fail("cannot add the result columns to " + outputPath, status);

  const long outWidth = inWidth + static_cast<long>(kResultFieldCount) * 4 + kStatusWidth;
  long bufferedRows = 0;
  fits_get_rowsize(input.get(), &bufferedRows, &status);
  bufferedRows = std::max(1L, bufferedRows);
  std::optional<WorkerPool> pool;
  if (options.threads > 1) pool.emplace(options.threads);
  RowCounts counts;
  std::vector<double> vectorCells;
  std::vector<char> vectorNulls;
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
      fits_read_tblbytes(input.get(), first + at, 1, count * inWidth, raw.data() + at * inWidth,
                         &status);
      for (std::size_t role = 0; role < kRoleCount; ++role) {
        if (columns[role] < 0) continue;
        const CellSource& source = sources[role];
        int anyNull = 0;
        if (source.element == 0) {
          fits_read_colnull(input.get(), TDOUBLE, source.column, first + at, 1, count,
                            pass.cells[role].data() + at, pass.nulls[role].data() + at, &anyNull,
                            &status);
          continue;
        }
        // One element of a vector column: the rows' whole vectors, then it.
        const auto whole = static_cast<std::size_t>(count * source.repeat);
        vectorCells.resize(whole);
        vectorNulls.resize(whole);
        fits_read_colnull(input.get(), TDOUBLE, source.column, first + at, 1,
                          static_cast<long>(whole), vectorCells.data(), vectorNulls.data(),
                          &anyNull, &status);
        for (long row = 0; row < count; ++row) {
          const auto k = static_cast<std::size_t>(row * source.repeat + source.element - 1);
          pass.cells[role][static_cast<std::size_t>(at + row)] = vectorCells[k];
          pass.nulls[role][static_cast<std::size_t>(at + row)] = vectorNulls[k];
        }
      }
    }
    if (status != 0) fail("cannot read " + inputPath, status);

    counts += transformInParallel(pass, columns, pool ? &*pool : nullptr, options.threads);

    out.resize(n * static_cast<std::size_t>(outWidth));
    for (std::size_t row = 0; row < n; ++row) {
      unsigned char* target = out.data() + row * static_cast<std::size_t>(outWidth);
      std::memcpy(target, raw.data() + row * static_cast<std::size_t>(inWidth),
                  static_cast<std::size_t>(inWidth));
      target += inWidth;
      for (std::size_t k = 0; k < kResultFieldCount; ++k, target += 4) {
        // FITS stores IEEE singles big-endian; NaN is the null of a float column.
        const std::uint32_t bits =
            __builtin_bswap32(std::bit_cast<std::uint32_t>(pass.results[k][row]));
        std::memcpy(target, &bits, 4);
      }
      const std::size_t length = std::strlen(pass.status[row]);
      std::memset(target, ' ', kStatusWidth);
      std::memcpy(target, pass.status[row], std::min<std::size_t>(length, kStatusWidth));
    }
    // Rows written past the end extend the table, the last HDU for now.
    fits_write_tblbytes(output.get(), first, 1, pass.rows * outWidth, out.data(), &status);
    if (status != 0) fail("cannot write " + outputPath, status);
    if (options.rowsDone != nullptr) *options.rowsDone += pass.rows;
  }
  // The table's data changed: checksums copied with its header would be
  // stale, so they are computed anew where the input had them.
  char card[FLEN_CARD];
  int checksumStatus = 0, datasumStatus = 0;
  const bool hadChecksum = fits_read_card(input.get(), "CHECKSUM", card, &checksumStatus) == 0;
  const bool hadDatasum = fits_read_card(input.get(), "DATASUM", card, &datasumStatus) == 0;
  if (hadChecksum || hadDatasum) fits_write_chksum(output.get(), &status);
  if (status != 0) fail("cannot write " + outputPath, status);
  for (int hdu = tableHdu + 1; hdu <= hduCount; ++hdu) copyHdu(hdu);
  if (status != 0) fail("cannot copy the other HDUs of " + inputPath, status);
  output.close(outputPath);
  return counts;
}

}  // namespace quelmar::batch
