#include "batch/votable/base64.h"

namespace quelmar::batch {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void Base64Decoder::decode(std::string_view chars, std::vector<unsigned char>& out) {
  for (const char c : chars) {
    const int value = base64Value(c);
    if (value < 0) continue;  // blanks, line breaks and the padding
    word_ = word_ << 6 | static_cast<std::uint32_t>(value);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      out.push_back(static_cast<unsigned char>(word_ >> bits_));
      word_ &= (1u << bits_) - 1;
    }
  }
}

void Base64Encoder::encode(const std::vector<unsigned char>& bytes, std::string& out) {
  for (const unsigned char byte : bytes) {
    pending_[pendingCount_++] = byte;
    if (pendingCount_ == 3) emitQuantum(3, out);
  }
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
  if ((lineLength_ += 4) >= 76) {
    out += '\n';
    lineLength_ = 0;
  }
}

}  // namespace quelmar::batch
