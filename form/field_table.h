// The Transform command's fields, in the order it reads and writes them,
// and the texts it shows in the message area.
#pragma once

#include <array>
#include <cstddef>

#include "quantities.h"

namespace quelmar {

// Input fields in reading order: the four magnitudes, then their uncertainties.
inline constexpr std::array<int, kInputFieldCount> kInputFieldIds = [] {
  std::array<int, kInputFieldCount> ids{};
  for (std::size_t k = 0; k < kInputFieldCount; ++k) ids[k] = kInputQuantities[k].fieldId;
  return ids;
}();

// Result fields in writing order: U, B, V, Rc, Ic, U-B, B-V, V-Rc, Rc-Ic,
// then their uncertainties in the same order of quantities.
inline constexpr std::array<int, kResultFieldCount> kResultFieldIds = [] {
  std::array<int, kResultFieldCount> ids{};
  for (std::size_t k = 0; k < kResultFieldCount; ++k) ids[k] = kResultQuantities[k].fieldId;
  return ids;
}();

inline constexpr int kMessageFieldId = IDC_MESSAGE;

// Message area texts.
inline constexpr const char* kClearedMessage = " ";  // at the start of every Transform
inline constexpr const char* kCompletedMessage = "Completed";
inline constexpr std::array<const char*, kBandCount> kMagnitudeErrorMessages = {
    "Error with u'", "Error with g'", "Error with r'", "Error with i'"};

// What an absent uncertainty shows: one space, so an earlier value is cleared.
inline constexpr const char* kAbsentUncertaintyText = " ";

// The command's working buffer: a field text is read through it, so at most
// kWorkingBufferSize - 1 characters of a field take part.
inline constexpr std::size_t kWorkingBufferSize = 256;

}  // namespace quelmar
