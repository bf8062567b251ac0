/*
 * Pairs labels with edit controls by position alone and words what is spoken for them.
 */
#include "dialog_labels.h"

namespace quelmar::platform {

std::size_t labelledControl(const DialogTemplate& dialog, std::size_t label) {
  constexpr int kLabelGap = 8;
  const DialogControlTemplate& text = dialog.controls[label];
  std::size_t found = dialog.controlCount;
  for (std::size_t n = 0; n < dialog.controlCount; ++n) {
    const DialogControlTemplate& other = dialog.controls[n];
    const int gap = other.x - (text.x + text.cx);
    const bool sameRow = other.y < text.y + text.cy && text.y < other.y + other.cy;
    // For a label at x 10 and 20 wide, edits starting at 29 to 38 qualify; -1 allows a one-unit
    // overlap.
    if (other.controlClass != ControlClass::Edit || !sameRow || gap < -1 || gap > kLabelGap) {
      continue;
    }
    // The leftmost wins; on equal x the earlier control stays.
    if (found == dialog.controlCount || other.x < dialog.controls[found].x) found = n;
  }
  return found;
}

std::string spokenLabel(std::string_view text, std::string_view fieldName) {
  std::string spoken(text);
  // The replacement holds no "+/-", so the loop ends.
  for (std::size_t at; (at = spoken.find("+/-")) != std::string::npos;) {
    spoken.replace(at, 3, "plus or minus");
  }
  if (fieldName.empty() || spoken == fieldName) return spoken;
  return spoken + ": " + std::string(fieldName);
}

}  // namespace quelmar::platform
