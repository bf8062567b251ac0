// A binary table's rows through cfitsio, a pass at a time: for cells the
// row-group path does not decode (unsigned 64-bit integers, other types)
// and inputs or outputs it cannot reach (not regular files).
#pragma once

#include <fitsio.h>

#include <array>
#include <string>

#include "batch/fits/fits_layout.h"
#include "batch/fits/fits_run_options.h"
#include "batch/shared/row_counts.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch::fits {

// Reads every row of input, transforms it and writes it to output (whose
// header is written, with rows to come), the cells of a role with a layout
// decoded as on the row-group path, the others read by cfitsio. Throws
// CatalogueError naming inputPath or outputPath.
RowCounts transformThroughCfitsio(fitsfile* input, fitsfile* output,
                                  const std::array<CellSource, catalogue::kRoleCount>& sources,
                                  const RoleLayouts& layouts,
                                  const std::array<double, catalogue::kRoleCount>& unitsPerMag,
                                  const catalogue::ColumnChoice& columns, long rows, long inWidth,
                                  long outWidth, const FitsRunOptions& options,
                                  const std::string& inputPath, const std::string& outputPath);

}  // namespace quelmar::batch::fits
