// Sharing a table's rows among threads: how many threads a table is worth,
// and a cursor that hands each thread the next range of rows. Used by the
// column loop of Python and by quelmar-batch's FITS row groups alike.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace quelmar {

// Rows below this are not worth a thread of their own.
inline constexpr std::size_t kRowsPerThreadAtLeast = std::size_t{1} << 15;

// The threads worth starting for rows (>= 0) rows when up to threads (0
// taken as 1) may run: one per kRowsPerThreadAtLeast rows, at least one.
constexpr unsigned threadsWorthUsing(std::size_t rows, unsigned threads) {
  const std::size_t wanted = rows / kRowsPerThreadAtLeast;
  return static_cast<unsigned>(
      std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(threads, 1)));
}

// Hands out rows [0, rows) in ranges of at most rowsPerRange (>= 1) rows,
// in order, each range to exactly one caller; safe to call from any thread.
class RowCursor {
 public:
  RowCursor(std::size_t rows, std::size_t rowsPerRange)
      : rows_(rows), rowsPerRange_(std::max<std::size_t>(rowsPerRange, 1)) {}

  // The next range as [from, to); false once every row is handed out.
  bool next(std::size_t& from, std::size_t& to) {
    from = next_.fetch_add(rowsPerRange_, std::memory_order_relaxed);
    if (from >= rows_) return false;
    to = std::min(rows_, from + rowsPerRange_);
    return true;
  }

 private:
  const std::size_t rows_;
  const std::size_t rowsPerRange_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace quelmar
