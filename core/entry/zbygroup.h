// The BY-group driver and the reordering of an ordinal model for the post-fitting bridge.
#pragma once

#include "core/zprocctx.h"

// One BY group: its work pool and "Model" group, the data pass and the fit, the result tables and
// OUTEST= rows, the Bayesian analysis and the hand-over to the bridge; 0 when the group's OUTPUT
// data sets and plots follow, else its return code.
int zbygroup(ZProcContext *ctx, ZStmtNode *model);

// Parameters of an ordinal model with k + 2 levels in the bridge's order: the fit holds the
// first intercept at 0 and the other k intercepts as increments at its end (X, N parameters);
// the bridge takes (a0, a0 + a1, ..., a0 + ak, the others) in X2, the covariance A P A' in P2
// (A adds row 0 into each intercept row) and, when Q is given, B'QB in Q2 (B = A^-1). Packed
// lower triangles.
void zbridgeordinal(const double *x, const double *P, const double *Q, int n, int k, double *x2,
                    double *P2, double *Q2);
