#include "star_columns.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "form/cpu_features.h"
#include "transform/magnitude_equations.h"
#include "transform/uncertainty_propagation.h"

namespace quelmar {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rows handled at a time: inputs are gathered into a block first, so that the
// loop over it has no absent column and no branch, and runs as vector code.
constexpr std::size_t kBlockRows = 256;

// A result for the block: its value, or NaN where the star was rejected or
// the uncertainty is not available. K is constant, so the member is too.
template <std::size_t K>
[[gnu::always_inline]] inline float shownResult(const JohnsonCousinsMagnitudes& jc,
                                                const JohnsonCousinsUncertainties& djc,
                                                bool completed) {
  constexpr ResultQuantity kQuantity = kResultQuantities[K];
  const float value = kQuantity.valueIn(jc, djc);
  return (completed & kQuantity.shows(value)) ? value : kNaN;
}

using BlockResults = float[kResultFieldCount][kBlockRows];

template <std::size_t... K>
[[gnu::always_inline]] inline void storeResults(BlockResults& out, std::size_t row,
                                                const JohnsonCousinsMagnitudes& jc,
                                                const JohnsonCousinsUncertainties& djc,
                                                bool completed, std::index_sequence<K...>) {
  ((out[K][row] = shownResult<K>(jc, djc, completed)), ...);
}

// One block of rows. Every row is computed as if its star were usable, which
// cannot fault (the arithmetic has no traps) and gives for a usable star
// exactly what transformStar gives; rejected rows are then masked with NaN.
// Inlined into each version of the loop below, and compiled for its target.
[[gnu::always_inline]] inline void transformBlock(const float (&in)[kInputFieldCount][kBlockRows],
                                                  std::size_t rows, BlockResults& out,
                                                  std::uint8_t* status) {
  for (std::size_t row = 0; row < rows; ++row) {
    const SloanMagnitudes sloan{in[0][row], in[1][row], in[2][row], in[3][row]};
    const SloanUncertainties sigma{givenUncertainty(in[4][row]), givenUncertainty(in[5][row]),
                                   givenUncertainty(in[6][row]), givenUncertainty(in[7][row])};
    // The first unusable band in u', g', r', i' order, counted without
    // branches: usableUpToB says whether the bands up to B are all usable.
    const bool usableU = isUsableMagnitude(sloan.u);
    const bool usableUpToG = usableU & isUsableMagnitude(sloan.g);
    const bool usableUpToR = usableUpToG & isUsableMagnitude(sloan.r);
    const bool completed = usableUpToR & isUsableMagnitude(sloan.i);
    // 1 + the number of leading usable bands; 4 of them wraps round to 0.
    const int leading = usableU + usableUpToG + usableUpToR + completed;
    status[row] = static_cast<std::uint8_t>((leading + 1) % 5);
    storeResults(out, row, transformMagnitudes(sloan), propagateUncertainties(sloan, sigma),
                 completed, std::make_index_sequence<kResultFieldCount>());
  }
}

using BlockLoop = void (*)(const float (&)[kInputFieldCount][kBlockRows], std::size_t,
                           BlockResults&, std::uint8_t*);

void transformBlockBaseline(const float (&in)[kInputFieldCount][kBlockRows], std::size_t rows,
                            BlockResults& out, std::uint8_t* status) {
  transformBlock(in, rows, out, status);
}

// The same for AVX2 (four doubles a vector), where the compiler can build it.
// The arithmetic is IEEE double either way (no fused multiply-add:
// contraction is off), so every result is the same bit for bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QUELMAR_AVX2_LOOP 1
[[gnu::target("avx2")]] void transformBlockAvx2(const float (&in)[kInputFieldCount][kBlockRows],
                                                std::size_t rows, BlockResults& out,
                                                std::uint8_t* status) {
  transformBlock(in, rows, out, status);
}
#endif

BlockLoop blockLoop(ColumnLoop loop) {
#ifdef QUELMAR_AVX2_LOOP
  const bool hasAvx2 = processorHasAvx2();
  if (loop == ColumnLoop::Avx2 || (loop == ColumnLoop::Chosen && hasAvx2)) {
    return hasAvx2 ? transformBlockAvx2 : nullptr;
  }
#else
  if (loop == ColumnLoop::Avx2) return nullptr;
#endif
  return transformBlockBaseline;
}

}  // namespace

std::array<float, kResultFieldCount> resultValuesOrNaN(const StarTransform& star) {
  std::array<float, kResultFieldCount> values;
  values.fill(kNaN);
  if (!star.completed()) return values;
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const float value = star.result(k);
    if (kResultQuantities[k].shows(value)) values[k] = value;
  }
  return values;
}

bool hasColumnLoop(ColumnLoop loop) {
  return blockLoop(loop) != nullptr;
}

void transformColumns(const StarColumns& columns, std::size_t from, std::size_t to,
                      ColumnLoop loop) {
  const BlockLoop transformBlockOf = blockLoop(loop);
  if (transformBlockOf == nullptr) return;
  float block[kInputFieldCount][kBlockRows];
  BlockResults results;
  for (std::size_t first = from; first < to; first += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, to - first);
    for (std::size_t k = 0; k < kInputFieldCount; ++k) {
      if (columns.inputs[k] != nullptr) {
        std::copy_n(columns.inputs[k] + first, rows, block[k]);
      } else {
        std::fill_n(block[k], rows, kNaN);
      }
    }
    transformBlockOf(block, rows, results, columns.status + first);
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      std::copy_n(results[k], rows, columns.results[k] + first);
    }
  }
}

}  // namespace quelmar
