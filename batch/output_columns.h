// The columns the catalogue tool adds after the input's own.
#pragma once

#include <array>
#include <string_view>

#include "form/field_table.h"

namespace quelmar::batch {

// In the order of the form's result fields, then the status.
inline constexpr std::array<std::string_view, kResultFieldCount> kResultColumnNames = {
    "U",  "B",  "V",  "Rc",  "Ic",  "U-B",  "B-V",  "V-Rc",  "Rc-Ic",
    "dU", "dB", "dV", "dRc", "dIc", "dU-B", "dB-V", "dV-Rc", "dRc-Ic"};
inline constexpr std::string_view kStatusColumnName = "status";

// The status of a row whose number of fields differs from the header's.
inline constexpr std::string_view kWrongFieldCountStatus = "Wrong number of fields";

}  // namespace quelmar::batch
