// The counts a catalogue's picture is drawn from: the thousandths the
// "%.3f" texts show, the axes' percentiles and bins, and counts that do not
// depend on how the stars were shared among threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch/shared/hess_diagram.h"
#include "batch/shared/star_bins.h"
#include "form/number_text.h"

namespace quelmar::batch {
namespace {

// The thousandths a "%.3f" text reads as, digits and sign: "-0.000" is 0.
long thousandthsOfText(const std::string& text) {
  const bool negative = text[0] == '-';
  const std::size_t point = text.find('.');
  const long whole = std::stol(text.substr(negative ? 1 : 0, point - (negative ? 1 : 0)));
  const long fraction = std::stol(text.substr(point + 1));
  return (negative ? -1 : 1) * (whole * 1000 + fraction);
}

TEST(StarBins, ThousandthsAreTheOnesTheTextShows) {
  struct Case {
    const char* name;
    float value;
  };
  const Case cases[] = {
      {"half-way rounds to even, down", 15.5625f},   {"half-way rounds to even, up", 15.5675f},
      {"tiny negative shows -0.000", -0.0001f},      {"negative colour", -0.2345f},
      {"just under a half thousandth", 0.00049999f}, {"the largest completed V", 46.5f},
      {"the bluest completed B-V", -30.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thousandthsShown(c.value), thousandthsOfText(formatThreeDecimals(c.value).c_str()));
  }
  // Every float a catalogue can give, against the C library's own "%.3f".
  std::mt19937 random(41);
  std::uniform_real_distribution<float> any(-50.0f, 50.0f);
  char text[64];
  for (int k = 0; k < 200000; ++k) {
    const float value = any(random);
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    ASSERT_EQ(thousandthsShown(value), thousandthsOfText(text)) << text;
  }
}

TEST(StarBins, AxesRunOverTheMiddleStarsAndCountTheRestOutside) {
  StarCounts<std::uint64_t> counts;
  // 2000 stars in B-V 0.500 ... 1.499, V 15, U-B 0.2; two wild ones beyond them.
  for (std::int32_t bv = 500; bv < 1500; ++bv) {
    counts.add(bv, 15000, 200);
    counts.add(bv, 15000, 200);
  }
  counts.add(-2900, 15000, 200);
  counts.add(4900, 15000, 200);
  const HessDiagram diagram = hessDiagram(counts);
  // A thousandth of the stars (2) left out at each end; 3% of the span
  // (at least 0.05 mag) added on either side; 0.01 mag bins fit 160.
  const HessAxis& bv = diagram.magnitude.x;
  EXPECT_EQ(bv.first, 450);
  EXPECT_EQ(bv.width, 10);
  EXPECT_EQ(bv.bins, 110);
  EXPECT_EQ(diagram.magnitude.y.first, 14950);
  EXPECT_EQ(diagram.magnitude.y.end(), 15060);
  EXPECT_EQ(diagram.stars, 2002u);
  EXPECT_EQ(diagram.magnitude.outside, 2u);
  EXPECT_EQ(diagram.colours.outside, 2u);
  // B-V 0.500 to 0.509 in the sixth bin: 20 stars.
  const std::int32_t row = (15000 - diagram.magnitude.y.first) / diagram.magnitude.y.width;
  EXPECT_EQ(diagram.magnitude.at(5, row), 20u);
  EXPECT_EQ(diagram.magnitude.at(4, row), 0u);
  EXPECT_EQ(diagram.magnitude.most, 20u);
}

TEST(StarBins, WideAxesTakeWiderBinsOnTheirMultiples) {
  StarCounts<std::uint64_t> counts;
  for (std::int32_t v = 5000; v <= 25000; v += 7) counts.add(-150, v, 0);
  const HessDiagram diagram = hessDiagram(counts);
  const HessAxis& v = diagram.magnitude.y;
  EXPECT_EQ(v.width, 200);  // 20.6 mag in at most 160 bins
  EXPECT_EQ(v.first % v.width, 0);
  EXPECT_LE(v.bins, kMostBins);
  EXPECT_EQ(diagram.magnitude.inside + diagram.magnitude.outside, diagram.stars);
}

TEST(StarBins, ThreadsCountWhatOneThreadCounts) {
  std::vector<std::array<float, 3>> stars;
  std::mt19937 random(7);
  std::normal_distribution<float> colour(0.8f, 0.4f), magnitude(17.0f, 2.0f);
  for (int k = 0; k < 40000; ++k)
    stars.push_back({colour(random), magnitude(random), colour(random)});
  // mostStars: how many stars a thread's 32-bit counts take before they
  // are handed on to the total (as after 2^32 - 1 stars).
  const auto countWith = [&](unsigned threads, std::uint64_t mostStars = StarBins::kMostStars) {
    StarBinning binning;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        StarBins& bins = binning.forThisThread(mostStars);
        for (std::size_t k = t; k < stars.size(); k += threads) {
          bins.add(stars[k][0], stars[k][1], stars[k][2]);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    return hessDiagram(binning.total(threads));
  };
  const HessDiagram one = countWith(1);
  EXPECT_EQ(one.stars, stars.size());
  for (const auto& [threads, mostStars] : {std::pair{8u, StarBins::kMostStars}, {3u, 997ul}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, handed on after " +
                 std::to_string(mostStars) + " stars");
    const HessDiagram many = countWith(threads, mostStars);
    EXPECT_EQ(many.stars, one.stars);
    EXPECT_EQ(many.magnitude.counts, one.magnitude.counts);
    EXPECT_EQ(many.colours.counts, one.colours.counts);
    EXPECT_EQ(many.magnitude.y.first, one.magnitude.y.first);
    EXPECT_EQ(many.colours.outside, one.colours.outside);
  }
}

TEST(StarBins, NoStarGivesUsualEmptyAxes) {
  const HessDiagram diagram = hessDiagram(StarCounts<std::uint64_t>());
  EXPECT_EQ(diagram.stars, 0u);
  EXPECT_EQ(diagram.magnitude.inside, 0u);
  EXPECT_EQ(diagram.magnitude.outside, 0u);
  EXPECT_LE(diagram.magnitude.x.first, -500);
  EXPECT_GE(diagram.magnitude.y.end(), 25000);
}

}  // namespace
}  // namespace quelmar::batch
