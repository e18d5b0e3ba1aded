// PROBIT result tables of a fitted BY group: the tolerance distribution (MuSigma, CovTolerance),
// the inverse (fiducial) confidence limits of the dose (ProbitAnalysis, LogProbitAnalysis), and
// the goodness-of-fit tests over subpopulations with the heterogeneity adjustment.
#pragma once

#include <cstdint>

#include "core/zprocctx.h"

// ---- Tolerance distribution (zmusigmatab.cpp) --------------------------------------------------
// MuSigma and CovTolerance for a model with one continuous regressor; then, with INVERSECL,
// zprobitanltab.
void zmusigmatab(ZProcContext *ctx);

// Mu = -b0/b1, Sigma = 1/|b1| (both 999 when b1 = 0) and the covariance of (Mu, Sigma, third
// parameter) by the delta method, J'VJ, from the packed 3 x 3 covariance V3 of (b0, b1, third).
// M (1 to 3) parameters take part; COV receives the packed M x M result, its Mu and Sigma
// entries missing when b1 = 0.
struct ZMuSigma {
  double mu, sigma;
  double cov[6];
  int32_t m;
};
void zmusigma(double b0, double b1, const double *V3, int32_t m, ZMuSigma *out);

// ---- Inverse confidence limits (zprobitanltab.cpp) ---------------------------------------------
void zprobitanltab(ZProcContext *ctx);

// The 35 default probabilities 0.01 to 0.10, 0.15 to 0.85, 0.90 to 0.99 (from integer
// hundredths) into OUT; returns their count.
int32_t zinvdefprobs(double *out);
// Decimals of the dose columns: e = ceil(log10(max |(+-10 - eta)/bk|)), 6 - max(e, 0) when
// -3 < e < 7, else 98 (also when the ratio is not finite, and in the back-transformed pass
// when the ratio exceeds 4).
int32_t zinvdecimals(double eta, double bk, bool backpass);
// The dose and its fiducial limits at each probability: zfiduclimits (output/zfitcurve.h).

// ---- Goodness of fit (zgoodfittab.cpp, zpearsonterm.cpp) ----------------------------------------
// GoodnessOfFit, Heterogeneity and ResponseLevels; with heterogeneity scales the covariance by
// the heterogeneity factor and makes the t quantile the critical value of the results record.
void zgoodfittab(ZProcContext *ctx);
// Pearson chi-square share of one subpopulation with counts Y[0 .. M-1] and the design row
// ROW (a cached observation row).
double zpearsonterm(const double *y, int32_t m, const void *row, ZProcContext *ctx);
// The response probabilities pi[0 .. m-1] of the subpopulation of design row ROW, natural
// rates included.
void zsubpopprobs(int32_t m, const void *row, ZProcContext *ctx, double *pi);
