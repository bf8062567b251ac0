// The Transform command as a pure function: from the texts of the eight input
// fields to the message and the eighteen result texts. Every front end (the
// window, the catalogue tool) goes through it, so all show identical texts.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "field_table.h"
#include "number_text.h"

namespace quelmar {

// Input texts in the order u', g', r', i', then the uncertainties of u', g',
// r', i' (the order of kMagnitudeFieldIds then kUncertaintyFieldIds).
using InputTexts = std::array<std::string_view, kInputFieldCount>;

struct TransformOutcome {
  // One of the message texts of field_table.h: kCompletedMessage or an error.
  const char* message = nullptr;
  // Index 0..3 (u', g', r', i') of the first unusable magnitude; -1 when
  // the transformation completed.
  int rejectedMagnitude = -1;
  // On completion, the texts for kResultFieldIds in that order: nine
  // magnitudes and colours as "%.3f", then nine uncertainties as "%.3f" or
  // kAbsentUncertaintyText. Empty when rejected.
  std::array<NumberText, kResultFieldCount> results{};

  bool completed() const { return rejectedMagnitude < 0; }
};

// Where the input texts come from. inputText(k) gives the text of input k
// (0..7, the order of InputTexts); the view need only stay valid until the
// next call. Inputs are asked for in order, and those after an unusable
// magnitude are not asked for at all.
class InputTextSource {
 public:
  virtual std::string_view inputText(std::size_t index) = 0;

 protected:
  ~InputTextSource() = default;
};

// Given: the texts of the eight input fields, any length and content. Only
//   the first kWorkingBufferSize - 1 characters of each take part, as when
//   read through the window's working buffer.
// Returns: the outcome. A magnitude is usable when its text holds a number
//   (parseNumberText) whose single-precision value is in (0, 30); the first
//   unusable one in u', g', r', i' order rejects the star. An uncertainty
//   is given when its value is in (0, 1), and absent otherwise, silently.
TransformOutcome transformTexts(const InputTexts& inputs);

// The same, reading the texts lazily from a source.
TransformOutcome transformInputs(InputTextSource& source);

// Clips a field's text to what the working buffer holds.
constexpr std::string_view clipToWorkingBuffer(std::string_view text) {
  return text.substr(0, std::min(text.size(), kWorkingBufferSize - 1));
}

}  // namespace quelmar
