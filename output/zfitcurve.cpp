// The fitted curve of a PROBIT model and the fiducial limits of its dose.
//
// Fiducial limits (Finney, Probit Analysis, 3rd ed., 4.5; Fieller's theorem): with eta the
// linear predictor without the dose term, b_k the dose coefficient, s = x'Vx and q = (Vx)_k
// at the evaluation row x (dose entry 0), the dose of probability p is t = (Q - eta)/b_k,
// Q = F^-1(p), and its limits are the values of t at which eta + b_k t - Q equals w times its
// standard error:
//     (eta + b_k t - Q)^2 = w^2 (s + 2 q t + V_kk t^2),
// the roots of a t^2 + b t + c with a = b_k^2 - w^2 V_kk, b = 2 b_k (eta - Q) - 2 w^2 q,
// c = (eta - Q)^2 - w^2 s. When a <= 0 (the slope is not significant at the level) or the roots
// are complex, the fiducial set is not a finite interval and the limits are missing.
#include "output/zfitcurve.h"

#include "numeric/zmissing.h"
#include "numeric/zquadroots.h"

void zfiduclimits(double Q, double eta, double bk, double vkk, double q, double s, double w,
                  double *dose, double *lower, double *upper) {
  *dose = (Q - eta) / bk;
  const double w2 = w * w;
  const double a = bk * bk - w2 * vkk;
  const double b = 2.0 * bk * (eta - Q) - 2.0 * w2 * q;
  const double c = (eta - Q) * (eta - Q) - w2 * s;
  double r1 = 0, r2 = 0;
  if (a > 0 && zquadroots(a, b, c, &r1, &r2) == 0) {
    *upper = r1;
    *lower = r2;
  } else {
    *lower = *upper = ZMISSING;
  }
}
