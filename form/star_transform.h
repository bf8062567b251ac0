// The Transform command's checks and computation on numbers: what happens
// to a star once its inputs are single-precision values. The window's text
// route and front ends that hold numbers (a FITS table, numpy arrays) both
// come through here, so all accept and reject exactly the same stars.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "field_table.h"
#include "transform/magnitude_equations.h"
#include "transform/photometry_records.h"
#include "transform/uncertainty_propagation.h"

namespace quelmar {

// The eight inputs as single-precision values in mag, in the order of
// kInputQuantities; std::nullopt where an input holds no number (an empty
// field, a null or NaN table cell).
using InputValues = std::array<std::optional<float>, kInputFieldCount>;

// A number held as a double (a FITS or VOTable cell) as the window would
// hold it: rounded to single precision, too large values as +-inf (beyond
// any bound, so rejected or absent either way); NaN as no number.
inline std::optional<float> storedSingle(double value) {
  if (std::isnan(value)) return std::nullopt;
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The same as a column of singles holds it: NaN for no number (a null
// cell is passed as NaN).
inline float storedSingleOrNaN(double value) {
  return storedSingle(value).value_or(std::numeric_limits<float>::quiet_NaN());
}

// A magnitude is usable when it is a number in (0, 30) mag, both bounds
// strict; NaN is not.
constexpr bool isUsableMagnitude(float value) {
  return (value > 0.0f) & (value < 30.0f);  // NaN fails both; "&" lets column loops vectorise
}
constexpr bool isUsableMagnitude(std::optional<float> value) {
  return value && isUsableMagnitude(*value);
}

// An uncertainty in (0, 1) mag is given and kept; anything else is absent (0).
inline float givenUncertainty(float value) {
  return keptOrZero((value > 0.0f) & (value < 1.0f), value);
}
inline float givenUncertainty(std::optional<float> value) {
  return value ? givenUncertainty(*value) : 0.0f;
}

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
  // Result k in the order of kResultQuantities, in mag.
  float result(std::size_t k) const {
    return kResultQuantities[k].valueIn(magnitudes, uncertainties);
  }
};

// Given: readInput(k) -> std::optional<float>, the value of input k (0..7,
//   the order of InputValues). It is called in order, once per input, and not
//   at all for the inputs after the first unusable magnitude.
// Returns: the rejection, or the nine results and nine uncertainties.
template <class ReadInput>
StarTransform transformStar(ReadInput&& readInput);

// The same on values already held.
StarTransform transformValues(const InputValues& values);

// What transformStar does once the four magnitudes are known to be usable.
// (Inline: a catalogue's loop computes it for every row.)
inline StarTransform transformUsable(const SloanMagnitudes& magnitudes,
                                     const SloanUncertainties& uncertainties) {
  StarTransform star;
  star.magnitudes = transformMagnitudes(magnitudes);
  star.uncertainties = propagateUncertainties(magnitudes, uncertainties);
  star.message = kCompletedMessage;
  return star;
}
// The rejection of a star whose magnitude band (0..3) is unusable.
StarTransform rejectedStar(std::size_t band);

template <class ReadInput>
StarTransform transformStar(ReadInput&& readInput) {
  float bands[kBandCount];
  for (std::size_t band = 0; band < kBandCount; ++band) {
    const std::optional<float> value = readInput(band);
    if (!isUsableMagnitude(value)) return rejectedStar(band);
    bands[band] = *value;
  }
  float sigmas[kBandCount];
  for (std::size_t band = 0; band < kBandCount; ++band) {
    sigmas[band] = givenUncertainty(readInput(kBandCount + band));
  }
  return transformUsable({bands[0], bands[1], bands[2], bands[3]},
                         {sigmas[0], sigmas[1], sigmas[2], sigmas[3]});
}

}  // namespace quelmar
