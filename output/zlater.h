// Analyses that the convergence step starts but later result tables provide: the goodness-of-fit
// tables (LACKFIT) and the Type 3 analysis (TYPE3). Until they are linked in, weak stand-ins
// (zlater.cpp) do nothing.
#pragma once

#include "core/zprocctx.h"

// The goodness-of-fit and heterogeneity tables are zgoodfittab (output/zprobit.h).
#include "output/zprobit.h"

// Type 3 analysis with seven work arrays of one double per effect; non-zero on failure.
int ztype3tab(ZProcContext *ctx, double **arrays);

// Wald statistic of the R hypothesis rows L (R x P, row-major) for the estimates B with packed
// covariance V: W = (Lb)'(L V L')^- (Lb) from sweeping the bordered matrix [L V L', Lb; b'L', 0]
// on its first R pivots (tolerance SINGULAR x diagonal, 1 for a diagonal not above 0). H holds
// (R+1)(R+2)/2 + R doubles, WORK max(R+1, P), FLAGS R+1 characters. Returns the rank of L V L'.
int ztype3wald(const double *V, int P, const double *b, const double *L, int r, double singular, double *H, double *work,
               char *flags, double *W);
