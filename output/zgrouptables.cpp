// zgrouptables: the result tables and OUTEST= rows of a BY group after its fit, in the order the
// listing shows them and each under its condition: model information (printing), convergence
// status (always: it also makes the covariance, standard errors and status text the later
// tables and OUTEST= read, and prints only when printing), the OUTEST= rows (OUTEST= given),
// parameter estimates (printing), and for PROBIT the tolerance distribution (printing).
#include "output/zoutds.h"
#include "output/zprobit.h"
#include "output/zresults.h"

void zgrouptables(ZProcContext *ctx, ZStmtNode *model) {
  if (ctx->printing) zmodelinfotab(ctx);
  zconvstattab(ctx);
  if (ctx->outest) zoutestrows(ctx, model);
  if (ctx->printing) zparmesttab(ctx);
  if (ctx->mode == 1 && ctx->printing) zmusigmatab(ctx);
}
