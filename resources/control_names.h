// What each field of the main dialog is, in words: the names screen readers
// announce for the fields.
#pragma once

#include "resource_ids.h"

namespace quelmar {

struct ControlName {
  int id;
  const char* name;
};

inline constexpr ControlName kControlNames[] = {
    {IDC_U_PRIME, "u'"},
    {IDC_G_PRIME, "g'"},
    {IDC_R_PRIME, "r'"},
    {IDC_I_PRIME, "i'"},
    {IDC_DU_PRIME, "uncertainty of u'"},
    {IDC_DG_PRIME, "uncertainty of g'"},
    {IDC_DR_PRIME, "uncertainty of r'"},
    {IDC_DI_PRIME, "uncertainty of i'"},
    {IDC_U, "U"},
    {IDC_B, "B"},
    {IDC_V, "V"},
    {IDC_RC, "Rc"},
    {IDC_IC, "Ic"},
    {IDC_U_B, "U-B"},
    {IDC_B_V, "B-V"},
    {IDC_V_RC, "V-Rc"},
    {IDC_RC_IC, "Rc-Ic"},
    {IDC_DU, "uncertainty of U"},
    {IDC_DB, "uncertainty of B"},
    {IDC_DV, "uncertainty of V"},
    {IDC_DRC, "uncertainty of Rc"},
    {IDC_DIC, "uncertainty of Ic"},
    {IDC_DU_B, "uncertainty of U-B"},
    {IDC_DB_V, "uncertainty of B-V"},
    {IDC_DV_RC, "uncertainty of V-Rc"},
    {IDC_DRC_IC, "uncertainty of Rc-Ic"},
    {IDC_MESSAGE, "message"},
};

// The name of control id, or nullptr.
constexpr const char* controlName(int id) {
  for (const ControlName& entry : kControlNames) {
    if (entry.id == id) return entry.name;
  }
  return nullptr;
}

}  // namespace quelmar
