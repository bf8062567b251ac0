// The C library's own "%.3f", as an independent reference for the tests.
#pragma once

#include <cstdio>
#include <string>

inline std::string printfThreeDecimals(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
  return text;
}
