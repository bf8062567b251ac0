// A binary table's rows on every thread: workers read row groups straight
// from the input file, decode and transform them, and one writer puts each
// group's output rows at its place in the output file; the groups in
// flight share a fixed budget of memory.
#pragma once

#include <array>
#include <string>

#include "batch/fits/fits_cells.h"
#include "batch/fits/fits_run_options.h"
#include "batch/shared/row_counts.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch::fits {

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

// Transforms table.rows rows, cells decoded as `cells` say, on
// options.threads workers. Throws CatalogueError naming inputPath or outputPath
// when a read or a write fails.
RowCounts transformRowGroups(const RowBytes& table,
                             const std::array<CellLayout, catalogue::kRoleCount>& cells,
                             const catalogue::ColumnChoice& columns, const FitsRunOptions& options,
                             const std::string& inputPath, const std::string& outputPath);

}  // namespace quelmar::batch::fits
