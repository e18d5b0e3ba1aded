// Probability-estimate tables: ProbabilityEstimates (PPOUT) from the estimate records, read from
// memory or back from the temporary store, and the message naming the plotting positions.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"

namespace {

void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

void column(ZProcContext *ctx, const char *name, int type, const void *storage, int nextra = 0,
            const ZOutAttr *extra = nullptr) {
  ZOutAttr a[8];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, -1));
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  for (int i = 0; i < nextra; i++) a[n++] = extra[i];
  check(zobjcall(ctx->opentable, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

void prop(ZOutAttr *a, const char *name, ZHostString *v) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrstr(&a[1], ZOK_VALUE, v);
}

void open(ZProcContext *ctx, const char *name, ZHostString *label) {
  ZOutAttr a[6];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, vxStringNew(name, -1));
  zattrstr(&a[5], ZOK_LABEL, label);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 6, a));
  ctx->opentable = reinterpret_cast<ZOutHandle *>(a[2].value);
  ctx->boundout = nullptr;
}

void bind(ZProcContext *ctx, const char *tmpl) {
  check(zobjcall(ctx->opentable, nullptr, vxOutColumnsEnd, 0, nullptr));
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, ctx->opentable);
  zattrstr(&b[2], ZOK_TEMPLATE, vxStringNew(tmpl, -1));
  check(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, 3, b));
  ctx->boundout = reinterpret_cast<ZOutHandle *>(b[0].value);
}

void emit(ZProcContext *ctx) { check(zobjcall(ctx->opentable, nullptr, vxOutRowEmit, 0, nullptr)); }

void close(ZProcContext *ctx) {
  check(zobjcall(ctx->opentable, nullptr, vxOutObjectClose, 0, nullptr));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, ctx->boundout);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
  ctx->opentable = ctx->boundout = nullptr;
}

// The Label column: the plot statement's label, 8 blanks for a plot without one.
void labelcolumn(ZProcContext *ctx, ZPlotSettings *ps) {
  if (!ctx->plotlabel) return;
  if (ps->label)
    std::memcpy(ps->label8, ps->label, 8);
  else
    std::memset(ps->label8, ' ', 8);
  ZOutAttr len;
  zattrint(&len, ZOK_TEXTLEN, 8);
  column(ctx, "Label", 6, ps->label8, 1, &len);
}

void spanning(ZOutAttr *a, const char *start, const char *end) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew("spans", -1));
  zattrstr(&a[1], ZOK_VALUE, vxStringNew(start, -1));
  zattrstr(&a[2], ZOK_PROPNAME, vxStringNew("spane", -1));
  zattrstr(&a[3], ZOK_VALUE, vxStringNew(end, -1));
}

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
    open(ctx, "Turnbull", vxStringFromMessage(0, 525));
    ZOutAttr span[4];
    spanning(span, "Left", "Right");
    column(ctx, "Left", 5, &row[0], 4, span);
    column(ctx, "Right", 5, &row[1]);
    column(ctx, "Prob", 5, &row[2]);
    column(ctx, "Grad", 5, &row[3]);
    column(ctx, "Mult", 5, &row[4]);
    labelcolumn(ctx, ps);
    ZOutAttr t[4];
    prop(t, "title1", vxStringFromMessage(0, 526));
    prop(t + 2, "title2", vxStringFromMessage(0, 527));
    check(zobjcall(ctx->opentable, nullptr, vxOutPropertySet, 4, t));
    bind(ctx, "stat.velmora.Turnbull");
    for (int j = 0; j < m; j++) {
      row[0] = L[j] == -DBL_MAX ? ZMISSING : life(L[j]);
      row[1] = R[j] == DBL_MAX && L[j] != -DBL_MAX ? ZMISSING : life(R[j]);
      row[2] = tb.a(ZTB_PROB)[j];
      row[3] = tb.a(ZTB_GRAD)[j];
      row[4] = tb.a(ZTB_MULT)[j];
      emit(ctx);
    }
    close(ctx);
  }
  if (!ps->ppout) return 0;
  const bool band = ps->npint == 1;
  open(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  column(ctx, "Lifelower", 5, &ps->rowlife[0]);
  column(ctx, "Lifeupper", 5, &ps->rowlife[1]);
  column(ctx, "Prob", 5, &ps->rowprob);
  ZOutAttr span[4];
  spanning(span, "Lower", "Upper");
  column(ctx, "Lower", 5, &ps->rowlo, 4, span);
  column(ctx, "Upper", 5, &ps->rowhi);
  column(ctx, "Stderr", 5, &ps->rowstderr);
  labelcolumn(ctx, ps);
  ZOutAttr t[2];
  prop(t, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  check(zobjcall(ctx->opentable, nullptr, vxOutPropertySet, 2, t));
  bind(ctx, "stat.velmora.ProbabilityEstimates");
  const double *F = tb.a(ZTB_MASS), *se = tb.a(ZTB_STDERR);
  const double *lo = band ? tb.a(ZTB_SLOWER) : tb.a(ZTB_LOWER);
  const double *hi = band ? tb.a(ZTB_SUPPER) : tb.a(ZTB_UPPER);
  if (L[0] != -DBL_MAX) {
    ps->rowlife[0] = ZMISSING;
    ps->rowlife[1] = life(L[0]);
    ps->rowprob = ps->rowlo = ps->rowhi = ps->rowstderr = 0;
    emit(ctx);
  }
  for (int k = 0; k + 1 < m; k++) {
    ps->rowlife[0] = R[k] == -DBL_MAX ? ZMISSING : life(R[k]);
    ps->rowlife[1] = L[k + 1] == DBL_MAX ? ZMISSING : life(L[k + 1]);
    ps->rowprob = F[k];
    ps->rowlo = lo[k];
    ps->rowhi = hi[k];
    ps->rowstderr = se[k];
    emit(ctx);
  }
  if (R[m - 1] != DBL_MAX) {
    ps->rowlife[0] = life(R[m - 1]);
    ps->rowlife[1] = ZMISSING;
    ps->rowprob = ps->rowlo = ps->rowhi = 1;
    ps->rowstderr = 0;
    emit(ctx);
  }
  close(ctx);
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
  open(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  column(ctx, "Lifetime", 5, &ps->rowlife[0]);
  column(ctx, "Prob", 5, &ps->rowprob);
  const bool kmcols = ps->ppos != 3;
  if (kmcols) {
    column(ctx, "KM", 5, &ps->rowkm);
    column(ctx, "SeKM", 5, &ps->rowse);
  }
  ZOutAttr span[4];
  zattrstr(&span[0], ZOK_PROPNAME, vxStringNew("spans", -1));
  zattrstr(&span[1], ZOK_VALUE, vxStringNew("Lower", -1));
  zattrstr(&span[2], ZOK_PROPNAME, vxStringNew("spane", -1));
  zattrstr(&span[3], ZOK_VALUE, vxStringNew("Upper", -1));
  column(ctx, "Lower", 5, &ps->rowlo, 4, span);
  column(ctx, "Upper", 5, &ps->rowhi);
  labelcolumn(ctx, ps);
  ZOutAttr t[2];
  prop(t, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  check(zobjcall(ctx->opentable, nullptr, vxOutPropertySet, 2, t));
  bind(ctx, "stat.velmora.ProbabilityEstimates");

  // 3.1. One row per record, from memory or in chunks from the store.
  auto row = [&](const double *r) {
    ps->rowlife[0] = fs->logresp ? std::exp(r[ZEST_LIFE]) : r[ZEST_LIFE];
    ps->rowprob = r[ZEST_F];
    ps->rowkm = r[ZEST_KM];
    ps->rowse = r[ZEST_SEKM];
    ps->rowlo = band ? r[ZEST_BLOWER] : r[ZEST_LOWER];
    ps->rowhi = band ? r[ZEST_BUPPER] : r[ZEST_UPPER];
    emit(ctx);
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
        rc = 1020;
        break;
      }
      for (int64_t j = 0; j < n; j++) row(ps->est + j * ZEST_NSLOTS);
      k += n;
    }
  }
  close(ctx);
  // 4. The plotting positions.
  static const int kMsg[5] = {528, 529, 530, 531, 532};
  vxMessageIssue(325, kMsg[ps->ppos >= 0 && ps->ppos <= 4 ? ps->ppos : 4]);
  return rc;
}
