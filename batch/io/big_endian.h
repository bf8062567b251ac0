// Numbers as FITS and VOTable's BINARY2 store them: big-endian, whatever
// the machine's own order. One codec for the FITS cells and rows and the
// VOTable streams, read and written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quelmar::batch {

// The unsigned integer of sizeof(Unsigned) bytes stored big-endian at bytes.
template <class Unsigned>
Unsigned readBigEndian(const unsigned char* bytes) {
  static_assert(std::is_unsigned_v<Unsigned>);
  Unsigned value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little && sizeof(Unsigned) > 1) {
    if constexpr (sizeof(Unsigned) == 2) value = __builtin_bswap16(value);
    if constexpr (sizeof(Unsigned) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(Unsigned) == 8) value = __builtin_bswap64(value);
  }
  return value;
}

// The same for a size known only at run time (1, 2, 4 or 8 bytes).
inline std::uint64_t readBigEndian(const unsigned char* bytes, std::size_t size) {
  switch (size) {
    case 1:
      return bytes[0];
    case 2:
      return readBigEndian<std::uint16_t>(bytes);
    case 4:
      return readBigEndian<std::uint32_t>(bytes);
    default:
      return readBigEndian<std::uint64_t>(bytes);
  }
}

// Stores value big-endian at bytes (sizeof(Unsigned) of them).
template <class Unsigned>
void writeBigEndian(Unsigned value, unsigned char* bytes) {
  static_assert(std::is_unsigned_v<Unsigned>);
  if constexpr (std::endian::native == std::endian::little && sizeof(Unsigned) > 1) {
    if constexpr (sizeof(Unsigned) == 2) value = __builtin_bswap16(value);
    if constexpr (sizeof(Unsigned) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(Unsigned) == 8) value = __builtin_bswap64(value);
  }
  std::memcpy(bytes, &value, sizeof value);
}

// Appends value big-endian to out.
template <class Unsigned>
void appendBigEndian(std::vector<unsigned char>& out, Unsigned value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  writeBigEndian(value, out.data() + at);
}

}  // namespace quelmar::batch
