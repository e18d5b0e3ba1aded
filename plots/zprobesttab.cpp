// Probability-estimate tables: ProbabilityEstimates (PPOUT) from the estimate records, read from
// memory or back from the temporary store, and the message naming the plotting positions.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"

namespace {

// The tables of an interval-censored response: Turnbull (ITPRINTEM) and ProbabilityEstimates
// (PPOUT) from the Turnbull arrays.
int turnbulltables(ZProcContext *ctx, ZPlotSettings *ps) {
  ZTurnbull &tb = ps->tb;
  if (tb.m < 1 || !tb.arr) return 0;
  const int m = tb.m;
  const bool lg = ctx->fit->logresp;
  const double *L = tb.a(ZTB_LEFT), *R = tb.a(ZTB_RIGHT);
  auto life = [lg](double v) { return lg && !zismissing(v) ? std::exp(v) : v; };
  double *row = tb.row;
  if (ps->itprint) {
    zpltabopen(ctx, "Turnbull", vxStringFromMessage(0, 525));
    ZOutAttr span[4];
    zpltabspan(span, "Left", "Right");
    zpltabcol(ctx, "Left", 5, &row[0], 4, span);
    zpltabcol(ctx, "Right", 5, &row[1]);
    zpltabcol(ctx, "Prob", 5, &row[2]);
    zpltabcol(ctx, "Grad", 5, &row[3]);
    zpltabcol(ctx, "Mult", 5, &row[4]);
    zpltablabel(ctx, ps);
    zpltabprop(ctx, "title1", vxStringFromMessage(0, 526));
    zpltabprop(ctx, "title2", vxStringFromMessage(0, 527));
    zpltabbind(ctx, "stat.velmora.Turnbull");
    for (int j = 0; j < m; j++) {
      row[0] = L[j] == -DBL_MAX ? ZMISSING : life(L[j]);
      row[1] = R[j] == DBL_MAX && L[j] != -DBL_MAX ? ZMISSING : life(R[j]);
      row[2] = tb.a(ZTB_PROB)[j];
      row[3] = tb.a(ZTB_GRAD)[j];
      row[4] = tb.a(ZTB_MULT)[j];
      zpltabemit(ctx);
    }
    zpltabclose(ctx);
  }
  if (!ps->ppout) return 0;
  const bool band = ps->npint == 1;
  zpltabopen(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  zpltabcol(ctx, "Lifelower", 5, &ps->rowlife[0]);
  zpltabcol(ctx, "Lifeupper", 5, &ps->rowlife[1]);
  zpltabcol(ctx, "Prob", 5, &ps->rowprob);
  ZOutAttr span[4];
  zpltabspan(span, "Lower", "Upper");
  zpltabcol(ctx, "Lower", 5, &ps->rowlo, 4, span);
  zpltabcol(ctx, "Upper", 5, &ps->rowhi);
  zpltabcol(ctx, "Stderr", 5, &ps->rowstderr);
  zpltablabel(ctx, ps);
  zpltabprop(ctx, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  zpltabbind(ctx, "stat.velmora.ProbabilityEstimates");
  const double *F = tb.a(ZTB_MASS), *se = tb.a(ZTB_STDERR);
  const double *lo = band ? tb.a(ZTB_SLOWER) : tb.a(ZTB_LOWER);
  const double *hi = band ? tb.a(ZTB_SUPPER) : tb.a(ZTB_UPPER);
  if (L[0] != -DBL_MAX) {
    ps->rowlife[0] = ZMISSING;
    ps->rowlife[1] = life(L[0]);
    ps->rowprob = ps->rowlo = ps->rowhi = ps->rowstderr = 0;
    zpltabemit(ctx);
  }
  for (int k = 0; k + 1 < m; k++) {
    ps->rowlife[0] = R[k] == -DBL_MAX ? ZMISSING : life(R[k]);
    ps->rowlife[1] = L[k + 1] == DBL_MAX ? ZMISSING : life(L[k + 1]);
    ps->rowprob = F[k];
    ps->rowlo = lo[k];
    ps->rowhi = hi[k];
    ps->rowstderr = se[k];
    zpltabemit(ctx);
  }
  if (R[m - 1] != DBL_MAX) {
    ps->rowlife[0] = life(R[m - 1]);
    ps->rowlife[1] = ZMISSING;
    ps->rowprob = ps->rowlo = ps->rowhi = 1;
    ps->rowstderr = 0;
    zpltabemit(ctx);
  }
  zpltabclose(ctx);
  return 0;
}

}  // namespace

int zprobesttab(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const bool interval = fs->resptype == ZRESP_INTERVAL;
  const bool band = ps->npint == 1;
  if (interval) return turnbulltables(ctx, ps);
  if (!ps->ppout) return 0;

  // 1. Columns.
  zpltabopen(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  zpltabcol(ctx, "Lifetime", 5, &ps->rowlife[0]);
  zpltabcol(ctx, "Prob", 5, &ps->rowprob);
  const bool kmcols = ps->ppos != 3;
  if (kmcols) {
    zpltabcol(ctx, "KM", 5, &ps->rowkm);
    zpltabcol(ctx, "SeKM", 5, &ps->rowse);
  }
  ZOutAttr span[4];
  zpltabspan(span, "Lower", "Upper");
  zpltabcol(ctx, "Lower", 5, &ps->rowlo, 4, span);
  zpltabcol(ctx, "Upper", 5, &ps->rowhi);
  zpltablabel(ctx, ps);
  zpltabprop(ctx, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  zpltabbind(ctx, "stat.velmora.ProbabilityEstimates");

  // 3.1. One row per record, from memory or in chunks from the store.
  auto row = [&](const double *r) {
    ps->rowlife[0] = fs->logresp ? std::exp(r[ZEST_LIFE]) : r[ZEST_LIFE];
    ps->rowprob = r[ZEST_F];
    ps->rowkm = r[ZEST_KM];
    ps->rowse = r[ZEST_SEKM];
    ps->rowlo = band ? r[ZEST_BLOWER] : r[ZEST_LOWER];
    ps->rowhi = band ? r[ZEST_BUPPER] : r[ZEST_UPPER];
    zpltabemit(ctx);
  };
  int rc = 0;
  if (ps->estinmem) {
    for (int64_t k = 0; k < ps->nest; k++) row(ps->est + k * ZEST_NSLOTS);
  } else {
    vxStoreSeek(ps->eststore, 0.0);
    for (int64_t k = 0; k < ps->nest;) {
      const int64_t n = ps->nest - k < ZEST_CHUNK ? ps->nest - k : ZEST_CHUNK;
      if (vxStoreRead(ps->eststore, ps->est, n * ZEST_NSLOTS * 8) != 0) {
        vxMessageIssue(325, 6);
        rc = ZRC_STOREEND;
        break;
      }
      for (int64_t j = 0; j < n; j++) row(ps->est + j * ZEST_NSLOTS);
      k += n;
    }
  }
  zpltabclose(ctx);
  // 4. The plotting positions.
  static const int kMsg[5] = {528, 529, 530, 531, 532};
  vxMessageIssue(325, kMsg[ps->ppos >= 0 && ps->ppos <= 4 ? ps->ppos : 4]);
  return rc;
}
