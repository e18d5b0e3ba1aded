// The step after the fit: estimates, gradient and Hessian back in natural order and in the
// data's units, the information matrix, and the aliased design columns.
#pragma once

#include "core/zfitstate.h"

// Returns 0; 1016 when the work pool cannot give the arrays (after the no-memory report); 1 when
// the estimates of a design column cannot be held in the data's units (after message 325/9441
// naming it): its values lie so near the limits of a double that the information or the
// covariance in their units overflows or loses its precision.
int zmlpostfit(ZFitState *fs);
