// The log-likelihood of a BY group's model over its observation rows, with its gradient and
// packed Hessian (of minus the log-likelihood), and the objective callbacks of newrap.
#pragma once

#include <cstdint>

#include "core/zfitstate.h"

// Evaluates l (fs->ll, and fs->ll2 on the untransformed response's scale) at fs->x (active
// parameters first when fewer than p are active); with DERIV 1 only fs->g and fs->H, with 2
// both. A parameter vector outside the model's domain gives l = -1.7976931348623157e308.
// Returns 0; a failing derivative kernel ends the step (325/264, 1008), except with DERIV 2,
// where the value stands, the derivatives are abandoned and 1 is returned.
int zloglik(ZFitState *fs, int deriv);

// The likelihood's short paths, each giving the general path's sums bit for bit: the bits of
// fs->lloff switch them off for the passes of that fit state (tests compare the two): the
// extreme-value exponentials a segment at a time, the extreme-value exact and right-censored
// rows, the normal family's segment kernel, the PROBIT rows, the least-squares start's
// derivatives.
enum : uint8_t {
  ZLL_SHORT_EVSEG = 1,
  ZLL_SHORT_EV = 2,
  ZLL_SHORT_NORMAL = 4,
  ZLL_SHORT_PROBIT = 8,
  ZLL_SHORT_LSSTART = 16,
};

// Writes the short paths SHORT (ZLL_SHORT_* bits: those a pass took, fs->llpaths) to the log
// (DEBUG): their names, or that the pass took the general paths alone.
void zllpathslog(uint8_t paths);

// newrap callbacks (user data: the ZFitState): minus l, and the derivatives.
double zmlobjval(void *fs);
int32_t zmlobjderiv(void *fs);

// Carves the likelihood's work arrays from POOL for at most NK coefficient parameters and NE
// further parameters (before the first call), in one block: the pass's sums and the first work
// slot; fs->llslots, the slots a pass may use, is fs->llthreads (at most 64), the others carved
// when a pass first sums on more than one thread. Returns 0, or 1 when the pool cannot give them.
int zloglikwork(ZFitState *fs, struct ZPool *pool, int nk, int ne);

// Carves work slot W's sums, scratch and segment record from POOL in one block, sized as
// zloglikwork's (the chunk scheduler asks for a slot when a pass first sums on its thread).
// False when the pool cannot give it.
bool zllslotnew(ZFitState *fs, struct ZPool *pool, int nk, int ne, struct ZLLWork &w);

// Stops the thread puddle kept for the passes of a fit (fs->llkeep), if one was started (beside
// the chunk scheduler, core/fit/zllchunks.cpp).
void zloglikrelease(ZFitState *fs);
