// The conversions number text falls back on: the C library's strtof where
// the C++ library lacks floating-point from_chars (WebAssembly's), and the
// "%.3f" of values too large for the integer path (to_chars, or snprintf
// where to_chars is missing).
#pragma once

#include <string_view>

namespace quelmar {

// Given: unsigned decimal text (digits, optional "." and fraction, optional
//   exponent), nothing else.
// Returns: its value correctly rounded to single precision, through strtof;
//   +inf when too large, 0 or a subnormal when too small.
// Notes: strtof reads the decimal point of the C library's current locale.
//   The WebAssembly C library is always in the "C" locale ("."); the native
//   build parses with from_chars and calls this only in tests, which keep
//   the "C" locale and prove both equal.
float parseDecimalWithStrtof(std::string_view digits);

// Writes "%.3f" of a non-negative value at out (at most limit - out bytes);
// returns the end of the text. to_chars knows no locale; the snprintf
// fallback (WebAssembly) runs in the "C" locale, as above.
char* formatLargeThreeDecimals(double value, char* out, char* limit);

}  // namespace quelmar
