// The Type 3 analysis (TYPE3) that the convergence step starts, and the Wald statistic of its
// hypothesis rows.
#pragma once

#include "core/zprocctx.h"

// Type 3 analysis with seven work arrays of one double per effect; non-zero on failure.
int ztype3tab(ZProcContext *ctx, double **arrays);

// Wald statistic of the R hypothesis rows L (R x P, row-major) for the estimates B with packed
// covariance V: W = (Lb)'(L V L')^- (Lb) from sweeping the bordered matrix [L V L', Lb; b'L', 0]
// on its first R pivots (tolerance SINGULAR x diagonal, 1 for a diagonal not above 0). H holds
// (R+1)(R+2)/2 + R doubles, WORK max(R+1, P), FLAGS R+1 characters. Returns the rank of L V L'.
int ztype3wald(const double *V, int P, const double *b, const double *L, int r, double singular, double *H, double *work,
               char *flags, double *W);
