/*
 * Turns eight optional numbers into transformed magnitudes or a rejection, and results into
 * display text. Magnitudes are checked first and can reject the star. Uncertainties cannot: an
 * unusable one becomes 0, and a result uncertainty of 0 is shown as kAbsentUncertaintyText.
 */
#include "star_values.h"

#include "transform/magnitude_equations.h"
#include "transform/uncertainty_propagation.h"

namespace quelmar {
namespace {

// The test is on the unrounded value, so 0.0004 gives "0.000" and not the absent text; NaN fails
// it and gives the absent text.
NumberText uncertaintyText(float sigma) {
  return sigma > 0.0f ? formatThreeDecimals(sigma) : NumberText(kAbsentUncertaintyText);
}

}  // namespace

bool isUsableMagnitude(std::optional<float> value) {
  return value && *value > 0.0f && *value < 30.0f;  // NaN fails both
}

float givenUncertainty(std::optional<float> value) {
  return value && *value > 0.0f && *value < 1.0f ? *value : 0.0f;
}

StarTransform transformValues(const InputValues& values) {
  StarTransform star;
  // Must finish before the dereferences below, which rely on all four holding a number. With u'
  // 15, g' empty and i' 31, band 1 is reported.
  for (std::size_t band = 0; band < 4; ++band) {
    if (!isUsableMagnitude(values[band])) {
      star.rejectedMagnitude = static_cast<int>(band);
      star.message = kMagnitudeErrorMessages[band];
      return star;
    }
  }
  const SloanMagnitudes sloan{*values[0], *values[1], *values[2], *values[3]};
  const SloanUncertainties sigma{givenUncertainty(values[4]), givenUncertainty(values[5]),
                                 givenUncertainty(values[6]), givenUncertainty(values[7])};
  star.magnitudes = transformMagnitudes(sloan);
  star.uncertainties = propagateUncertainties(sloan, sigma);
  star.message = kCompletedMessage;
  return star;
}

std::array<NumberText, kResultFieldCount> formatResults(const JohnsonCousinsMagnitudes& jc,
                                                        const JohnsonCousinsUncertainties& djc) {
  // The order must match kResultFieldIds; a swapped pair would still compile.
  return {formatThreeDecimals(jc.U),  formatThreeDecimals(jc.B),   formatThreeDecimals(jc.V),
          formatThreeDecimals(jc.Rc), formatThreeDecimals(jc.Ic),  formatThreeDecimals(jc.UB),
          formatThreeDecimals(jc.BV), formatThreeDecimals(jc.VRc), formatThreeDecimals(jc.RcIc),
          uncertaintyText(djc.dU),    uncertaintyText(djc.dB),     uncertaintyText(djc.dV),
          uncertaintyText(djc.dRc),   uncertaintyText(djc.dIc),    uncertaintyText(djc.dUB),
          uncertaintyText(djc.dBV),   uncertaintyText(djc.dVRc),   uncertaintyText(djc.dRcIc)};
}

}  // namespace quelmar
