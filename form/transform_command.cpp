#include "transform_command.h"

#include <algorithm>

#include "field_table.h"
#include "transform_texts.h"

namespace quelmar {

void runTransformCommand(FormFields& fields) {
  fields.setFieldText(kMessageFieldId, kClearedMessage);
  // Each input field is read through the command's working buffer, in order,
  // and those after an unusable magnitude not at all.
  char buffer[kWorkingBufferSize];
  const auto readInput = [&](std::size_t k) {
    buffer[0] = '\0';
    const std::size_t copied = fields.copyFieldText(kInputFieldIds[k], buffer, sizeof buffer);
    return parseNumberText({buffer, std::min(copied, sizeof buffer - 1)});
  };
  const TransformOutcome outcome = withResultTexts(transformStar(readInput));
  if (outcome.completed()) {
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      fields.setFieldText(kResultFieldIds[k], outcome.results[k].c_str());
    }
  }
  fields.setFieldText(kMessageFieldId, outcome.message);
}

}  // namespace quelmar
