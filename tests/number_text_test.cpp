#include "form/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "form/fallback_conversions.h"
#include "three_decimals.h"

namespace quelmar {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ParseNumberText, HasTheSyntaxOfPercentF) {
  struct Case {
    const char* text;
    std::optional<float> expected;
  } cases[] = {
      {"15.2", 15.2f},
      {"  \t15.2", 15.2f},
      {"15.2abc", 15.2f},
      {"15,3", std::nullopt},
      {"15, 3", 15.0f},
      {"15,x", 15.0f},
      {"15.2,7", std::nullopt},
      {"1e1,5", std::nullopt},
      {"15,", 15.0f},
      {"-0,5", std::nullopt},
      {"1e1", 10.0f},
      {"1E+1", 10.0f},
      {"2.5e-1x", 0.25f},
      {"1e", 1.0f},
      {"+.5", 0.5f},
      {"-0.25", -0.25f},
      {"5.", 5.0f},
      {"29.999999", 29.999998f},
      {"29.9999999", 30.0f},
      {"0x10", 0.0f},
      {"1e39", kInf},
      {"-1e39", -kInf},
      {"1e-50", 0.0f},
      {"1e-400", 0.0f},
      {"1e400", kInf},
      {"0.0000000000000000000000000000000000000000000001e400", kInf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {".e1", std::nullopt},
      // Every length and point position of the eight-byte reading, and
      // what ends it early.
      {"7", 7.0f},
      {"12", 12.0f},
      {"-123", -123.0f},
      {"12345678", 12345678.0f},
      {"1234.567", 1234.567f},
      {".1234567", 0.1234567f},
      {"1234567.", 1234567.0f},
      {"-9999.000", -9999.0f},
      {"00000.015", 0.015f},
      {"1.2.3", 1.2f},
      {"12.3-4", 12.3f},
      {"123456789", 123456789.0f},
      {"15\xb7", 15.0f},
      {"\xb7"
       "15",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<float> parsed = parseNumberText(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*parsed), std::bit_cast<std::uint32_t>(*c.expected));
    }
  }
}

TEST(ParseNumberText, MinusZeroKeepsItsSign) {
  const std::optional<float> parsed = parseNumberText("-0");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::signbit(*parsed));
}

TEST(ParseNumberText, RoundsLikeTheCLibrary) {
  std::mt19937_64 random(2002);
  std::uniform_real_distribution<double> magnitude(0.0, 40.0);
  for (int n = 0; n < 20000; ++n) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(n % 12), magnitude(random));
    SCOPED_TRACE(text);
    const std::optional<float> parsed = parseNumberText(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*parsed),
              std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)));
  }
}

// Short decimal texts, what catalogues hold, in bulk: the float the C
// library gives, every time.
TEST(ParseNumberText, ShortDecimalsRoundLikeTheCLibrary) {
  std::mt19937_64 random(1237648720);
  std::uniform_real_distribution<double> magnitude(0.0, 100.0);
  std::uniform_int_distribution<int> decimals(0, 7);
  char text[64];
  for (int n = 0; n < 2'000'000; ++n) {
    const double value = n % 5 == 0 ? magnitude(random) / 1000.0 : magnitude(random);
    std::snprintf(text, sizeof text, "%.*f", decimals(random), value);
    const std::optional<float> parsed = parseNumberText(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*parsed),
              std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)))
        << text;
  }
}

// A column's texts read one after another with the column's last layout:
// the same outcome as each text read afresh, whether the layout fits, fits
// but for one byte (a letter, a second point, a byte beyond ASCII where the
// point is), or changes.
TEST(ParseNumberText, AColumnsLayoutChangesNoReading) {
  const char* const shapes[] = {"dd.ddd", "d.ddd",     "-dddd.ddd", "dddddddd", ".ddd",
                                "+d.d",   "dd.dddddd", "d",         "-d.",      "ddddddd."};
  const char odd[] = {'.', 'e', ' ', ',', '-', 'x', '\xB2', '\xAE', '/', ':', '\0'};
  std::mt19937 random(2121);
  DecimalLayout layout, readAheadLayout;
  std::string text, followed;
  for (int n = 0; n < 400'000; ++n) {
    // Mostly one shape for a while, as in a column; sometimes another.
    const char* shape = shapes[(n / 50 + (random() % 8 == 0 ? random() : 0)) % std::size(shapes)];
    text.clear();
    for (const char* c = shape; *c != '\0'; ++c) {
      text += *c == 'd' ? static_cast<char>('0' + random() % 10) : *c;
    }
    if (random() % 4 == 0) text[random() % text.size()] = odd[random() % std::size(odd)];
    if (random() % 50 == 0) text.clear();
    float afresh = 0.0f, withLayout = 0.0f;
    const bool readAfresh = readNumberText(text, afresh);
    ASSERT_EQ(readNumberText(text, withLayout, layout), readAfresh) << text;
    // The same text followed by other bytes, read 8 bytes at a time.
    followed = text;
    for (int k = 0; k < 8; ++k) followed += odd[random() % std::size(odd)];
    float readAhead = 0.0f;
    ASSERT_EQ(readNumberText<true>(std::string_view(followed).substr(0, text.size()), readAhead,
                                   readAheadLayout),
              readAfresh)
        << text;
    if (readAfresh) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(withLayout), std::bit_cast<std::uint32_t>(afresh))
          << text;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(readAhead), std::bit_cast<std::uint32_t>(afresh))
          << text;
    }
  }
}

// Decimals next to the half-way point between two floats, where a value
// rounded first to double and then to float can differ from the float
// nearest the text: eight bytes, up to 15 digits, and past that (the
// general path).
TEST(ParseNumberText, TextsNearHalfWayRoundLikeTheCLibrary) {
  std::mt19937_64 random(4012);
  std::uniform_real_distribution<float> magnitude(0.0f, 100.0f);
  char text[64];
  for (int n = 0; n < 1'000'000; ++n) {
    const float below = magnitude(random);
    const float above = std::nextafter(below, 200.0f);
    const double halfWay = (static_cast<double>(below) + static_cast<double>(above)) / 2;
    if (n % 4 == 3) {
      // Eight bytes: the point and seven digits of the half-way point.
      std::snprintf(text, sizeof text, "%.*f", halfWay < 10 ? 6 : 5, halfWay);
    } else {
      std::snprintf(text, sizeof text, "%s%.*g", n % 2 == 0 ? "" : "-", 13 + n % 6, halfWay);
    }
    const std::optional<float> parsed = parseNumberText(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*parsed),
              std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)))
        << text;
  }
}

// The WebAssembly build parses with strtof (its C++ library has no
// floating-point from_chars): both ways must give every bit alike.
TEST(ParseNumberText, TheStrtofFallbackGivesTheSameFloats) {
  std::mt19937_64 random(2121);
  std::uniform_real_distribution<double> magnitude(0.0, 40.0);
  std::uniform_int_distribution<int> exponent(-50, 40);
  const char* edges[] = {"1e39",
                         "3.4028235e38",
                         "3.4028236e38",
                         "1e-50",
                         "1.4e-45",
                         "7e-46",
                         "0.7006492e-45",
                         "1.17549435e-38",
                         "0",
                         "00000.000",
                         "16.50000000000000000000000000000000001"};
  std::vector<std::string> texts(std::begin(edges), std::end(edges));
  for (int n = 0; n < 50000; ++n) {
    char text[64];
    if (n % 3 == 0) {
      std::snprintf(text, sizeof text, "%.*e", static_cast<int>(n % 10),
                    magnitude(random) * std::pow(10.0, exponent(random)));
    } else {
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(n % 13), magnitude(random));
    }
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<float> parsed = parseNumberText(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*parsed),
              std::bit_cast<std::uint32_t>(parseDecimalWithStrtof(text)));
  }
}

TEST(FormatThreeDecimals, MatchesPrintfBitForBit) {
  const float fixed[] = {0.0f,
                         -0.0f,
                         15.75f,
                         -0.29f,
                         0.0005f,
                         0.0015f,
                         15.5625f,
                         15.5635f,
                         -0.0001f,
                         1e-40f,
                         9.9995f,
                         999.9995f,
                         16777216.0f,
                         1e10f,
                         3e20f,
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min()};
  for (float value : fixed) {
    SCOPED_TRACE(value);
    EXPECT_EQ(formatThreeDecimals(value).view(), printfThreeDecimals(value));
  }
  // Random bit patterns over the finite floats, and dense magnitudes.
  std::mt19937 random(2121);
  for (int n = 0; n < 200000; ++n) {
    float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    if (n % 2 == 0) value = std::ldexp(static_cast<float>(random() % 65536), -12);
    ASSERT_EQ(formatThreeDecimals(value).view(), printfThreeDecimals(value)) << value;
  }
  // What results hold, in bulk and of either sign: one and two whole digits,
  // and the step to three (99.9995 and up give "100.000").
  std::uniform_real_distribution<float> result(-120.0f, 120.0f);
  for (int n = 0; n < 2'000'000; ++n) {
    const float value = result(random);
    ASSERT_EQ(formatThreeDecimals(value).view(), printfThreeDecimals(value)) << value;
  }
}

TEST(FormatThreeDecimals, WritesNonFiniteValuesAsWords) {
  EXPECT_EQ(formatThreeDecimals(kInf).view(), "inf");
  EXPECT_EQ(formatThreeDecimals(-kInf).view(), "-inf");
  EXPECT_EQ(formatThreeDecimals(std::numeric_limits<float>::quiet_NaN()).view(), "nan");
}

class CommaDecimalLocale : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::switchToCommaDecimalLocale()) GTEST_SKIP() << "no comma-decimal locale";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaDecimalLocale, NumberTextIgnoresTheLocale) {
  char native[32];
  std::snprintf(native, sizeof native, "%.3f", 15.75);
  ASSERT_STREQ(native, "15,750") << "the locale in force must really use a decimal comma";

  EXPECT_EQ(parseNumberText("15.2"), 15.2f);
  EXPECT_EQ(parseNumberText("15,3"), std::nullopt);
  EXPECT_EQ(formatThreeDecimals(15.75f).view(), "15.750");
  EXPECT_EQ(formatThreeDecimals(-0.29f).view(), "-0.290");
}

}  // namespace
}  // namespace quelmar
