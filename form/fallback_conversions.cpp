/*
 * Reads decimal text through strtof and writes three-decimal text through to_chars, or snprintf
 * where that is missing.
 */
#include "fallback_conversions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quelmar {

float parseDecimalWithStrtof(std::string_view digits) {
  const std::string text(digits);  // strtof needs the NUL
  return std::strtof(text.c_str(), nullptr);
}

char* formatLargeThreeDecimals(double value, char* out, char* limit) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(out, limit, value, std::chars_format::fixed, 3).ptr;
#else
  const int written = std::snprintf(out, static_cast<std::size_t>(limit - out), "%.3f", value);
  // snprintf returns the length it wanted even when cut short, so with 8 bytes of room and 10
  // characters wanted the end is out + 7, at the NUL.
  return out + (written < 0 ? 0 : std::min<int>(written, static_cast<int>(limit - out) - 1));
#endif
}

}  // namespace quelmar
