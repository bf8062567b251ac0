#include "transform_texts.h"

#include "star_values.h"

namespace quelmar {
namespace {

std::optional<float> readNumber(std::string_view text) {
  return parseNumberText(clipToWorkingBuffer(text));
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
  // The magnitudes one at a time: those after an unusable one are not read.
  InputValues values;
  for (std::size_t band = 0; band < 4; ++band) {
    values[band] = readNumber(source.inputText(band));
    if (!isUsableMagnitude(values[band])) break;
  }
  if (isUsableMagnitude(values[3])) {
    for (std::size_t k = 4; k < kInputFieldCount; ++k) values[k] = readNumber(source.inputText(k));
  }
  const StarTransform star = transformValues(values);
  TransformOutcome outcome;
  outcome.message = star.message;
  outcome.rejectedMagnitude = star.rejectedMagnitude;
  if (star.completed()) outcome.results = formatResults(star.magnitudes, star.uncertainties);
  return outcome;
}

}  // namespace quelmar
