#include "fits_cells.h"

#include <bit>
#include <cstring>

namespace quelmar::batch {
namespace {

template <class Unsigned>
Unsigned bigEndian(const unsigned char* bytes) {
  Unsigned value = 0;
  for (std::size_t k = 0; k < sizeof(Unsigned); ++k) {
    value = static_cast<Unsigned>(value << 8 | bytes[k]);
  }
  return value;
}

// An integer cell: null when it is the column's TNULL, taken as the
// column's own type (as cfitsio compares them).
template <class Signed, class Unsigned>
void readInteger(const CellLayout& layout, const unsigned char* cell, double& value,
                 char& isNull) {
  const auto stored = std::bit_cast<Signed>(bigEndian<Unsigned>(cell));
  isNull = layout.null && stored == static_cast<Signed>(*layout.null) ? 1 : 0;
  value = isNull != 0 ? 0.0 : static_cast<double>(stored);
}

}  // namespace

void readCell(const CellLayout& layout, const unsigned char* row, double& value, char& isNull) {
  const unsigned char* const cell = row + layout.offset;
  switch (layout.kind) {
    case CellLayout::Kind::Byte:
      return readInteger<std::uint8_t, std::uint8_t>(layout, cell, value, isNull);
    case CellLayout::Kind::Short:
      return readInteger<std::int16_t, std::uint16_t>(layout, cell, value, isNull);
    case CellLayout::Kind::Int:
      return readInteger<std::int32_t, std::uint32_t>(layout, cell, value, isNull);
    case CellLayout::Kind::Long:
      return readInteger<std::int64_t, std::uint64_t>(layout, cell, value, isNull);
    case CellLayout::Kind::Float: {
      const auto bits = bigEndian<std::uint32_t>(cell);
      const std::uint32_t exponent = bits & 0x7F800000u;
      isNull = exponent == 0x7F800000u ? 1 : 0;  // NaN or an infinity
      value = exponent == 0 || isNull != 0 ? 0.0
                                           : static_cast<double>(std::bit_cast<float>(bits));
      return;
    }
    case CellLayout::Kind::Double: {
      const auto bits = bigEndian<std::uint64_t>(cell);
      const std::uint64_t exponent = bits & 0x7FF0000000000000u;
      isNull = exponent == 0x7FF0000000000000u ? 1 : 0;
      value = exponent == 0 || isNull != 0 ? 0.0 : std::bit_cast<double>(bits);
      return;
    }
  }
}

}  // namespace quelmar::batch
