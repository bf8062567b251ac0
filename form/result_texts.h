// The eighteen result texts of a transformed star, as the window shows them.
#pragma once

#include <array>

#include "field_table.h"
#include "number_text.h"
#include "transform/photometry_records.h"

namespace quelmar {

using ResultTexts = std::array<NumberText, kResultFieldCount>;

// In the order of kResultQuantities: the nine magnitudes and colours as
// "%.3f", the nine uncertainties as "%.3f" when greater than 0, else
// kAbsentUncertaintyText.
ResultTexts formatResults(const JohnsonCousinsMagnitudes& jc,
                          const JohnsonCousinsUncertainties& djc);

// Whether a result value in mag is an uncertainty that is not available
// (0): shown as kAbsentUncertaintyText, not as a number.
constexpr bool isAbsentResult(const ResultQuantity& quantity, float value) {
  return !quantity.shows(value);
}

// The text of one result value in mag: "%.3f", or for an uncertainty of 0
// (not available) kAbsentUncertaintyText.
inline NumberText resultText(const ResultQuantity& quantity, float value) {
  return isAbsentResult(quantity, value) ? NumberText(kAbsentUncertaintyText)
                                         : formatThreeDecimals(value);
}

}  // namespace quelmar
