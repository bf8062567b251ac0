// The Transform command, run against a window's fields.
#pragma once

#include "form_fields.h"

namespace quelmar {

// Runs one Transform, with these observable effects in this order:
//  1. the message area (IDC_MESSAGE) is set to " ";
//  2. the magnitudes u', g', r', i' are read in order through a 256-byte
//     working buffer; at the first unusable one its message ("Error with
//     g'" ...) goes into the message area and the command ends: no later
//     field is read and no result field is written;
//  3. the four uncertainties are read; an unusable one is silently absent;
//  4. the nine magnitudes and colours, then the nine uncertainties (" " when
//     absent) are written in the order of kResultFieldIds;
//  5. the message area is set to "Completed".
// Input fields are never written.
void runTransformCommand(FormFields& fields);

}  // namespace quelmar
