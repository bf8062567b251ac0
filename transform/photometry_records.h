// The records that carry one star's photometry through the transformation.
//
// Every value is a single-precision float in magnitudes, as stored and shown
// by the program; formulas read them widened to double.
#pragma once

namespace quelmar {

// One star's SDSS magnitudes; once validated each lies in (0, 30) mag.
struct SloanMagnitudes {
  float u = 0.0f;  // u' magnitude
  float g = 0.0f;  // g' magnitude
  float r = 0.0f;  // r' magnitude
  float i = 0.0f;  // i' magnitude
};

// Uncertainties of the SDSS magnitudes, in mag. 0 means "not given"; a given
// uncertainty lies in (0, 1) mag.
struct SloanUncertainties {
  float du = 0.0f;
  float dg = 0.0f;
  float dr = 0.0f;
  float di = 0.0f;
};

// Johnson-Cousins magnitudes and colours, in mag. No range is imposed;
// colours may be negative.
struct JohnsonCousinsMagnitudes {
  float U = 0.0f;
  float B = 0.0f;
  float V = 0.0f;
  float Rc = 0.0f;
  float Ic = 0.0f;
  float UB = 0.0f;    // U-B
  float BV = 0.0f;    // B-V
  float VRc = 0.0f;   // V-Rc
  float RcIc = 0.0f;  // Rc-Ic
};

// Uncertainties of the Johnson-Cousins results, in mag. 0 means "not
// available"; a computed uncertainty is always greater than 0.
struct JohnsonCousinsUncertainties {
  float dU = 0.0f;
  float dB = 0.0f;
  float dV = 0.0f;
  float dRc = 0.0f;
  float dIc = 0.0f;
  float dUB = 0.0f;
  float dBV = 0.0f;
  float dVRc = 0.0f;
  float dRcIc = 0.0f;
};

}  // namespace quelmar
