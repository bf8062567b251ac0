// The Transform over whole columns of single-precision values: what array
// front ends (numpy, FITS tables) call, one star per row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "star_transform.h"

namespace quelmar {

// A star's eighteen results in the order of kResultQuantities, in mag, with
// NaN where the star was rejected and where an uncertainty is not available.
std::array<float, kResultFieldCount> resultValuesOrNaN(const StarTransform& star);

// The status code of a star: 0 completed, 1 + band (1..4) when rejected for
// its u', g', r' or i' magnitude; statusMessage(code) is the window's text.
inline constexpr std::uint8_t kCompletedStatus = 0;
constexpr std::uint8_t statusCode(const StarTransform& star) {
  return static_cast<std::uint8_t>(star.rejectedMagnitude + 1);
}
constexpr const char* statusMessage(std::uint8_t code) {
  return code == kCompletedStatus ? kCompletedMessage : kMagnitudeErrorMessages[code - 1u];
}

// Columns of n stars. An input pointer may be nullptr: that input is not
// given for any star (as an empty field). Within a column NaN is "not given".
struct StarColumns {
  std::array<const float*, kInputFieldCount> inputs{};  // in the order of kInputQuantities
  std::array<float*, kResultFieldCount> results{};      // in the order of kResultQuantities
  std::uint8_t* status = nullptr;                       // statusCode per star
};

// The versions of the column loop: the one this processor runs best
// (Chosen: AVX2 where it has it, else the baseline), and each on its own,
// for the tests. Every version gives the same bits.
enum class ColumnLoop { Chosen, Baseline, Avx2 };
// Whether this build and processor have the version (Chosen and Baseline:
// always).
bool hasColumnLoop(ColumnLoop loop);

// Transforms rows [from, to) of the columns; rows outside are not touched,
// so disjoint ranges may run on different threads at once. A version that
// hasColumnLoop denies does nothing.
void transformColumns(const StarColumns& columns, std::size_t from, std::size_t to,
                      ColumnLoop loop = ColumnLoop::Chosen);

}  // namespace quelmar
