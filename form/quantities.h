// The quantities of one star, named once: the eight inputs and the eighteen
// results, each with its dialog field, its catalogue column, the name a
// screen reader announces and the record member that holds it.
//
// The window's field order, quelmar-batch's columns and options, and the
// Python package's keywords and attributes are all read from these tables.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "resources/resource_ids.h"
#include "transform/photometry_records.h"

namespace quelmar {

inline constexpr std::size_t kBandCount = 4;  // u', g', r', i'
inline constexpr std::size_t kInputFieldCount = 2 * kBandCount;
inline constexpr std::size_t kResultQuantityCount = 9;  // five magnitudes, four colours
inline constexpr std::size_t kResultFieldCount = 2 * kResultQuantityCount;

// One input, in the order the Transform command reads them: the magnitudes
// of u', g', r', i', then their uncertainties.
struct InputQuantity {
  int fieldId;
  std::string_view key;             // "u", "du": keyword and option stem
  std::string_view accessibleName;  // "u'", "uncertainty of u'"
  std::string_view description;     // "the u' magnitude", for messages
  char band;                        // 'u', 'g', 'r', 'i'
  bool isUncertainty;
};

inline constexpr std::array<InputQuantity, kInputFieldCount> kInputQuantities = {{
    {IDC_U_PRIME, "u", "u'", "the u' magnitude", 'u', false},
    {IDC_G_PRIME, "g", "g'", "the g' magnitude", 'g', false},
    {IDC_R_PRIME, "r", "r'", "the r' magnitude", 'r', false},
    {IDC_I_PRIME, "i", "i'", "the i' magnitude", 'i', false},
    {IDC_DU_PRIME, "du", "uncertainty of u'", "the uncertainty of u'", 'u', true},
    {IDC_DG_PRIME, "dg", "uncertainty of g'", "the uncertainty of g'", 'g', true},
    {IDC_DR_PRIME, "dr", "uncertainty of r'", "the uncertainty of r'", 'r', true},
    {IDC_DI_PRIME, "di", "uncertainty of i'", "the uncertainty of i'", 'i', true},
}};

// One result, in the order the Transform command writes them: U, B, V, Rc,
// Ic, U-B, B-V, V-Rc, Rc-Ic, then their uncertainties in the same order.
// Exactly one of the two member pointers is set.
struct ResultQuantity {
  int fieldId;
  std::string_view key;             // "UB", "dUB": record member, Python attribute
  std::string_view columnName;      // "U-B", "dU-B": catalogue column
  std::string_view accessibleName;  // "U-B", "uncertainty of U-B"
  float JohnsonCousinsMagnitudes::*magnitude;
  float JohnsonCousinsUncertainties::*uncertainty;

  constexpr bool isUncertainty() const { return uncertainty != nullptr; }
  // The value of this quantity in a star's results, in mag; an uncertainty
  // is 0 when not available.
  constexpr float valueIn(const JohnsonCousinsMagnitudes& jc,
                          const JohnsonCousinsUncertainties& djc) const {
    return isUncertainty() ? djc.*uncertainty : jc.*magnitude;
  }
};

namespace quantities_detail {
using M = JohnsonCousinsMagnitudes;
using D = JohnsonCousinsUncertainties;
constexpr ResultQuantity magnitude(int id, std::string_view key, std::string_view column,
                                   float M::*member) {
  return {id, key, column, column, member, nullptr};
}
constexpr ResultQuantity uncertainty(int id, std::string_view key, std::string_view column,
                                     std::string_view accessible, float D::*member) {
  return {id, key, column, accessible, nullptr, member};
}
}  // namespace quantities_detail

inline constexpr std::array<ResultQuantity, kResultFieldCount> kResultQuantities = [] {
  using namespace quantities_detail;
  return std::array<ResultQuantity, kResultFieldCount>{{
      magnitude(IDC_U, "U", "U", &M::U),
      magnitude(IDC_B, "B", "B", &M::B),
      magnitude(IDC_V, "V", "V", &M::V),
      magnitude(IDC_RC, "Rc", "Rc", &M::Rc),
      magnitude(IDC_IC, "Ic", "Ic", &M::Ic),
      magnitude(IDC_U_B, "UB", "U-B", &M::UB),
      magnitude(IDC_B_V, "BV", "B-V", &M::BV),
      magnitude(IDC_V_RC, "VRc", "V-Rc", &M::VRc),
      magnitude(IDC_RC_IC, "RcIc", "Rc-Ic", &M::RcIc),
      uncertainty(IDC_DU, "dU", "dU", "uncertainty of U", &D::dU),
      uncertainty(IDC_DB, "dB", "dB", "uncertainty of B", &D::dB),
      uncertainty(IDC_DV, "dV", "dV", "uncertainty of V", &D::dV),
      uncertainty(IDC_DRC, "dRc", "dRc", "uncertainty of Rc", &D::dRc),
      uncertainty(IDC_DIC, "dIc", "dIc", "uncertainty of Ic", &D::dIc),
      uncertainty(IDC_DU_B, "dUB", "dU-B", "uncertainty of U-B", &D::dUB),
      uncertainty(IDC_DB_V, "dBV", "dB-V", "uncertainty of B-V", &D::dBV),
      uncertainty(IDC_DV_RC, "dVRc", "dV-Rc", "uncertainty of V-Rc", &D::dVRc),
      uncertainty(IDC_DRC_IC, "dRcIc", "dRc-Ic", "uncertainty of Rc-Ic", &D::dRcIc),
  }};
}();

inline constexpr std::string_view kMessageAccessibleName = "message";

// The name a screen reader announces for the field with id, or an empty
// view for a control that is not one of the star's fields.
constexpr std::string_view fieldAccessibleName(int id) {
  for (const InputQuantity& input : kInputQuantities) {
    if (input.fieldId == id) return input.accessibleName;
  }
  for (const ResultQuantity& result : kResultQuantities) {
    if (result.fieldId == id) return result.accessibleName;
  }
  return id == IDC_MESSAGE ? kMessageAccessibleName : std::string_view();
}

}  // namespace quelmar
