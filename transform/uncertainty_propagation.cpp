/*
 * Fills in each uncertainty whose inputs are all given and leaves the rest at their default 0,
 * which the later sums test to decide whether they are available too.
 */
#include "uncertainty_propagation.h"

#include "magnitude_equations.h"

namespace quelmar {
namespace {

float sumOfStored(float a, float b) {
  return static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
}

}  // namespace

JohnsonCousinsUncertainties propagateUncertainties(const SloanMagnitudes& sloan,
                                                   const SloanUncertainties& sigma) {
  const double du = sigma.du;
  const double dg = sigma.dg;
  const double dr = sigma.dr;
  const double di = sigma.di;

  JohnsonCousinsUncertainties out;
  if (dg > 0 && dr > 0) {
    // g' counts 1 + 0.47 times: dg = 0.02 and dr = 0.01 give 0.0294 + 0.0047 = 0.0341.
    out.dB = static_cast<float>(dg * 1.47 + dr * 0.47);
    // g' appears twice in the V equation (weights 1 and 0.55), hence 1.55.
    out.dV = static_cast<float>(dg * 1.55 + dr * 0.55);
    out.dBV = static_cast<float>((dg + dr) * 1.02);
    out.dVRc = static_cast<float>((dg + dr) * 0.59);
  }
  if (du > 0 && dg > 0) {
    out.dUB = static_cast<float>((du + dg) * 0.75);
  }
  if (dr > 0 && di > 0) {
    const double s = dr + di;
    out.dRcIc = takesBlueRcIcEquation(sloan) ? static_cast<float>(s) : static_cast<float>(s * 0.70);
  }
  // dg enters through both terms, with total weight 0.75 + 1.47 = 2.22.
  if (out.dUB > 0 && out.dB > 0) {
    out.dU = sumOfStored(out.dUB, out.dB);
  }
  if (out.dV > 0 && out.dVRc > 0) {
    out.dRc = sumOfStored(out.dV, out.dVRc);
  }
  // Needs dRc set first; without di, dIc stays 0 even when dRc is available.
  if (out.dRc > 0 && out.dRcIc > 0) {
    out.dIc = sumOfStored(out.dRc, out.dRcIc);
  }
  return out;
}

}  // namespace quelmar
