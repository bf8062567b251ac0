// The C library's conversions that number text falls back on where the C++
// library lacks floating-point from_chars and to_chars (WebAssembly's).
#pragma once

#include <string_view>

namespace quelmar {

// Given: unsigned decimal text (digits, optional "." and fraction, optional
//   exponent), nothing else.
// Returns: its value correctly rounded to single precision, through strtof
//   in the "C" locale; +inf when too large, 0 or a subnormal when too small.
// Notes: the native build parses with from_chars; tests prove both equal.
float parseDecimalWithStrtof(std::string_view digits);

// Writes "%.3f" of a non-negative value at out (at most limit - out bytes);
// returns the end of the text.
char* formatLargeThreeDecimals(double value, char* out, char* limit);

}  // namespace quelmar
