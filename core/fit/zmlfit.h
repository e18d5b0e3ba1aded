// Maximum-likelihood fit of a BY group: work space, initial estimates, newrap on the
// log-likelihood, the iteration-history rows and the convergence rule.
#pragma once

#include <cstdint>

#include "core/zfitstate.h"

// Carves the fit's work space from fs->pool for the design's columns and the model's further
// parameters. Returns 0, or 1 after the host's no-memory report.
int zmlfitwork(ZFitState *fs);

// Runs the fit on work space made by zmlfitwork: initial estimates, then newrap (or, for PROBIT
// data without events or with events only, no iteration and status 5). Sets fs->convstatus and
// fs->usable. Returns 0 after a fit whatever its status, or the initial estimates' failure code.
int zmlfit(ZFitState *fs);

// newrap set up for a search over the active parameters from fs->x: its work record points at
// fs->x, fs->g and fs->H; its options (fs->opts, cleared first: no bounds) allow MAXITER
// iterations, do not lengthen an accepted step, take fs->singular and ridge 1/16, times 16 up to
// 4096 (the ridge sequence 0, 1/16, 1, 16, 256, 4096).
void zmlnewrapsetup(ZFitState *fs, int32_t maxiter);

// newrap's report callback: writes the history row (when fs->itrow is set) and decides
// convergence: 0 converged, 1 not yet, -(k + 1) release the k-th parameter held at a bound.
int32_t zmliterhook(void *fs);

// With the free parameters converged: -(k + 1) for the parameter held at a bound (slot k of
// newrap's active list) whose gradient falls most steeply into the feasible range, or 0 when
// every bound held is a bound of the maximum.
int32_t zmlboundrelease(const ZFitState *fs);

// After newrap: fs->atbound (natural order) and fs->nheld from its active set, the parameters it
// holds on a bound (lower -1, upper 1); nothing when the fit has no bounds.
void zmlheld(ZFitState *fs);

// Writes one history row for the current x through fs->itrow.
void zmliterrow(ZFitState *fs);

// The displayed value of every parameter in natural order and in the data's units (the
// coefficients undo the centring and scaling of the rows), into OUT (p doubles).
void zmldisplayvalues(ZFitState *fs, double *out);
