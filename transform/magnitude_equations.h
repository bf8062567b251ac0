// SDSS u'g'r'i' to Johnson-Cousins UBVRcIc: the magnitude and colour equations.
//
// Reference: Zuzov et al. (2002), AJ 123, 2121, linear transformation.
//
// Arithmetic: each formula is evaluated in double precision from the
// single-precision operands and rounded to single precision (to nearest,
// ties to even) when stored; later formulas read the stored values. The
// build keeps floating-point contraction off, since a fused multiply-add
// changes the last bit of these results.
#pragma once

#include "photometry_records.h"

namespace quelmar {

// r'-i' at and above which the red Rc-Ic equation applies, in mag.
inline constexpr double kRiColourBreak = 0.95;

// Whether the blue Rc-Ic equation applies: r'-i' < 0.95, with r'-i' taken in
// double from the single-precision r' and i'. A typed difference of exactly
// 0.95 can fall on either side (10.01 - 9.06 is below, 10.02 - 9.07 is not).
// The uncertainty propagation decides with this same test.
//
// Given: magnitudes with finite r and i, in mag.
// Returns: true for the blue equation Rc-Ic = (r'-i') + 0.21.
inline bool takesBlueRcIcEquation(const SloanMagnitudes& sloan);

// Transforms one star's magnitudes.
//
// Given: u, g, r, i in mag, each in (0, 30) (any finite values compute).
// Returns: U, B, V, Rc, Ic and the colours U-B, B-V, V-Rc, Rc-Ic in mag, in
//   this order of computation:
//     B    = (g + 0.47 (g-r)) + 0.17
//     V    = (g - 0.55 (g-r)) - 0.03
//     U-B  = 0.75 (u-g) - 0.83
//     B-V  = 1.02 (g-r) + 0.20
//     V-Rc = 0.59 (g-r) + 0.11
//     Rc-Ic = 1.00 (r-i) + 0.21 if r-i < 0.95, else 0.70 (r-i) + 0.49
//     U    = (U-B) + B            from the stored singles
//     t    = V - (V-Rc)           from the stored singles; Rc = t
//     Ic   = t - (Rc-Ic)          from the unrounded t
// Notes: the colours come from their own equations, not from differences of
//   the rounded magnitudes. No failure case; no state.
inline JohnsonCousinsMagnitudes transformMagnitudes(const SloanMagnitudes& sloan);

// Definitions: in the header so that loops over whole columns inline them.

inline bool takesBlueRcIcEquation(const SloanMagnitudes& sloan) {
  const double ri = static_cast<double>(sloan.r) - static_cast<double>(sloan.i);
  return ri < kRiColourBreak;
}

inline JohnsonCousinsMagnitudes transformMagnitudes(const SloanMagnitudes& sloan) {
  const double u = sloan.u;
  const double g = sloan.g;
  const double r = sloan.r;
  const double i = sloan.i;
  const double gr = g - r;
  const double ri = r - i;

  JohnsonCousinsMagnitudes jc;
  jc.B = static_cast<float>((g + gr * 0.47) + 0.17);
  jc.V = static_cast<float>((g - gr * 0.55) - 0.03);
  jc.UB = static_cast<float>((u - g) * 0.75 - 0.83);
  jc.BV = static_cast<float>(gr * 1.02 + 0.20);
  jc.VRc = static_cast<float>(gr * 0.59 + 0.11);
  jc.RcIc = takesBlueRcIcEquation(sloan) ? static_cast<float>(ri * 1.00 + 0.21)
                                         : static_cast<float>(ri * 0.70 + 0.49);
  jc.U = static_cast<float>(static_cast<double>(jc.UB) + static_cast<double>(jc.B));
  const double t = static_cast<double>(jc.V) - static_cast<double>(jc.VRc);
  jc.Rc = static_cast<float>(t);
  jc.Ic = static_cast<float>(t - static_cast<double>(jc.RcIc));
  return jc;
}

}  // namespace quelmar
