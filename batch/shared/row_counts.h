// What a catalogue run did with its rows, for the summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/shared/star_bins.h"
#include "catalogue/column_detection.h"
#include "transform/photometry_records.h"

namespace quelmar::batch {

struct RowCounts {
  long long rows = 0;
  long long completed = 0;
  std::array<long long, 4> rejectedMagnitude{};  // by first unusable band u', g', r', i'
  long long wrongFieldCount = 0;                 // rows with too few or too many fields
  // Later tables of a multi-table file that have no magnitudes to transform
  // and were copied unchanged: where each starts and why, as
  // "line 9 (no column for the u' magnitude)".
  std::vector<std::string> tablesCopied;
  // For each band, the first cell of a rejected star that held a number
  // written with a decimal comma ("16,5") and its column's name: the
  // summary names it when no star had a number in that band's column.
  struct DecimalComma {
    std::string column, cell;
  };
  std::array<DecimalComma, 4> decimalCommas;
  // Where this part's completed stars are binned for a picture: the
  // thread's own counts of the run, or null when no picture is asked for.
  // Not added by +=: the run adds up its threads' bins itself.
  StarBins* bins = nullptr;

  // Counts one star by its status code (kCompletedStatus, or 1 to 4 for the
  // first unusable magnitude of u', g', r', i'), not its row.
  void countStar(std::uint8_t statusCode) {
    if (statusCode == 0) {
      ++completed;
    } else {
      ++rejectedMagnitude[statusCode - 1u];
    }
  }
  // The same, binning a completed star's B-V, V and U-B (mag) when bins
  // are given.
  void countStar(std::uint8_t statusCode, float bv, float v, float ub) {
    if (statusCode == 0 && bins != nullptr) bins->add(bv, v, ub);
    countStar(statusCode);
  }
  void countStar(std::uint8_t statusCode, const JohnsonCousinsMagnitudes& results) {
    countStar(statusCode, results.BV, results.V, results.UB);
  }
  RowCounts& operator+=(const RowCounts& other);
  long long rejected() const;
  // Whether a star had a number in band's column: a completed star, or
  // one rejected for a later band.
  bool hadNumberIn(std::size_t band) const;
  // "rows read 10, completed 8, rejected 2 (Error with g': 1, wrong number of fields: 1)",
  // then "; copied unchanged: the table at line 9 (...)" for each copied table,
  // then "; column u holds numbers with a decimal comma ..." (in style's
  // words) for each band whose column had no number but such a cell.
  std::string summary(catalogue::OptionStyle style = catalogue::OptionStyle::CommandLine) const;
};

}  // namespace quelmar::batch
