// Base64 both ways: the vector code (where the processor has AVX2) and the
// portable code give the same characters and bytes as a plain reference,
// whatever the lengths, the pieces and the blanks between the characters.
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

std::string decodeInPieces(const std::string& text, std::size_t piece) {
  Base64Decoder decoder;
  std::vector<unsigned char> out;
  for (std::size_t k = 0; k < text.size(); k += piece) {
    decoder.decode(std::string_view(text).substr(k, piece), out);
  }
  decoder.finish();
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
  // Every byte that is no base64 character is skipped, in a vector's reach.
  std::string every(32, 'A');
  for (int c = 0; c < 256; ++c) {
    std::string text = every;
    text[13] = static_cast<char>(c);
    const bool inAlphabet =
        std::string_view(kAlphabet).find(static_cast<char>(c)) != std::string::npos;
    const std::string decoded = decodeInPieces(text + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1000);
    EXPECT_EQ(decoded.size(), inAlphabet ? 48u : 47u) << c;  // 64 or 63 characters' bytes
  }
}

INSTANTIATE_TEST_SUITE_P(VectorAndPortable, Base64Ways, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& way) {
                           return way.param ? "Portable" : (base64UsesAvx2() ? "Avx2" : "Default");
                         });

}  // namespace
}  // namespace quelmar::batch
