// The counts a picture of a catalogue is drawn from: every completed star's
// B-V, V and U-B in the thousandths of a magnitude its "%.3f" texts show,
// counted as the rows pass (no row kept). Each thread counts into its own
// StarBins; the run adds them up, so the totals do not depend on how the
// rows were shared among threads.
//
// What is kept, for any number of stars:
//  - per axis (B-V, V, U-B), the stars at each thousandth from -64 to
//    +64 mag (every completed result lies within +-50 mag: its inputs are in
//    (0, 30) mag), from which the axes' percentiles are read exactly;
//  - per panel (V against B-V, U-B against B-V), the stars in each cell of
//    0.01 mag (10 thousandths) in a window wide enough for any real
//    catalogue (B-V and U-B from -3 to +5 mag, V from -5 to +35 mag), kept
//    in tiles of 32 x 32 cells made as stars first fall in them; stars
//    outside the window are counted apart.
// Memory: 1.5 MB of axis counts per thread (pages touched as used) and 4 KB
// a tile a thread's stars fell in (at most 25 x 125 + 25 x 25 tiles, 15 MB).
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "form/number_text.h"

namespace quelmar::batch {

// The signed thousandths of a magnitude that "%.3f" shows for value: 15.605
// for the float nearest 15.605, -0.000 as 0.
// Given: a finite value with |value| < 99.9995 mag (every completed result).
// Returns: the integer the text's digits read as, with the text's sign: the
//   same product and rounding as writeThreeDecimals (|value| x 1000 is exact
//   in a double; rounded to the nearest integer, half-way to even).
inline std::int32_t thousandthsShown(float value) {
  const double exact = std::fabs(static_cast<double>(value)) * 1000.0;
  const auto magnitude = static_cast<std::int32_t>(number_text_detail::nearestInteger(exact));
  return std::signbit(value) ? -magnitude : magnitude;
}

enum class StarAxis { BV = 0, V = 1, UB = 2 };
inline constexpr int kStarAxisCount = 3;
enum class StarPanel { Magnitude = 0, Colours = 1 };  // V against B-V; U-B against B-V
inline constexpr int kStarPanelCount = 2;

// The axis counts' thousandths: kAxisLowest ... kAxisHighest, both included.
inline constexpr std::int32_t kAxisLowest = -64000;
inline constexpr std::int32_t kAxisHighest = 64000;
inline constexpr std::int32_t kAxisSpan = kAxisHighest - kAxisLowest + 1;
// A cell of the panels, in thousandths.
inline constexpr std::int32_t kCellThousandths = 10;
// The panels' window on an axis, in thousandths: [lowest, end).
struct AxisWindow {
  std::int32_t lowest;
  std::int32_t end;
  constexpr std::int32_t cells() const { return (end - lowest) / kCellThousandths; }
};
inline constexpr AxisWindow kAxisWindows[kStarAxisCount] = {
    {-3000, 5000}, {-5000, 35000}, {-3000, 5000}};  // B-V, V, U-B
constexpr const AxisWindow& axisWindow(StarAxis axis) {
  return kAxisWindows[static_cast<int>(axis)];
}
// The axis a panel's y counts (its x is B-V).
constexpr StarAxis panelY(StarPanel panel) {
  return panel == StarPanel::Magnitude ? StarAxis::V : StarAxis::UB;
}

// Counts of stars, Count (32 or 64 bits unsigned) each: one thread's, or
// the run's total.
template <class Count>
class StarCounts {
 public:
  StarCounts();

  // Counts a completed star at these thousandths (thousandthsShown of its
  // B-V, V and U-B). A thousandth beyond the axis counts or the panels'
  // window is counted apart, never lost.
  void add(std::int32_t bv, std::int32_t v, std::int32_t ub) {
    ++stars_;
    countOnAxis(0, bv);
    countOnAxis(1, v);
    countOnAxis(2, ub);
    countInPanel(panels_[0], bv, v, axisWindow(StarAxis::V));
    countInPanel(panels_[1], bv, ub, axisWindow(StarAxis::UB));
  }
  // Adds other's counts to these.
  template <class Other>
  void addFrom(const StarCounts<Other>& other);
  // Back to no star (the memory is kept).
  void clear();

  std::uint64_t stars() const { return stars_; }
  // Stars at thousandth t (kAxisLowest ... kAxisHighest) of an axis.
  Count onAxis(StarAxis axis, std::int32_t t) const {
    return axes_[static_cast<std::size_t>(axis) * kAxisSpan +
                 static_cast<std::size_t>(t - kAxisLowest)];
  }
  // Stars beyond the axis counts on either side (none for completed rows).
  std::uint64_t offAxis(StarAxis axis) const { return offAxis_[static_cast<int>(axis)]; }
  // Stars in cell (x, y) of a panel's window (x of B-V, y of the panel's
  // y axis, each from 0 at the window's lowest thousandth).
  Count inCell(StarPanel panel, std::int32_t x, std::int32_t y) const;
  // Stars outside a panel's window.
  std::uint64_t outsideWindow(StarPanel panel) const {
    return panels_[static_cast<int>(panel)].outside;
  }

 private:
  template <class>
  friend class StarCounts;
  static constexpr std::int32_t kTileCells = 32;  // a tile's cells on a side
  struct Tile {
    Count cells[kTileCells * kTileCells] = {};
  };
  struct Panel {
    std::int32_t tilesAcross = 0;
    std::vector<std::unique_ptr<Tile>> tiles;  // row after row of tiles; null: no star yet
    std::uint64_t outside = 0;
  };
  struct FreeMemory {
    void operator()(Count* counts) const;
  };

  void countOnAxis(int axis, std::int32_t t) {
    const auto at = static_cast<std::uint32_t>(t - kAxisLowest);
    if (at < static_cast<std::uint32_t>(kAxisSpan)) {
      ++axes_[static_cast<std::size_t>(axis) * kAxisSpan + at];
    } else {
      ++offAxis_[axis];
    }
  }
  void countInPanel(Panel& panel, std::int32_t bv, std::int32_t y, const AxisWindow& yWindow) {
    const AxisWindow& xWindow = axisWindow(StarAxis::BV);
    const auto dx = static_cast<std::uint32_t>(bv - xWindow.lowest);
    const auto dy = static_cast<std::uint32_t>(y - yWindow.lowest);
    if (dx >= static_cast<std::uint32_t>(xWindow.end - xWindow.lowest) ||
        dy >= static_cast<std::uint32_t>(yWindow.end - yWindow.lowest)) {
      ++panel.outside;
      return;
    }
    const std::uint32_t cx = dx / kCellThousandths;
    const std::uint32_t cy = dy / kCellThousandths;
    std::unique_ptr<Tile>& tile =
        panel.tiles[(cy / kTileCells) * static_cast<std::uint32_t>(panel.tilesAcross) +
                    cx / kTileCells];
    if (!tile) tile = std::make_unique<Tile>();
    ++tile->cells[(cy % kTileCells) * kTileCells + cx % kTileCells];
  }

  std::uint64_t stars_ = 0;
  std::unique_ptr<Count[], FreeMemory> axes_;  // kStarAxisCount x kAxisSpan, zeroed pages
  std::uint64_t offAxis_[kStarAxisCount] = {};
  Panel panels_[kStarPanelCount];
};

extern template class StarCounts<std::uint32_t>;
extern template class StarCounts<std::uint64_t>;

// One thread's counts: 32 bits a count, handed on to the run's total
// before a count could overflow.
class StarBinning;
class StarBins {
 public:
  explicit StarBins(StarBinning& run) : run_(run) {}
  // Counts a completed star by its results B-V, V and U-B (mag).
  void add(float bv, float v, float ub) {
    if (counts_.stars() == kMostStars) handOn();
    counts_.add(thousandthsShown(bv), thousandthsShown(v), thousandthsShown(ub));
  }
  const StarCounts<std::uint32_t>& counts() const { return counts_; }

 private:
  static constexpr std::uint64_t kMostStars = 0xFFFFFFFFu;
  void handOn();
  StarBinning& run_;
  StarCounts<std::uint32_t> counts_;
};

// A run's counts: each thread that transforms rows asks for its own
// StarBins (once a chunk of rows, not once a row), and total() adds them up
// once every row is done.
class StarBinning {
 public:
  StarBinning() = default;
  StarBinning(const StarBinning&) = delete;
  StarBinning& operator=(const StarBinning&) = delete;

  // The calling thread's counts for this run; thread-safe.
  StarBins& forThisThread();
  // Every thread's counts added up. Call once no thread adds any more.
  StarCounts<std::uint64_t> total();

 private:
  friend class StarBins;
  std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<StarBins>> threads_;
  StarCounts<std::uint64_t> handedOn_;  // counts threads handed on before they overflowed
};

}  // namespace quelmar::batch
