#include "transform_texts.h"

#include <optional>

#include "transform/magnitude_equations.h"
#include "transform/uncertainty_propagation.h"

namespace quelmar {
namespace {

std::optional<float> usableMagnitude(std::string_view text) {
  const std::optional<float> value = parseNumberText(clipToWorkingBuffer(text));
  if (value && *value > 0.0f && *value < 30.0f) return value;  // NaN fails both
  return std::nullopt;
}

float givenUncertainty(std::string_view text) {
  const std::optional<float> value = parseNumberText(clipToWorkingBuffer(text));
  return value && *value > 0.0f && *value < 1.0f ? *value : 0.0f;
}

NumberText uncertaintyText(float sigma) {
  return sigma > 0.0f ? formatThreeDecimals(sigma) : NumberText(kAbsentUncertaintyText);
}

}  // namespace

TransformOutcome transformTexts(const InputTexts& inputs) {
  class ArraySource final : public InputTextSource {
   public:
    explicit ArraySource(const InputTexts& texts) : texts_(texts) {}
    std::string_view inputText(std::size_t index) override { return texts_[index]; }

   private:
    const InputTexts& texts_;
  };
  ArraySource source(inputs);
  return transformInputs(source);
}

TransformOutcome transformInputs(InputTextSource& source) {
  TransformOutcome outcome;
  std::array<float, 4> magnitudes{};
  for (std::size_t band = 0; band < magnitudes.size(); ++band) {
    const std::optional<float> value = usableMagnitude(source.inputText(band));
    if (!value) {
      outcome.rejectedMagnitude = static_cast<int>(band);
      outcome.message = kMagnitudeErrorMessages[band];
      return outcome;
    }
    magnitudes[band] = *value;
  }
  const SloanMagnitudes sloan{magnitudes[0], magnitudes[1], magnitudes[2], magnitudes[3]};
  SloanUncertainties sigma;
  sigma.du = givenUncertainty(source.inputText(4));
  sigma.dg = givenUncertainty(source.inputText(5));
  sigma.dr = givenUncertainty(source.inputText(6));
  sigma.di = givenUncertainty(source.inputText(7));

  const JohnsonCousinsMagnitudes jc = transformMagnitudes(sloan);
  const JohnsonCousinsUncertainties djc = propagateUncertainties(sloan, sigma);
  outcome.results = {
      formatThreeDecimals(jc.U),  formatThreeDecimals(jc.B),   formatThreeDecimals(jc.V),
      formatThreeDecimals(jc.Rc), formatThreeDecimals(jc.Ic),  formatThreeDecimals(jc.UB),
      formatThreeDecimals(jc.BV), formatThreeDecimals(jc.VRc), formatThreeDecimals(jc.RcIc),
      uncertaintyText(djc.dU),    uncertaintyText(djc.dB),     uncertaintyText(djc.dV),
      uncertaintyText(djc.dRc),   uncertaintyText(djc.dIc),    uncertaintyText(djc.dUB),
      uncertaintyText(djc.dBV),   uncertaintyText(djc.dVRc),   uncertaintyText(djc.dRcIc)};
  outcome.message = kCompletedMessage;
  return outcome;
}

}  // namespace quelmar
