// The Transform command's fields, in the order it reads and writes them,
// and the texts it shows in the message area.
#pragma once

#include <array>
#include <cstddef>

#include "resources/resource_ids.h"

namespace quelmar {

// Input fields in reading order: the four magnitudes, then their uncertainties.
inline constexpr std::array<int, 4> kMagnitudeFieldIds = {IDC_U_PRIME, IDC_G_PRIME, IDC_R_PRIME,
                                                          IDC_I_PRIME};
inline constexpr std::array<int, 4> kUncertaintyFieldIds = {IDC_DU_PRIME, IDC_DG_PRIME,
                                                            IDC_DR_PRIME, IDC_DI_PRIME};
inline constexpr std::size_t kInputFieldCount = 8;

// Result fields in writing order: U, B, V, Rc, Ic, U-B, B-V, V-Rc, Rc-Ic,
// then their uncertainties in the same order of quantities.
inline constexpr std::size_t kResultFieldCount = 18;
inline constexpr std::array<int, kResultFieldCount> kResultFieldIds = {
    IDC_U,  IDC_B,  IDC_V,  IDC_RC,  IDC_IC,  IDC_U_B,  IDC_B_V,  IDC_V_RC,  IDC_RC_IC,
    IDC_DU, IDC_DB, IDC_DV, IDC_DRC, IDC_DIC, IDC_DU_B, IDC_DB_V, IDC_DV_RC, IDC_DRC_IC};

inline constexpr int kMessageFieldId = IDC_MESSAGE;

// Message area texts.
inline constexpr const char* kClearedMessage = " ";  // at the start of every Transform
inline constexpr const char* kCompletedMessage = "Completed";
inline constexpr std::array<const char*, 4> kMagnitudeErrorMessages = {
    "Error with u'", "Error with g'", "Error with r'", "Error with i'"};

// What an absent uncertainty shows: one space, so an earlier value is cleared.
inline constexpr const char* kAbsentUncertaintyText = " ";

// The command's working buffer: a field text is read through it, so at most
// kWorkingBufferSize - 1 characters of a field take part.
inline constexpr std::size_t kWorkingBufferSize = 256;

}  // namespace quelmar
