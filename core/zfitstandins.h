// Result tables, OUTEST= rows and the Bayesian analysis that a BY group calls after its fit.
// They belong to later subsystems; until those are linked in, weak stand-ins do nothing.
#pragma once

#include "core/zprocctx.h"

void zmodelinfotab(ZProcContext *ctx);
void zconvstattab(ZProcContext *ctx);
void zoutestrows(ZProcContext *ctx, ZStmtNode *model);
void zparmesttab(ZProcContext *ctx);
void zmusigmatab(ZProcContext *ctx);
int zbayesmain(ZProcContext *ctx);
