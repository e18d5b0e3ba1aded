// Initial parameter estimates of a BY group's fit: which design columns enter the model, the
// parameter numbering, the active mask, and the starting vector.
#pragma once

#include <cstdint>

#include "core/zfitstate.h"

// Fills fs->colparam, fs->status, fs->mask, fs->p, fs->nkept, fs->nactive, fs->xtx and the
// starting vector fs->x (active parameters first). Least squares of the response on the design
// columns (the likelihood run with the trivial callbacks below) gives the columns kept by a
// sweep and the starting coefficients and scale; INITIAL=, INTERCEPT=, SCALE=, SHAPE1=, the
// natural rate and the ordinal cut points then override them. Returns 0, or 1016 when the
// work pool cannot give the crossproduct copy (message 325/271).
int zmlinit(ZFitState *fs);

// The trivial distribution of the least-squares step: v = 1, dv/dz = -z, d2v/dz2 = 1.
int32_t zdisttrivll(int32_t code, double *z, double *constants, double *out);
int32_t zdisttrivder(int32_t code, double *z, double *constants, double *out);
