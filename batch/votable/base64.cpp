#include "batch/votable/base64.h"

#include <array>
#include <cstring>

#include "form/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelmar::batch {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineChars = 76;

// Each byte's six bits, or -1 outside the alphabet.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int k = 0; k < 64; ++k)
    values[static_cast<unsigned char>(kBase64[k])] = static_cast<std::int8_t>(k);
  return values;
}();

// The two characters of every twelve bits.
constexpr std::array<char, 2 * 4096> kPairs = [] {
  std::array<char, 2 * 4096> pairs{};
  for (int k = 0; k < 4096; ++k) {
    pairs[2 * k] = kBase64[k >> 6];
    pairs[2 * k + 1] = kBase64[k & 63];
  }
  return pairs;
}();

// Four characters of the 24 bits of word.
inline char* putQuantum(char* out, std::uint32_t word) {
  const char* high = &kPairs[2 * (word >> 12)];
  const char* low = &kPairs[2 * (word & 0xFFF)];
  out[0] = high[0];
  out[1] = high[1];
  out[2] = low[0];
  out[3] = low[1];
  return out + 4;
}

#if defined(__x86_64__)
const bool kHasAvx2 = processorHasAvx2();

// 24 bytes into 32 characters (the reshuffle and translation of Muła and
// Lemire): each 3 bytes a, b, c placed as b a c b in a 32-bit lane, their
// four sextets shifted into bytes by two multiplications, then each sextet
// offset to its character by a table of the five ranges.
[[gnu::target("avx2")]] void encode24(const unsigned char* from, char* to) {
  alignas(32) unsigned char in[32] = {};
  std::memcpy(in + 4, from, 24);  // lane 0 takes bytes 0-11 at 4, lane 1 bytes 12-23 at 0
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(in));
  v = _mm256_shuffle_epi8(v,
                          _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                          14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i sextets = _mm256_or_si256(high, low);
  // 0-25: +65 ('A'), 26-51: +71 ('a'), 52-61: -4 ('0'), 62: -19 ('+'), 63: -16 ('/').
  __m256i range = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
  range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i chars = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), chars);
}

// Where the bytes of x lie in [first, last] (signed compares: bytes from
// 0x80 lie below every range). (No lambda: it would not have the target.)
[[gnu::target("avx2")]] inline __m256i within(__m256i x, char first, char last) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(first - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(last + 1)), x));
}

// 32 characters into 24 bytes at `to` (which has room for 32), or false
// when one of them is outside the alphabet (then nothing is decoded).
[[gnu::target("avx2")]] bool decode32(const unsigned char* from, unsigned char* to) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i upper = within(c, 'A', 'Z'), lower = within(c, 'a', 'z'),
                digit = within(c, '0', '9'), plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+')),
                slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
  const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                        _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
  if (static_cast<unsigned>(_mm256_movemask_epi8(valid)) != 0xFFFFFFFFu) return false;
  __m256i offset = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
  offset = _mm256_or_si256(offset, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
  offset = _mm256_or_si256(offset, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
  offset = _mm256_or_si256(offset, _mm256_and_si256(plus, _mm256_set1_epi8(19)));
  offset = _mm256_or_si256(offset, _mm256_and_si256(slash, _mm256_set1_epi8(16)));
  const __m256i sextets = _mm256_add_epi8(c, offset);
  // Four sextets into 24 bits per lane (s0 s1 s2 s3 -> a b c), then the
  // lanes' bytes in order.
  const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                              4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), packed);
  return true;
}
#endif

}  // namespace

bool base64UsesAvx2() {
#if defined(__x86_64__)
  return kHasAvx2 && !portableOnly;
#else
  return false;
#endif
}

std::size_t Base64Decoder::decodeWhile(std::string_view chars, const bool* skipped,
                                       std::vector<unsigned char>& out) {
  const std::size_t before = out.size();
  out.resize(before + chars.size() / 4 * 3 + 32);  // room for a vector's store past the last
  unsigned char* to = out.data() + before;
  const auto* from = reinterpret_cast<const unsigned char*>(chars.data());
  const unsigned char* const end = from + chars.size();
  while (from < end) {
    if (bits_ == 0 && padding_ == 0) {
#if defined(__x86_64__)
      if (base64UsesAvx2()) {
        while (end - from >= 32 && decode32(from, to)) {
          from += 32;
          to += 24;
        }
      }
#endif
      // Whole quanta while every character is of the alphabet.
      while (end - from >= 4) {
        const int a = kValues[from[0]], b = kValues[from[1]], c = kValues[from[2]],
                  d = kValues[from[3]];
        if ((a | b | c | d) < 0) break;
        const auto word = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        to[0] = static_cast<unsigned char>(word >> 16);
        to[1] = static_cast<unsigned char>(word >> 8);
        to[2] = static_cast<unsigned char>(word);
        to += 3;
        from += 4;
      }
      if (from == end) break;
    }
    const int value = kValues[*from];
    if (*from == '=') {
      if (padding_ > 0) {
        --padding_;
      } else if (bits_ == 4 || bits_ == 2) {
        // Two or three characters: "==" or "=" ends the quantum.
        padding_ = bits_ == 4 ? 1 : 0;
        bits_ = 0;
        word_ = 0;
      } else {
        break;  // no quantum to end
      }
      ++from;
      continue;
    }
    if (value < 0) {
      if (skipped != nullptr && !skipped[*from]) break;
      ++from;
      continue;  // blanks, line breaks
    }
    if (padding_ > 0) break;  // the rest of a "==" belongs here
    ++from;
    word_ = word_ << 6 | static_cast<std::uint32_t>(value);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      *to++ = static_cast<unsigned char>(word_ >> bits_);
      word_ &= (1u << bits_) - 1;
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return static_cast<std::size_t>(from - reinterpret_cast<const unsigned char*>(chars.data()));
}

namespace {

// Room for n more characters at the end of out, and the end of what was
// written into it: a string's room is filled first, a buffer's is not.
char* roomFor(std::string& out, std::size_t n) {
  const std::size_t before = out.size();
  out.resize(before + n);
  return out.data() + before;
}
void settle(std::string& out, const char* end) {
  out.resize(static_cast<std::size_t>(end - out.data()));
}
char* roomFor(ByteBuffer& out, std::size_t n) {
  return out.room(n);
}
void settle(ByteBuffer& out, const char* end) {
  out.commit(end);
}

}  // namespace

template <class Out>
void Base64Encoder::encodeOnto(const unsigned char* bytes, std::size_t size, Out& out) {
  const unsigned char* const end = bytes + size;
  // Characters of the quanta completed here, and the line breaks after them.
  const std::size_t quanta = (static_cast<std::size_t>(pendingCount_) + size) / 3;
  char* to = roomFor(out, quanta * 4 + (quanta * 4 + static_cast<std::size_t>(lineLength_)) /
                                           static_cast<std::size_t>(kLineChars));
  const auto endLine = [&] {
    if ((lineLength_ += 4) == kLineChars) {
      *to++ = '\n';
      lineLength_ = 0;
    }
  };
  while (pendingCount_ != 0 && bytes < end) {
    pending_[pendingCount_++] = *bytes++;
    if (pendingCount_ == 3) {
      to = putQuantum(to, static_cast<std::uint32_t>(pending_[0]) << 16 |
                              static_cast<std::uint32_t>(pending_[1]) << 8 | pending_[2]);
      pendingCount_ = 0;
      endLine();
    }
  }
  const std::size_t whole = static_cast<std::size_t>(end - bytes) / 3;
  std::size_t k = 0;
#if defined(__x86_64__)
  if (base64UsesAvx2()) {
    // Whole lines (57 bytes, 76 characters): two vectors and three quanta.
    while (k < whole) {
      if (lineLength_ == 0 && whole - k >= 19) {
        encode24(bytes, to);
        encode24(bytes + 24, to + 32);
        to += 64;
        for (int q = 0; q < 3; ++q) {
          const unsigned char* three = bytes + 48 + 3 * q;
          to = putQuantum(to, static_cast<std::uint32_t>(three[0]) << 16 |
                                  static_cast<std::uint32_t>(three[1]) << 8 | three[2]);
        }
        *to++ = '\n';
        bytes += 57;
        k += 19;
        continue;
      }
      to = putQuantum(to, static_cast<std::uint32_t>(bytes[0]) << 16 |
                              static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2]);
      bytes += 3;
      ++k;
      endLine();
    }
  }
#endif
  for (; k < whole; ++k, bytes += 3) {
    to = putQuantum(to, static_cast<std::uint32_t>(bytes[0]) << 16 |
                            static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2]);
    endLine();
  }
  settle(out, to);
  while (bytes < end) pending_[pendingCount_++] = *bytes++;
}

void Base64Encoder::encode(const unsigned char* bytes, std::size_t size, std::string& out) {
  encodeOnto(bytes, size, out);
}
void Base64Encoder::encode(const unsigned char* bytes, std::size_t size, ByteBuffer& out) {
  encodeOnto(bytes, size, out);
}

void Base64Encoder::finish(std::string& out) {
  if (pendingCount_ == 0) return;
  const int bytes = pendingCount_;
  const std::uint32_t word = static_cast<std::uint32_t>(pending_[0]) << 16 |
                             static_cast<std::uint32_t>(bytes > 1 ? pending_[1] : 0) << 8 |
                             static_cast<std::uint32_t>(bytes > 2 ? pending_[2] : 0);
  for (int k = 0; k < 4; ++k) out += k <= bytes ? kBase64[word >> (18 - 6 * k) & 63] : '=';
  pendingCount_ = 0;
  if ((lineLength_ += 4) >= kLineChars) {
    out += '\n';
    lineLength_ = 0;
  }
}

}  // namespace quelmar::batch
