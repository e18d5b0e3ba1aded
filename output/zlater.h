// Analyses that the convergence step starts but later result tables provide: the goodness-of-fit
// tables (LACKFIT) and the Type 3 analysis (TYPE3). Until they are linked in, weak stand-ins
// (zlater.cpp) do nothing.
#pragma once

#include "core/zprocctx.h"

// The goodness-of-fit and heterogeneity tables are zgoodfittab (output/zprobit.h).
#include "output/zprobit.h"

// Type 3 analysis with seven work arrays of one double per effect; non-zero on failure.
int ztype3tab(ZProcContext *ctx, double **arrays);
