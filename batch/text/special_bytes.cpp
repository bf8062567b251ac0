/*
 * Turns raw text into bit masks of its special bytes, 64 at a time, and into a summary of line
 * feeds, CRs, quotes and hashes over a whole span. Both jobs compare a vector of bytes with each
 * wanted character: the masks collect the matches as bits, the census ORs or counts them. One
 * flag, set from the processor, picks AVX2 or SSE2 on x86-64; elsewhere plain byte loops do the
 * work. The wide census loops stop at the last full vector and pass their position on, so that a
 * byte loop can finish the rest.
 */
#include "batch/text/special_bytes.h"

#include <algorithm>
#include <cstring>

#include "form/cpu_features.h"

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
  // Without quoting the quote pattern is a second LF pattern, so the OR below gains nothing from
  // it and the loop needs no branch.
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
    const auto otherBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(others));
    // The movemask result is an int, negative when byte 31 matches; going through uint32_t keeps
    // its sign from filling the upper half. Byte 40 is bit 8 of round 1, shifted by 32 to bit 40.
    masks.delimiters |= std::uint64_t{delimiterBits} << (32 * k);
    masks.others |= std::uint64_t{otherBits} << (32 * k);
  }
  return masks;
}

// The AVX2 functions may run only where this is true: their instructions fault on a processor
// without them.
const bool kHasAvx2 = processorHasAvx2();

// A census's flags as vectors of matches, ORed block after block.
[[gnu::target("avx2")]] ByteCensus avx2Census(std::string_view text, std::size_t& k) {
  ByteCensus census;
  const __m256i lineFeed = _mm256_set1_epi8('\n');
  const __m256i carriageReturn = _mm256_set1_epi8('\r');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i hash = _mm256_set1_epi8('#');
  __m256i seenReturns = _mm256_setzero_si256(), seenQuotes = seenReturns, seenHashes = seenReturns;
  while (text.size() - k >= 32) {
    // Each LF subtracts -1 from its byte's counter; the counters are summed
    // before any can pass 255.
    const std::size_t blocks = std::min<std::size_t>((text.size() - k) / 32, 255);
    // Fresh counters for each batch: after 255 blocks (8160 bytes) a byte counter can stand at
    // 255, and one more LF would wrap it to 0.
    __m256i counters = _mm256_setzero_si256();
    for (std::size_t b = 0; b < blocks; ++b, k += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + k));
      counters = _mm256_sub_epi8(counters, _mm256_cmpeq_epi8(bytes, lineFeed));
      seenReturns = _mm256_or_si256(seenReturns, _mm256_cmpeq_epi8(bytes, carriageReturn));
      seenQuotes = _mm256_or_si256(seenQuotes, _mm256_cmpeq_epi8(bytes, quote));
      seenHashes = _mm256_or_si256(seenHashes, _mm256_cmpeq_epi8(bytes, hash));
    }
    // Against zero, the sum of absolute differences adds up each group of 8 counters into a 64-bit
    // lane, at most 8 * 255 = 2040. The four lanes are then folded into two, and those into one
    // total.
    const __m256i sums = _mm256_sad_epu8(counters, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    census.lineFeeds +=
        static_cast<std::size_t>(_mm_cvtsi128_si64(halves)) +
        static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  }
  census.carriageReturns = _mm256_movemask_epi8(seenReturns) != 0;
  census.quotes = _mm256_movemask_epi8(seenQuotes) != 0;
  census.hashes = _mm256_movemask_epi8(seenHashes) != 0;
  return census;
}

// The same method as avx2Census with 16-byte blocks, so fewer than 16 bytes are left after k.
ByteCensus sse2Census(std::string_view text, std::size_t& k) {
  ByteCensus census;
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i hash = _mm_set1_epi8('#');
  __m128i seenReturns = _mm_setzero_si128(), seenQuotes = seenReturns, seenHashes = seenReturns;
  while (text.size() - k >= 16) {
    const std::size_t blocks = std::min<std::size_t>((text.size() - k) / 16, 255);
    __m128i counters = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, k += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lineFeed));
      seenReturns = _mm_or_si128(seenReturns, _mm_cmpeq_epi8(bytes, carriageReturn));
      seenQuotes = _mm_or_si128(seenQuotes, _mm_cmpeq_epi8(bytes, quote));
      seenHashes = _mm_or_si128(seenHashes, _mm_cmpeq_epi8(bytes, hash));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    // Reading only the low 32 bits of each lane loses nothing, since a lane holds at most 2040.
    census.lineFeeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                        static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  census.carriageReturns = _mm_movemask_epi8(seenReturns) != 0;
  census.quotes = _mm_movemask_epi8(seenQuotes) != 0;
  census.hashes = _mm_movemask_epi8(seenHashes) != 0;
  return census;
}
#endif

// The bytes from k on, one at a time, added to census.
ByteCensus finishCensus(ByteCensus census, std::string_view text, std::size_t k) {
  // Adds to the counts and flags already there, so what the vector loop found stays set.
  for (; k < text.size(); ++k) {
    census.lineFeeds += text[k] == '\n' ? 1 : 0;
    census.carriageReturns |= text[k] == '\r';
    census.quotes |= text[k] == '"';
    census.hashes |= text[k] == '#';
  }
  return census;
}

}  // namespace

SpecialByteMasks specialBytesBytewise(const char* text, char delimiter, bool quoting) {
  SpecialByteMasks masks;
  for (int k = 0; k < 64; ++k) {
    const char c = text[k];
    // The bit is widened to 64 bits before the shift; a 32-bit value could not be shifted by 32 or
    // more.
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
    masks.delimiters |= bits(_mm_cmpeq_epi8(bytes, delimiters)) << (16 * k);
    masks.others |= bits(others) << (16 * k);
  }
  return masks;
}

bool specialBytesAvx2(const char* text, char delimiter, bool quoting, SpecialByteMasks& masks) {
  // Returns before masks is touched, so the caller's value stays as it was.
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
  // The 64-byte load needs 64 readable bytes, so the tail is copied into a buffer of that size,
  // its rest zero.
  char padded[64] = {};
  std::memcpy(padded, text, count);
  SpecialByteMasks masks = specialBytesOf64(padded, delimiter, quoting);
  // Keeps the bits of real bytes only: count 3 gives binary 111, count 0 gives none. Otherwise a
  // NUL delimiter would match the padding. A count of 64 would be an undefined shift, hence the
  // limit below 64.
  const std::uint64_t inText = (std::uint64_t{1} << count) - 1;
  masks.delimiters &= inText;
  masks.others &= inText;
  return masks;
}

ByteCensus takeCensus(std::string_view text) {
  std::size_t k = 0;
#if defined(__x86_64__)
  // A statement of its own, because k is advanced by reference and must be final before
  // finishCensus gets it. Of 120 bytes, AVX2 takes 96 and leaves 24; SSE2 takes 112 and leaves 8.
  const ByteCensus wide = kHasAvx2 ? avx2Census(text, k) : sse2Census(text, k);
  return finishCensus(wide, text, k);
#else
  return finishCensus(ByteCensus{}, text, k);
#endif
}

#if defined(__x86_64__)
ByteCensus takeCensusSse2(std::string_view text) {
  std::size_t k = 0;
  const ByteCensus wide = sse2Census(text, k);
  return finishCensus(wide, text, k);
}
#endif

}  // namespace quelmar::batch
