/*
 * Compares the bytes of a 64-byte block with the delimiter and with the record-ending bytes and
 * quote, and packs the hits into two masks. On x86-64 specialBytesOf64 picks the implementation at
 * run time; elsewhere it uses the byte loop. specialBytesOfTail pads a shorter piece to a full
 * block, takes the same path and drops the padding's bits.
 */
#include "special_bytes.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelmar::batch {
namespace {

#if defined(__x86_64__)
// AVX2: two loads of 32 bytes where SSE2 takes four of 16, and each
// broadcast one instruction.
[[gnu::target("avx2")]] SpecialByteMasks avx2Masks(const char* text, char delimiter, bool quoting) {
  const __m256i delimiters = _mm256_set1_epi8(delimiter);
  // Without quoting this repeats the line feed, so the comparison adds no hits and the loop needs
  // no branch.
  const __m256i quotes = _mm256_set1_epi8(quoting ? '"' : '\n');
  const __m256i lineFeeds = _mm256_set1_epi8('\n');
  const __m256i returns = _mm256_set1_epi8('\r');
  SpecialByteMasks masks;
  for (int k = 0; k < 2; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32 * k));
    const __m256i others = _mm256_or_si256(
        _mm256_cmpeq_epi8(bytes, quotes),
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeeds), _mm256_cmpeq_epi8(bytes, returns)));
    // (No lambda: it would not have the function's target.)
    const auto delimiterBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, delimiters)));
    // Made unsigned before widening: a hit on byte 31 sets the int's sign bit, which would
    // otherwise spread over the upper 32 bits.
    const auto otherBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(others));
    masks.delimiters |= std::uint64_t{delimiterBits} << (32 * k);
    masks.others |= std::uint64_t{otherBits} << (32 * k);
  }
  return masks;
}

// Asked once at startup. avx2Masks may be called only when this is true, as other processors can't
// run its instructions.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

SpecialByteMasks specialBytesBytewise(const char* text, char delimiter, bool quoting) {
  SpecialByteMasks masks;
  for (int k = 0; k < 64; ++k) {
    const char c = text[k];
    masks.delimiters |= std::uint64_t{c == delimiter ? 1u : 0u} << k;
    const bool other = c == '\n' || c == '\r' || (c == '"' && quoting);
    masks.others |= std::uint64_t{other ? 1u : 0u} << k;
  }
  return masks;
}

#if defined(__x86_64__)
SpecialByteMasks specialBytesSse2(const char* text, char delimiter, bool quoting) {
  const __m128i delimiters = _mm_set1_epi8(delimiter);
  const __m128i quotes = _mm_set1_epi8(quoting ? '"' : '\n');
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  SpecialByteMasks masks;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
    const __m128i others = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, quotes),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, returns)));
    const auto bits = [](__m128i hits) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))};
    };
    // Each load gives 16 bits, shifted to their place: byte 5 of the load at k = 2 becomes bit 37.
    masks.delimiters |= bits(_mm_cmpeq_epi8(bytes, delimiters)) << (16 * k);
    masks.others |= bits(others) << (16 * k);
  }
  return masks;
}

bool specialBytesAvx2(const char* text, char delimiter, bool quoting, SpecialByteMasks& masks) {
  if (!kHasAvx2) return false;
  masks = avx2Masks(text, delimiter, quoting);
  return true;
}
#endif

SpecialByteMasks specialBytesOf64(const char* text, char delimiter, bool quoting) {
#if defined(__x86_64__)
  return kHasAvx2 ? avx2Masks(text, delimiter, quoting)
                  : specialBytesSse2(text, delimiter, quoting);
#else
  return specialBytesBytewise(text, delimiter, quoting);
#endif
}

SpecialByteMasks specialBytesOfTail(const char* text, std::size_t count, char delimiter,
                                    bool quoting) {
  // A local copy, since loading a full block from text would read past its end.
  char padded[64] = {};
  std::memcpy(padded, text, count);
  SpecialByteMasks masks = specialBytesOf64(padded, delimiter, quoting);
  // count must stay below 64, as a shift by the full width is undefined. A count of 3 gives 7,
  // which keeps bits 0 to 2; a count of 0 keeps none.
  const std::uint64_t inText = (std::uint64_t{1} << count) - 1;
  masks.delimiters &= inText;
  masks.others &= inText;
  return masks;
}

}  // namespace quelmar::batch
