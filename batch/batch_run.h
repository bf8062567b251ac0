// One run of the catalogue tool, from parsed options to the finished output.
#pragma once

#include <cstdio>

#include "batch_options.h"
#include "row_counts.h"

namespace quelmar::batch {

// Runs the transformation. The output named by options.output appears only
// when the run succeeds (it is written beside it under a temporary name and
// renamed); standard output is used when no output is named. Throws
// BatchError for anything that stops the run.
RowCounts runBatch(const BatchOptions& options);

}  // namespace quelmar::batch
