#include "fits_table.h"

#include <fitsio.h>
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
  // The bytes of a file opened from memory, which must outlive it, and the
  // pointer and size that cfitsio keeps the addresses of.
  std::vector<unsigned char>& memory() { return memory_; }
  void*& memoryPointer() { return memoryPointer_; }
  std::size_t& memorySize() { return memorySize_; }
  // Closes, reporting a failure (compressed output is written at close).
  void close(const std::string& path) {
    int status = 0;
    fitsfile* file = file_;
    file_ = nullptr;
    if (file != nullptr && fits_close_file(file, &status) != 0)
      fail("cannot write " + path, status);
  }

 private:
  std::vector<unsigned char> memory_;  // freed after the destructor has closed the file
  void* memoryPointer_ = nullptr;
  std::size_t memorySize_ = 0;
  fitsfile* file_ = nullptr;
};

// Opens a file by its name alone: no extended file-name syntax, so brackets
// or parentheses in a catalogue's name can neither select rows nor make
// cfitsio write a copy somewhere. A gzip-compressed file is expanded here,
// into memory, and opened from there.
void openInput(FitsFile& file, const std::string& path) {
  gzFile compressed = gzopen(path.c_str(), "rb");
  if (compressed == nullptr) throw BatchError("cannot read " + path + ": " + std::strerror(errno));
  const bool gzipped = gzdirect(compressed) == 0;
  int status = 0;
  if (gzipped) {
    std::vector<unsigned char>& bytes = file.memory();
    std::size_t size = 0;
    for (int got = 1; got > 0;) {
      bytes.resize(std::max<std::size_t>(size + (1u << 20), bytes.size() * 2));
      got = gzread(compressed, bytes.data() + size, static_cast<unsigned>(bytes.size() - size));
      if (got < 0) {
        gzclose(compressed);
        throw BatchError("cannot read " + path + ": it is not a valid gzip file");
      }
      size += static_cast<std::size_t>(got);
    }
    gzclose(compressed);
    bytes.resize(size);
    file.memoryPointer() = bytes.data();
    file.memorySize() = bytes.size();
    fits_open_memfile(&file.get(), "catalogue.fits", READONLY, &file.memoryPointer(),
                      &file.memorySize(), 0, nullptr, &status);
  } else {
    gzclose(compressed);
    fits_open_diskfile(&file.get(), path.c_str(), READONLY, &status);
  }
  if (status != 0) fail("cannot open " + path, status);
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

std::vector<std::string> columnNames(fitsfile* file) {
  int status = 0;
  int columns = 0;
  fits_get_num_cols(file, &columns, &status);
  std::vector<std::string> names;
  for (int n = 1; n <= columns; ++n) {
    char key[FLEN_KEYWORD];
    char value[FLEN_VALUE] = {};
    fits_make_keyn("TTYPE", n, key, &status);
    int keyStatus = 0;
    if (fits_read_key(file, TSTRING, key, value, nullptr, &keyStatus) != 0) value[0] = '\0';
    names.emplace_back(value);
  }
  return names;
}

// A cell's value as the window would hold it: rounded to single precision,
// too large values as +-inf; a null or NaN cell as no number.
std::optional<float> singleOf(double value, char isNull) {
  if (isNull != 0 || std::isnan(value)) return std::nullopt;
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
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

// Transforms a pass's rows, split over up to `threads` threads.
RowCounts transformInParallel(Pass& pass, const ColumnChoice& columns, unsigned threads) {
  const auto rows = static_cast<std::size_t>(pass.rows);
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, 16));
  if (parts == 1 || rows < 4096) return transformRows(pass, columns, 0, rows);
  const std::size_t per = (rows + parts - 1) / parts;
  std::vector<std::future<RowCounts>> work;
  for (std::size_t from = 0; from < rows; from += per) {
    work.push_back(
        std::async(std::launch::async, [&pass, &columns, from, to = std::min(rows, from + per)] {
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
  openInput(input, inputPath);
  moveToFirstBinaryTable(input.get(), inputPath);
  const std::vector<std::string> names = columnNames(input.get());
  const ColumnChoice columns = detectColumns(names, options.overrides);
  int status = 0;
  for (std::size_t role = 0; role < kRoleCount; ++role) {
    if (columns[role] < 0) continue;
    int type = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(input.get(), columns[role] + 1, &type, &repeat, &width, &status);
    if (type == TSTRING || type == TLOGICAL || type == TBIT || repeat != 1) {
      throw BatchError(inputPath + ": column " + names[static_cast<std::size_t>(columns[role])] +
                       " for " + std::string(kInputQuantities[role].description) +
                       " is not a numeric scalar");
    }
  }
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
  const int firstNew = static_cast<int>(names.size()) + 1;
  const auto added = addedColumnNames(names);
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
  RowCounts counts;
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
        int anyNull = 0;
        fits_read_colnull(input.get(), TDOUBLE, columns[role] + 1, first + at, 1, count,
                          pass.cells[role].data() + at, pass.nulls[role].data() + at, &anyNull,
                          &status);
      }
    }
    if (status != 0) fail("cannot read " + inputPath, status);

    counts += transformInParallel(pass, columns, options.threads);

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
  for (int hdu = tableHdu + 1; hdu <= hduCount; ++hdu) copyHdu(hdu);
  if (status != 0) fail("cannot copy the other HDUs of " + inputPath, status);
  output.close(outputPath);
  return counts;
}

}  // namespace quelmar::batch
