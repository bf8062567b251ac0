// The worked star: inputs and the eighteen texts it must produce.
#pragma once

#include <array>
#include <string_view>

#include "form/transform_texts.h"

namespace quelmar::testing_support {

inline constexpr InputTexts kWorkedStarInputs = {"16.5", "15.2", "14.7", "14.5",
                                                 "0.05", "0.02", "0.02", "0.03"};

// In the order of kResultFieldIds: U, B, V, Rc, Ic, U-B, B-V, V-Rc, Rc-Ic,
// dU, dB, dV, dRc, dIc, dU-B, dB-V, dV-Rc, dRc-Ic.
inline constexpr std::array<std::string_view, kResultFieldCount> kWorkedStarResults = {
    "15.750", "15.605", "14.895", "14.490", "14.080", "0.145", "0.710", "0.405", "0.410",
    "0.091",  "0.039",  "0.042",  "0.066",  "0.116",  "0.053", "0.041", "0.024", "0.050"};

}  // namespace quelmar::testing_support
