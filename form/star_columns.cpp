#include "star_columns.h"

#include <cmath>
#include <limits>

namespace quelmar {

std::array<float, kResultFieldCount> resultValuesOrNaN(const StarTransform& star) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::array<float, kResultFieldCount> values;
  values.fill(kNaN);
  if (!star.completed()) return values;
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const float value = star.result(k);
    if (!kResultQuantities[k].isUncertainty() || value > 0.0f) values[k] = value;
  }
  return values;
}

void transformColumns(const StarColumns& columns, std::size_t from, std::size_t to) {
  for (std::size_t row = from; row < to; ++row) {
    const StarTransform star = transformStar([&](std::size_t k) -> std::optional<float> {
      const float* column = columns.inputs[k];
      if (column == nullptr || std::isnan(column[row])) return std::nullopt;
      return column[row];
    });
    const std::array<float, kResultFieldCount> values = resultValuesOrNaN(star);
    for (std::size_t k = 0; k < kResultFieldCount; ++k) columns.results[k][row] = values[k];
    columns.status[row] = statusCode(star);
  }
}

}  // namespace quelmar
