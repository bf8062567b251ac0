// VOTable FIELDs as a BINARY2 stream lays out their cells: the datatype's
// element size, the arraysize read strictly (a size a file gives is
// checked: no number, a negative one or one too large for a row is an
// error), and a numeric cell's value.
#pragma once

#include <cstdint>

#include "batch/io/big_endian.h"
#include "form/star_transform.h"
#include "transform/bit_pattern.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "batch/io/byte_stream.h"

namespace quelmar::batch {

// A FIELD's layout in a BINARY2 row.
// The numeric datatypes a magnitude may have in BINARY2.
enum class NumberType { None, Double, Float, Short, Int, Long, UnsignedByte };

struct FieldLayout {
  std::string datatype;
  NumberType number = NumberType::None;  // of datatype
  std::size_t elementSize = 0;           // bytes of one element; 0 for bit
  std::size_t count = 1;                 // elements of a fixed-size field
  bool variable = false;                 // arraysize "*" or "N*": a 4-byte count first
};

// The bytes of a BINARY2 row the tool holds at most, like the text
// formats' longest record.
constexpr std::size_t kMaxRowBytes = kMaxRecordBytes;

// a * b, or nullopt past kMaxRowBytes (or on overflow).
inline std::optional<std::size_t> boundedProduct(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > kMaxRowBytes) return std::nullopt;
  return product;
}

// The layout of FIELD `name` from its datatype and arraysize attributes.
// Throws CatalogueError naming the FIELD and the attribute for an unknown
// datatype or an arraysize that is no size or too large.
FieldLayout layoutOf(const std::string& name, const std::string& datatype,
                     const std::string& arraysize);

// The number in a BINARY2 cell (bytes: its big-endian element) of a scalar
// numeric field, exactly; nullopt for a field that holds no number (char,
// boolean ...).
inline std::optional<double> rawBinaryValue(const FieldLayout& field, const unsigned char* bytes) {
  double value = 0.0;
  switch (field.number) {
    case NumberType::Double:
      value = bitPattern<double>(readBigEndian<std::uint64_t>(bytes));
      break;
    case NumberType::Float:
      value = bitPattern<float>(readBigEndian<std::uint32_t>(bytes));
      break;
    case NumberType::Short:
      value = static_cast<std::int16_t>(readBigEndian<std::uint16_t>(bytes));
      break;
    case NumberType::Int:
      value = static_cast<std::int32_t>(readBigEndian<std::uint32_t>(bytes));
      break;
    case NumberType::Long:
      value = static_cast<double>(static_cast<std::int64_t>(readBigEndian<std::uint64_t>(bytes)));
      break;
    case NumberType::UnsignedByte:
      value = static_cast<double>(bytes[0]);
      break;
    case NumberType::None:
      return std::nullopt;
  }
  return value;
}

// The same divided by unitsPerMag (1000 for a field in mmag) and stored as
// the window holds a number.
inline std::optional<float> binaryValue(const FieldLayout& field, const unsigned char* bytes,
                                        double unitsPerMag = 1.0) {
  const std::optional<double> value = rawBinaryValue(field, bytes);
  if (!value) return std::nullopt;
  return storedSingle(unitsPerMag == 1.0 ? *value : *value / unitsPerMag);
}

// The number a text says (a VALUES null attribute, a TABLEDATA cell:
// decimal or exponent notation, a sign, blanks around it), held as a cell
// of the field's numeric datatype holds it (a float's to single
// precision); nullopt when the text is no number.
std::optional<double> numberAsHeld(const FieldLayout& field, std::string_view text);

}  // namespace quelmar::batch
