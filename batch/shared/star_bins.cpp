#include "batch/shared/star_bins.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quelmar::batch {

template <class Count>
void StarCounts<Count>::FreeMemory::operator()(Count* counts) const {
  std::free(counts);
}

template <class Count>
StarCounts<Count>::StarCounts()
    // calloc: the axis counts' pages are the system's zero pages until counted in.
    : axes_(static_cast<Count*>(
          std::calloc(std::size_t{kStarAxisCount} * kAxisSpan, sizeof(Count)))) {
  if (!axes_) throw std::bad_alloc();
  const AxisWindow& x = axisWindow(StarAxis::BV);
  for (int k = 0; k < kStarPanelCount; ++k) {
    const AxisWindow& y = axisWindow(panelY(static_cast<StarPanel>(k)));
    Panel& panel = panels_[k];
    panel.tilesAcross = (x.cells() + kTileCells - 1) / kTileCells;
    const std::int32_t tilesDown = (y.cells() + kTileCells - 1) / kTileCells;
    panel.tiles.resize(static_cast<std::size_t>(panel.tilesAcross * tilesDown));
  }
}

template <class Count>
Count StarCounts<Count>::inCell(StarPanel panel, std::int32_t x, std::int32_t y) const {
  const Panel& counts = panels_[static_cast<int>(panel)];
  const std::unique_ptr<Tile>& tile =
      counts
          .tiles[static_cast<std::size_t>((y / kTileCells) * counts.tilesAcross + x / kTileCells)];
  return tile ? tile->cells[(y % kTileCells) * kTileCells + x % kTileCells] : 0;
}

template <class Count>
template <class Other>
void StarCounts<Count>::addFrom(const StarCounts<Other>& other) {
  stars_ += other.stars_;
  const std::size_t axisCounts = std::size_t{kStarAxisCount} * kAxisSpan;
  for (std::size_t k = 0; k < axisCounts; ++k) axes_[k] += other.axes_[k];
  for (int axis = 0; axis < kStarAxisCount; ++axis) offAxis_[axis] += other.offAxis_[axis];
  for (int k = 0; k < kStarPanelCount; ++k) {
    Panel& panel = panels_[k];
    const auto& from = other.panels_[k];
    panel.outside += from.outside;
    for (std::size_t t = 0; t < panel.tiles.size(); ++t) {
      if (!from.tiles[t]) continue;
      if (!panel.tiles[t]) panel.tiles[t] = std::make_unique<Tile>();
      for (int c = 0; c < kTileCells * kTileCells; ++c) {
        panel.tiles[t]->cells[c] += from.tiles[t]->cells[c];
      }
    }
  }
}

template <class Count>
void StarCounts<Count>::clear() {
  stars_ = 0;
  std::memset(axes_.get(), 0, std::size_t{kStarAxisCount} * kAxisSpan * sizeof(Count));
  for (std::uint64_t& off : offAxis_) off = 0;
  for (Panel& panel : panels_) {
    panel.outside = 0;
    for (std::unique_ptr<Tile>& tile : panel.tiles) {
      if (tile) *tile = Tile{};
    }
  }
}

template class StarCounts<std::uint32_t>;
template class StarCounts<std::uint64_t>;
template void StarCounts<std::uint64_t>::addFrom(const StarCounts<std::uint32_t>&);
template void StarCounts<std::uint64_t>::addFrom(const StarCounts<std::uint64_t>&);

void StarBins::handOn() {
  const std::lock_guard<std::mutex> lock(run_.mutex_);
  run_.handedOn_.addFrom(counts_);
  counts_.clear();
}

StarBins& StarBinning::forThisThread() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<StarBins>& bins = threads_[std::this_thread::get_id()];
  if (!bins) bins = std::make_unique<StarBins>(*this);
  return *bins;
}

StarCounts<std::uint64_t> StarBinning::total() {
  const std::lock_guard<std::mutex> lock(mutex_);
  StarCounts<std::uint64_t> sum;
  sum.addFrom(handedOn_);
  for (const auto& [thread, bins] : threads_) sum.addFrom(bins->counts());
  return sum;
}

}  // namespace quelmar::batch
