// The two panels a catalogue's picture shows, as counts of stars in bins:
// V against B-V and U-B against B-V. Every front end (the picture files,
// Python's plot, the page) draws these same numbers.
//
// Each axis runs over the stars' 0.1 to 99.9 percentiles on it (so that a
// few wild values do not squash the picture), widened by 3% of that span on
// each side (at least 0.05 mag) and kept inside the panels' window. Its
// bins are a whole number of 0.01 mag cells wide (0.01, 0.02, 0.05, 0.1 ...
// mag, the narrowest that gives at most kMostBins bins), their edges on
// multiples of their width, so every bin holds the same number of the
// texts' thousandths: no stripes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/shared/star_bins.h"

namespace quelmar::batch {

// Bins an axis has at most.
inline constexpr std::int32_t kMostBins = 160;

struct HessAxis {
  const char* name = "";    // "B-V", "V", "U-B"
  std::int32_t first = 0;   // the first bin's lowest thousandth of a magnitude
  std::int32_t width = 10;  // a bin's width, in thousandths (a multiple of 10)
  std::int32_t bins = 1;
  // Bin k holds the stars whose thousandths t have first + k * width <= t <
  // first + (k + 1) * width.
  std::int32_t end() const { return first + bins * width; }
};

struct HessPanel {
  HessAxis x;  // B-V
  HessAxis y;  // V or U-B; drawn increasing downward (bright stars at the top)
  // Stars per bin, row after row of x bins, rows in increasing y.
  std::vector<std::uint64_t> counts;
  std::uint64_t inside = 0;   // stars in the bins
  std::uint64_t outside = 0;  // completed stars outside the axes
  std::uint64_t most = 0;     // the largest count of a bin
  // The count of bin (column, row): column of x, row of y.
  std::uint64_t at(std::int32_t column, std::int32_t row) const {
    return counts[static_cast<std::size_t>(row) * static_cast<std::size_t>(x.bins) +
                  static_cast<std::size_t>(column)];
  }
};

struct HessDiagram {
  HessPanel magnitude;      // V against B-V
  HessPanel colours;        // U-B against B-V
  std::uint64_t stars = 0;  // completed stars counted
};

// The top of the colour scale both panels share (1 star at its foot): the
// largest count of a bin, at least 10.
std::uint64_t scaleTop(const HessDiagram& diagram);

// The panels of the stars counted. With no star at all, each axis shows a
// usual range (B-V -0.5 to 2, V 10 to 25, U-B -1.5 to 2.5 mag) and every
// bin is empty.
HessDiagram hessDiagram(const StarCounts<std::uint64_t>& counts);

// A magnitude of t thousandths as text with decimals (0 to 3) digits
// after the point, from the integer itself (no locale, no float): -500
// with 1 decimal is "-0.5", 15605 with 3 is "15.605". Digits beyond
// decimals are dropped (the callers' values have none).
std::string thousandthsText(std::int32_t t, int decimals);

// A count as text with thin groups: 1234567 as "1,234,567".
std::string groupedCount(std::uint64_t count);

}  // namespace quelmar::batch
