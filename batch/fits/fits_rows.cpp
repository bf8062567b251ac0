#include "batch/fits/fits_rows.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/io/big_endian.h"
#include "form/star_columns.h"

namespace quelmar::batch::fits {
namespace {

// The place of the result with key in kResultQuantities.
constexpr std::size_t resultIndex(std::string_view key) {
  std::size_t k = 0;
  while (kResultQuantities[k].key != key) ++k;
  return k;
}

}  // namespace

RowCounts transformRows(Pass& pass, const catalogue::ColumnChoice& columns, std::size_t from,
                        std::size_t to, StarBins* bins) {
  StarColumns star;
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (columns[role] >= 0) star.inputs[role] = pass.inputs[role].data();
  }
  for (std::size_t k = 0; k < kResultFieldCount; ++k) star.results[k] = pass.results[k].data();
  star.status = pass.status.data();
  transformColumns(star, from, to);
  RowCounts counts;
  counts.bins = bins;
  const float* const bv = pass.results[resultIndex("BV")].data();
  const float* const v = pass.results[resultIndex("V")].data();
  const float* const ub = pass.results[resultIndex("UB")].data();
  for (std::size_t row = from; row < to; ++row) {
    ++counts.rows;
    counts.countStar(pass.status[row], bv[row], v[row], ub[row]);
  }
  return counts;
}

void writeRows(const Pass& pass, const unsigned char* raw, long inWidth, long outWidth,
               unsigned char* out) {
  const auto n = static_cast<std::size_t>(pass.rows);
  for (std::size_t row = 0; row < n; ++row) {
    // With inWidth 40 and eighteen results, outWidth is 40 + 72 + 16 = 128: row 2 starts at 256,
    // its results at 296, its status at 368.
    unsigned char* target = out + row * static_cast<std::size_t>(outWidth);
    std::memcpy(target, raw + row * static_cast<std::size_t>(inWidth),
                static_cast<std::size_t>(inWidth));
    target += inWidth;
    for (std::size_t k = 0; k < kResultFieldCount; ++k, target += 4) {
      // FITS stores IEEE singles big-endian; NaN is the null of a float column.
      writeBigEndian(std::bit_cast<std::uint32_t>(pass.results[k][row]), target);
    }
    // The message, then NULs: the FITS end of a shorter string, which astropy
    // reads back as the message itself (trailing blanks it would keep).
    const char* const status = statusMessage(pass.status[row]);
    std::memset(target, 0, kStatusWidth);
    // "Completed" fills 9 bytes and leaves 7 NULs; a message over 16 bytes would be cut.
    std::memcpy(target, status, std::min<std::size_t>(std::strlen(status), kStatusWidth));
  }
}

}  // namespace quelmar::batch::fits
