// The column loop against the one-star path: every bit of every result and
// every status, on random stars mixed with the values at the edges of the
// rules, with and without given uncertainties.
#include "form/star_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quelmar {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values where the rules turn: the magnitude and uncertainty bounds, signed
// zeros, subnormals, non-finite values and a break-test pair (10.01 - 9.06).
constexpr float kEdgeValues[] = {0.0f,       -0.0f,  30.0f, 29.999998f, 1e-40f, 1.0f,
                                 0.9999999f, kInf,   -kInf, kNaN,       -1.0f,  10.01f,
                                 9.06f,      10.02f, 9.07f, 0.0001f,    16.5f,  15.2f};

struct Columns {
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> results;
  std::vector<std::uint8_t> status;
};

Columns makeColumns(std::size_t rows, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> magnitude(-1.0f, 31.0f);
  std::uniform_real_distribution<float> sigma(-0.1f, 1.1f);
  Columns c;
  c.inputs.assign(kInputFieldCount, std::vector<float>(rows));
  for (std::size_t k = 0; k < kInputFieldCount; ++k) {
    for (float& value : c.inputs[k]) {
      if (random() % 8 == 0) {
        value = kEdgeValues[random() % std::size(kEdgeValues)];
      } else {
        value = k < kBandCount ? magnitude(random) : sigma(random);
      }
    }
  }
  c.results.assign(kResultFieldCount, std::vector<float>(rows, 123.0f));
  c.status.assign(rows, 99);
  return c;
}

void expectSameAsOneStarAtATime(const Columns& c, const StarColumns& view, std::size_t rows) {
  for (std::size_t row = 0; row < rows; ++row) {
    InputValues values;
    for (std::size_t k = 0; k < kInputFieldCount; ++k) {
      if (view.inputs[k] != nullptr && !std::isnan(c.inputs[k][row])) values[k] = c.inputs[k][row];
    }
    const StarTransform star = transformValues(values);
    const auto expected = resultValuesOrNaN(star);
    ASSERT_EQ(c.status[row], statusCode(star)) << "row " << row;
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(c.results[k][row]),
                std::bit_cast<std::uint32_t>(expected[k]))
          << "row " << row << ", " << kResultQuantities[k].columnName;
    }
  }
}

StarColumns viewOf(Columns& c, std::uint32_t absentInputs) {
  StarColumns view;
  for (std::size_t k = 0; k < kInputFieldCount; ++k) {
    if ((absentInputs >> k & 1) == 0) view.inputs[k] = c.inputs[k].data();
  }
  for (std::size_t k = 0; k < kResultFieldCount; ++k) view.results[k] = c.results[k].data();
  view.status = c.status.data();
  return view;
}

// Every version of the loop this processor can run: the one chosen, the
// baseline, AVX2.
struct LoopVersion {
  const char* name;
  ColumnLoop loop;
};
constexpr LoopVersion kLoopVersions[] = {
    {"chosen", ColumnLoop::Chosen}, {"baseline", ColumnLoop::Baseline}, {"AVX2", ColumnLoop::Avx2}};

TEST(TransformColumns, EqualsTheOneStarPathBitForBit) {
  constexpr std::size_t kRows = 100'000;
  for (const LoopVersion& version : kLoopVersions) {
    SCOPED_TRACE(version.name);
    if (!hasColumnLoop(version.loop)) {
      std::printf("the %s loop does not run on this processor\n", version.name);
      continue;
    }
    Columns c = makeColumns(kRows, 2002);
    const StarColumns view = viewOf(c, 0);
    transformColumns(view, 0, kRows, version.loop);
    expectSameAsOneStarAtATime(c, view, kRows);
  }
}

TEST(TransformColumns, AbsentColumnsAndPartialRanges) {
  // No u' uncertainty, no i' magnitude, then none of the uncertainties; the
  // rows are done in uneven pieces that cross the loop's blocks.
  for (const LoopVersion& version : kLoopVersions) {
    if (!hasColumnLoop(version.loop)) continue;
    for (const std::uint32_t absent : {0x10u, 0x08u, 0xF0u}) {
      SCOPED_TRACE(std::string(version.name) + ", absent " + std::to_string(absent));
      constexpr std::size_t kRows = 3001;
      Columns c = makeColumns(kRows, absent);
      const StarColumns view = viewOf(c, absent);
      for (std::size_t from = 0; from < kRows; from += 700) {
        transformColumns(view, from, std::min(kRows, from + 700), version.loop);
      }
      expectSameAsOneStarAtATime(c, view, kRows);
    }
  }
}

TEST(TransformColumns, StatusNamesTheWindowsMessages) {
  EXPECT_STREQ(statusMessage(0), "Completed");
  EXPECT_STREQ(statusMessage(1), "Error with u'");
  EXPECT_STREQ(statusMessage(4), "Error with i'");
}

}  // namespace
}  // namespace quelmar
