// The Transform command's checks and computation on numbers already read:
// what the window does with its eight fields once their text is parsed.
// Front ends that hold numbers rather than text (a FITS table) use it, so
// they accept and reject exactly what the window does.
#pragma once

#include <array>
#include <optional>

#include "field_table.h"
#include "number_text.h"
#include "transform/photometry_records.h"

namespace quelmar {

// The eight inputs as single-precision values, in the order u', g', r', i',
// then the uncertainties of u', g', r', i'; std::nullopt where an input
// holds no number (an empty field, a null or NaN table cell).
using InputValues = std::array<std::optional<float>, kInputFieldCount>;

// A magnitude is usable when it is a number in (0, 30) mag, both bounds
// strict; NaN is not.
bool isUsableMagnitude(std::optional<float> value);

// An uncertainty in (0, 1) mag is given and kept; anything else is absent (0).
float givenUncertainty(std::optional<float> value);

struct StarTransform {
  // kCompletedMessage, or the message naming the first unusable magnitude.
  const char* message = nullptr;
  // Index 0..3 of the first unusable magnitude in u', g', r', i' order; -1
  // when completed.
  int rejectedMagnitude = -1;
  // The results when completed; uncertainties 0 where not available.
  JohnsonCousinsMagnitudes magnitudes;
  JohnsonCousinsUncertainties uncertainties;

  bool completed() const { return rejectedMagnitude < 0; }
};

// Checks the inputs and, when the four magnitudes are usable, transforms.
StarTransform transformValues(const InputValues& values);

// The eighteen result texts in the order of kResultFieldIds: the nine
// magnitudes and colours as "%.3f", the nine uncertainties as "%.3f" or
// kAbsentUncertaintyText when not available.
std::array<NumberText, kResultFieldCount> formatResults(const JohnsonCousinsMagnitudes& jc,
                                                        const JohnsonCousinsUncertainties& djc);

}  // namespace quelmar
