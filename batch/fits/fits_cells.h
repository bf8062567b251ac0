// Reading magnitude and uncertainty cells straight from a binary table's
// row bytes, as cfitsio reads them into doubles (but for subnormals): so that row groups
// can be decoded on every thread at once, without a cfitsio file each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quelmar::batch::fits {

// Where a cell is in a row and how it is stored: the plain column types,
// scaled by TSCALn and TZEROn as cfitsio scales them (value * scale + zero,
// in double); anything else is read by cfitsio.
struct CellLayout {
  enum class Kind : unsigned char { Byte, Short, Int, Long, Float, Double };
  Kind kind = Kind::Float;
  std::size_t offset = 0;  // bytes from the row's start
  // The integer that stands for a null cell (TNULLn), when one is set.
  std::optional<std::int64_t> null;
  double scale = 1.0;  // TSCALn
  double zero = 0.0;   // TZEROn
  // The column's units per magnitude (TUNITn: 1 for mag, 1000 for mmag):
  // readSingles divides by it.
  double unitsPerMag = 1.0;
};

// The bytes one cell of a kind takes.
constexpr std::size_t cellBytes(CellLayout::Kind kind) {
  switch (kind) {
    case CellLayout::Kind::Byte:
      return 1;
    case CellLayout::Kind::Short:
      return 2;
    case CellLayout::Kind::Int:
    case CellLayout::Kind::Float:
      return 4;
    default:
      return 8;
  }
}

// Given: the start of a row (big-endian cells, as FITS stores them).
// Returns: the cell's value as fits_read_colnull gives it as TDOUBLE: an
//   integer as it is (null when its stored value equals TNULL); an IEEE
//   value widened, with NaN and infinities null and +-0 read as 0; then
//   value * scale + zero unless the scaling is 1 and 0 (a zero reads as
//   zero). isNull is 1 for a null cell, whose value is then 0. One
//   difference from cfitsio, on purpose: a subnormal keeps its value (cfitsio
//   reads 0), as the window, the text formats and Python read it.
void readCell(const CellLayout& layout, const unsigned char* row, double& value, char& isNull);

// Reads the cell of `count` rows, each rowBytes long from `rows` on, as
// storedSingleOrNaN of readCell(...) / unitsPerMag gives it (a null cell
// NaN), into singles.
void readSingles(const CellLayout& layout, const unsigned char* rows, std::size_t rowBytes,
                 std::size_t count, float* singles);

}  // namespace quelmar::batch::fits
