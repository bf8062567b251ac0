/*
 * Checks transformTexts, which turns eight input texts into a message and eighteen result texts
 * without any window. The first four inputs are magnitudes and the last four their uncertainties,
 * and the two are treated differently. An unusable magnitude ends the transformation with an error
 * that names it, while an unusable uncertainty only blanks the results that rest on it. Several
 * tests take the worked star and alter a single input, so a different outcome can only come from
 * that input.
 */
#include "form/transform_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "form_test_support.h"

namespace quelmar {
namespace {

using testing_support::kWorkedStarInputs;
using testing_support::kWorkedStarResults;

TEST(TransformTexts, WorkedStarFillsAllEighteenResults) {
  const TransformOutcome outcome = transformTexts(kWorkedStarInputs);
  ASSERT_TRUE(outcome.completed());
  // The message is a C string, so its characters have to be compared, not its address.
  EXPECT_STREQ(outcome.message, "Completed");
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    EXPECT_EQ(outcome.results[k].view(), kWorkedStarResults[k]) << "field " << kResultFieldIds[k];
  }
}

TEST(TransformTexts, AbsentUncertaintiesShowOneSpace) {
  InputTexts inputs = kWorkedStarInputs;
  for (std::size_t k = 4; k < 8; ++k) inputs[k] = "";
  const TransformOutcome outcome = transformTexts(inputs);
  ASSERT_TRUE(outcome.completed());
  // Results 0 to 8 are the magnitudes and colours, which need no uncertainty; 9 to 17 are the
  // uncertainties.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(outcome.results[k].view(), kWorkedStarResults[k]);
  for (std::size_t k = 9; k < 18; ++k) EXPECT_EQ(outcome.results[k].view(), " ");
}

TEST(TransformTexts, MagnitudeBoundsAreStrictOnTheSingleValue) {
  // The value has to lie strictly between 0 and 30 after rounding to single precision. Just below
  // 30 such values are about 0.0000019 apart, so 29.9999999 becomes 30 and is refused, while
  // 29.999999 stays below. Likewise 1e-50 becomes 0, but 1e-40 is still above it. Text after the
  // number is ignored, except a comma directly followed by a digit: "15,3" is refused and "15, 3"
  // is read as 15.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"0", false},     {"-0", false},       {"30", false},         {"29.99", true},
      {"0.001", true},  {"29.999999", true}, {"29.9999999", false}, {"1e39", false},
      {"1e-50", false}, {"15.2abc", true},   {"15,3", false},       {"   14.7", true},
      {"15, 3", true},  {"15.2;7", true},    {"1e1", true},         {"", false},
      {" ", false},     {"abc", false},      {"-15", false},        {"nan", false},
      {"inf", false},   {"1e-40", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is tried in all four bands, as each has its own message and index.
    for (std::size_t band = 0; band < 4; ++band) {
      InputTexts inputs = kWorkedStarInputs;
      inputs[band] = c.text;
      const TransformOutcome outcome = transformTexts(inputs);
      EXPECT_EQ(outcome.completed(), c.accepted) << "band " << band;
      if (!c.accepted) {
        EXPECT_STREQ(outcome.message, kMagnitudeErrorMessages[band]);
        EXPECT_EQ(outcome.rejectedMagnitude, static_cast<int>(band));
      }
    }
  }
}

TEST(TransformTexts, UnusableUncertaintiesAreSilentlyAbsent) {
  // The same reading rules with the range 0 to 1, both ends excluded. In single precision
  // 0.99999999 rounds to 1 and is unused, while 0.9999999 stays below it.
  struct Case {
    const char* text;
    bool used;
  } cases[] = {
      {"1", false},    {"0", false},      {"-0.1", false},     {"1.5", false},
      {"word", false}, {"0.999", true},   {"0.9999999", true}, {"0.99999999", false},
      {"", false},     {"0.02xyz", true}, {"1e-50", false},    {"0,05", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InputTexts inputs = kWorkedStarInputs;
    inputs[4] = c.text;  // du' feeds dU-B and dU only
    const TransformOutcome outcome = transformTexts(inputs);
    ASSERT_TRUE(outcome.completed());
    EXPECT_STREQ(outcome.message, "Completed");
    // A result that cannot be computed shows one space, so any other text means that du' was used.
    EXPECT_EQ(outcome.results[14].view() != " ", c.used) << "dU-B " << outcome.results[14].view();
    EXPECT_EQ(outcome.results[9].view() != " ", c.used) << "dU " << outcome.results[9].view();
    EXPECT_EQ(outcome.results[10].view(), "0.039");  // dB does not rest on u'
  }
}

TEST(TransformTexts, FirstUnusableMagnitudeIsNamed) {
  // The rows give the magnitudes only. The uncertainties stay empty, which is no error.
  struct Case {
    const char* name;
    InputTexts inputs;
    const char* message;
  } cases[] = {
      {"u' and r' bad", {"", "15.2", "x", "14.5"}, "Error with u'"},
      {"g' empty", {"16.5", "", "14.7", "14.5"}, "Error with g'"},
      {"r' and i' bad", {"16.5", "15.2", "30", "0"}, "Error with r'"},
      {"i' only", {"16.5", "15.2", "14.7", "-1"}, "Error with i'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(transformTexts(c.inputs).message, c.message);
  }
}

TEST(TransformTexts, OnlyTheWorkingBufferOfALongTextTakesPart) {
  InputTexts inputs = kWorkedStarInputs;
  // The characters that are cut off are all zeros, so the value stays 16.5.
  const std::string longNumber = "16.5" + std::string(400, '0');
  inputs[0] = longNumber;
  EXPECT_TRUE(transformTexts(inputs).completed());

  // The number after 255 blanks lies beyond the buffer: the field reads blank.
  const std::string lateNumber = std::string(255, ' ') + "16.5";
  inputs[0] = lateNumber;
  EXPECT_STREQ(transformTexts(inputs).message, "Error with u'");
  // With 251 blanks the number ends at character 255, the last one that takes part.
  const std::string justInTime = std::string(251, ' ') + "16.5";
  inputs[0] = justInTime;
  EXPECT_TRUE(transformTexts(inputs).completed());
}

}  // namespace
}  // namespace quelmar
