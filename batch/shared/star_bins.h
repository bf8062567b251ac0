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
// Memory, a thread: 1 KB of axis counts for each 1.024 mag of an axis its
// stars fell in, and 1 KB a tile its stars fell in (4 KB more for either
// where a count passed 255; at most 1.9 MB and 19 MB); the run's total 8 KB
// for each.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "form/number_text.h"

namespace quelmar::batch {

// The signed thousandths of a magnitude that "%.3f" shows for value: 15.605
// for the float nearest 15.605, -0.000 as 0.
// Given: a finite value with |value| < 99.9995 mag (every completed result).
// Returns: the integer the text's digits read as, with the text's sign: the
//   same product and rounding as writeThreeDecimals (value x 1000 is exact
//   in a double; rounded to the nearest integer, half-way to even, which
//   rounds -x as it rounds x; a "-0.000" is 0).
inline std::int32_t thousandthsShown(float value) {
  const double exact = static_cast<double>(value) * 1000.0;
#if defined(__x86_64__) || defined(_M_X64)
  return _mm_cvtsd_si32(_mm_set_sd(exact));
#else
  return static_cast<std::int32_t>(std::nearbyint(exact));
#endif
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
  // Adds other's counts to these; only share part of parts (every
  // parts-th piece and tile, from the part-th on, and the stars' counts for
  // part 0), so that several threads may add up disjoint shares at once.
  // After shares are added so, listTilesMade must be called once.
  template <class Other>
  void addFrom(const StarCounts<Other>& other, unsigned part = 0, unsigned parts = 1);
  void listTilesMade();
  // Back to no star (the memory is kept).
  void clear();

  std::uint64_t stars() const { return stars_; }
  // Stars at thousandth t (kAxisLowest ... kAxisHighest) of an axis.
  Count onAxis(StarAxis axis, std::int32_t t) const {
    const auto at = static_cast<std::uint32_t>(t - kAxisLowest);
    const std::unique_ptr<AxisPiece>& piece = axes_[static_cast<int>(axis)][at / kPiece];
    return piece ? piece->at(static_cast<int>(at % kPiece)) : 0;
  }
  // Thousandths of an axis between which all its stars lie (lowest >
  // highest when it has none).
  std::int32_t lowestOnAxis(StarAxis axis) const;
  std::int32_t highestOnAxis(StarAxis axis) const;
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
  static constexpr int kTileSize = kTileCells * kTileCells;
  // A block of n counts: Count each in the run's total. A thread's 32-bit
  // counts are kept as their low bytes, with the rest of each count
  // (multiples of 256) in a second table made when a count of the block
  // first passes 255: a quarter of the memory for the usual block, so that
  // a thread's counts stay in its core's cache.
  template <int n>
  struct WideBlock {
    Count cells[n] = {};
    Count at(int c) const { return cells[c]; }
    void increment(int c) { ++cells[c]; }
    void addTo(std::uint64_t* into) const {
      for (int c = 0; c < n; ++c) into[c] += cells[c];
    }
  };
  template <int n>
  struct SmallBlock {
    std::uint8_t low[n] = {};
    std::unique_ptr<std::uint32_t[]> high;  // the counts' multiples of 256
    std::uint32_t at(int c) const { return (high ? high[c] : 0u) + low[c]; }
    void increment(int c) {
      if (++low[c] == 0) carry(c);
    }
    void addTo(std::uint64_t* into) const {
      for (int c = 0; c < n; ++c) into[c] += low[c];
      if (!high) return;
      for (int c = 0; c < n; ++c) into[c] += high[c];
    }
    void carry(int c) {
      if (!high) high = std::make_unique<std::uint32_t[]>(n);
      high[c] += 256;
    }
  };
  template <int n>
  using Block = std::conditional_t<sizeof(Count) == 4, SmallBlock<n>, WideBlock<n>>;
  using TileOf = Block<kTileSize>;
  struct Panel {
    std::int32_t tilesAcross = 0;
    std::vector<std::unique_ptr<TileOf>> tiles;  // row after row of tiles; null: no star yet
    std::vector<std::uint32_t> made;             // the places of the tiles made
    std::uint64_t outside = 0;
  };
  // The axis counts in pieces of kPiece thousandths, made as stars first
  // fall in them (small allocations: no large zeroed mapping per thread).
  static constexpr std::uint32_t kPiece = 1024;
  static constexpr std::uint32_t kPieces = (kAxisSpan + kPiece - 1) / kPiece;
  using AxisPiece = Block<static_cast<int>(kPiece)>;

  void countOnAxis(int axis, std::int32_t t) {
    const auto at = static_cast<std::uint32_t>(t - kAxisLowest);
    if (at < static_cast<std::uint32_t>(kAxisSpan)) {
      std::unique_ptr<AxisPiece>& piece = axes_[axis][at / kPiece];
      if (!piece) piece = std::make_unique<AxisPiece>();
      piece->increment(static_cast<int>(at % kPiece));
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
    std::unique_ptr<TileOf>& tile =
        panel.tiles[(cy / kTileCells) * static_cast<std::uint32_t>(panel.tilesAcross) +
                    cx / kTileCells];
    if (!tile) {
      tile = std::make_unique<TileOf>();
      panel.made.push_back(static_cast<std::uint32_t>(&tile - panel.tiles.data()));
    }
    tile->increment(static_cast<int>((cy % kTileCells) * kTileCells + cx % kTileCells));
  }

  std::uint64_t stars_ = 0;
  std::unique_ptr<AxisPiece> axes_[kStarAxisCount][kPieces];
  std::uint64_t offAxis_[kStarAxisCount] = {};
  Panel panels_[kStarPanelCount];
};

extern template class StarCounts<std::uint32_t>;
extern template class StarCounts<std::uint64_t>;

// One thread's counts: 32 bits a count, handed on to the run's total
// before a count could overflow (after mostStars stars; fewer only to
// test the handing on).
class StarBinning;
class alignas(64) StarBins {  // apart from other threads' counts: no shared cache line
 public:
  static constexpr std::uint64_t kMostStars = 0xFFFFFFFFu;
  explicit StarBins(StarBinning& run, std::uint64_t mostStars = kMostStars)
      : run_(run), mostStars_(mostStars) {}
  // Counts a completed star by its results B-V, V and U-B (mag).
  void add(float bv, float v, float ub) {
    if (counts_.stars() == mostStars_) handOn();
    counts_.add(thousandthsShown(bv), thousandthsShown(v), thousandthsShown(ub));
  }
  const StarCounts<std::uint32_t>& counts() const { return counts_; }

 private:
  void handOn();
  StarBinning& run_;
  std::uint64_t mostStars_;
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

  // The calling thread's counts for this run; thread-safe. mostStars: as
  // StarBins takes it, for a thread's first call.
  StarBins& forThisThread(std::uint64_t mostStars = StarBins::kMostStars);
  // Every thread's counts added up, on up to threads threads. Call once no
  // thread adds any more.
  StarCounts<std::uint64_t> total(unsigned threads = 1);

 private:
  friend class StarBins;
  std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<StarBins>> threads_;
  StarCounts<std::uint64_t> handedOn_;  // counts threads handed on before they overflowed
};

}  // namespace quelmar::batch
