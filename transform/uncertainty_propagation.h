// Uncertainties of the Johnson-Cousins results from those of u'g'r'i'.
//
// The rule is linear: every appearance of a quantity in a magnitude or colour
// equation adds its uncertainty times the absolute value of its coefficient
// (no root sum of squares). A result is available only when every input
// uncertainty it rests on is given (greater than 0). Arithmetic as in
// magnitude_equations.h: double from single operands, stored as single.
#pragma once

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
JohnsonCousinsUncertainties propagateUncertainties(const SloanMagnitudes& sloan,
                                                   const SloanUncertainties& sigma);

}  // namespace quelmar
