// std::from_chars for float and double, which Emscripten's libc++ lacks:
// included before every file of the catalogue engine's build. It reads as
// from_chars does (an optional '-', no leading space or '+', "0x" read as
// the 0 alone) through strtof and strtod, which the WebAssembly C library
// runs in the "C" locale. Out of range: result_out_of_range, the value
// left as it was.
#pragma once

#ifdef __cplusplus
#include <charconv>

#if !defined(__cpp_lib_to_chars)
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <type_traits>

namespace std {

template <class Real>
requires(is_same_v<Real, float> || is_same_v<Real, double>) from_chars_result
    from_chars(const char* first, const char* last, Real& value,
               chars_format = chars_format::general) {
  const char* digits = first != last && *first == '-' ? first + 1 : first;
  if (digits == last) return {first, errc::invalid_argument};
  const char lead = static_cast<char>(tolower(static_cast<unsigned char>(*digits)));
  if (!isdigit(static_cast<unsigned char>(lead)) && lead != '.' && lead != 'i' && lead != 'n') {
    return {first, errc::invalid_argument};
  }
  if (last - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    value = digits != first ? Real(-0.0) : Real(0.0);
    return {digits + 1, errc{}};
  }
  const string text(first, last);
  char* end = nullptr;
  errno = 0;
  const Real read =
      is_same_v<Real, float> ? Real(strtof(text.c_str(), &end)) : Real(strtod(text.c_str(), &end));
  if (end == text.c_str()) return {first, errc::invalid_argument};
  const char* stop = first + (end - text.c_str());
  if (errno == ERANGE) return {stop, errc::result_out_of_range};
  value = read;
  return {stop, errc{}};
}

}  // namespace std
#endif
#endif
