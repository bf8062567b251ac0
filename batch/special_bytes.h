// The bytes that end a field (the delimiter), and those that end a record
// or open quotes (LF, CR and, where quoting applies, the quote), found 64 at
// a time as two bit masks, bit k for byte k: fields are mostly short plain
// numbers, so one pair of masks serves several fields. Every version gives
// the same masks; the widest one the processor has is used.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace quelmar::batch
