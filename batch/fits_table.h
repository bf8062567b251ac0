// The catalogue tool on FITS binary tables: the first binary table of the
// input (plain or gzip-compressed) is copied with every HDU and column
// unchanged, and the result columns are appended to it. cfitsio reads and
// writes the headers; the rows go through in groups on every thread, read
// and written in place, wherever the cells are plain numbers (else through
// cfitsio, a pass at a time, with the same bytes as the outcome).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "catalogue/column_detection.h"
#include "row_counts.h"

namespace quelmar::batch {

struct FitsRunOptions {
  ColumnOverrides overrides;
  OptionStyle optionStyle = OptionStyle::CommandLine;  // how messages name a column's option
  unsigned threads = 1;
  std::atomic<long long>* rowsDone = nullptr;   // progress, when not null
  std::atomic<long long>* rowsTotal = nullptr;  // set to the table's rows once it is open
  // Row groups read, transformed and written on every thread at once,
  // wherever the cells and the files allow; false: all through cfitsio, a
  // pass at a time (the same bytes; for comparing the two).
  bool rowGroupsInPlace = true;
  // The output as messages name it (the -o name), when outputPath is a
  // temporary file beside it; empty: outputPath itself.
  std::string outputName;
  // The table's output rows already made, in row order, by tasks that
  // shared the table (transformFitsRows): copied in instead of computed.
  std::vector<std::string> rowParts;
};

// Whether this build reads and writes FITS.
bool fitsSupported();

// Reads inputPath and writes outputPath (a new file). Magnitude and
// uncertainty cells are numeric; each is rounded to single precision and
// checked as the window checks its fields; a null or NaN cell counts as
// empty. The nine results and nine uncertainties are single-precision
// columns, NaN where absent or rejected; "status" holds the window's
// message. Throws BatchError on any failure.
RowCounts runFitsTable(const std::string& inputPath, const std::string& outputPath,
                       const FitsRunOptions& options);

// A table shared among tasks in row ranges (on the machines of a Dask
// cluster): its rows, and whether its cells can be read in place (else it
// goes whole through runFitsTable).
struct FitsTableRows {
  long rows = 0;
  bool inRanges = false;
};
FitsTableRows fitsTableRows(const std::string& inputPath, const FitsRunOptions& options);

// Rows [firstRow, firstRow + rowCount) of the first binary table of
// inputPath transformed into partPath: their output rows alone, as the
// table's data holds them; runFitsTable with the parts in rowParts writes
// the file. Throws BatchError (also when the cells cannot be read in place).
RowCounts transformFitsRows(const std::string& inputPath, const std::string& partPath,
                            long firstRow, long rowCount, const FitsRunOptions& options);

}  // namespace quelmar::batch
