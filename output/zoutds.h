// The data sets a fitted model writes: the OUT= data set of an OUTPUT statement for one BY
// group (zoutputds.cpp), and the OUTEST= data set, defined once per step and given its rows per
// BY group (zoutest.cpp).
#pragma once

#include "core/zprocctx.h"

// The BY group's OUT= rows of one OUTPUT statement; advances the context's OUTPUT index. The
// return code of the statement (0 when it was written).
int zoutputds(ZProcContext *ctx, ZStmtNode *output);
// The fixed columns of OUTEST= beside the response's (zoutestdef): no design column may take one
// of their names, case aside (the model set-up reserves them for the column names).
inline constexpr const char *kOutestFixed[] = {"_MODEL_",  "_NAME_",   "_TYPE_",  "_DIST_",
                                               "_STATUS_", "_LNLIKE_", "_SCALE_", "_SHAPE1_",
                                               "_SHAPE2_", "_C_"};
// The OUTEST= variables, once per step (at model set-up).
void zoutestdef(ZProcContext *ctx);
// The BY group's PARMS row and, with COVOUT, its COV rows.
void zoutestrows(ZProcContext *ctx, ZStmtNode *model);
