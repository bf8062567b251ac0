// The Transform command as a pure function: from the texts of the eight input
// fields to the message and the eighteen result texts. Every front end that
// holds text (the window, quelmar-batch on CSV, the Python text path) goes
// through it or through the same steps, so all show identical texts.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "number_text.h"
#include "result_texts.h"
#include "star_transform.h"

namespace quelmar {

// Input texts in the order of kInputQuantities: u', g', r', i', then the
// uncertainties of u', g', r', i'.
using InputTexts = std::array<std::string_view, kInputFieldCount>;

// A star's outcome with its texts: on completion `results` holds the texts
// for kResultFieldIds in that order (see formatResults); empty when rejected.
struct TransformOutcome : StarTransform {
  ResultTexts results{};
};

// The star's texts, formatted once from its values.
TransformOutcome withResultTexts(const StarTransform& star);

// Clips a field's text to what the working buffer holds.
constexpr std::string_view clipToWorkingBuffer(std::string_view text) {
  return text.substr(0, std::min(text.size(), kWorkingBufferSize - 1));
}

// Given: the texts of the eight input fields, any length and content. Only
//   the first kWorkingBufferSize - 1 characters of each take part, as when
//   read through the window's working buffer.
// Returns: the outcome. A magnitude is usable when its text holds a number
//   (parseNumberText) whose single-precision value is in (0, 30); the first
//   unusable one in u', g', r', i' order rejects the star. An uncertainty
//   is given when its value is in (0, 1), and absent otherwise, silently.
TransformOutcome transformTexts(const InputTexts& inputs);

// The same star before its texts are formatted: for front ends that write
// the result texts themselves (withResultTexts and writeThreeDecimals give
// the same characters).
StarTransform transformInputTexts(const InputTexts& inputs);

// The layouts of the last short decimals read from the eight inputs'
// columns (see readNumberText): a catalogue's rows are read with one set,
// kept from row to row. The outcome is the same as without.
using InputLayouts = std::array<DecimalLayout, kInputFieldCount>;
StarTransform transformInputTexts(const InputTexts& inputs, InputLayouts& layouts);
// The same for texts each followed by readable bytes to at least 8 from its
// start (fields of a record inside a larger buffer), which are read 8 bytes
// at a time. The outcome is the same.
StarTransform transformReadAheadTexts(const InputTexts& inputs, InputLayouts& layouts);

// The same for texts in other units than mag: each text read as the window
// reads it, then divided by its column's unitsPerMag (1: as it is; 1000:
// mmag) in double and stored as single precision, as the FITS and VOTable
// cells and the Python package take such a column.
using UnitsPerMag = std::array<double, kInputFieldCount>;
StarTransform transformTextsInUnits(const InputTexts& inputs, const UnitsPerMag& unitsPerMag);

}  // namespace quelmar
