// The fitted curve of a PROBIT model and the fiducial limits of its dose, shared by the inverse
// confidence limits table and by both kinds of plots (statistical and device graphics).
#pragma once

// ---- Fiducial limits of the dose ----------------------------------------------------------------

// Dose at standardized quantile Q with its fiducial limits (Fieller): the roots in t of
// (eta + bk t - Q)^2 = w^2 (s + 2 q t + vkk t^2). Limits missing when the leading coefficient
// is not positive or the roots are complex.
void zfiduclimits(double Q, double eta, double bk, double vkk, double q, double s, double w,
                  double *dose, double *lower, double *upper);
