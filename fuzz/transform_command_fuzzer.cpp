// Feeds arbitrary texts into the eight input fields and runs the Transform
// command on in-memory fields, checking what must hold for any input:
//  - the message is one of the command's texts;
//  - after an error no result field has changed;
//  - after completion every magnitude text, and every non-blank uncertainty
//    text, is a well-formed "%.3f" text (uncertainties not negative).
// The input is split into the eight texts at each 0x01 byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "form/field_table.h"
#include "form/transform_command.h"

namespace {

class MemoryFields final : public quelmar::FormFields {
 public:
  std::map<int, std::string> text;

  std::size_t copyFieldText(int fieldId, char* buffer, std::size_t capacity) const override {
    const auto found = text.find(fieldId);
    const std::string value = found == text.end() ? std::string() : found->second;
    const std::size_t n = value.size() < capacity ? value.size() : capacity - 1;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
  }
  void setFieldText(int fieldId, const char* value) override { text[fieldId] = value; }
};

bool isThreeDecimalText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.size() < 5 || s[s.size() - 4] != '.') return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (k != s.size() - 4 && (s[k] < '0' || s[k] > '9')) return false;
  }
  return s.size() == 5 || s[0] != '0';  // no leading zeros
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  MemoryFields fields;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t k = 0; k < kInputFieldCount; ++k) {
    const std::size_t end = std::min(bytes.find('\x01', start), bytes.size());
    const int id = kInputFieldIds[k];
    fields.text[id] = std::string(
        bytes.substr(std::min(start, bytes.size()), end - std::min(start, bytes.size())));
    start = end + 1;
  }
  for (int id : kResultFieldIds) fields.text[id] = "earlier";

  runTransformCommand(fields);

  const std::string& message = fields.text[kMessageFieldId];
  bool knownError = false;
  for (const char* error : kMagnitudeErrorMessages) knownError = knownError || message == error;
  check(knownError || message == kCompletedMessage);
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const std::string& result = fields.text[kResultFieldIds[k]];
    if (knownError) {
      check(result == "earlier");
    } else if (k < 9) {
      check(isThreeDecimalText(result));
    } else {
      check(result == kAbsentUncertaintyText || (isThreeDecimalText(result) && result[0] != '-'));
    }
  }
  return 0;
}
