// A pass over a run of a binary table's rows, shared by the row-group path
// and cfitsio's: the cells held as singles, transformed as columns, and
// written back after each input row's own bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "batch/shared/row_counts.h"
#include "catalogue/column_detection.h"
#include "form/quantities.h"

namespace quelmar::batch::fits {

// The status column's width: "Error with u'" and "Completed" fit, NUL-padded.
inline constexpr int kStatusWidth = 16;

// One pass over a run of rows: the cells read, and the results to write.
// Kept from pass to pass, so its buffers are allocated once.
struct Pass {
  long rows = 0;
  std::array<std::vector<float>, catalogue::kRoleCount> inputs;  // storedSingleOrNaN of each cell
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

// Transforms rows [from, to) of a pass, as columns; counts them, binning
// the completed stars into bins when given.
RowCounts transformRows(Pass& pass, const catalogue::ColumnChoice& columns, std::size_t from,
                        std::size_t to, StarBins* bins = nullptr);

// The output rows of a pass into out (pass.rows rows of outWidth bytes):
// each input row's bytes as they were (raw, inWidth each), then the
// eighteen results as big-endian singles (NaN: absent) and the status.
void writeRows(const Pass& pass, const unsigned char* raw, long inWidth, long outWidth,
               unsigned char* out);

}  // namespace quelmar::batch::fits
