#include "batch/votable/base64.h"

#include <array>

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

}  // namespace

std::size_t Base64Decoder::decodeWhile(std::string_view chars, const bool* skipped,
                                       std::vector<unsigned char>& out) {
  const std::size_t before = out.size();
  out.resize(before + chars.size() / 4 * 3 + 3);
  unsigned char* to = out.data() + before;
  const auto* from = reinterpret_cast<const unsigned char*>(chars.data());
  const unsigned char* const end = from + chars.size();
  while (from < end) {
    if (bits_ == 0) {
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
    if (value < 0) {
      if (skipped != nullptr && !skipped[*from]) break;
      ++from;
      continue;  // blanks, line breaks and the padding
    }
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

void Base64Encoder::encode(const unsigned char* bytes, std::size_t size, std::string& out) {
  const unsigned char* const end = bytes + size;
  while (pendingCount_ != 0 && bytes < end) {
    pending_[pendingCount_++] = *bytes++;
    if (pendingCount_ == 3) emitQuantum(3, out);
  }
  const std::size_t quanta = static_cast<std::size_t>(end - bytes) / 3;
  if (quanta > 0) {
    const std::size_t before = out.size();
    out.resize(before + quanta * 4 +
               (quanta * 4 + static_cast<std::size_t>(lineLength_)) /
                   static_cast<std::size_t>(kLineChars));
    char* to = out.data() + before;
    for (std::size_t k = 0; k < quanta; ++k, bytes += 3) {
      to = putQuantum(to, static_cast<std::uint32_t>(bytes[0]) << 16 |
                              static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2]);
      if ((lineLength_ += 4) == kLineChars) {
        *to++ = '\n';
        lineLength_ = 0;
      }
    }
  }
  while (bytes < end) pending_[pendingCount_++] = *bytes++;
}

void Base64Encoder::finish(std::string& out) {
  if (pendingCount_ > 0) emitQuantum(pendingCount_, out);
}

void Base64Encoder::emitQuantum(int bytes, std::string& out) {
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
