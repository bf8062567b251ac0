/*
 * Checks the Sloan to Johnson-Cousins magnitude equations from two sides: the three-decimal text
 * of the results, and the exact float where that text is too coarse. A table of stars goes through
 * transformMagnitudes, and each star lists just the results it cares about as Expected entries,
 * built by one small function per result. Separate tests then pin the bits of Ic and the choice
 * between the two Rc-Ic equations around r'-i' = 0.95.
 */
#include "transform/magnitude_equations.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "three_decimals.h"

namespace quelmar {
namespace {

// One expected three-decimal text of a result.
struct Expected {
  const char* name;
  // A pointer to member, so that one loop can read whichever result a case names.
  float JohnsonCousinsMagnitudes::*member;
  const char* text;
};

// Each case names the results it checks: U("15.750"), RcIc("1.160") ...
Expected U(const char* text) {
  return {"U", &JohnsonCousinsMagnitudes::U, text};
}
Expected B(const char* text) {
  return {"B", &JohnsonCousinsMagnitudes::B, text};
}
Expected V(const char* text) {
  return {"V", &JohnsonCousinsMagnitudes::V, text};
}
Expected Rc(const char* text) {
  return {"Rc", &JohnsonCousinsMagnitudes::Rc, text};
}
Expected Ic(const char* text) {
  return {"Ic", &JohnsonCousinsMagnitudes::Ic, text};
}
Expected UB(const char* text) {
  return {"U-B", &JohnsonCousinsMagnitudes::UB, text};
}
Expected BV(const char* text) {
  return {"B-V", &JohnsonCousinsMagnitudes::BV, text};
}
Expected VRc(const char* text) {
  return {"V-Rc", &JohnsonCousinsMagnitudes::VRc, text};
}
Expected RcIc(const char* text) {
  return {"Rc-Ic", &JohnsonCousinsMagnitudes::RcIc, text};
}

TEST(TransformMagnitudes, ReproducesTheWorkedStars) {
  const struct Star {
    const char* name;
    SloanMagnitudes sloan;
    // Results left out of this list go unchecked for that star.
    std::vector<Expected> expected;
  } stars[] = {
      {"worked star",
       {16.5f, 15.2f, 14.7f, 14.5f},
       {U("15.750"), B("15.605"), V("14.895"), Rc("14.490"), Ic("14.080"), UB("0.145"), BV("0.710"),
        VRc("0.405"), RcIc("0.410")}},
      {"r'-i' 0.9499998 takes the blue equation", {16.0f, 12.0f, 10.01f, 9.06f}, {RcIc("1.160")}},
      {"r'-i' 0.9500008 takes the red equation", {16.0f, 12.0f, 10.02f, 9.07f}, {RcIc("1.155")}},
      {"15.95 - 15.00 is below the break", {17.0f, 16.0f, 15.95f, 15.00f}, {RcIc("1.160")}},
      {"15.96 - 15.00 is above the break", {17.0f, 16.0f, 15.96f, 15.00f}, {RcIc("1.162")}},
      {"negative r'-i'", {16.0f, 15.0f, 14.0f, 14.5f}, {RcIc("-0.290")}},
      {"g' much fainter than r' is not clamped", {16.0f, 15.2f, 20.0f, 19.0f}, {BV("-4.696")}},
      {"Ic from the unrounded t",
       {15.789f, 14.047f, 12.972f, 12.528f},
       {Rc("12.681"), Ic("12.028"), RcIc("0.654")}},
  };
  for (const Star& star : stars) {
    SCOPED_TRACE(star.name);
    const JohnsonCousinsMagnitudes jc = transformMagnitudes(star.sloan);
    for (const Expected& expected : star.expected) {
      // EXPECT rather than ASSERT, so one wrong result doesn't hide the others of the same star.
      EXPECT_EQ(printfThreeDecimals(jc.*expected.member), expected.text) << expected.name;
    }
  }
}

TEST(TransformMagnitudes, IcIsTheSingleNearestToTheUnroundedDifference) {
  const JohnsonCousinsMagnitudes jc = transformMagnitudes({15.789f, 14.047f, 12.972f, 12.528f});
  // Bits are compared because neighbouring floats near 12 lie about 0.000001 apart and would
  // mostly print alike. This one prints 12.028, although the printed Rc and Rc-Ic, 12.681 - 0.654,
  // give 12.027.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(jc.Ic), std::bit_cast<std::uint32_t>(12.0275002f));
  // Subtracting the stored Rc instead would have printed 12.027.
  EXPECT_EQ(printfThreeDecimals(
                static_cast<float>(static_cast<double>(jc.Rc) - static_cast<double>(jc.RcIc))),
            "12.027");
}

// With u' and g' at zero, r' and i' decide: 10.01 - 9.06 comes out as 0.9499998 in single
// precision and is blue, 10.02 - 9.07 as 0.9500008 and is not, though both are 0.95 in decimal.
TEST(TransformMagnitudes, BreakTestDecidesOnTheSingleDifference) {
  EXPECT_TRUE(takesBlueRcIcEquation({0, 0, 10.01f, 9.06f}));
  EXPECT_FALSE(takesBlueRcIcEquation({0, 0, 10.02f, 9.07f}));
  EXPECT_TRUE(takesBlueRcIcEquation({0, 0, 14.0f, 14.5f}));
  EXPECT_FALSE(takesBlueRcIcEquation({0, 0, 15.96f, 15.00f}));
}

}  // namespace
}  // namespace quelmar
