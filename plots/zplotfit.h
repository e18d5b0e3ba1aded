// The pieces of a fitted line that the statistical-graphics plots (plots/sg/) and the device
// plots (plots/device/) share: the evaluation row at the plot covariate values and the linear
// predictor there, the distribution's quantile and prepared constants, the survival line's
// location and scale and its probability limits, and the level texts of an ordinal response.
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
