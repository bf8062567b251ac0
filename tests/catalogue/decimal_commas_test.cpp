// Numbers written with a decimal comma: which cells are told as such (the
// summary of quelmar-batch and the Python package's warning name them).
#include <gtest/gtest.h>

#include "catalogue/decimal_commas.h"

namespace quelmar::catalogue {
namespace {

TEST(DecimalCommas, OneCommaBetweenDigitsMakesSuchANumber) {
  struct Case {
    const char* text;
    bool decimalComma;
  } cases[] = {
      {"16,5", true},   {" -0,05\t", true}, {"+1,000", true},     {"16.5", false},
      {"16,", false},   {",5", false},      {"1,000,000", false}, {"16,5e3", false},
      {"16 ,5", false}, {"", false},        {"a,b", false},       {"- 1,5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isDecimalCommaNumber(c.text), c.decimalComma);
  }
}

}  // namespace
}  // namespace quelmar::catalogue
