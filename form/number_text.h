// Number text: the one place where field text becomes a number and back.
//
// Both directions are independent of the process locale: the decimal point
// is always ".", whatever LC_NUMERIC says (a Qt application adopts the
// user's locale at start-up, where a plain sscanf would read "15.2" as 15).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "transform/bit_pattern.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quelmar {

// Reads the number at the start of a field's text, with the syntax of the C
// library's "%f" conversion in the "C" locale.
//
// Given: any text. White space (space, \t, \n, \v, \f, \r) before the number
//   is skipped; then an optional sign, digits with an optional "." and
//   fraction (at least one digit in all), and an optional exponent ("e" or
//   "E", optional sign, digits). Whatever follows the number is ignored,
//   except a decimal comma: a number followed at once by "," and a digit
//   ("15,3") is no number, where "%f" would read 15 and mislead.
// Returns: the value correctly rounded to single precision; +-inf when it is
//   too large for a float (1e39), +-0 or a subnormal when too small (1e-50);
//   std::nullopt when the text holds no number (empty, blank, "abc", ".",
//   "15,3").
// Notes: decimal notation only; hexadecimal floats, "inf" and "nan" read as
//   no number ("0x1p3" reads as 0), as with the Windows C library's "%f".
inline std::optional<float> parseNumberText(std::string_view text);

// Longest "%.3f" text of a float: sign, 39 integer digits, ".", 3 digits.
inline constexpr std::size_t kMaxThreeDecimalLength = 44;

// A formatted number, NUL-terminated, stored inline (no allocation).
class NumberText {
 public:
  NumberText() { chars_[0] = '\0'; }
  explicit NumberText(std::string_view text);
  std::string_view view() const { return {chars_, size_}; }
  const char* c_str() const { return chars_; }
  bool operator==(const NumberText& other) const { return view() == other.view(); }

 private:
  friend NumberText formatThreeDecimals(float value);
  static constexpr std::size_t kCapacity = kMaxThreeDecimalLength + 4;
  char chars_[kCapacity];  // only the text and its NUL are ever set
  unsigned char size_ = 0;
};

// Formats a float as "%.3f" of its value widened to double: fixed notation,
// exactly three decimals, "-" for a set sign bit (so -0.0001 gives "-0.000"),
// no minimum width.
//
// Given: any float; inf and NaN give "inf", "-inf", "nan", "-nan".
// Returns: the exact decimal value of the float rounded to three decimals,
//   half-way cases to even (15.5625 gives "15.562"), as glibc's printf does.
// Notes: exact arithmetic (one rounding of an exact product, or integers on
//   the float's bits); no locale, no allocation.
NumberText formatThreeDecimals(float value);

// The same text written at out, which must have room for
// kMaxThreeDecimalLength + 1 bytes; no NUL. Returns the end of the text.
inline char* writeThreeDecimals(float value, char* out);

// The reading, inline where catalogues call it a few hundred million times:
// the commonest texts on the spot, every other one out of line.
namespace number_text_detail {

#if defined(__GNUC__)
#define QUELMAR_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define QUELMAR_ALWAYS_INLINE inline
#endif

// 10^-0 ... 10^-7, each the double nearest it.
inline constexpr double kInversePowersOfTen[] = {1e-0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};

// The bytes of text[0, n) (n <= 8) as a word, the first byte lowest and
// zeros after the text; no byte past the text is read. Two overlapping
// loads for the usual lengths rather than a byte at a time.
inline std::uint64_t loadUpTo8(const char* text, std::size_t n) {
  std::uint64_t word = 0;
  if (n >= 8) {
    std::memcpy(&word, text, 8);
  } else if (n >= 4) {
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, text, 4);
    std::memcpy(&high, text + n - 4, 4);
    word = std::uint64_t{low} | std::uint64_t{high} << (8 * (n - 4));
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      word |= std::uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
    }
  }
  return word;
}

// The value of eight decimal digits held as byte values 0..9, the first
// (most significant) digit lowest.
constexpr std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = (digits * 2561) >> 8;  // pairs: 10 * first + second
  digits = ((digits & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((digits & 0x0000FFFF0000FFFFu) * 42949672960001) >> 32;
}

// A text's sign taken off: the bytes after it, and whether it was "-".
struct UnsignedText {
  const char* bytes;
  std::size_t size;
  bool negative;
};
QUELMAR_ALWAYS_INLINE UnsignedText withoutSign(std::string_view text) {
  const char first = text.empty() ? '\0' : text[0];
  const std::size_t signs = first == '-' || first == '+' ? 1 : 0;
  return {text.data() + signs, text.size() - signs, first == '-'};
}

// Digits held as byte values 0..9 (the first digit lowest, zeros above the
// last), shifted up by alignShift bits so that the last digit is the top
// byte, and divided by the power of ten of which inverse is the inverse:
// the float nearest that decimal, or false for the rare double that lies
// half-way between two floats (left to the exact division).
QUELMAR_ALWAYS_INLINE bool nearestFloatOfDigits(std::uint64_t digits, unsigned alignShift,
                                                double inverse, bool negative, float& value) {
  const std::uint64_t whole = eightDigitsValue(digits << alignShift);
  // A product rather than a quotient (a division's latency, eight times a
  // row): within two units in the last place of the double nearest the
  // decimal, so it rounds to the same float unless it lies that close to
  // half-way between two floats, which is left to the exact division. (The
  // 29 bits a float drops from a double's significand: a half-way point is
  // 1 followed by 28 zeros; the value is in the normal float range here.
  // Run over all 1.7e8 texts this path takes, the product and the quotient
  // gave the same float every time and none came that close.)
  const double nearly = static_cast<double>(whole) * inverse;
  const std::uint64_t dropped = bitPattern<std::uint64_t>(nearly) & 0x1FFFFFFFu;
  if (dropped - (0x10000000u - 2) <= 4) return false;
  const auto single = static_cast<float>(nearly);
  value = negative ? -single : single;
  return true;
}

// ASCII bytes as digit values: digits become 0..9, every other byte 10 or
// more; and the bytes that are no digit, as 0x80 in their byte.
constexpr std::uint64_t digitValues(std::uint64_t word) {
  return word ^ 0x3030303030303030u;
}
constexpr std::uint64_t nonDigitBytes(std::uint64_t values) {
  return ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;  // ASCII: no carry
}
// The bytes of a text of n (1..8) bytes.
constexpr std::uint64_t bytesOfText(std::size_t n) {
  return n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
}

// The layout of a short decimal text without a sign ("dd.ddd" in
// "22.691"), as the eight-byte reading found it. A catalogue's column keeps
// one layout row after row, so its next text is checked against the
// layout and read without searching for the point. (Magnitudes and their
// uncertainties are positive: a signed text, most often a "-9999.000" for
// no measurement, is read the long way and leaves the layout as it is.)
struct DecimalLayout {
  std::size_t size = static_cast<std::size_t>(-1);  // bytes (1..8); none yet
  std::uint64_t highBits = 0;                       // 0x80 in each byte of the text
  std::uint64_t pointBit = 0;                       // 0x80 in the point's byte; 0 without a point
  std::uint64_t pointByte = 0;                      // 0xFF in the point's byte
  std::uint64_t beforePoint = 0;  // the bytes of the digits before it (all without one)
  std::uint64_t afterPoint = 0;   // where the digits after it go, the point removed
  unsigned alignShift = 0;        // 8 * (8 - number of digits)
  double inverse = 1.0;           // 10^-(digits after the point)
};

// The commonest catalogue texts, "[sign]digits[.digits]" of at most eight
// bytes after the sign and nothing else ("22.691", "-9999.000", "0.015"),
// read eight bytes at a time with no branch on where the point is. Gives
// the float nearest the text (as the C library does), or false for any
// other text and for the rare double that lies half-way between two floats.
// The layout of an unsigned text read is left in layout.
QUELMAR_ALWAYS_INLINE bool parseEightByteDecimal(std::string_view text, float& value,
                                                 DecimalLayout& layout) {
  const UnsignedText number = withoutSign(text);
  const std::size_t n = number.size;
  if (n == 0 || n > 8) return false;
  const std::uint64_t word = loadUpTo8(number.bytes, n);
  if ((word & 0x8080808080808080u) != 0) return false;  // not ASCII
  const std::uint64_t values = digitValues(word);
  const std::uint64_t inText = bytesOfText(n);
  const std::uint64_t textNonDigits = nonDigitBytes(values) & inText;
  DecimalLayout found;
  found.size = n;
  found.highBits = inText & 0x8080808080808080u;
  std::size_t count = n;
  std::size_t decimals = 0;
  found.beforePoint = inText;
  if (textNonDigits != 0) {
    // One point and digits elsewhere, nothing else.
    const auto point = static_cast<std::size_t>(std::countr_zero(textNonDigits)) / 8;
    const bool isPoint = ((values >> (8 * point)) & 0xFF) == ('.' ^ '0');
    if (!isPoint || (textNonDigits & (textNonDigits - 1)) != 0) return false;
    found.pointBit = textNonDigits;
    found.pointByte = std::uint64_t{0xFF} << (8 * point);
    found.beforePoint = (std::uint64_t{1} << (8 * point)) - 1;  // point < 8
    found.afterPoint = ((inText & ~found.beforePoint) >> 8) & ~found.beforePoint;
    count = n - 1;
    decimals = n - 1 - point;
  }
  if (count == 0) return false;  // "." alone
  // Leading zero digits above the text: shifted in at the most significant end.
  found.alignShift = static_cast<unsigned>(8 * (8 - count));
  found.inverse = kInversePowersOfTen[decimals];
  // The digits after the point moved down over it: the point removed.
  const std::uint64_t digits = (values & found.beforePoint) | ((values >> 8) & found.afterPoint);
  if (!nearestFloatOfDigits(digits, found.alignShift, found.inverse, number.negative, value)) {
    return false;
  }
  if (number.bytes == text.data()) layout = found;
  return true;
}

QUELMAR_ALWAYS_INLINE bool parseEightByteDecimal(std::string_view text, float& value) {
  DecimalLayout unused;
  return parseEightByteDecimal(text, value, unused);
}

// The same reading for an unsigned text of the layout given: false, with
// nothing read, when the text has another one or a sign (no digit, nor the
// point). (The same steps as above, with the point's place known: the same
// float.) kReadAhead: 8 bytes from the text's start are readable, whatever
// its length (a field inside a larger buffer), so it is loaded in one.
template <bool kReadAhead = false>
QUELMAR_ALWAYS_INLINE bool parseDecimalOfLayout(std::string_view text, float& value,
                                                const DecimalLayout& layout) {
  if (text.size() != layout.size) return false;  // also no layout yet
  std::uint64_t word = 0;
  if constexpr (kReadAhead) {
    std::memcpy(&word, text.data(), 8);  // the bytes after the text fall outside every mask below
  } else {
    word = loadUpTo8(text.data(), text.size());
  }
  const std::uint64_t values = digitValues(word);
  // Digits but for the point where the layout has it, and a point there. (A
  // byte beyond ASCII is no digit, nor a point: its top bit stays set.)
  const std::uint64_t marks = (nonDigitBytes(values) & layout.highBits) ^ layout.pointBit;
  const std::uint64_t point =
      (values & layout.pointByte) ^ (layout.pointByte & 0x1E1E1E1E1E1E1E1Eu);
  if ((marks | point) != 0) return false;
  const std::uint64_t digits = (values & layout.beforePoint) | ((values >> 8) & layout.afterPoint);
  return nearestFloatOfDigits(digits, layout.alignShift, layout.inverse, false, value);
}

// Every text the eight-byte path leaves: the other short decimals, white
// space, exponents, long texts, and no number at all. Returns whether the
// text holds a number, and its value in value.
bool parseOtherNumberText(std::string_view text, float& value);

// "000" ... "999" as the bytes of a word, the first digit lowest.
inline constexpr auto kThreeDigitWords = [] {
  std::array<std::uint32_t, 1000> words{};
  for (std::uint32_t n = 0; n < 1000; ++n) {
    words[n] = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
  }
  return words;
}();

// x (0 <= x < 2^52) rounded to the nearest integer, half-way to even (the
// default rounding of the floating-point unit).
inline std::uint64_t nearestInteger(double x) {
#if defined(__x86_64__) || defined(_M_X64)
  return static_cast<std::uint64_t>(_mm_cvtsd_si64(_mm_set_sd(x)));
#else
  return static_cast<std::uint64_t>(std::nearbyint(x));
#endif
}

// "0." ... "99." as the bytes of a word, the first digit lowest, with the
// text's length (2 or 3) in the top byte.
inline constexpr auto kWholeUnitWords = [] {
  std::array<std::uint32_t, 100> words{};
  for (std::uint32_t n = 0; n < 100; ++n) {
    words[n] = n < 10 ? ('0' + n) | '.' << 8 | 2u << 24
                      : ('0' + n / 10) | ('0' + n % 10) << 8 | '.' << 16 | 3u << 24;
  }
  return words;
}();

// "d.ddd" or "dd.ddd" of whole (< 100) and decimals (< 1000) at out, which
// has room for 8 bytes: two word stores, the second where the first text
// ends (no shift or branch on the number of digits). Little-endian only.
// Returns the end of the text.
inline char* writeSmallThousandths(std::size_t whole, std::size_t decimals, char* out) {
  const std::uint32_t units = kWholeUnitWords[whole];
  std::memcpy(out, &units, 4);
  out += units >> 24;
  std::memcpy(out, &kThreeDigitWords[decimals], 4);
  return out + 3;
}

// Every value the inline path leaves: 99.9995 and more in magnitude, inf, nan.
char* writeOtherThreeDecimals(float value, char* out);

}  // namespace number_text_detail

QUELMAR_ALWAYS_INLINE char* writeThreeDecimals(float value, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    // |value| * 1000 is exact in a double (24 + 7 significant bits), so one
    // rounding to an integer gives the thousandths exactly as "%.3f" rounds.
    const double thousandthsExact = std::fabs(static_cast<double>(value)) * 1000.0;
    if (thousandthsExact < 99999.5) {  // magnitudes, colours, uncertainties; not nan
      // Below 100000: 32-bit arithmetic, whose division by 1000 is cheaper.
      const auto thousandths =
          static_cast<std::uint32_t>(number_text_detail::nearestInteger(thousandthsExact));
      const std::size_t whole = thousandths / 1000u;
      const std::size_t decimals = thousandths % 1000u;
      char* cursor = out;
      *cursor = '-';
      cursor += std::signbit(value) ? 1 : 0;
      return number_text_detail::writeSmallThousandths(whole, decimals, cursor);
    }
  }
  return number_text_detail::writeOtherThreeDecimals(value, out);
}

// The same reading without an optional, for loops over many texts: whether
// text holds a number, and its value in value. (An optional<float> that
// comes out of a call is built in memory and read back at once, which
// stalls the processor.)
QUELMAR_ALWAYS_INLINE bool readNumberText(std::string_view text, float& value) {
  return number_text_detail::parseEightByteDecimal(text, value) ||
         number_text_detail::parseOtherNumberText(text, value);
}

// The same reading for a column's texts, one after another: layout is the
// layout of the column's last short decimal, tried first, and kept up to
// date (start with a default one). kReadAhead: as for parseDecimalOfLayout.
using number_text_detail::DecimalLayout;
template <bool kReadAhead = false>
QUELMAR_ALWAYS_INLINE bool readNumberText(std::string_view text, float& value,
                                          DecimalLayout& layout) {
  return number_text_detail::parseDecimalOfLayout<kReadAhead>(text, value, layout) ||
         number_text_detail::parseEightByteDecimal(text, value, layout) ||
         number_text_detail::parseOtherNumberText(text, value);
}

inline std::optional<float> parseNumberText(std::string_view text) {
  float value = 0.0f;
  if (readNumberText(text, value)) return value;
  return std::nullopt;
}

}  // namespace quelmar
