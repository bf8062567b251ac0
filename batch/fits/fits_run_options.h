// How a FITS table is run: the columns chosen, the threads, progress, the
// way its rows go (in place or through cfitsio), and the rows that tasks
// sharing the table made already.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "batch/shared/star_bins.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch::fits {

struct FitsRunOptions {
  catalogue::ColumnOverrides overrides;
  catalogue::OptionStyle optionStyle =
      catalogue::OptionStyle::CommandLine;  // how messages name a column's option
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
  const std::atomic<bool>* stop = nullptr;  // see stopWhenAsked
  // When given: where the completed stars are binned for a picture.
  StarBinning* binning = nullptr;
  // Every row group read, transformed and written on the calling thread
  // (no thread started), whatever threads says; the same bytes.
  bool onCallingThread = false;
};

}  // namespace quelmar::batch::fits
