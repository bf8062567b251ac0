#include "fits_table.h"

#include <fitsio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <vector>

#include "batch_error.h"
#include "form/star_values.h"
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

// Opens a file by its name alone: no extended file-name syntax, so brackets
// or a "!" in a catalogue's name cannot select rows or overwrite files.
void openInput(FitsFile& file, const std::string& path) {
  unsigned char magic[2] = {};
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) throw BatchError("cannot read " + path + ": " + std::strerror(errno));
  const bool gzipped = std::fread(magic, 1, 2, probe) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  std::fclose(probe);
  int status = 0;
  if (gzipped) {
    // A gzip-compressed file goes through cfitsio's decompressing driver.
    fits_open_file(&file.get(), ("compress://" + path).c_str(), READONLY, &status);
  } else {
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

struct Pass {
  long firstRow;  // 1-based
  long rows;
  std::array<std::vector<double>, kRoleCount> cells;
  std::array<std::vector<char>, kRoleCount> nulls;
  std::array<std::vector<float>, kResultFieldCount> results;
  std::vector<const char*> status;
  RowCounts counts;
};

void transformPass(Pass& pass, const ColumnChoice& columns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto& column : pass.results) column.assign(static_cast<std::size_t>(pass.rows), nan);
  pass.status.assign(static_cast<std::size_t>(pass.rows), nullptr);
  for (std::size_t row = 0; row < static_cast<std::size_t>(pass.rows); ++row) {
    InputValues values;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      if (columns[role] >= 0) values[role] = singleOf(pass.cells[role][row], pass.nulls[role][row]);
    }
    const StarTransform star = transformValues(values);
    pass.status[row] = star.message;
    ++pass.counts.rows;
    if (!star.completed()) {
      ++pass.counts.rejectedMagnitude[static_cast<std::size_t>(star.rejectedMagnitude)];
      continue;
    }
    ++pass.counts.completed;
    const auto& m = star.magnitudes;
    const auto& d = star.uncertainties;
    const float values18[kResultFieldCount] = {m.U,   m.B,   m.V,    m.Rc,  m.Ic,   m.UB,
                                               m.BV,  m.VRc, m.RcIc, d.dU,  d.dB,   d.dV,
                                               d.dRc, d.dIc, d.dUB,  d.dBV, d.dVRc, d.dRcIc};
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      // Not-available uncertainties (0) become NaN.
      pass.results[k][row] = k < 9 || values18[k] > 0.0f ? values18[k] : nan;
    }
  }
}

}  // namespace

bool fitsSupported() {
  return true;
}

long long fitsRowCount(const std::string& inputPath) {
  FitsFile input;
  openInput(input, inputPath);
  moveToFirstBinaryTable(input.get(), inputPath);
  int status = 0;
  long rows = 0;
  fits_get_num_rows(input.get(), &rows, &status);
  return rows;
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
                       " for " + std::string(kRoleNames[role]) + " is not a numeric scalar");
    }
  }

  // The output: every HDU of the input, then the new columns in its table.
  FitsFile output;
  if (fits_create_diskfile(&output.get(), outputPath.c_str(), &status) != 0) {
    fail("cannot create " + outputPath, status);
  }
  if (fits_copy_file(input.get(), output.get(), 1, 1, 1, &status) != 0) {
    fail("cannot copy " + inputPath, status);
  }
  moveToFirstBinaryTable(output.get(), outputPath);
  int firstNew = static_cast<int>(names.size()) + 1;
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const std::string name(kResultColumnNames[k]);
    fits_insert_col(output.get(), firstNew + static_cast<int>(k), const_cast<char*>(name.c_str()),
                    const_cast<char*>("E"), &status);
  }
  const std::string statusForm = std::to_string(kStatusWidth) + "A";
  fits_insert_col(output.get(), firstNew + static_cast<int>(kResultFieldCount),
                  const_cast<char*>(std::string(kStatusColumnName).c_str()),
                  const_cast<char*>(statusForm.c_str()), &status);
  if (status != 0) fail("cannot add the result columns to " + outputPath, status);

  long rows = 0;
  fits_get_num_rows(input.get(), &rows, &status);
  RowCounts counts;
  for (long first = 1; first <= rows; first += kRowsPerPass) {
    Pass pass;
    pass.firstRow = first;
    pass.rows = std::min(kRowsPerPass, rows - first + 1);
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      if (columns[role] < 0) continue;
      pass.cells[role].resize(static_cast<std::size_t>(pass.rows));
      pass.nulls[role].resize(static_cast<std::size_t>(pass.rows));
      int anyNull = 0;
      fits_read_colnull(input.get(), TDOUBLE, columns[role] + 1, first, 1, pass.rows,
                        pass.cells[role].data(), pass.nulls[role].data(), &anyNull, &status);
    }
    if (status != 0) fail("cannot read " + inputPath, status);

    // The rows of a pass are independent: split them over the threads.
    const unsigned parts = std::max(1u, std::min<unsigned>(options.threads, 16));
    if (parts == 1) {
      transformPass(pass, columns);
    } else {
      std::vector<Pass> slices(parts);
      const long per = (pass.rows + parts - 1) / parts;
      std::vector<std::future<void>> work;
      for (unsigned p = 0; p < parts; ++p) {
        Pass& slice = slices[p];
        const long from = std::min<long>(pass.rows, p * per);
        slice.rows = std::min<long>(pass.rows, from + per) - from;
        for (std::size_t role = 0; role < kRoleCount; ++role) {
          if (columns[role] < 0) continue;
          slice.cells[role].assign(pass.cells[role].begin() + from,
                                   pass.cells[role].begin() + from + slice.rows);
          slice.nulls[role].assign(pass.nulls[role].begin() + from,
                                   pass.nulls[role].begin() + from + slice.rows);
        }
        work.push_back(
            std::async(std::launch::async, [&slice, &columns] { transformPass(slice, columns); }));
      }
      for (auto& done : work) done.get();
      for (auto& column : pass.results) column.clear();
      for (Pass& slice : slices) {
        for (std::size_t k = 0; k < kResultFieldCount; ++k) {
          pass.results[k].insert(pass.results[k].end(), slice.results[k].begin(),
                                 slice.results[k].end());
        }
        pass.status.insert(pass.status.end(), slice.status.begin(), slice.status.end());
        pass.counts += slice.counts;
      }
    }

    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      // NaN is written as it is: FITS's null for floating-point columns.
      fits_write_col(output.get(), TFLOAT, firstNew + static_cast<int>(k), first, 1, pass.rows,
                     pass.results[k].data(), &status);
    }
    std::vector<char*> statusTexts;
    for (const char* text : pass.status) statusTexts.push_back(const_cast<char*>(text));
    fits_write_col(output.get(), TSTRING, firstNew + static_cast<int>(kResultFieldCount), first, 1,
                   pass.rows, statusTexts.data(), &status);
    if (status != 0) fail("cannot write " + outputPath, status);
    counts += pass.counts;
    if (options.rowsDone != nullptr) *options.rowsDone += pass.rows;
  }
  output.close(outputPath);
  return counts;
}

}  // namespace quelmar::batch
