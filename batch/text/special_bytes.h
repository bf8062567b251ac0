// The bytes that end a field (the delimiter), and those that end a record
// or open quotes (LF, CR and, where quoting applies, the quote), found 64 at
// a time as two bit masks, bit k for byte k: fields are mostly short plain
// numbers, so one pair of masks serves several fields. Every version gives
// the same masks; the widest one the processor has is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelmar::batch {

struct SpecialByteMasks {
  std::uint64_t delimiters = 0;
  std::uint64_t others = 0;
};

// The masks of the 64 bytes at text (all readable), with the best
// instructions of this processor (AVX2 where it has them, else SSE2).
SpecialByteMasks specialBytesOf64(const char* text, char delimiter, bool quoting);
// The masks of the count (< 64) bytes at text; no byte after them is read.
SpecialByteMasks specialBytesOfTail(const char* text, std::size_t count, char delimiter,
                                    bool quoting);

// Each version on its own, for the tests: byte by byte, SSE2, AVX2 (only
// where the processor has it; false otherwise, with nothing found).
SpecialByteMasks specialBytesBytewise(const char* text, char delimiter, bool quoting);
#if defined(__x86_64__)
SpecialByteMasks specialBytesSse2(const char* text, char delimiter, bool quoting);
bool specialBytesAvx2(const char* text, char delimiter, bool quoting, SpecialByteMasks& masks);
#endif

// What bytes hold of those that decide how a stream is cut into records
// and counted, found in one pass: the line feeds, and whether there is any
// CR, quote or "#" (without a CR the line breaks are the line feeds;
// without a quote or CR records end at line feeds; without a "#" no other
// table starts).
struct ByteCensus {
  std::size_t lineFeeds = 0;
  bool carriageReturns = false;
  bool quotes = false;
  bool hashes = false;
  // The census of these bytes and the ones after them together.
  ByteCensus& operator+=(const ByteCensus& later) {
    lineFeeds += later.lineFeeds;
    carriageReturns |= later.carriageReturns;
    quotes |= later.quotes;
    hashes |= later.hashes;
    return *this;
  }
};
ByteCensus takeCensus(std::string_view text);
// The same with SSE2 alone, for the tests (takeCensus uses AVX2 where the
// processor has it).
#if defined(__x86_64__)
ByteCensus takeCensusSse2(std::string_view text);
#endif

}  // namespace quelmar::batch
