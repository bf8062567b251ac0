// A comma-decimal locale for the tests that prove number text ignores the
// locale, as a Qt application adopts it from the user's environment. CI
// generates one and sets QUELMAR_REQUIRE_COMMA_LOCALE, so that a missing
// locale fails there instead of skipping.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace quelmar::testing_support {

// Switches LC_ALL to a comma-decimal locale and returns true; false when none
// is installed (a test failure where one is required). Tests skip on false
// and set LC_ALL back to "C" when done.
inline bool switchToCommaDecimalLocale() {
  for (const char* name : {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.utf8", "de_DE.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) return true;
  }
  if (std::getenv("QUELMAR_REQUIRE_COMMA_LOCALE") != nullptr) {
    ADD_FAILURE()
        << "no comma-decimal locale is installed (localedef -i fr_FR -f UTF-8 fr_FR.UTF-8)";
  }
  return false;
}

}  // namespace quelmar::testing_support
