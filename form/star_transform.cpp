/*
 * Adapts values already held in an array to transformStar through a by-index lambda, and builds
 * the rejection that transformStar returns early with.
 */
#include "star_transform.h"

#include "transform/magnitude_equations.h"
#include "transform/uncertainty_propagation.h"

namespace quelmar {

StarTransform transformValues(const InputValues& values) {
  return transformStar([&values](std::size_t k) { return values[k]; });
}

StarTransform rejectedStar(std::size_t band) {
  StarTransform star;
  star.rejectedMagnitude = static_cast<int>(band);
  star.message = kMagnitudeErrorMessages[band];
  return star;
}

}  // namespace quelmar
