#include "transform_texts.h"

namespace quelmar {

TransformOutcome withResultTexts(const StarTransform& star) {
  TransformOutcome outcome{star};
  if (star.completed()) outcome.results = formatResults(star.magnitudes, star.uncertainties);
  return outcome;
}

StarTransform transformInputTexts(const InputTexts& inputs) {
  return transformStar(
      [&inputs](std::size_t k) { return parseNumberText(clipToWorkingBuffer(inputs[k])); });
}

TransformOutcome transformTexts(const InputTexts& inputs) {
  return withResultTexts(transformInputTexts(inputs));
}

}  // namespace quelmar
