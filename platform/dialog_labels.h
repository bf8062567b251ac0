// Which field each label of a dialog template names, and what a screen
// reader says for the label: shared by the backends that build their own
// controls, so that they pair them alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dialog_template.h"

namespace quelmar::platform {

// The index of the edit control that label (a Static control's index) names:
// the nearest one that starts at most 8 dialog units after the label's right
// edge on the same row, as a screen reader pairs them on Windows; or
// controlCount when it names none (a note such as "z'   not needed").
std::size_t labelledControl(const DialogTemplate& dialog, std::size_t label);

// What a label says: its text spoken ("+/-" as "plus or minus"), then the
// name of its field when that adds something ("plus or minus: uncertainty
// of u'"; "u'" stays "u'").
std::string spokenLabel(std::string_view text, std::string_view fieldName);

}  // namespace quelmar::platform
