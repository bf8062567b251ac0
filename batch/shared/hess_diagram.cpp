/*
 * Sums fine cells of star counts into the two panels of a diagram. For each axis, percentileSpan
 * picks the range worth showing and binnedAxis lays bins over it; binnedPanel then adds the cells
 * up for a pair of axes. The B-V axis is laid once and given to both panels, so their columns
 * match. Positions stay integers, in thousandths of a magnitude, so bin edges are exact. The
 * functions at the end supply the colour scale's top and the text of numbers.
 */
#include "batch/shared/hess_diagram.h"

#include <algorithm>

namespace quelmar::batch {
namespace {

// Rounds down to a multiple of step, negative values included.
std::int32_t floorTo(std::int32_t value, std::int32_t step) {
  // Division in C++ truncates toward zero, so a negative remainder needs one step more: -250 by
  // 100 gives -2 - 1 = -3, hence -300. The step must be positive.
  const std::int32_t quotient = value / step - (value % step < 0 ? 1 : 0);
  return quotient * step;
}

// The lowest and highest thousandths an axis shows before its bins are laid.
struct Span {
  std::int32_t low;
  std::int32_t high;  // included
};

// The thousandth of the star of rank (1-based, ascending) on an axis.
std::int32_t thousandthOfRank(const StarCounts<std::uint64_t>& counts, StarAxis axis,
                              std::uint64_t rank) {
  std::uint64_t below = 0;
  for (std::int32_t t = counts.lowestOnAxis(axis); t <= counts.highestOnAxis(axis); ++t) {
    // A running total from the low end: the first thousandth at which it reaches rank holds that
    // star. Stars sharing a thousandth share the answer.
    below += counts.onAxis(axis, t);
    if (below >= rank) return t;
  }
  return counts.highestOnAxis(axis);
}

Span percentileSpan(const StarCounts<std::uint64_t>& counts, StarAxis axis) {
  // Stars on the axis counts (every completed star: none falls beyond them).
  const std::uint64_t stars = counts.stars() - counts.offAxis(axis);
  if (stars == 0) {
    // Indexed by the value of StarAxis, so the rows must keep that order. No margin is added to
    // these ranges.
    constexpr Span kUsual[kStarAxisCount] = {{-500, 2000}, {10000, 25000}, {-1500, 2500}};
    return kUsual[static_cast<int>(axis)];
  }
  // The 0.1 and 99.9 percentiles: a thousandth of the stars left out at each end.
  const std::uint64_t leftOut = stars / 1000;
  // With 25000 stars, 25 are left out at each end and the ranks are 26 and 24975. Below 1000 stars
  // none is left out, and the ranks are the first and the last.
  const std::int32_t low = thousandthOfRank(counts, axis, leftOut + 1);
  const std::int32_t high = thousandthOfRank(counts, axis, stars - leftOut);
  // A span of 1000 would get 30 and is raised to 50; a span of 3000 gets 90. The minimum also
  // gives width to a span whose stars all share one value.
  const std::int32_t margin = std::max<std::int32_t>(50, (high - low) * 3 / 100);
  return {low - margin, high + margin};
}

HessAxis binnedAxis(const char* name, Span span, const AxisWindow& window) {
  // The window's end is excluded while a span's high is included, hence the - 1. Low is clamped
  // first because it is the lower bound for high.
  span.low = std::clamp(span.low, window.lowest, window.end - 1);
  span.high = std::clamp(span.high, span.low, window.end - 1);
  HessAxis axis;
  axis.name = name;
  // Narrowest first: a span of -77 to 1577 well inside the window needs 166 bins at width 10, too
  // many, then 83 at width 20, from -80 to 1580. If no width is enough, the widest stays.
  for (const std::int32_t width : {10, 20, 50, 100, 200, 500, 1000, 2000, 5000}) {
    axis.width = width;
    // The second term rounds the window's start up, so that no bin begins before it: a start of
    // -1950 at width 100 gives -1900.
    axis.first = std::max(floorTo(span.low, width), floorTo(window.lowest + width - 1, width));
    const std::int32_t end =
        std::min(floorTo(span.high, width) + width, floorTo(window.end, width));
    // At least one bin remains even when the rounded edges leave no room between them.
    axis.bins = std::max<std::int32_t>(1, (end - axis.first) / width);
    if (axis.bins <= kMostBins) break;
  }
  return axis;
}

HessPanel binnedPanel(const StarCounts<std::uint64_t>& counts, StarPanel which, const HessAxis& x,
                      const HessAxis& y) {
  HessPanel panel;
  panel.x = x;
  panel.y = y;
  panel.counts.assign(static_cast<std::size_t>(x.bins) * static_cast<std::size_t>(y.bins), 0);
  const AxisWindow& xWindow = axisWindow(StarAxis::BV);
  const AxisWindow& yWindow = axisWindow(panelY(which));
  // Every cell under the bins, each into its bin (a bin is a whole number of cells).
  const std::int32_t xCell0 = (x.first - xWindow.lowest) / kCellThousandths;
  const std::int32_t yCell0 = (y.first - yWindow.lowest) / kCellThousandths;
  const std::int32_t xCells = x.bins * x.width / kCellThousandths;
  const std::int32_t yCells = y.bins * y.width / kCellThousandths;
  const std::int32_t xPerBin = x.width / kCellThousandths;
  const std::int32_t yPerBin = y.width / kCellThousandths;
  for (std::int32_t cy = 0; cy < yCells; ++cy) {
    std::uint64_t* row = panel.counts.data() +
                         static_cast<std::size_t>(cy / yPerBin) * static_cast<std::size_t>(x.bins);
    for (std::int32_t cx = 0; cx < xCells; ++cx) {
      // Integer division picks the bin: with 5 cells to a bin, cells 0 to 4 go to column 0 and
      // cell 5 starts column 1.
      row[cx / xPerBin] += counts.inCell(which, xCell0 + cx, yCell0 + cy);
    }
  }
  for (const std::uint64_t count : panel.counts) {
    panel.inside += count;
    panel.most = std::max(panel.most, count);
  }
  // Taken by subtraction, so inside and outside always add up to all the stars counted.
  panel.outside = counts.stars() - panel.inside;
  return panel;
}

}  // namespace

HessDiagram hessDiagram(const StarCounts<std::uint64_t>& counts) {
  const HessAxis bv =
      binnedAxis("B-V", percentileSpan(counts, StarAxis::BV), axisWindow(StarAxis::BV));
  const HessAxis v = binnedAxis("V", percentileSpan(counts, StarAxis::V), axisWindow(StarAxis::V));
  const HessAxis ub =
      binnedAxis("U-B", percentileSpan(counts, StarAxis::UB), axisWindow(StarAxis::UB));
  HessDiagram diagram;
  diagram.stars = counts.stars();
  diagram.magnitude = binnedPanel(counts, StarPanel::Magnitude, bv, v);
  diagram.colours = binnedPanel(counts, StarPanel::Colours, bv, ub);
  return diagram;
}

std::uint64_t scaleTop(const HessDiagram& diagram) {
  // The minimum of 10 keeps the top above the scale's foot of 1 star, even when every bin is
  // empty.
  return std::max<std::uint64_t>({10, diagram.magnitude.most, diagram.colours.most});
}

std::string thousandthsText(std::int32_t t, int decimals) {
  std::string text = t < 0 ? "-" : "";
  // Negated as unsigned, since the lowest int32 has no positive counterpart.
  const std::uint32_t magnitude =
      t < 0 ? 0u - static_cast<std::uint32_t>(t) : static_cast<std::uint32_t>(t);
  text += std::to_string(magnitude / 1000);
  if (decimals > 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 15045 leaves 45, then "1045",
    // then "045".
    const std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
    text += '.';
    text.append(fraction, 0, static_cast<std::size_t>(std::min(decimals, 3)));
  }
  return text;
}

std::string groupedCount(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so earlier commas do not shift the next position: 1234567 gets one at 4,
  // then at 1. Stopping at 3 keeps a comma from leading the number.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace quelmar::batch
