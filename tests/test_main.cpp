// Test entry for the core tests: the "C" locale is what a plain C++ program
// starts in; the locale tests switch away from it themselves.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
