/*
 * Carries a binary table from one open FITS file to another in passes of bounded size, on the
 * calling thread. Each pass reads the raw row bytes, fills an array of singles for each role in
 * use, either from those bytes or by a column read through cfitsio, then transforms the pass and
 * writes rows built from it and the raw bytes. A failed read throws before its pass is
 * transformed, but passes written earlier stay in the output.
 */
#include "batch/fits/fits_cfitsio_rows.h"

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
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/fits/fits_files.h"
#include "batch/fits/fits_rows.h"
#include "batch/io/byte_stream.h"
#include "form/star_transform.h"

namespace quelmar::batch::fits {
namespace {

constexpr long kRowsPerPass = 65536;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

RowCounts transformThroughCfitsio(fitsfile* input, fitsfile* output,
                                  const std::array<CellSource, catalogue::kRoleCount>& sources,
                                  const RoleLayouts& layouts,
                                  const std::array<double, catalogue::kRoleCount>& unitsPerMag,
                                  const catalogue::ColumnChoice& columns, long rows, long inWidth,
                                  long outWidth, const FitsRunOptions& options,
                                  const std::string& inputPath, const std::string& outputPath) {
  // cfitsio calls do nothing once status is nonzero, so one check after a group of calls reports
  // the first failure among them.
  int status = 0;
  long bufferedRows = 0;
  fits_get_rowsize(input, &bufferedRows, &status);
  // At least 1, or the read loop below, which steps by this number, would never advance.
  bufferedRows = std::max(1L, bufferedRows);
  RowCounts counts;
  std::vector<double> cells, vectorCells;
  std::vector<char> nulls, vectorNulls;
  std::vector<unsigned char> raw;
  std::vector<unsigned char> out;
  Pass pass;
  StarBins* const bins = options.binning ? &options.binning->forThisThread() : nullptr;
  for (long first = 1; first <= rows; first += kRowsPerPass) {
    stopWhenAsked(options.stop);
    // The last pass is shorter: 150000 rows start passes at 1, 65537 and 131073, the last holding
    // 18928.
    pass.resize(std::min(kRowsPerPass, rows - first + 1));
    const auto n = static_cast<std::size_t>(pass.rows);
    raw.resize(n * static_cast<std::size_t>(inWidth));
    // Read in runs that fit cfitsio's buffers, so no block is read twice.
    for (long at = 0; at < pass.rows; at += bufferedRows) {
      const long count = std::min(bufferedRows, pass.rows - at);
      // cfitsio counts rows and bytes from 1, while at counts from 0 within the pass.
      fits_read_tblbytes(input, first + at, 1, count * inWidth, raw.data() + at * inWidth, &status);
      for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
        // A negative column marks a role that the table does not supply; its inputs are not filled
        // here.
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
            // Nulls become NaN, and the units are divided out in double before the value is
            // narrowed to a single.
            held[row] = storedSingleOrNaN(nulls[row] != 0 ? kNaN : cells[row] / unitsPerMag[role]);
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
          // Elements count from 1 and vectors lie end to end: with repeat 5, element 3 of row 2
          // (the third row) is at 2 * 5 + 3 - 1 = 12.
          const auto k = static_cast<std::size_t>(row * source.repeat + source.element - 1);
          held[row] =
              storedSingleOrNaN(vectorNulls[k] != 0 ? kNaN : vectorCells[k] / unitsPerMag[role]);
        }
      }
    }
    // Must come before the transform: after a failed read the buffers can hold zeros or an earlier
    // run's values.
    if (status != 0) fail("cannot read " + inputPath, status);

    // On this thread: cfitsio's serial reads set the pace, and threads
    // sharing out so little work only slowed the run down.
    counts += transformRows(pass, columns, 0, static_cast<std::size_t>(pass.rows), bins);

    out.resize(n * static_cast<std::size_t>(outWidth));
    writeRows(pass, raw.data(), inWidth, outWidth, out.data());
    // Rows written past the end extend the table, the last HDU for now.
    fits_write_tblbytes(output, first, 1, pass.rows * outWidth, out.data(), &status);
    if (status != 0) fail("cannot write " + outputPath, status);
    // Advanced only once the pass's write has reported success.
    if (options.rowsDone != nullptr) *options.rowsDone += pass.rows;
  }
  return counts;
}

}  // namespace quelmar::batch::fits
