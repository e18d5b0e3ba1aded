// Analyses that the convergence step starts but later result tables provide: the goodness-of-fit
// tables (LACKFIT) and the Type 3 analysis (TYPE3). Until they are linked in, weak stand-ins
// (zlater.cpp) do nothing.
#pragma once

#include "core/zprocctx.h"

// Goodness-of-fit and heterogeneity tables; may scale the covariance and replace the critical
// value of the results record.
void zgoftab(ZProcContext *ctx);
// Type 3 analysis with seven work arrays of one double per effect; non-zero on failure.
int ztype3tab(ZProcContext *ctx, double **arrays);
