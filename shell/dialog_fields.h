// The Transform command's view of a dialog: its fields by control id.
#pragma once

#include <climits>

#include "form/form_fields.h"
#include "platform/wnd.h"

// Lets form code read and write a window's fields through FormFields; it keeps only a reference,
// so the window must outlive it.
class DialogFields final : public quelmar::FormFields {
 public:
  explicit DialogFields(CWnd& dialog) : dialog_(dialog) {}

  std::size_t copyFieldText(int fieldId, char* buffer, std::size_t capacity) const override {
    if (capacity == 0) return 0;
    // The dialog call counts in int, so a larger capacity is capped at INT_MAX instead of being
    // narrowed.
    const int maxCount = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int copied = dialog_.GetDlgItemText(fieldId, buffer, maxCount);
    return copied > 0 ? static_cast<std::size_t>(copied) : 0;
  }

  void setFieldText(int fieldId, const char* text) override {
    dialog_.SetDlgItemText(fieldId, text);
  }

 private:
  CWnd& dialog_;
};
