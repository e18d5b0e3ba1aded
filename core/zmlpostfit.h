// The step after the fit: estimates, gradient and Hessian back in natural order and in the
// data's units, the information matrix, and the aliased design columns.
#pragma once

#include "core/zfitstate.h"

// Returns 0, or 1016 when the work pool cannot give the arrays (after the no-memory report).
int zmlpostfit(ZFitState *fs);
