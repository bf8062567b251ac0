// The quantities of one star, named once: the eight inputs and the eighteen
// results, each with its dialog field, its catalogue column, the name a
// screen reader announces, its VOTable UCD and the record member that holds
// it; and how every result is stored and shown in a catalogue.
//
// The window's field order, quelmar-batch's columns, options and column
// descriptions (ECSV, VOTable, FITS), and the Python package's keywords,
// attributes and units are all read from these tables.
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
  std::string_view ucd;             // "phot.color;em.opt.U;em.opt.B": VOTable's meaning
  float JohnsonCousinsMagnitudes::*magnitude;
  float JohnsonCousinsUncertainties::*uncertainty;

  constexpr bool isUncertainty() const { return uncertainty != nullptr; }
  // Whether a completed star's value of this quantity (mag) is shown: every
  // magnitude and colour, an uncertainty only when greater than 0 (else not
  // available: a blank field, an empty cell, NaN). "|" rather than "||" so
  // that column loops vectorise.
  constexpr bool shows(float value) const { return !isUncertainty() | (value > 0.0f); }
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
                                   std::string_view ucd, float M::*member) {
  return {id, key, column, column, ucd, member, nullptr};
}
constexpr ResultQuantity uncertainty(int id, std::string_view key, std::string_view column,
                                     std::string_view accessible, std::string_view ucd,
                                     float D::*member) {
  return {id, key, column, accessible, ucd, nullptr, member};
}
}  // namespace quantities_detail

inline constexpr std::array<ResultQuantity, kResultFieldCount> kResultQuantities = [] {
  using namespace quantities_detail;
  return std::array<ResultQuantity, kResultFieldCount>{{
      magnitude(IDC_U, "U", "U", "phot.mag;em.opt.U", &M::U),
      magnitude(IDC_B, "B", "B", "phot.mag;em.opt.B", &M::B),
      magnitude(IDC_V, "V", "V", "phot.mag;em.opt.V", &M::V),
      magnitude(IDC_RC, "Rc", "Rc", "phot.mag;em.opt.R", &M::Rc),
      magnitude(IDC_IC, "Ic", "Ic", "phot.mag;em.opt.I", &M::Ic),
      magnitude(IDC_U_B, "UB", "U-B", "phot.color;em.opt.U;em.opt.B", &M::UB),
      magnitude(IDC_B_V, "BV", "B-V", "phot.color;em.opt.B;em.opt.V", &M::BV),
      magnitude(IDC_V_RC, "VRc", "V-Rc", "phot.color;em.opt.V;em.opt.R", &M::VRc),
      magnitude(IDC_RC_IC, "RcIc", "Rc-Ic", "phot.color;em.opt.R;em.opt.I", &M::RcIc),
      uncertainty(IDC_DU, "dU", "dU", "uncertainty of U", "stat.error;phot.mag;em.opt.U", &D::dU),
      uncertainty(IDC_DB, "dB", "dB", "uncertainty of B", "stat.error;phot.mag;em.opt.B", &D::dB),
      uncertainty(IDC_DV, "dV", "dV", "uncertainty of V", "stat.error;phot.mag;em.opt.V", &D::dV),
      uncertainty(IDC_DRC, "dRc", "dRc", "uncertainty of Rc", "stat.error;phot.mag;em.opt.R",
                  &D::dRc),
      uncertainty(IDC_DIC, "dIc", "dIc", "uncertainty of Ic", "stat.error;phot.mag;em.opt.I",
                  &D::dIc),
      uncertainty(IDC_DU_B, "dUB", "dU-B", "uncertainty of U-B",
                  "stat.error;phot.color;em.opt.U;em.opt.B", &D::dUB),
      uncertainty(IDC_DB_V, "dBV", "dB-V", "uncertainty of B-V",
                  "stat.error;phot.color;em.opt.B;em.opt.V", &D::dBV),
      uncertainty(IDC_DV_RC, "dVRc", "dV-Rc", "uncertainty of V-Rc",
                  "stat.error;phot.color;em.opt.V;em.opt.R", &D::dVRc),
      uncertainty(IDC_DRC_IC, "dRcIc", "dRc-Ic", "uncertainty of Rc-Ic",
                  "stat.error;phot.color;em.opt.R;em.opt.I", &D::dRcIc),
  }};
}();

// How every result is kept in a catalogue: a single-precision value in mag,
// shown with three decimals as the window shows it.
inline constexpr std::string_view kResultUnit = "mag";
inline constexpr std::string_view kResultFitsForm = "E";         // TFORMn: IEEE single
inline constexpr std::string_view kResultFitsDisplay = "F8.3";   // TDISPn: three decimals
inline constexpr std::string_view kResultDisplayFormat = ".3f";  // Python's format spec
inline constexpr std::string_view kResultEcsvDatatype = "float32";
inline constexpr std::string_view kResultVoTableDatatype = "float";
// The status (the window's message): text, a code in VOTable's words.
inline constexpr std::string_view kStatusUcd = "meta.code";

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
