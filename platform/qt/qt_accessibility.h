// What the accessibility tree says of the dialog's read-only fields: Qt
// reports every line edit as editable, read-only or not; a result field is
// read-only and not editable, with its text readable and selectable.
#pragma once

namespace quelmar::platform::qt {

// Registers the accessible interface of read-only single-line fields; once.
void installReadOnlyFieldAccessibility();

}  // namespace quelmar::platform::qt
