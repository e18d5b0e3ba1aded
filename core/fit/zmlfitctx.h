// The fit of a BY group from the procedure context: the model's settings copied into the
// group's fit state, the iteration-history table (ITPRINT), the DEBUG line, and the step after
// the fit.
#pragma once

#include "core/zfitstate.h"
#include "core/zprocctx.h"

// Runs the fit of ctx->fit (made by the data pass). Returns 0 after a fit whatever its status;
// 1 when the work space cannot be had.
int zmlfitctx(ZProcContext *ctx);

// The name of parameter I (natural order) into BUF (at least 64 bytes); returns its length.
int zmlparmname(ZProcContext *ctx, int i, char *buf);

// The name of parameter I as the estimates table shows it into BUF (SIZE bytes, at least 64): a
// CLASS level's column by its effect and level ("g b"), any other as zmlparmname; its length.
int zmltablename(ZProcContext *ctx, int i, char *buf, int size);

// The two parameter-name lists of the fit state (one host string per parameter in natural
// order) and the widest name; the step ends with 1016 when they cannot be allocated.
void zmlparmnames(ZProcContext *ctx);
