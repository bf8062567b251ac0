// Uncertainties of the Johnson-Cousins results from those of u'g'r'i'.
//
// The rule is linear: every appearance of a quantity in a magnitude or colour
// equation adds its uncertainty times the absolute value of its coefficient
// (no root sum of squares). A result is available only when every input
// uncertainty it rests on is given (greater than 0). Arithmetic as in
// magnitude_equations.h: double from single operands, stored as single.
#pragma once

#include <cstdint>

#include "bit_pattern.h"
#include "magnitude_equations.h"
#include "photometry_records.h"

namespace quelmar {

// Propagates the given uncertainties.
//
// Given: the magnitudes (used only for the r'-i' break, decided exactly as
//   transformMagnitudes decides it) and the uncertainties in mag, each 0
//   (not given) or in (0, 1).
// Returns: in mag, 0 where not available:
//     dB   = 1.47 dg + 0.47 dr        needs g', r'
//     dV   = 1.55 dg + 0.55 dr        needs g', r'
//     dB-V = 1.02 (dg + dr)           needs g', r'
//     dV-Rc = 0.59 (dg + dr)          needs g', r'
//     dU-B = 0.75 (du + dg)           needs u', g'
//     dRc-Ic = dr + di, or 0.70 (dr + di) from the red equation   needs r', i'
//     dU   = dU-B + dB                needs u', g', r'
//     dRc  = dV + dV-Rc               needs g', r'
//     dIc  = dRc + dRc-Ic             needs g', r', i'
//   The last three read the stored single-precision values.
// Notes: a tiny given uncertainty still counts (dg = dr = 0.0001 gives a
//   dB near 0.00019). No failure case; no state.
inline JohnsonCousinsUncertainties propagateUncertainties(const SloanMagnitudes& sloan,
                                                          const SloanUncertainties& sigma);

// An uncertainty value when available, else +0 (not available), in mag.
// Masking the bits rather than selecting keeps the compiler from turning
// later tests of the result into branches, so that loops over whole columns
// vectorise; the value is the same either way.
inline float keptOrZero(bool available, float value) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(available);
  return bitPattern<float>(bitPattern<std::uint32_t>(value) & mask);
}

// Definitions: in the header so that loops over whole columns inline them.

namespace detail {

inline float sumOfStored(float a, float b) {
  return static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
}

}  // namespace detail

inline JohnsonCousinsUncertainties propagateUncertainties(const SloanMagnitudes& sloan,
                                                          const SloanUncertainties& sigma) {
  const double du = sigma.du;
  const double dg = sigma.dg;
  const double dr = sigma.dr;
  const double di = sigma.di;

  // Each result is computed and then kept or set to 0 (not available): the
  // same values as with branches, in a form that vectorises over columns
  // (hence also "&" rather than "&&" between plain comparisons).
  const bool haveGR = (sigma.dg > 0.0f) & (sigma.dr > 0.0f);
  const bool haveUG = (sigma.du > 0.0f) & (sigma.dg > 0.0f);
  const bool haveRI = (sigma.dr > 0.0f) & (sigma.di > 0.0f);
  const double s = dr + di;

  JohnsonCousinsUncertainties out;
  out.dB = keptOrZero(haveGR, static_cast<float>(dg * 1.47 + dr * 0.47));
  // g' appears twice in the V equation (weights 1 and 0.55), hence 1.55.
  out.dV = keptOrZero(haveGR, static_cast<float>(dg * 1.55 + dr * 0.55));
  out.dBV = keptOrZero(haveGR, static_cast<float>((dg + dr) * 1.02));
  out.dVRc = keptOrZero(haveGR, static_cast<float>((dg + dr) * 0.59));
  out.dUB = keptOrZero(haveUG, static_cast<float>((du + dg) * 0.75));
  out.dRcIc = keptOrZero(
      haveRI, takesBlueRcIcEquation(sloan) ? static_cast<float>(s) : static_cast<float>(s * 0.70));
  out.dU = keptOrZero((out.dUB > 0) & (out.dB > 0), detail::sumOfStored(out.dUB, out.dB));
  out.dRc = keptOrZero((out.dV > 0) & (out.dVRc > 0), detail::sumOfStored(out.dV, out.dVRc));
  out.dIc = keptOrZero((out.dRc > 0) & (out.dRcIc > 0), detail::sumOfStored(out.dRc, out.dRcIc));
  return out;
}

}  // namespace quelmar
