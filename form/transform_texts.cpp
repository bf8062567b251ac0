#include "transform_texts.h"

namespace quelmar {

TransformOutcome withResultTexts(const StarTransform& star) {
  TransformOutcome outcome{star};
  if (star.completed()) outcome.results = formatResults(star.magnitudes, star.uncertainties);
  return outcome;
}

StarTransform transformInputTexts(const InputTexts& inputs) {
  InputLayouts layouts;
  return transformInputTexts(inputs, layouts);
}

namespace {

template <bool kReadAhead>
StarTransform transformTextsOfLayouts(const InputTexts& inputs, InputLayouts& layouts) {
  // Every text read first, into plain values: reading is pure, so reading
  // those after a rejected magnitude changes nothing, and the values stay
  // in registers rather than passing as optionals through memory.
  std::array<float, kInputFieldCount> values{};
  std::array<bool, kInputFieldCount> given{};
  // Unrolled: each column's layout then lies at a fixed place, with no loop
  // counter or index arithmetic between the eight readings.
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kInputFieldCount; ++k) {
    given[k] = readNumberText<kReadAhead>(clipToWorkingBuffer(inputs[k]), values[k], layouts[k]);
  }
  return transformStar([&](std::size_t k) {
    return given[k] ? std::optional<float>(values[k]) : std::optional<float>();
  });
}

}  // namespace

StarTransform transformInputTexts(const InputTexts& inputs, InputLayouts& layouts) {
  return transformTextsOfLayouts<false>(inputs, layouts);
}

StarTransform transformReadAheadTexts(const InputTexts& inputs, InputLayouts& layouts) {
  return transformTextsOfLayouts<true>(inputs, layouts);
}

StarTransform transformTextsInUnits(const InputTexts& inputs, const UnitsPerMag& unitsPerMag) {
  return transformStar([&](std::size_t k) -> std::optional<float> {
    float value = 0.0f;
    if (!readNumberText(clipToWorkingBuffer(inputs[k]), value)) return std::nullopt;
    if (unitsPerMag[k] == 1.0) return value;
    return storedSingle(static_cast<double>(value) / unitsPerMag[k]);
  });
}

TransformOutcome transformTexts(const InputTexts& inputs) {
  return withResultTexts(transformInputTexts(inputs));
}

}  // namespace quelmar
