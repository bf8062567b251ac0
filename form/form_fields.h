// The two operations the Transform command needs of a window.
#pragma once

#include <cstddef>

namespace quelmar {

class FormFields {
 public:
  // Copies the text of field fieldId into buffer, at most capacity - 1
  // characters followed by a NUL, and returns the number of characters
  // copied (0 for an unknown field). Never writes past buffer[capacity - 1].
  virtual std::size_t copyFieldText(int fieldId, char* buffer, std::size_t capacity) const = 0;

  // Replaces the text of field fieldId with the NUL-terminated text.
  virtual void setFieldText(int fieldId, const char* text) = 0;

 protected:
  ~FormFields() = default;
};

}  // namespace quelmar
