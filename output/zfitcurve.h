// The fitted curve of a PROBIT model and the fiducial limits of its dose, shared by the inverse
// confidence limits table and by both kinds of plots (statistical and device graphics).
#pragma once

#include <cstdint>

#include "core/zfitstate.h"
#include "core/zprocctx.h"

// ---- Linear predictor ---------------------------------------------------------------------------

// eta = v'b over the kept coefficients at the evaluation row V.
double zlinpred(const ZFitState *fs, const double *v);
// Its variance v'Vv over the parameters, V the packed covariance of the fit.
double zlinpredvar(const ZProcContext *ctx, const double *v);

// ---- Fitted curve -------------------------------------------------------------------------------

// The natural response rate C of a PROBIT fit: the estimate (*KIND 2), the fixed C= (1), or 0
// (0: none). KIND may be null.
double zprobitrate(const ZFitState *fs, int *kind);
// F(t) = exp(-l(-1, -t)), l the per-observation kernel taken as a right-censored term, with the
// natural rate: C + (1 - C) F(t). *OK false (and the result missing) when the kernel fails.
double zprobitcdf(const ZFitState *fs, double t, bool *ok);

// Response levels: P(Y <= j) = F(eta + theta_{j-2}) for j = 1 .. L-1 (theta_{-1} = 0), theta
// the L-2 extra intercepts after the coefficients, ancillary parameters and natural rates.
// Position of theta_0 in the parameter vector.
int zprobitthetapos(const ZFitState *fs);
// theta_{j-2}, 0 for j <= 1.
double zprobittheta(const ZFitState *fs, int32_t j);
// Probability of level J at ETA: level 1 F(eta), level j < L F(eta + theta_{j-2}) -
// F(eta + theta_{j-3}), level L 1 - F(eta + theta_{L-3}); missing when the kernel fails.
double zprobitlevelprob(const ZFitState *fs, double eta, int32_t j);

// ---- Fiducial limits of the dose ----------------------------------------------------------------

// Dose at standardized quantile Q with its fiducial limits (Fieller): the roots in t of
// (eta + bk t - Q)^2 = w^2 (s + 2 q t + vkk t^2). Limits missing when the leading coefficient
// is not positive or the roots are complex.
void zfiduclimits(double Q, double eta, double bk, double vkk, double q, double s, double w,
                  double *dose, double *lower, double *upper);
