/*
 * Adds up star counts held in sparse blocks and gives access to them by cell and by axis range.
 * Threads count into 32-bit tables of their own without a lock, and empty them into a shared
 * 64-bit table, under the run's mutex, before a count could overflow. The final total joins that
 * table with what the threads still hold, split into disjoint shares.
 */
#include "batch/shared/star_bins.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <new>

namespace quelmar::batch {

template <class Count>
StarCounts<Count>::StarCounts() {
  const AxisWindow& x = axisWindow(StarAxis::BV);
  for (int k = 0; k < kStarPanelCount; ++k) {
    const AxisWindow& y = axisWindow(panelY(static_cast<StarPanel>(k)));
    Panel& panel = panels_[k];
    // Rounded up so that a partly filled tile still has a place: 800 cells of B-V take 25 tiles,
    // 4000 cells of V take 125.
    panel.tilesAcross = (x.cells() + kTileCells - 1) / kTileCells;
    const std::int32_t tilesDown = (y.cells() + kTileCells - 1) / kTileCells;
    // Only null pointers are made here, but for the whole window, since counting indexes them
    // without growing the vector.
    panel.tiles.resize(static_cast<std::size_t>(panel.tilesAcross * tilesDown));
  }
}

template <class Count>
Count StarCounts<Count>::inCell(StarPanel panel, std::int32_t x, std::int32_t y) const {
  const Panel& counts = panels_[static_cast<int>(panel)];
  // No range check: x and y must lie in the window. With 25 tiles across, cell (37, 70) is in tile
  // 2 * 25 + 1 = 51, at 6 * 32 + 5 = 197.
  const std::unique_ptr<TileOf>& tile =
      counts
          .tiles[static_cast<std::size_t>((y / kTileCells) * counts.tilesAcross + x / kTileCells)];
  return tile ? tile->at((y % kTileCells) * kTileCells + x % kTileCells) : 0;
}

template <class Count>
template <class Other>
void StarCounts<Count>::addFrom(const StarCounts<Other>& other, unsigned part, unsigned parts) {
  // These single counters belong to one share, or they would be added once per part and raced on.
  if (part == 0) {
    stars_ += other.stars_;
    for (int axis = 0; axis < kStarAxisCount; ++axis) offAxis_[axis] += other.offAxis_[axis];
    for (int k = 0; k < kStarPanelCount; ++k) panels_[k].outside += other.panels_[k].outside;
  }
  for (int axis = 0; axis < kStarAxisCount; ++axis) {
    for (std::uint32_t p = part; p < kPieces; p += parts) {
      const auto& from = other.axes_[axis][p];
      if (!from) continue;
      std::unique_ptr<AxisPiece>& piece = axes_[axis][p];
      if (!piece) piece = std::make_unique<AxisPiece>();
      from->addTo(piece->cells);
    }
  }
  for (int k = 0; k < kStarPanelCount; ++k) {
    Panel& panel = panels_[k];
    for (const std::uint32_t t : other.panels_[k].made) {
      if (t % parts != part) continue;
      if (!panel.tiles[t]) {
        panel.tiles[t] = std::make_unique<TileOf>();
        // The list is one vector for all shares, so helpers running at once must not append to it.
        if (parts == 1) panel.made.push_back(t);  // else listed by listTilesMade
      }
      other.panels_[k].tiles[t]->addTo(panel.tiles[t]->cells);
    }
  }
}

template <class Count>
void StarCounts<Count>::listTilesMade() {
  for (Panel& panel : panels_) {
    panel.made.clear();
    for (std::size_t t = 0; t < panel.tiles.size(); ++t) {
      if (panel.tiles[t]) panel.made.push_back(static_cast<std::uint32_t>(t));
    }
  }
}

template <class Count>
void StarCounts<Count>::clear() {
  stars_ = 0;
  for (int axis = 0; axis < kStarAxisCount; ++axis) {
    offAxis_[axis] = 0;
    for (std::unique_ptr<AxisPiece>& piece : axes_[axis]) {
      // Also drops a 32-bit block's table of high counts, while the block itself stays for reuse.
      if (piece) *piece = AxisPiece{};
    }
  }
  for (Panel& panel : panels_) {
    panel.outside = 0;
    for (const std::uint32_t t : panel.made) *panel.tiles[t] = TileOf{};
  }
}

// Exact only to a piece: a lone star at 650 gives 512 here and 1535 from highestOnAxis. Pieces
// emptied by clear() still count.
template <class Count>
std::int32_t StarCounts<Count>::lowestOnAxis(StarAxis axis) const {
  for (std::uint32_t p = 0; p < kPieces; ++p) {
    if (axes_[static_cast<int>(axis)][p])
      return static_cast<std::int32_t>(p * kPiece) + kAxisLowest;
  }
  return kAxisHighest + 1;
}

template <class Count>
std::int32_t StarCounts<Count>::highestOnAxis(StarAxis axis) const {
  for (std::uint32_t p = kPieces; p-- > 0;) {
    if (axes_[static_cast<int>(axis)][p]) {
      // The last piece reaches past the axis, to 65023, hence the limit.
      return std::min(static_cast<std::int32_t>((p + 1) * kPiece) + kAxisLowest - 1, kAxisHighest);
    }
  }
  return kAxisLowest;
}

template class StarCounts<std::uint32_t>;
template class StarCounts<std::uint64_t>;
// Instantiating the class does not instantiate this member template, so each source type is named.
template void StarCounts<std::uint64_t>::addFrom(const StarCounts<std::uint32_t>&, unsigned,
                                                 unsigned);
template void StarCounts<std::uint64_t>::addFrom(const StarCounts<std::uint64_t>&, unsigned,
                                                 unsigned);

void StarBins::handOn() {
  const std::lock_guard<std::mutex> lock(run_.mutex_);
  run_.handedOn_.addFrom(counts_);
  counts_.clear();
}

StarBins& StarBinning::forThisThread(std::uint64_t mostStars) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<StarBins>& bins = threads_[std::this_thread::get_id()];
  // Held by pointer, so the reference returned stays valid as other threads are added.
  if (!bins) bins = std::make_unique<StarBins>(*this, mostStars);
  return *bins;
}

StarCounts<std::uint64_t> StarBinning::total(unsigned threads) {
  const std::lock_guard<std::mutex> lock(mutex_);
  StarCounts<std::uint64_t> sum;
  // Each helper adds up its own share of the pieces and tiles, from every thread's counts.
  const unsigned parts = std::max(1u, std::min(threads, 4u));  // more only contend for memory
  const auto addShare = [&](unsigned part) {
    sum.addFrom(handedOn_, part, parts);
    for (const auto& [thread, bins] : threads_) sum.addFrom(bins->counts(), part, parts);
  };
  std::vector<std::future<void>> helpers;
  for (unsigned part = 1; part < parts; ++part) {
    helpers.push_back(std::async(std::launch::async, addShare, part));
  }
  addShare(0);
  // Waits for the share and rethrows its exception; the tiles can be listed only after all are in.
  for (std::future<void>& helper : helpers) helper.get();
  if (parts > 1) sum.listTilesMade();
  return sum;
}

}  // namespace quelmar::batch
