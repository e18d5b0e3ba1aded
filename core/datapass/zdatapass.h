// The data pass of a BY group: reads the group's observations through the levelization
// request, validates and counts them, writes one observation row per usable observation (two
// for events/trials), finds the column ranges for centring and scaling, and leaves rows, counts
// and sums in the group's fit state (ctx->fit).
#pragma once

#include "core/zfitstate.h"
#include "core/zprocctx.h"

// Returns 0; 1 after a failed levelization of the group (message 325/8, failure flag set).
// Other failures end the step.
int zdatapass(ZProcContext *ctx, ZStmtNode *model);
