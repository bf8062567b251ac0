/*
 * Checks propagateUncertainties, which derives nine uncertainties from the magnitudes of a star
 * and the uncertainties of its four bands. A zero input means that the uncertainty is not given,
 * and a result is computed only if all the inputs it needs are there; otherwise it is exactly 0.
 * The magnitudes matter as well, because the factor for Rc-Ic depends on r'-i'.
 */
#include "transform/uncertainty_propagation.h"

#include <gtest/gtest.h>

#include <string>

#include "three_decimals.h"

namespace quelmar {
namespace {

// Three-decimal texts of the nine results in the order dU, dB, dV, dRc, dIc,
// dUB, dBV, dVRc, dRcIc; "-" marks a result that must be exactly 0.
std::string describe(const JohnsonCousinsUncertainties& d) {
  std::string text;
  for (float value : {d.dU, d.dB, d.dV, d.dRc, d.dIc, d.dUB, d.dBV, d.dVRc, d.dRcIc}) {
    if (!text.empty()) text += ' ';
    // The test is on the value, not on its text: a tiny result prints as 0.000 and must not be
    // taken for an absent one.
    text += value == 0.0f ? "-" : printfThreeDecimals(value);
  }
  return text;
}

TEST(PropagateUncertainties, FollowsTheAvailabilityRule) {
  const SloanMagnitudes star{16.5f, 15.2f, 14.7f, 14.5f};
  struct Case {
    const char* name;
    SloanUncertainties sigma;
    const char* expected;
  } cases[] = {
      {"all given",
       {0.05f, 0.02f, 0.02f, 0.03f},
       "0.091 0.039 0.042 0.066 0.116 0.053 0.041 0.024 0.050"},
      {"none given", {0, 0, 0, 0}, "- - - - - - - - -"},
      {"u' and g' only", {0.05f, 0.02f, 0, 0}, "- - - - - 0.053 - - -"},
      {"g', r', i' without u'",
       {0, 0.02f, 0.02f, 0.03f},
       "- 0.039 0.042 0.066 0.116 - 0.041 0.024 0.050"},
      {"u', g', r' without i'",
       {0.05f, 0.02f, 0.02f, 0},
       "0.091 0.039 0.042 0.066 - 0.053 0.041 0.024 -"},
      {"r' and i' only", {0, 0, 0.02f, 0.03f}, "- - - - - - - - 0.050"},
      {"a tiny uncertainty still counts",
       {0, 0.0001f, 0.0001f, 0},
       "- 0.000 0.000 0.000 - - 0.000 0.000 -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(propagateUncertainties(star, c.sigma)), c.expected);
  }
}

TEST(PropagateUncertainties, BreakFollowsTheMagnitudes) {
  // Both stars have r'-i' = 0.95 on paper. In single precision the first falls just below and the
  // second just above, so the summed uncertainty of 0.04 is taken once in full and once times 0.7,
  // giving 0.028.
  const SloanUncertainties sigma{0, 0, 0.02f, 0.02f};
  EXPECT_EQ(printfThreeDecimals(propagateUncertainties({16, 12, 10.01f, 9.06f}, sigma).dRcIc),
            "0.040");
  EXPECT_EQ(printfThreeDecimals(propagateUncertainties({16, 12, 10.02f, 9.07f}, sigma).dRcIc),
            "0.028");
}

TEST(PropagateUncertainties, TinyUncertaintyIsComputedNotDropped) {
  const JohnsonCousinsUncertainties d =
      propagateUncertainties({16, 15, 14, 13}, {0, 0.0001f, 0.0001f, 0});
  // The factors are doubles, so the sum is formed in double precision and rounded to float once.
  // The bounds below frame 0.000194; without its second term the sum would be 0.000147.
  EXPECT_EQ(d.dB, static_cast<float>(0.0001f * 1.47 + 0.0001f * 0.47));
  EXPECT_GT(d.dB, 0.00019f);
  EXPECT_LT(d.dB, 0.000195f);
}

}  // namespace
}  // namespace quelmar
