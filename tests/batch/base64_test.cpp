// Base64 both ways: the vector code (where the processor has AVX2) and the
// portable code give the same characters and bytes as a plain reference,
// whatever the lengths, the pieces and the blanks between the characters.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/votable/base64.h"

namespace quelmar::batch {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 one quantum at a time, a line break after every 76 characters.
std::string referenceEncoding(const std::string& bytes) {
  std::string out;
  int line = 0;
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - k);
    std::uint32_t word = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      word = word << 8 | (j < n ? static_cast<unsigned char>(bytes[k + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[word >> (18 - 6 * j) & 63] : '=';
    if ((line += 4) == 76) {
      out += '\n';
      line = 0;
    }
  }
  return out;
}

std::string encodeInPieces(const std::string& bytes, std::size_t piece) {
  Base64Encoder encoder;
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); k += piece) {
    encoder.encode(std::string_view(bytes).substr(k, piece), out);
  }
  encoder.finish(out);
  return out;
}

// The bytes, or "!" when the decoder refuses the text.
std::string decodeInPieces(const std::string& text, std::size_t piece) {
  Base64Decoder decoder;
  std::vector<unsigned char> out;
  for (std::size_t k = 0; k < text.size(); k += piece) {
    if (!decoder.decode(std::string_view(text).substr(k, piece), out)) return "!";
  }
  if (!decoder.finish()) return "!";
  return {out.begin(), out.end()};
}

class Base64Ways : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { portableOnly = GetParam(); }
  void TearDown() override { portableOnly = false; }
};

TEST_P(Base64Ways, EncodesAsTheReferenceDoes) {
  std::mt19937 random(7);
  for (const std::size_t size : {0, 1, 2, 3, 23, 24, 25, 56, 57, 58, 114, 1000, 100000}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const std::string expected = referenceEncoding(bytes);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{57}, size + 1}) {
      EXPECT_EQ(encodeInPieces(bytes, piece), expected) << size << " bytes in pieces of " << piece;
    }
  }
}

TEST_P(Base64Ways, DecodesWhateverStandsBetweenTheCharacters) {
  std::mt19937 random(11);
  std::string bytes(30000, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const std::string lines = referenceEncoding(bytes);
  std::string oneLine, crlf, ragged;
  for (const char c : lines) {
    if (c != '\n') oneLine += c;
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // Blanks, tabs and a byte outside the alphabet at random places.
  for (const char c : oneLine) {
    ragged += c;
    const auto roll = random() % 40;
    if (roll == 0) ragged += "  ";
    if (roll == 1) ragged += '\t';
    if (roll == 2) ragged += "\xC3\xA9";
  }
  for (const std::string* text :
       std::vector<const std::string*>{&lines, &oneLine, &crlf, &ragged}) {
    for (const std::size_t piece : {std::size_t{5}, std::size_t{64}, text->size()}) {
      EXPECT_EQ(decodeInPieces(*text, piece), bytes) << "pieces of " << piece;
    }
  }
  // Every byte that is no base64 character is skipped, in a vector's reach;
  // but "=" there (the second of a quantum) is padding that ends none.
  std::string every(32, 'A');
  for (int c = 0; c < 256; ++c) {
    std::string text = every;
    text[13] = static_cast<char>(c);
    const bool inAlphabet =
        std::string_view(kAlphabet).find(static_cast<char>(c)) != std::string::npos;
    const std::string decoded = decodeInPieces(text + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1000);
    if (c == '=') {
      EXPECT_EQ(decoded, "!");
      continue;
    }
    EXPECT_EQ(decoded.size(), inAlphabet ? 48u : 47u) << c;  // 64 or 63 characters' bytes
  }
}

// Padding ends its quantum, as GNU base64 -d reads it: text encoded a piece
// at a time (a BINARY2 row at a time), each piece padded, gives the pieces.
TEST_P(Base64Ways, PaddingEndsItsQuantumAsGnuBase64Does) {
  std::mt19937 random(3);
  std::string rows, text;
  for (int row = 0; row < 26; ++row) {
    std::string bytes(13 + row % 3, '\0');  // 13, 14 and 15 bytes: "=", "==" and none
    for (char& byte : bytes) byte = static_cast<char>(random());
    rows += bytes;
    text += referenceEncoding(bytes);
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, text.size()}) {
    EXPECT_EQ(decodeInPieces(text, piece), rows) << "pieces of " << piece;
  }
  // What `base64 -d` (GNU coreutils 9.1) gives, "!" where it says "invalid input".
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"QQ==QQ==", "AA"},
      {"QUI=QUI=", "ABAB"},
      {"QUJDQQ==QUJDRA==", "ABCAABCD"},
      {"QUJD\nQQ==\nQUI=", "ABCAAB"},
      {"QQ=\n=", "A"},
      {"QR==", "A"},
      {"QQ=QQ==", "!"},
      {"QQ===", "!"},
      {"Q===", "!"},
      {"QUJD=QUJD", "!"},
      {"=QUJD", "!"},
      {"QQ=", "!"},
  };
  for (const auto& [padded, bytes] : cases) {
    // Alone, and followed by a vector's reach of characters ("AAAA": 0 0 0).
    for (const std::string& input : {std::string(padded), padded + std::string(40, 'A')}) {
      const std::string expected = bytes == std::string("!") || input.size() == std::strlen(padded)
                                       ? std::string(bytes)
                                       : bytes + std::string(30, '\0');
      EXPECT_EQ(decodeInPieces(input, 1), expected) << input;
      EXPECT_EQ(decodeInPieces(input, input.size()), expected) << input;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VectorAndPortable, Base64Ways, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& way) {
                           return way.param ? "Portable" : (base64UsesAvx2() ? "Avx2" : "Default");
                         });

}  // namespace
}  // namespace quelmar::batch
