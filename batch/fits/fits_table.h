// batch/fits/, FITS's room (namespace quelmar::batch::fits): this run and
// the table shared among tasks in row ranges, the run's options, opening
// and checking files (fits_files), columns and cells (fits_layout,
// fits_cells), rows on every thread (fits_row_groups) or through cfitsio
// (fits_cfitsio_rows), and cfitsio loaded on first use (cfitsio_loader).
// It uses batch/io/ and the counts beneath it, and nothing of the other
// formats.
//
// The catalogue tool on FITS binary tables: the first binary table of the
// input (plain or gzip-compressed) is copied with every HDU and column
// unchanged, and the result columns are appended to it. cfitsio reads and
// writes the headers; the rows go through in groups on every thread, read
// and written in place, wherever the cells are plain numbers (else through
// cfitsio, a pass at a time, with the same bytes as the outcome).
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "batch/fits/fits_cells.h"
#include "batch/fits/fits_run_options.h"
#include "batch/shared/row_counts.h"

namespace quelmar::batch::fits {

// Reads inputPath and writes outputPath (a new file). Magnitude and
// uncertainty cells are numeric; each is rounded to single precision and
// checked as the window checks its fields; a null or NaN cell counts as
// empty. The nine results and nine uncertainties are single-precision
// columns, NaN where absent or rejected; "status" holds the window's
// message. Throws CatalogueError on any failure.
RowCounts runFitsTable(const std::string& inputPath, const std::string& outputPath,
                       const FitsRunOptions& options);

// A table shared among tasks in row ranges (on the machines of a Dask
// cluster), planned once: its rows, whether its cells can be read in place
// (else it goes whole through runFitsTable), and where the rows and their
// cells are, which the tasks use without planning the table again. The
// file's size and time of change tell a task that it is the file planned.
struct FitsTableRows {
  long rows = 0;
  bool inRanges = false;
  long long inputStart = 0;  // the first row's offset in the file
  long inWidth = 0, outWidth = 0;
  std::array<CellLayout, catalogue::kRoleCount> cells{};
  catalogue::ColumnChoice columns{};
  long long fileSize = 0;
  long long fileChanged = 0;  // st_mtime in nanoseconds
};
FitsTableRows fitsTableRows(const std::string& inputPath, const FitsRunOptions& options);

// Rows [firstRow, firstRow + rowCount) of the first binary table of
// inputPath, as table (fitsTableRows of the same file) lays them out,
// transformed into partPath: their output rows alone, as the table's data
// holds them; runFitsTable with the parts in rowParts writes the file.
// Throws CatalogueError (also when the cells cannot be read in place, or
// the file changed since it was planned).
RowCounts transformFitsRows(const std::string& inputPath, const FitsTableRows& table,
                            const std::string& partPath, long firstRow, long rowCount,
                            const FitsRunOptions& options);

}  // namespace quelmar::batch::fits
