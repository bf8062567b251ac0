// Number text: the one place where field text becomes a number and back.
//
// Both directions are independent of the process locale: the decimal point
// is always ".", whatever LC_NUMERIC says (a Qt application adopts the
// user's locale at start-up, where a plain sscanf would read "15.2" as 15).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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
std::optional<float> parseNumberText(std::string_view text);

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
// Notes: integer arithmetic on the float's bits; no locale, no allocation.
NumberText formatThreeDecimals(float value);

// The same text written at out, which must have room for
// kMaxThreeDecimalLength + 1 bytes; no NUL. Returns the end of the text.
char* writeThreeDecimals(float value, char* out);

}  // namespace quelmar
