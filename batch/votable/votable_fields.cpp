/*
 * Turns a FIELD's datatype and arraysize into the byte layout by which binary rows are later
 * measured and read, and reads number texts so that they compare equal to decoded cells. layoutOf
 * looks up the element size first, so an unknown datatype fails before the arraysize is looked at.
 * It then multiplies the dimensions under the row limit, which lets later size sums start from
 * bounded values. numberAsHeld works on a finished layout, using its number type for rounding.
 */
#include "batch/votable/votable_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "batch/io/big_endian.h"
#include "catalogue/catalogue_error.h"
#include "form/star_transform.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

// The zero for bit is a marker, not a size: callers test for it and pack eight elements to a byte.
// Names must match exactly, case included.
std::size_t elementSize(const std::string& datatype) {
  static const std::pair<const char*, std::size_t> sizes[] = {
      {"boolean", 1}, {"unsignedByte", 1}, {"short", 2},          {"int", 4},
      {"long", 8},    {"char", 1},         {"unicodeChar", 2},    {"float", 4},
      {"double", 8},  {"floatComplex", 8}, {"doubleComplex", 16}, {"bit", 0}};
  for (const auto& [name, size] : sizes) {
    if (datatype == name) return size;
  }
  throw catalogue::CatalogueError("FIELD datatype \"" + datatype + "\" is not a VOTable datatype");
}

}  // namespace

FieldLayout layoutOf(const std::string& name, const std::string& datatype,
                     const std::string& arraysize) {
  FieldLayout layout;
  layout.datatype = datatype;
  layout.elementSize = elementSize(datatype);
  static constexpr std::pair<std::string_view, NumberType> kNumbers[] = {
      {"double", NumberType::Double}, {"float", NumberType::Float},
      {"short", NumberType::Short},   {"int", NumberType::Int},
      {"long", NumberType::Long},     {"unsignedByte", NumberType::UnsignedByte}};
  for (const auto& [typeName, number] : kNumbers) {
    // A datatype outside this list keeps NumberType::None, for which rawBinaryValue returns no
    // number.
    if (datatype == typeName) layout.number = number;
  }
  if (arraysize.empty()) return layout;
  // "N", "N*", "*", "NxM", "NxM*": the product of the sizes; only the last
  // may vary ("*" alone, or an upper bound N*).
  const std::string what = "FIELD " + name + ": arraysize=\"" + arraysize + "\"";
  std::size_t product = 1;
  std::size_t start = 0;
  while (true) {
    // Without a further 'x' the find gives npos, which min turns into the text's end; that also
    // marks the last part.
    const std::size_t end = std::min(arraysize.find('x', start), arraysize.size());
    std::string_view part = std::string_view(arraysize).substr(start, end - start);
    const bool last = end == arraysize.size();
    if (last && !part.empty() && part.back() == '*') {
      layout.variable = true;
      part.remove_suffix(1);
    }
    // An empty part is allowed only for a lone "*" at the end, so "x3", "3x" and "3xx2" all throw.
    if (part.empty() && !(last && layout.variable)) {
      throw catalogue::CatalogueError(what +
                                      " is not an array size (sizes such as 5, 3x2, 10* or *)");
    }
    std::size_t size = 0;
    for (const char digit : part) {
      if (digit < '0' || digit > '9') {
        throw catalogue::CatalogueError(what +
                                        " is not an array size (sizes such as 5, 3x2, 10* or *)");
      }
      // The limit is tested at each digit, so even an upper bound that is not used afterwards, as
      // in "99999999999999*", is refused.
      if (__builtin_mul_overflow(size, std::size_t{10}, &size) ||
          __builtin_add_overflow(size, static_cast<std::size_t>(digit - '0'), &size) ||
          size > kMaxRowBytes) {
        throw catalogue::CatalogueError(what + " is larger than a row may be");
      }
    }
    // A variable last size is an upper bound: the row holds the count.
    if (!part.empty() && !(last && layout.variable)) {
      const std::optional<std::size_t> grown = boundedProduct(product, size);
      if (!grown) throw catalogue::CatalogueError(what + " is larger than a row may be");
      product = *grown;
    }
    if (last) break;
    start = end + 1;
  }
  layout.count = product;
  // Twelve bits take (12 + 7) / 8 = 2 bytes; five doubles are checked as 5 * 8 = 40. A product
  // within the limit can still fail here once multiplied by the element size.
  const std::size_t bytes = layout.elementSize == 0 ? (product + 7) / 8 : product;
  if (!boundedProduct(bytes, std::max<std::size_t>(1, layout.elementSize))) {
    throw catalogue::CatalogueError(what + " is larger than a row may be");
  }
  return layout;
}

std::optional<double> numberAsHeld(const FieldLayout& field, std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  // from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be used up: "12abc" is no number, and neither is one outside a double's
  // range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (field.number != NumberType::Float) return value;
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Converting a double beyond float's range is undefined in C++, so 1e39 becomes infinity here,
  // with its sign kept.
  if (std::fabs(value) > kLargest)
    return std::copysign(std::numeric_limits<double>::infinity(), value);
  return static_cast<double>(static_cast<float>(value));
}

}  // namespace quelmar::batch
