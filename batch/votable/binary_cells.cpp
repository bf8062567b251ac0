/*
 * Turns the text of one cell into big-endian BINARY2 bytes at the end of a ByteBuffer.
 * appendBinaryCell picks a path from the FieldLayout: a lone number goes straight to putNumber,
 * char and unicodeChar take the whole text untrimmed, and the rest is trimmed, split into words
 * and written part by part. A variable field's count stands before its elements, so a cell is
 * split or converted in full before its first byte goes out. Blank text outside the two text types
 * ends in appendNullCell and a result of true. Refusals are CatalogueErrors naming the FIELD, and
 * no state is kept between calls.
 */
#include "batch/votable/binary_cells.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "batch/io/big_endian.h"
#include "catalogue/catalogue_error.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether word is lower (a lower-case word) in any case.
bool sameWord(std::string_view word, std::string_view lower) {
  return word.size() == lower.size() &&
         std::equal(word.begin(), word.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The blank-separated words of text (commas too, as some writers use).
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into text, so they are valid only as long as its characters are. A run of
  // separators counts as one: "1, 2" gives two words, and so does "1,,2".
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && (isBlank(text[k]) || text[k] == ',')) ++k;
    const std::size_t start = k;
    while (k < text.size() && !isBlank(text[k]) && text[k] != ',') ++k;
    // Separators at the end of text leave an empty stretch here, which is no word.
    if (k > start) out.push_back(text.substr(start, k - start));
  }
  return out;
}

// Being noreturn, it lets callers use a parsed value right after the check. The message quotes at
// most the first 40 bytes of the text, so a huge cell does not flood it.
[[noreturn]] void notA(const std::string& name, std::string_view text, const FieldLayout& field) {
  std::string shown(text.substr(0, 40));
  if (text.size() > 40) shown += "...";
  throw catalogue::CatalogueError("FIELD " + name + ": \"" + shown + "\" is not a " +
                                  field.datatype + " value");
}

// Appends n big-endian bytes of value.
void put(ByteBuffer& out, std::uint64_t value, std::size_t n) {
  char* to = out.room(n);
  // Only the low n bytes are kept, highest first. A negative integer widened to 64 bits therefore
  // comes out as two's complement of the right size: -2 with n = 2 gives FF FE.
  for (std::size_t k = 0; k < n; ++k) to[k] = static_cast<char>(value >> (8 * (n - 1 - k)));
  out.commit(to + n);
}

double floating(std::string_view word, const std::string& name, const FieldLayout& field) {
  std::string_view digits = word;
  // std::from_chars takes a leading "-" but no "+", so a plus sign is dropped first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0.0;
  // A float is parsed as a float, not as a double narrowed later, which could round twice.
  // Widening it to the double returned is exact, so the cast back in putNumber yields the same
  // float.
  if (field.elementSize == 4 || field.datatype == "floatComplex") {
    float single = 0.0f;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), single);
    if (error != std::errc{} || end != digits.data() + digits.size()) notA(name, word, field);
    value = single;
  } else {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole word has to be used up: "1.5x" parses as 1.5 but stops before the "x" and is
    // refused. A value beyond the type's range, such as 1e400 for a double, is refused here too.
    if (error != std::errc{} || end != digits.data() + digits.size()) notA(name, word, field);
  }
  return value;
}

std::int64_t integer(std::string_view word, const std::string& name, const FieldLayout& field,
                     std::int64_t low, std::int64_t high) {
  std::string_view digits = word;
  bool negative = false;
  // The sign is taken off by hand because the magnitude is parsed as unsigned, where
  // std::from_chars accepts none. This also lets a sign stand before "0x".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    notA(name, word, field);
  }
  // Hexadecimal is the type's bit pattern (0xFFFF is a short's -1).
  if (base == 16 && !negative) {
    // For a short, 0xFFFF has nothing above 16 bits and its top bit set, so it becomes 65535 -
    // 65536 = -1, while 0x10000 is refused. The tests for bits < 64 keep the shifts below the
    // width of the integer, as a shift by 64 is undefined.
    const std::size_t bits = 8 * field.elementSize;
    if (bits < 64 && magnitude >> bits != 0) notA(name, word, field);
    // An unsigned byte has no sign bit, so 0xFF stays 255.
    if (field.number == NumberType::UnsignedByte) return static_cast<std::int64_t>(magnitude);
    if (bits < 64 && (magnitude >> (bits - 1)) != 0) {
      return static_cast<std::int64_t>(magnitude) - (std::int64_t{1} << bits);
    }
    return static_cast<std::int64_t>(magnitude);
  }
  // The largest magnitude allowed on the word's side of zero. Negating low + 1 and adding the 1
  // back as unsigned avoids overflow when low is INT64_MIN. A short gives 32767 + 1 = 32768; with
  // low = 0 the sum wraps to 0, so "-0" passes and "-1" does not.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(low + 1)) + 1 : static_cast<std::uint64_t>(high);
  if (magnitude > limit) {
    throw catalogue::CatalogueError("FIELD " + name + ": " + std::string(word) +
                                    " is out of the range of a " + field.datatype);
  }
  // Negating as unsigned is defined for each magnitude, 2^63 included, where negating the signed
  // value would overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// One numeric element (a complex one is two) from a word.
void putNumber(ByteBuffer& out, std::string_view word, const std::string& name,
               const FieldLayout& field) {
  switch (field.number) {
    case NumberType::Double:
      put(out, bitPattern<std::uint64_t>(floating(word, name, field)), 8);
      return;
    case NumberType::Float:
      put(out, bitPattern<std::uint32_t>(static_cast<float>(floating(word, name, field))), 4);
      return;
    case NumberType::Short:
      put(out, static_cast<std::uint64_t>(integer(word, name, field, INT16_MIN, INT16_MAX)), 2);
      return;
    case NumberType::Int:
      put(out, static_cast<std::uint64_t>(integer(word, name, field, INT32_MIN, INT32_MAX)), 4);
      return;
    case NumberType::Long:
      put(out, static_cast<std::uint64_t>(integer(word, name, field, INT64_MIN, INT64_MAX)), 8);
      return;
    case NumberType::UnsignedByte:
      put(out, static_cast<std::uint64_t>(integer(word, name, field, 0, 255)), 1);
      return;
    // The complex types come this way, as appendBinaryCell handles bits, booleans and characters
    // before it calls putNumber. Each call writes one part, so a complex element takes two calls,
    // real part first.
    case NumberType::None:
      break;
  }
  // floatComplex, doubleComplex: each part as its float or double.
  if (field.datatype == "floatComplex") {
    put(out, bitPattern<std::uint32_t>(static_cast<float>(floating(word, name, field))), 4);
  } else {
    put(out, bitPattern<std::uint64_t>(floating(word, name, field)), 8);
  }
}

// The elements a cell holds: a variable field's count first (of its last
// size's steps, each of the sizes before it), a fixed field's checked.
void putCount(ByteBuffer& out, const FieldLayout& field, const std::string& name,
              std::size_t elements) {
  if (field.variable) {
    // A step of at least 1 keeps the division defined when the layout's count is 0. With a count
    // of 3, six elements are written as a count of 2, and seven are refused.
    const std::size_t step = std::max<std::size_t>(1, field.count);
    if (elements % step != 0) {
      throw catalogue::CatalogueError("FIELD " + name + ": " + std::to_string(elements) +
                                      " elements, not a whole number of its arraysize's " +
                                      std::to_string(step));
    }
    if (elements > kMaxRowBytes) {
      throw catalogue::CatalogueError("FIELD " + name + ": a cell longer than a row may be");
    }
    put(out, elements / step, 4);
    return;
  }
  // A fixed field's size is known from its FIELD, so no count is written; both too few and too
  // many elements are refused.
  if (elements != field.count) {
    throw catalogue::CatalogueError("FIELD " + name + ": " + std::to_string(elements) +
                                    " elements where its arraysize holds " +
                                    std::to_string(field.count));
  }
}

// UTF-8 as UTF-16 code units.
std::vector<std::uint16_t> utf16(std::string_view text, const std::string& name,
                                 const FieldLayout& field) {
  std::vector<std::uint16_t> units;
  for (std::size_t k = 0; k < text.size();) {
    const auto byte = static_cast<unsigned char>(text[k]);
    // The number of bytes that follow the lead byte. A byte from 0x80 to 0xBF cannot start a
    // character and gives -1; the next line also refuses a sequence cut off by the end of the
    // text.
    const int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    if (extra < 0 || static_cast<std::size_t>(extra) >= text.size() - k) notA(name, text, field);
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
    std::uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int e = 1; e <= extra; ++e)
      code = code << 6 | (static_cast<unsigned char>(text[k + e]) & 0x3F);
    k += static_cast<std::size_t>(extra) + 1;
    // Beyond 16 bits a character takes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 | code >> 10));
      units.push_back(static_cast<std::uint16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(code));
    }
  }
  return units;
}

}  // namespace

void appendNullCell(const FieldLayout& field, ByteBuffer& out) {
  if (field.variable) {
    put(out, 0, 4);
    return;
  }
  // An element size of 0 is taken as packed bits, eight to a byte, rounded up: 12 elements take 2
  // bytes.
  if (field.elementSize == 0) {
    for (std::size_t k = 0; k < (field.count + 7) / 8; ++k) out.push_back('\0');
    return;
  }
  for (std::size_t k = 0; k < field.count; ++k) {
    if (field.number == NumberType::Double || field.datatype == "doubleComplex") {
      // count is in complex numbers, so each takes two NaNs.
      for (int part = field.datatype == "doubleComplex" ? 2 : 1; part > 0; --part) {
        put(out, bitPattern<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()), 8);
      }
    } else if (field.number == NumberType::Float || field.datatype == "floatComplex") {
      for (int part = field.datatype == "floatComplex" ? 2 : 1; part > 0; --part) {
        put(out, bitPattern<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), 4);
      }
    } else if (field.datatype == "boolean") {
      out.push_back('?');
    } else {
      put(out, 0, field.elementSize);
    }
  }
}

bool appendBinaryCell(const FieldLayout& field, const std::string& name, std::string_view text,
                      ByteBuffer& out) {
  // A number alone, the most common cell, without the datatype's name.
  if (field.number != NumberType::None && !field.variable && field.count == 1) {
    const std::string_view value = trimmed(text);
    if (value.empty()) {
      appendNullCell(field, out);
      return true;
    }
    // value is already trimmed, so a blank or comma left in it means more than one word, which a
    // single number cannot hold.
    for (const char c : value) {
      if (isBlank(c) || c == ',') notA(name, value, field);
    }
    putNumber(out, value, name, field);
    return false;
  }
  // The text is used as it stands, blanks included, and an empty one is an empty string, not a
  // null: the result is false.
  if (field.datatype == "char") {
    const std::size_t bytes = text.size();
    if (!field.variable && bytes > field.count) {
      throw catalogue::CatalogueError("FIELD " + name + ": a text of " + std::to_string(bytes) +
                                      " characters, longer than its arraysize of " +
                                      std::to_string(field.count));
    }
    if (field.variable) putCount(out, field, name, bytes);
    out.append(text);
    // A shorter text in a fixed field is padded with NULs to its full size, so that the fields
    // after it stay in place.
    for (std::size_t k = bytes; !field.variable && k < field.count; ++k) out.push_back('\0');
    return false;
  }
  if (field.datatype == "unicodeChar") {
    const std::vector<std::uint16_t> units = utf16(text, name, field);
    // The limit is in UTF-16 units, so a character beyond U+FFFF counts as two.
    if (!field.variable && units.size() > field.count) {
      throw catalogue::CatalogueError(
          "FIELD " + name + ": a text of " + std::to_string(units.size()) +
          " characters, longer than its arraysize of " + std::to_string(field.count));
    }
    if (field.variable) putCount(out, field, name, units.size());
    for (const std::uint16_t unit : units) put(out, unit, 2);
    for (std::size_t k = units.size(); !field.variable && k < field.count; ++k) put(out, 0, 2);
    return false;
  }
  const std::string_view value = trimmed(text);
  if (value.empty()) {
    appendNullCell(field, out);
    return true;
  }
  std::vector<std::string_view> parts = words(value);
  // Booleans and bits may run together: "TFT", "0110".
  const bool runTogether =
      parts.size() == 1 && (field.count > 1 || field.variable) &&
      (field.datatype == "boolean" || field.datatype == "bit") &&
      value.find_first_not_of(field.datatype == "bit" ? "01" : "TtFf?01") == std::string_view::npos;
  if (runTogether) {
    parts.clear();
    for (std::size_t k = 0; k < value.size(); ++k) parts.push_back(value.substr(k, 1));
  }
  const bool complex = field.datatype == "floatComplex" || field.datatype == "doubleComplex";
  if (complex && parts.size() % 2 != 0) notA(name, value, field);
  const std::size_t elements = complex ? parts.size() / 2 : parts.size();
  // For a single element this reports the text itself, before putCount would complain about an
  // arraysize.
  if (!field.variable && field.count == 1 && elements != 1) notA(name, value, field);
  // From here on bytes are in out, and a bad part found later still throws. A caller that catches
  // the error has to cut out back to its earlier size.
  putCount(out, field, name, elements);
  if (field.datatype == "bit") {
    std::string bytes((elements + 7) / 8, '\0');
    for (std::size_t k = 0; k < elements; ++k) {
      if (parts[k] != "0" && parts[k] != "1") notA(name, parts[k], field);
      // The first element is the highest bit of the first byte: "0110" gives 0x60. Bits left over
      // in the last byte stay 0.
      if (parts[k] == "1") bytes[k / 8] = static_cast<char>(bytes[k / 8] | (0x80 >> (k % 8)));
    }
    out.append(bytes);
    return false;
  }
  if (field.datatype == "boolean") {
    for (const std::string_view part : parts) {
      const char c = part == "T" || part == "t" || part == "1" || sameWord(part, "true")    ? 'T'
                     : part == "F" || part == "f" || part == "0" || sameWord(part, "false") ? 'F'
                     : part == "?"                                                          ? '?'
                                                                                            : '\0';
      if (c == '\0') notA(name, part, field);
      out.push_back(c);
    }
    return false;
  }
  // Complex parts are still a flat list here, real and imaginary in turn, which is the order they
  // are written in.
  for (const std::string_view part : parts) putNumber(out, part, name, field);
  return false;
}

}  // namespace quelmar::batch
