#include "transform_command.h"

#include <algorithm>

#include "field_table.h"
#include "transform_texts.h"

namespace quelmar {
namespace {

// Reads each input field through the command's working buffer.
class BufferedFieldSource final : public InputTextSource {
 public:
  explicit BufferedFieldSource(const FormFields& fields) : fields_(fields) {}

  std::string_view inputText(std::size_t index) override {
    const int fieldId = index < kMagnitudeFieldIds.size()
                            ? kMagnitudeFieldIds[index]
                            : kUncertaintyFieldIds[index - kMagnitudeFieldIds.size()];
    buffer_[0] = '\0';
    const std::size_t copied = fields_.copyFieldText(fieldId, buffer_, sizeof buffer_);
    buffer_[sizeof buffer_ - 1] = '\0';
    return {buffer_, std::min(copied, sizeof buffer_ - 1)};
  }

 private:
  const FormFields& fields_;
  char buffer_[kWorkingBufferSize];
};

}  // namespace

void runTransformCommand(FormFields& fields) {
  fields.setFieldText(kMessageFieldId, kClearedMessage);
  BufferedFieldSource source(fields);
  const TransformOutcome outcome = transformInputs(source);
  if (outcome.completed()) {
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      fields.setFieldText(kResultFieldIds[k], outcome.results[k].c_str());
    }
  }
  fields.setFieldText(kMessageFieldId, outcome.message);
}

}  // namespace quelmar
