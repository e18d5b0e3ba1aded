// Starting values from an INEST= data set: the first row whose _TYPE_ begins with "PARMS" (the
// first row when there is no _TYPE_) gives the intercept, the coefficients of the design
// columns (in the data's units, each found by its name and label), the scale and shape, and the
// natural rate.
#include <cstring>

#include "core/datapass/zdsnextobs.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/zcolnames.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"

void zinestread(ZProcContext *ctx, ZFitState *fs) {
  ZDsReader *in = ctx->inest;
  if (!in || !ctx->inestlist || !ctx->inestvalues) return;
  int r = vxDsObsRead(ctx->input, in);
  if (r == 1 || r == 2) {
    vxMessageIssue(325, 129);
    vxStepEnd(ZRC_REREAD, 0);
  }
  if (r == 3) {
    vxMessageIssue(325, 447);
    vxStepEnd(ZRC_DATA, 0);
  }
  if (r != 0) return;
  vxDsAccessSet(in, 'B');
  bool found = false;
  while (zdsnextobs(in)) {
    if (ctx->inesttype > 0) {
      char type[8];
      std::memset(type, ' ', sizeof type);
      vxDsCharGet(in, ctx->inesttype, type, 8);
      if (std::strncmp(type, "PARMS", 5) != 0) continue;
    }
    vxDsListGet(ctx->inestlist, nullptr);
    found = true;
    break;
  }
  if (!found) {
    vxMessageIssue(325, 447);
    vxStepEnd(ZRC_DATA, 0);
  }
  // The values: the intercept, the model's design columns, then the ancillary parameters and
  // rates. A BY group's design may have other columns than the model's (the levels of the group):
  // each of its columns takes the value of the model's column that stands for it (zcolmatch),
  // none (missing) when there is none.
  const double *v = ctx->inestvalues;
  const ZDesign *def = ctx->design;
  const ZDesign *grp = ctx->request && ctx->request->design ? ctx->request->design : def;
  const int G = grp ? grp->ncolumns : 0;
  const int first = fs->hasint ? 1 : 0;
  if (!ctx->noint && !zismissing(v[0])) fs->intercept = v[0];
  auto *initial = static_cast<double *>(
      zmemget(fs->pool, 8 * uint64_t(G > first ? G - first : 1), ZPOOL_TABLE));
  for (int c = first; c < G; ++c) {
    const int j = grp == def || !grp->colnames || !def->colnames ? c : zcolmatch(grp, c, def);
    initial[c - first] = j >= 0 && j < ctx->ninestcols ? v[j] : ZMISSING;
  }
  fs->initial = initial;
  fs->ninitial = G > first ? G - first : 0;
  int next = ctx->ninestcols;
  if (ctx->mode == 0) {
    if (fs->nanc >= 1 && !zismissing(v[next])) fs->scale = v[next];
    if (fs->nanc >= 2 && !zismissing(v[next + 1])) fs->shape1 = v[next + 1];
  } else {
    if (fs->rateest[1] && !zismissing(v[next + fs->nanc])) fs->rate[1] = v[next + fs->nanc];
    // Ordinal response with K > 2 levels: the K - 2 cut points after the rate. They are the
    // fit's own parameters (the threshold of level j is the intercept plus cut point j, as the
    // tables and OUTEST= show them), so each must be present and, unless NOINT, they must
    // increase strictly and put every threshold above the intercept's (first cut point > 0).
    const int K = fs->nlevels;
    const int ncut = fs->resptype == ZRESP_ORDINAL && K > 2 ? K - 2 : 0;
    const int room = ctx->ninestcuts;
    if (ncut > 0 && room > 0) {
      double *c = ctx->inestvalues + next + fs->nanc + ctx->nnatrates;
      const int have = ncut < room ? ncut : room;
      for (int j = 0; j < have; j++)
        if (zismissing(c[j])) {
          vxMessageIssue(325, 277, j + 2);
          vxStepEnd(ZRC_DATA, 0);
        }
      if (!ctx->noint)
        for (int j = 0; j < have; j++)
          if (!(c[j] > (j == 0 ? 0.0 : c[j - 1]))) {
            vxMessageIssue(325, 278, j + 2);
            vxStepEnd(ZRC_DATA, 0);
          }
      if (have == ncut) fs->inestcuts = c;
    }
  }
}
