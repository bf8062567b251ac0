#include "transform/magnitude_equations.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "three_decimals.h"

namespace quelmar {
namespace {

struct Star {
  const char* name;
  SloanMagnitudes sloan;
  // Expected three-decimal texts; nullptr where a case does not check one.
  const char* U;
  const char* B;
  const char* V;
  const char* Rc;
  const char* Ic;
  const char* UB;
  const char* BV;
  const char* VRc;
  const char* RcIc;
};

void expectText(const char* expected, float value, const char* what) {
  if (expected != nullptr) {
    EXPECT_EQ(printfThreeDecimals(value), expected) << what;
  }
}

TEST(TransformMagnitudes, ReproducesTheWorkedStars) {
  const Star stars[] = {
      {"worked star",
       {16.5f, 15.2f, 14.7f, 14.5f},
       "15.750",
       "15.605",
       "14.895",
       "14.490",
       "14.080",
       "0.145",
       "0.710",
       "0.405",
       "0.410"},
      {"r'-i' 0.9499998 takes the blue equation",
       {16.0f, 12.0f, 10.01f, 9.06f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "1.160"},
      {"r'-i' 0.9500008 takes the red equation",
       {16.0f, 12.0f, 10.02f, 9.07f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "1.155"},
      {"15.95 - 15.00 is below the break",
       {17.0f, 16.0f, 15.95f, 15.00f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "1.160"},
      {"15.96 - 15.00 is above the break",
       {17.0f, 16.0f, 15.96f, 15.00f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "1.162"},
      {"negative r'-i'",
       {16.0f, 15.0f, 14.0f, 14.5f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "-0.290"},
      {"g' much fainter than r' is not clamped",
       {16.0f, 15.2f, 20.0f, 19.0f},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "-4.696",
       nullptr,
       nullptr},
      {"Ic from the unrounded t",
       {15.789f, 14.047f, 12.972f, 12.528f},
       nullptr,
       nullptr,
       nullptr,
       "12.681",
       "12.028",
       nullptr,
       nullptr,
       nullptr,
       "0.654"},
  };
  for (const Star& star : stars) {
    SCOPED_TRACE(star.name);
    const JohnsonCousinsMagnitudes jc = transformMagnitudes(star.sloan);
    expectText(star.U, jc.U, "U");
    expectText(star.B, jc.B, "B");
    expectText(star.V, jc.V, "V");
    expectText(star.Rc, jc.Rc, "Rc");
    expectText(star.Ic, jc.Ic, "Ic");
    expectText(star.UB, jc.UB, "U-B");
    expectText(star.BV, jc.BV, "B-V");
    expectText(star.VRc, jc.VRc, "V-Rc");
    expectText(star.RcIc, jc.RcIc, "Rc-Ic");
  }
}

TEST(TransformMagnitudes, IcIsTheSingleNearestToTheUnroundedDifference) {
  const JohnsonCousinsMagnitudes jc = transformMagnitudes({15.789f, 14.047f, 12.972f, 12.528f});
  EXPECT_EQ(std::bit_cast<std::uint32_t>(jc.Ic), std::bit_cast<std::uint32_t>(12.0275002f));
  // Subtracting the stored Rc instead would have printed 12.027.
  EXPECT_EQ(printfThreeDecimals(
                static_cast<float>(static_cast<double>(jc.Rc) - static_cast<double>(jc.RcIc))),
            "12.027");
}

TEST(TransformMagnitudes, BreakTestDecidesOnTheSingleDifference) {
  EXPECT_TRUE(takesBlueRcIcEquation({0, 0, 10.01f, 9.06f}));
  EXPECT_FALSE(takesBlueRcIcEquation({0, 0, 10.02f, 9.07f}));
  EXPECT_TRUE(takesBlueRcIcEquation({0, 0, 14.0f, 14.5f}));
  EXPECT_FALSE(takesBlueRcIcEquation({0, 0, 15.96f, 15.00f}));
}

}  // namespace
}  // namespace quelmar
