#include "fits_cells.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "big_endian.h"
#include "form/star_transform.h"

namespace quelmar::batch {
namespace {

using Kind = CellLayout::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// cfitsio's own test: a scaling of exactly 1 and 0 leaves values as they
// are (x * 1 + 0 would turn -0 into +0).
bool isScaled(const CellLayout& layout) {
  return !(layout.scale == 1.0 && layout.zero == 0.0);
}

double scaled(const CellLayout& layout, double value) {
  return isScaled(layout) ? value * layout.scale + layout.zero : value;
}

// An integer cell: null when it is the column's TNULL, taken as the
// column's own type (as cfitsio compares them).
template <class Signed, class Unsigned>
void readInteger(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  const auto stored = std::bit_cast<Signed>(readBigEndian<Unsigned>(cell));
  isNull = layout.null && stored == static_cast<Signed>(*layout.null) ? 1 : 0;
  value = isNull != 0 ? 0.0 : scaled(layout, static_cast<double>(stored));
}

// An IEEE cell: NaN and infinities (every exponent bit set) are null. A
// subnormal keeps its value, as the window keeps a typed 1e-40 and as every
// other front end reads it (cfitsio would read 0: one rule for all).
template <class Real, class Unsigned>
void readReal(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  constexpr Unsigned kExponent = std::bit_cast<Unsigned>(std::numeric_limits<Real>::infinity());
  const auto bits = readBigEndian<Unsigned>(cell);
  const Unsigned exponent = bits & kExponent;
  isNull = exponent == kExponent ? 1 : 0;
  if (isNull != 0) {
    value = 0.0;
  } else if (static_cast<Unsigned>(bits << 1) == 0) {
    value = isScaled(layout) ? layout.zero : 0.0;  // +-0 reads as 0, as cfitsio reads it
  } else {
    value = scaled(layout, static_cast<double>(std::bit_cast<Real>(bits)));
  }
}

template <Kind K>
void readKind(const CellLayout& layout, const unsigned char* cell, double& value, char& isNull) {
  if constexpr (K == Kind::Byte)
    readInteger<std::uint8_t, std::uint8_t>(layout, cell, value, isNull);
  if constexpr (K == Kind::Short)
    readInteger<std::int16_t, std::uint16_t>(layout, cell, value, isNull);
  if constexpr (K == Kind::Int)
    readInteger<std::int32_t, std::uint32_t>(layout, cell, value, isNull);
  if constexpr (K == Kind::Long)
    readInteger<std::int64_t, std::uint64_t>(layout, cell, value, isNull);
  if constexpr (K == Kind::Float) readReal<float, std::uint32_t>(layout, cell, value, isNull);
  if constexpr (K == Kind::Double) readReal<double, std::uint64_t>(layout, cell, value, isNull);
}

template <Kind K>
void readKindSingles(const CellLayout& layout, const unsigned char* rows, std::size_t rowBytes,
                     std::size_t count, float* singles) {
  const unsigned char* cell = rows + layout.offset;
  for (std::size_t row = 0; row < count; ++row, cell += rowBytes) {
    double value = 0.0;
    char isNull = 0;
    readKind<K>(layout, cell, value, isNull);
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
    readKind<decltype(kind)::value>(layout, row + layout.offset, value, isNull);
  });
}

void readSingles(const CellLayout& layout, const unsigned char* rows, std::size_t rowBytes,
                 std::size_t count, float* singles) {
  withKind(layout.kind, [&](auto kind) {
    readKindSingles<decltype(kind)::value>(layout, rows, rowBytes, count, singles);
  });
}

}  // namespace quelmar::batch
