#include "batch/fits/fits_cells.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "batch/io/big_endian.h"
#include "form/star_transform.h"

namespace quelmar::batch::fits {
namespace {

using Kind = CellLayout::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// cfitsio's own test: a scaling of exactly 1 and 0 leaves values as they
// are (x * 1 + 0 would turn -0 into +0).
bool isScaled(const CellLayout& layout) {
  return !(layout.scale == 1.0 && layout.zero == 0.0);
}

// An integer cell: null when it is the column's TNULL, taken as the
// column's own type (as cfitsio compares them). Scaled is isScaled(layout),
// decided once for a column.
template <class Signed, class Unsigned, bool Scaled>
void readInteger(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  const auto stored = std::bit_cast<Signed>(readBigEndian<Unsigned>(cell));
  isNull = layout.null && stored == static_cast<Signed>(*layout.null) ? 1 : 0;
  const double number = static_cast<double>(stored);
  if constexpr (Scaled) {
    value = isNull != 0 ? 0.0 : number * layout.scale + layout.zero;
  } else {
    value = isNull != 0 ? 0.0 : number;
  }
}

// An IEEE cell: NaN and infinities (every exponent bit set) are null. A
// subnormal keeps its value, as the window keeps a typed 1e-40 and as every
// other front end reads it (cfitsio would read 0: one rule for all). +-0
// reads as 0 (scaled: TZERO), as cfitsio reads it.
template <class Real, class Unsigned, bool Scaled>
void readReal(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  constexpr Unsigned kExponent = std::bit_cast<Unsigned>(std::numeric_limits<Real>::infinity());
  const auto bits = readBigEndian<Unsigned>(cell);
  isNull = (bits & kExponent) == kExponent ? 1 : 0;
  const double real = static_cast<double>(std::bit_cast<Real>(bits));
  if constexpr (Scaled) {
    // +-0 * scale + zero is zero itself, as cfitsio gives it.
    value = isNull != 0 ? 0.0 : real * layout.scale + layout.zero;
  } else {
    value = isNull != 0 || static_cast<Unsigned>(bits << 1) == 0 ? 0.0 : real;
  }
}

template <Kind K, bool Scaled>
void readKind(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  if constexpr (K == Kind::Byte)
    readInteger<std::uint8_t, std::uint8_t, Scaled>(layout, cell, value, isNull);
  if constexpr (K == Kind::Short)
    readInteger<std::int16_t, std::uint16_t, Scaled>(layout, cell, value, isNull);
  if constexpr (K == Kind::Int)
    readInteger<std::int32_t, std::uint32_t, Scaled>(layout, cell, value, isNull);
  if constexpr (K == Kind::Long)
    readInteger<std::int64_t, std::uint64_t, Scaled>(layout, cell, value, isNull);
  if constexpr (K == Kind::Float)
    readReal<float, std::uint32_t, Scaled>(layout, cell, value, isNull);
  if constexpr (K == Kind::Double)
    readReal<double, std::uint64_t, Scaled>(layout, cell, value, isNull);
}

template <Kind K, bool Scaled>
void readKindSingles(const CellLayout& layout, const unsigned char* rows, std::size_t rowBytes,
                     std::size_t count, float* singles) {
  const unsigned char* cell = rows + layout.offset;
  if (layout.unitsPerMag != 1.0) {  // mmag: the value in double, then divided
    for (std::size_t row = 0; row < count; ++row, cell += rowBytes) {
      double value = 0.0;
      char isNull = 0;
      readKind<K, Scaled>(layout, cell, value, isNull);
      singles[row] = storedSingleOrNaN(isNull != 0 ? kNaN : value / layout.unitsPerMag);
    }
    return;
  }
  for (std::size_t row = 0; row < count; ++row, cell += rowBytes) {
    double value = 0.0;
    char isNull = 0;
    readKind<K, Scaled>(layout, cell, value, isNull);
    singles[row] = storedSingleOrNaN(isNull != 0 ? kNaN : value);
  }
}

// Calls action with the kind as a constant, so each kind's loop is its own.
template <class Action>
void withKind(Kind kind, const Action& action) {
  switch (kind) {
    case Kind::Byte:
      return action(std::integral_constant<Kind, Kind::Byte>());
    case Kind::Short:
      return action(std::integral_constant<Kind, Kind::Short>());
    case Kind::Int:
      return action(std::integral_constant<Kind, Kind::Int>());
    case Kind::Long:
      return action(std::integral_constant<Kind, Kind::Long>());
    case Kind::Float:
      return action(std::integral_constant<Kind, Kind::Float>());
    case Kind::Double:
      return action(std::integral_constant<Kind, Kind::Double>());
  }
}

}  // namespace

void readCell(const CellLayout& layout, const unsigned char* row, double& value, char& isNull) {
  withKind(layout.kind, [&](auto kind) {
    if (isScaled(layout)) {
      readKind<decltype(kind)::value, true>(layout, row + layout.offset, value, isNull);
    } else {
      readKind<decltype(kind)::value, false>(layout, row + layout.offset, value, isNull);
    }
  });
}

void readSingles(const CellLayout& layout, const unsigned char* rows, std::size_t rowBytes,
                 std::size_t count, float* singles) {
  withKind(layout.kind, [&](auto kind) {
    if (isScaled(layout)) {
      readKindSingles<decltype(kind)::value, true>(layout, rows, rowBytes, count, singles);
    } else {
      readKindSingles<decltype(kind)::value, false>(layout, rows, rowBytes, count, singles);
    }
  });
}

}  // namespace quelmar::batch::fits
