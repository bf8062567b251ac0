// The bits of a value read as another type of the same size: std::bit_cast,
// through the compiler's builtin, which every toolchain Quelmar is built with
// has (the WebAssembly one's library has no std::bit_cast yet).
#pragma once

namespace quelmar {

template <class To, class From>
constexpr To bitPattern(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "same size only");
  return __builtin_bit_cast(To, from);
}

}  // namespace quelmar
