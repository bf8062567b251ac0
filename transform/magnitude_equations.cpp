/*
 * Computes B, V and the four colours directly from the inputs, then builds U, Rc and Ic from those
 * rounded results, so the assignment order matters.
 */
#include "magnitude_equations.h"

namespace quelmar {

bool takesBlueRcIcEquation(const SloanMagnitudes& sloan) {
  const double ri = static_cast<double>(sloan.r) - static_cast<double>(sloan.i);
  // A NaN difference compares false and so takes the red equation.
  return ri < kRiColourBreak;
}

JohnsonCousinsMagnitudes transformMagnitudes(const SloanMagnitudes& sloan) {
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
  // The two lines do not quite meet: at r-i = 0.95 blue would give 1.16, while red gives 1.155.
  jc.RcIc = takesBlueRcIcEquation(sloan) ? static_cast<float>(ri * 1.00 + 0.21)
                                         : static_cast<float>(ri * 0.70 + 0.49);
  jc.U = static_cast<float>(static_cast<double>(jc.UB) + static_cast<double>(jc.B));
  const double t = static_cast<double>(jc.V) - static_cast<double>(jc.VRc);
  jc.Rc = static_cast<float>(t);
  jc.Ic = static_cast<float>(t - static_cast<double>(jc.RcIc));
  return jc;
}

}  // namespace quelmar
