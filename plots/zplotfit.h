// The pieces of a fitted line that the statistical-graphics plots (plots/sg/) and the device
// plots (plots/device/) share: the evaluation row at the plot covariate values and the linear
// predictor there, the distribution's quantile and prepared constants, the survival line's
// location and scale and its probability limits, the level texts of an ordinal response, and the
// dose of the inverse-predicted curve with its fiducial limits.
// The PROBIT curve itself and the variance of the linear predictor: output/zfitcurve.h.
#pragma once

#include <cstdint>

#include "core/zprocctx.h"

// The evaluation row over the parameters (V: the parameter count): per kept design column its
// plot covariate value, the intercept 1, a CLASS effect without XDATA= by its last column, and
// column DOSECOL (-1: none) at X.
void zplevalrow(ZProcContext *ctx, double *v, int dosecol, double x);
// The linear predictor at the evaluation row of DOSECOL at X, the row left in V (p + 1 doubles).
double zplpred(ZProcContext *ctx, double *v, int dosecol, double x);
// The prepared constants of the fitted distribution (shape estimates) into C (ZDIST_NCONST
// doubles); false when the family needs none.
bool zplconstants(ZProcContext *ctx, double *c);
// The standardized quantile at P, missing when there is none.
double zplquant(ZProcContext *ctx, double p, double *c);
// The survival line's linear predictor: the intercept, continuous effects at their plot
// covariate values, a CLASS effect by its XDATA= column or its last column, plus OFFSET=.
double zplmu(ZProcContext *ctx);
// The scale (1 when the family has none).
double zplscale(ZProcContext *ctx);
// The probability limits at standardized quantile ZQ of probability PP, for standard error S
// of the lifetime (analysis scale), scale SIGMA and critical value Z: s_p = f(ZQ) S / SIGMA,
// w = exp(Z s_p / (PP (1 - PP))), *LO and *HI the logit-scale limits PP / ((1 - PP) w + PP)
// and PP / ((1 - PP) / w + PP). False when there are none (no density, PP at 0 or 1, w
// overflowing, a limit within 1.1e-13 of 0 or 1).
bool zplplimits(ZProcContext *ctx, double zq, double pp, double s, double sigma, double z,
                double *cst, double *lo, double *hi);
// Level J's formatted text of an ordinal response cut at its trailing blanks (length at *LEN);
// null when none.
const char *zplleveltext(const ZProcContext *ctx, int32_t j, int32_t *len);

// The inverse-predicted curve of a PROBIT plot: the dose x = (Q(p) - eta)/b at probability p
// with its fiducial limits (zfiduclimits) at the plot covariate values.
struct ZPlFiducial {
  double terms[3];   // x'Vx, (Vx)_k and eta at the evaluation row with the dose at 0 (zfiducterms)
  double beta;       // the dose coefficient b (0 without one)
  double vkk;        // its variance
  double w;          // the critical value
};
// The terms at the evaluation row (left in V, p + 1 doubles) for critical value W. False after
// message 325/64 (no dose parameter, or its coefficient 0): the curve has no limits then.
bool zplfiducial(ZProcContext *ctx, double *v, double w, ZPlFiducial *f);
// The dose at probability PP and its limits (missing where there are none); false when the
// quantile is missing or the dose coefficient is within 1.1e-16 of 0.
bool zplfiducdose(ZProcContext *ctx, const ZPlFiducial *f, double pp, double *dose, double *lower,
                  double *upper);
