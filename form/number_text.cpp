#include "number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "fallback_conversions.h"
#include "transform/bit_pattern.h"

namespace quelmar {
namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// For a decimal text that overflows or underflows even a double: whether its
// magnitude is huge (true) or tiny. Decided from the position of the first
// non-zero digit and the exponent, which are far from 0 in either case.
[[maybe_unused]] bool decimalIsHuge(std::string_view digits) {
  std::int64_t leadingPower = 0;
  bool seenPoint = false;
  bool seenNonZero = false;
  std::size_t p = 0;
  for (; p < digits.size(); ++p) {
    const char c = digits[p];
    if (c == '.') {
      seenPoint = true;
    } else if (isDigit(c)) {
      if (!seenNonZero && c != '0') {
        seenNonZero = true;
      } else if (seenNonZero && !seenPoint) {
        ++leadingPower;
      } else if (!seenNonZero && seenPoint) {
        --leadingPower;
      }
    } else {
      break;
    }
  }
  std::int64_t exponent = 0;
  if (p < digits.size() && (digits[p] == 'e' || digits[p] == 'E')) {
    ++p;
    bool negative = false;
    if (p < digits.size() && (digits[p] == '+' || digits[p] == '-')) {
      negative = digits[p] == '-';
      ++p;
    }
    for (; p < digits.size() && isDigit(digits[p]); ++p) {
      exponent = std::min<std::int64_t>(exponent * 10 + (digits[p] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return leadingPower + exponent > 0;
}

// The length of the unsigned decimal number at the start of text (digits,
// optional "." and fraction, optional exponent with at least one digit).
std::size_t decimalLength(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && isDigit(text[p])) ++p;
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && isDigit(text[p])) ++p;
  }
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    if (q < text.size() && isDigit(text[q])) {
      while (q < text.size() && isDigit(text[q])) ++q;
      p = q;
    }
  }
  return p;
}

// "000" ... "999", for the three decimals (and two-digit whole parts).
constexpr auto kThreeDigits = [] {
  std::array<std::array<char, 3>, 1000> digits{};
  for (int n = 0; n < 1000; ++n) {
    digits[static_cast<std::size_t>(n)] = {static_cast<char>('0' + n / 100),
                                           static_cast<char>('0' + n / 10 % 10),
                                           static_cast<char>('0' + n % 10)};
  }
  return digits;
}();

// Parses unsigned decimal text (starting with a digit or ".digit").
float parseUnsigned(std::string_view digits) {
#if defined(__cpp_lib_to_chars)
  const char* first = digits.data();
  const char* last = first + digits.size();
  float single = 0.0f;
  const auto [endSingle, errSingle] =
      std::from_chars(first, last, single, std::chars_format::general);
  if (errSingle == std::errc{}) return single;

  // Outside the normal float range: go through double, which holds every
  // float exactly and rounds a subnormal float at most once more.
  double wide = 0.0;
  const auto [endWide, errWide] = std::from_chars(first, last, wide, std::chars_format::general);
  if (errWide == std::errc{}) return static_cast<float>(wide);
  return decimalIsHuge(digits) ? std::numeric_limits<float>::infinity() : 0.0f;
#else
  // A C library with no floating-point from_chars (WebAssembly's).
  return parseDecimalWithStrtof(digits);
#endif
}

// 10^0 ... 10^15, each exact in a double.
constexpr auto kPowersOfTen = [] {
  std::array<double, 16> powers{};
  double power = 1.0;
  for (double& entry : powers) {
    entry = power;
    power *= 10.0;
  }
  return powers;
}();

// The short plain decimals that catalogues hold ("18.123", "-9999.000"):
// a sign, at most 15 digits with an optional point, and nothing after them
// that could change their reading (an exponent, a decimal comma). Their
// digits make an integer below 2^53 and their scale a power of ten exact in
// a double, so one division gives the double nearest the decimal; rounding
// that to single precision gives the float nearest the decimal too, unless
// the double falls exactly half-way between two floats. Returns false for
// any other text (and for that half-way case), which the general path reads.
bool parseShortDecimal(std::string_view text, float& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t digits = 0;
  const char* const first = p;
  for (; p < end && isDigit(*p); ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  std::size_t count = static_cast<std::size_t>(p - first);
  std::size_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const point = p++;
    for (; p < end && isDigit(*p) && count < 16; ++p, ++count) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    decimals = static_cast<std::size_t>(p - point - 1);
  }
  if (count == 0 || count > 15) return false;
  if (p < end && (*p == 'e' || *p == 'E' || *p == ',' || isDigit(*p))) return false;
  double exact = static_cast<double>(digits);
  if (decimals > 0) exact /= kPowersOfTen[decimals];
  // The 29 bits a float drops from a double's significand: a half-way case
  // is 1 followed by 28 zeros (the value is in the normal float range here).
  if ((bitPattern<std::uint64_t>(exact) & 0x1FFFFFFFu) == 0x10000000u) return false;
  const auto single = static_cast<float>(exact);
  value = negative ? -single : single;
  return true;
}

}  // namespace

namespace number_text_detail {

bool parseOtherNumberText(std::string_view text, float& value) {
  if (parseShortDecimal(text, value)) return true;

  std::size_t p = 0;
  while (p < text.size() && isCSpace(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  const std::string_view rest = text.substr(p);
  const bool startsNumber =
      !rest.empty() &&
      (isDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && isDigit(rest[1])));
  if (!startsNumber) return false;
  // A decimal comma ("15,3") would otherwise read as the whole part alone
  // and give a plausible but wrong star: the field holds no number.
  const std::size_t end = decimalLength(rest);
  if (end + 1 < rest.size() && rest[end] == ',' && isDigit(rest[end + 1])) return false;
  const float magnitude = parseUnsigned(rest.substr(0, end));
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace number_text_detail

NumberText::NumberText(std::string_view text) {
  size_ = static_cast<unsigned char>(std::min(text.size(), kCapacity - 1));
  std::memcpy(chars_, text.data(), size_);
  chars_[size_] = '\0';
}

NumberText formatThreeDecimals(float value) {
  NumberText text;
  // Written in place: the object returned is `text` itself (NRVO), so that
  // its bytes, just written one by one, are not read back and copied.
  char* const end = writeThreeDecimals(value, text.chars_);
  *end = '\0';
  text.size_ = static_cast<unsigned char>(end - text.chars_);
  return text;
}

namespace number_text_detail {

char* writeOtherThreeDecimals(float value, char* out) {
  const std::uint32_t bits = bitPattern<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biasedExponent = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;

  char* cursor = out;
  if (negative) *cursor++ = '-';

  if (biasedExponent == 0xFF) {
    const char* word = fraction == 0 ? "inf" : "nan";
    std::memcpy(cursor, word, 3);
    return cursor + 3;
  }

  // value = significand * 2^exponent exactly.
  const std::uint64_t significand = biasedExponent == 0 ? fraction : (fraction | 0x800000u);
  const int exponent = biasedExponent == 0 ? -149 : static_cast<int>(biasedExponent) - 150;

  std::uint64_t thousandths = 0;  // |value| * 1000, rounded half to even
  if (exponent >= 0) {
    if (exponent > 30) {
      // Beyond 2^54: an integer too long for the fast path.
      return formatLargeThreeDecimals(std::fabs(static_cast<double>(value)), cursor,
                                      out + kMaxThreeDecimalLength + 1);
    }
    thousandths = (significand << exponent) * 1000;
  } else {
    const unsigned shift = static_cast<unsigned>(-exponent);
    const std::uint64_t scaled = significand * 1000;  // < 2^34
    if (shift < 64) {
      thousandths = scaled >> shift;
      const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (remainder > half || (remainder == half && (thousandths & 1) != 0)) ++thousandths;
    }
  }

  const std::uint64_t whole = thousandths / 1000;
  const auto fractionDigits = static_cast<unsigned>(thousandths % 1000);
  if constexpr (std::endian::native == std::endian::little) {
    if (whole < 100) {
      // Within the room promised for the longest text.
      return writeSmallThousandths(static_cast<std::size_t>(whole), fractionDigits, cursor);
    }
  }
  if (whole < 10) {
    *cursor++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {  // most magnitudes
    std::memcpy(cursor, kThreeDigits[static_cast<std::size_t>(whole)].data() + 1, 2);
    cursor += 2;
  } else {
    cursor = std::to_chars(cursor, out + kMaxThreeDecimalLength, whole).ptr;
  }
  cursor[0] = '.';
  std::memcpy(cursor + 1, kThreeDigits[fractionDigits].data(), 3);
  return cursor + 4;
}

}  // namespace number_text_detail

}  // namespace quelmar
