// The data sets a fitted model writes: the OUT= data set of an OUTPUT statement for one BY
// group (zoutputds.cpp), and the OUTEST= data set, defined once per step and given its rows per
// BY group (zoutest.cpp).
#pragma once

#include "core/zprocctx.h"

// The BY group's OUT= rows of one OUTPUT statement; advances the context's OUTPUT index. The
// return code of the statement (0 when it was written).
int zoutputds(ZProcContext *ctx, ZStmtNode *output);
// The names no design column may take, case aside, when the step writes OUTEST= (the model
// set-up reserves them for the column names): the fixed columns beside the response's, and the
// response's. Put at NAMES unless it is null; their count, 0 without OUTEST=.
int zoutestreserved(ZProcContext *ctx, const char **names);
// The OUTEST= variables, once per step (at model set-up).
void zoutestdef(ZProcContext *ctx);
// The BY group's PARMS row and, with COVOUT, its COV rows.
void zoutestrows(ZProcContext *ctx, ZStmtNode *model);
