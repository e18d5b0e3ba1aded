// Turnbull intervals and indicator matrix of an interval-censored response, the entry of the
// Turnbull estimate (Turnbull 1976): the innermost intervals that the observations' bounds
// form (each a distinct lower bound followed by the nearest upper bound, with no other bound
// between), the matrix telling which intervals lie inside which observation, the EM iteration
// table, the estimate and the axes.
//
// Bounds are moved inwards by a relative 2.2e-13 to form the intervals and by half that to test
// containment, so that a right-censored t admits only intervals starting above t, a left-censored
// t only intervals ending below t, an open interval only intervals strictly inside it and an
// exact t only [t, t].
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

constexpr double kE1 = ZEPS2E3;   // interval ends; the exact-or-interval decision
constexpr double kE2 = ZEPS1E3;   // containment; distinct values

void *need(ZProcContext *ctx, uint64_t size, uint32_t flags) { return zmemget(ctx->workpool, size, flags); }

// Distinct values of a sorted array, in place: a value at least kE2 above the last kept one.
int64_t distinct(double *v, int64_t n) {
  if (n == 0) return 0;
  int64_t k = 1;
  for (int64_t i = 1; i < n; i++)
    if (v[i] - v[k - 1] >= kE2) v[k++] = v[i];
  return k;
}

// The cached observations of the fit, block by block: VISIT(code, y1, y2, weight, d1, d2), D1
// and D2 the bounds Y1 and Y2 as the data hold them (exp of a log response only when the rows do
// not carry them).
template <class Visit>
bool eachobs(ZFitState *fs, Visit &&visit) {
  const int m = fs->neffects, raw = fs->slotraw;
  const bool lg = fs->logresp && raw <= 0;
  for (int64_t k = 0; k < fs->nrows;) {
    ZRowSlot *rows = nullptr;
    const int64_t got = zrowsblock(fs, k, &rows);
    if (got <= 0) return false;
    for (int64_t j = 0; j < got && k < fs->nrows; j++, k++) {
      const ZRowSlot *r = rows + j * fs->nslots;
      const double y1 = r[m + ZSLOT_RESP].value, y2 = r[m + ZSLOT_UPPER].value;
      const double d1 = raw > 0 ? zrawvalue(y1, r[raw].ival) : lg ? zexpchk(y1) : y1;
      const double d2 = raw > 0 && fs->resptype == ZRESP_INTERVAL ? zrawvalue(y2, r[raw + 1].ival)
                        : lg                                      ? zexpchk(y2)
                                                                  : y2;
      visit(r[m + ZSLOT_CENS].ival, y1, y2, fs->slotweight >= 0 ? r[fs->slotweight].value : 1.0, d1,
            d2);
    }
  }
  return true;
}

// The ends of the intervals as the data hold them: an end is a bound of pass 1 (moved inwards
// by kE1), of the first observation whose bound it is, which then gives its data value.
struct EndData {
  const double *Q, *R;
  double *qd, *rd;
  int32_t m;
  void visit(int32_t code, double y1, double y2, double d1, double d2) const {
    double l, u;
    zturnbullbounds(code, y1, y2, kE1, &l, &u);
    const double *q = std::lower_bound(Q, Q + m, l), *r = std::lower_bound(R, R + m, u);
    if (l != -ZBIG && q < Q + m && *q == l && zismissing(qd[q - Q])) qd[q - Q] = d1;
    if (u != ZBIG && r < R + m && *r == u && zismissing(rd[r - R]))
      rd[r - R] = code == ZCENS_INTERVAL ? d2 : d1;
  }
};

// "(a, b)" with "." for a missing end: the ends Q and R, shown as the data hold them (QD, RD).
int intervalname(char *buf, size_t size, double q, double r, double qd, double rd, bool logresp) {
  const double a = zturnbullend(q, qd, logresp), b = zturnbullend(r, rd, logresp);
  bool ma = q == -ZBIG, mb = !ma && r == ZBIG;
  char sa[32], sb[32];
  if (ma)
    std::snprintf(sa, sizeof sa, ".");
  else
    std::snprintf(sa, sizeof sa, "%g", a);
  if (mb)
    std::snprintf(sb, sizeof sb, ".");
  else
    std::snprintf(sb, sizeof sb, "%g", b);
  return std::snprintf(buf, size, "/(%s, %s)", sa, sb);
}

// The IterEM table: Iter, Loglike, one column per interval with PRINTPROBS, Label.
void iteremtable(ZProcContext *ctx, ZPlotSettings *ps) {
  ZTurnbull &tb = ps->tb;
  ztabopen(ctx, "IterEM", vxStringFromMessage(0, 514));
  ztabcol(ctx, "Iter", -1, 3, &tb.iter, nullptr);
  ztabcol(ctx, "Loglike", -1, 5, &tb.ll, nullptr);
  if (ps->printprobs) {
    const double *q = tb.a(ZTB_LEFT), *r = tb.a(ZTB_RIGHT), *qd = tb.a(ZTB_LEFTDATA),
                 *rd = tb.a(ZTB_RIGHTDATA);
    for (int j = 0; j < tb.m; j++) {
      char buf[80];
      const int len = intervalname(buf, sizeof buf, q[j], r[j], qd[j], rd[j], ctx->fit->logresp);
      // The heading is the name less its leading "/".
      ZOutAttr extra[2];
      zattrstr(&extra[0], ZOK_LABEL, vxStringNew(buf + 1, len - 1));
      zattrstr(&extra[1], ZOK_TEMPLATE, vxStringNew("value", -1));
      ztabcol(ctx, buf, len, 5, tb.a(ZTB_PPROB) + j, nullptr, 2, extra);
    }
  }
  zpltablabel(ctx, ps);
  ZOutAttr title[2];
  zpropstr(title, "Title", vxStringFromMessage(0, 513));
  ztabprops(ctx, 2, title);
  ztabbind(ctx, "stat.velmora.IterEM");
}

// Observations with the same run of intervals form one group with their total weight: the EM
// and the information then cost per group, not per observation.
struct Run {
  int32_t g0, g1;
  double w;
};
void groupruns(ZProcContext *ctx, ZTurnbull &tb) {
  tb.ngroups = 0;
  tb.g0 = tb.g1 = nullptr;
  tb.gw = nullptr;
  ZPool *pool = ctx->workpool;
  auto *runs = static_cast<Run *>(pool->alloc(pool, sizeof(Run) * uint64_t(tb.n > 0 ? tb.n : 1), ZPOOL_WORK));
  if (!runs) return;
  for (int64_t i = 0; i < tb.n; i++) runs[i] = Run{tb.orun[2 * i], tb.orun[2 * i + 1], tb.work[i]};
  std::sort(runs, runs + tb.n, [](const Run &a, const Run &b) {
    return a.g0 != b.g0 ? a.g0 < b.g0 : a.g1 < b.g1;
  });
  int64_t k = 0;
  for (int64_t i = 0; i < tb.n; i++) {
    if (k > 0 && runs[k - 1].g0 == runs[i].g0 && runs[k - 1].g1 == runs[i].g1)
      runs[k - 1].w += runs[i].w;
    else
      runs[k++] = runs[i];
  }
  auto *g = static_cast<int32_t *>(pool->alloc(pool, 8 * uint64_t(k), ZPOOL_WORK));
  auto *w = static_cast<double *>(pool->alloc(pool, 16 * uint64_t(k), ZPOOL_WORK));
  if (g && w) {
    tb.gd = w + k;
    for (int64_t i = 0; i < k; i++) {
      g[i] = runs[i].g0;
      g[k + i] = runs[i].g1;
      w[i] = runs[i].w;
    }
    tb.g0 = g;
    tb.g1 = g + k;
    tb.gw = w;
    tb.ngroups = k;
  }
  zpoolfree(pool, runs);
}

}  // namespace

void zturnbullbounds(int32_t code, double y1, double y2, double e, double *lower, double *upper) {
  switch (code) {
    case ZCENS_EXACT:
      *lower = *upper = y1;
      return;
    case ZCENS_RIGHT:
      *lower = y1 + std::fabs(y1) * e;
      *upper = ZBIG;
      return;
    case ZCENS_LEFT:
      *lower = -ZBIG;
      *upper = y1 - std::fabs(y1) * e;
      return;
    default:
      // An interval too narrow for its bounds to move inwards without crossing (in either pass)
      // is the closed interval [y1, y2].
      if (std::fabs(y1 - y2) > kE1 && y2 - y1 > (std::fabs(y1) + std::fabs(y2)) * kE1) {
        *lower = y1 + std::fabs(y1) * e;
        *upper = y2 - std::fabs(y2) * e;
      } else {
        *lower = y1;
        *upper = y2;
      }
  }
}

int32_t zturnbullintervals(double *lower, double *upper, int64_t n, double *q, double *r) {
  std::sort(lower, lower + n);
  std::sort(upper, upper + n);
  const int64_t L = distinct(lower, n), R = distinct(upper, n);
  if (L == 0 || R == 0) return 0;
  if (R == 1) {
    int64_t i = 0;
    while (i + 1 < L && lower[i + 1] <= upper[0]) i++;
    q[0] = lower[i];
    r[0] = upper[0];
    return 1;
  }
  // Candidate left ends: for each upper bound the largest lower bound not above it.
  int64_t nc = 0, i = -1;
  for (int64_t k = 0; k < R; k++) {
    while (i + 1 < L && lower[i + 1] <= upper[k]) i++;
    if (i < 0) continue;   // no lower bound below this upper bound
    if (nc == 0 || lower[i] - q[nc - 1] >= kE2) q[nc++] = lower[i];
  }
  // Right ends: the smallest upper bound not below each left end.
  int64_t k = 0;
  for (int64_t j = 0; j < nc; j++) {
    while (k < R && upper[k] < q[j]) k++;
    r[j] = upper[k < R ? k : R - 1];
  }
  return int32_t(nc);
}

int zturnbullem(ZProcContext *ctx, ZStmtNode *stmt) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  ZTurnbull &tb = ps->tb;
  std::memset(&tb, 0, sizeof tb);
  const int64_t n = fs->nrows;
  tb.n = n;
  // 1. Quantile constants of a distribution with shape parameters.
  double constants[ZDIST_NCONST] = {0};
  double *cp = nullptr;
  if (fs->nanc >= 2 && fs->prep) {
    fs->prep(&fs->x[fs->nkept + 1], constants);
    cp = constants;
  }
  // 2. Work arrays.
  tb.work = static_cast<double *>(need(ctx, 32 * uint64_t(n), ZPOOL_WORKZ));
  tb.row = static_cast<double *>(need(ctx, 80, ZPOOL_WORKZ));
  double *lo = tb.work, *hi = tb.work + n, *q = tb.work + 2 * n, *r = tb.work + 3 * n;

  // 3-9. Pass 1: bounds, intervals.
  int64_t i = 0;
  if (!eachobs(fs, [&](int32_t code, double y1, double y2, double, double, double) {
        zturnbullbounds(code, y1, y2, kE1, &lo[i], &hi[i]);
        i++;
      })) {
    vxMessageIssue(325, 6);
    return 1020;
  }
  const int32_t m = zturnbullintervals(lo, hi, n, q, r);
  tb.m = m;
  if (m < 1) return 0;

  // 11. The Turnbull arrays.
  ZPool *pool = ctx->workpool;
  tb.arr = static_cast<double *>(need(ctx, 8 * uint64_t(ZTB_NARRAYS) * uint64_t(m), ZPOOL_WORKZ));
  std::memcpy(tb.a(ZTB_LEFT), q, 8 * size_t(m));
  std::memcpy(tb.a(ZTB_RIGHT), r, 8 * size_t(m));
  const double *Q = tb.a(ZTB_LEFT), *Rr = tb.a(ZTB_RIGHT);
  for (int k : {ZTB_LEFTDATA, ZTB_RIGHTDATA})
    for (int32_t j = 0; j < m; j++) tb.a(k)[j] = ZMISSING;
  const EndData ends{Q, Rr, tb.a(ZTB_LEFTDATA), tb.a(ZTB_RIGHTDATA), m};

  // 10, 12. Pass 2: the weights and each observation's indicator row, kept as its run of
  // intervals: the first left end at or above its lower bound (the left ends ascend) to the
  // last right end at or below its upper bound (the right ends do not descend).
  tb.orun = static_cast<int32_t *>(pool->alloc(pool, 8 * uint64_t(n > 0 ? n : 1), ZPOOL_WORK));
  if (tb.orun) {
    tb.rowbuf = static_cast<uint8_t *>(need(ctx, uint64_t(m), ZPOOL_LIST));   // pivot status bytes
    i = 0;
    tb.N = 0;
    const bool ok =
        eachobs(fs, [&](int32_t code, double y1, double y2, double w, double d1, double d2) {
          ends.visit(code, y1, y2, d1, d2);
          tb.work[i] = w;
          tb.N += w;
          double l, u;
          zturnbullbounds(code, y1, y2, kE2, &l, &u);
          int32_t g0 = int32_t(std::lower_bound(Q, Q + m, l) - Q);
          int32_t g1 = int32_t(std::upper_bound(Rr, Rr + m, u) - Rr) - 1;
          if (g0 > g1) {
            g0 = m;  // no interval inside: one way of saying so
            g1 = -1;
          }
          tb.orun[2 * i] = g0;
          tb.orun[2 * i + 1] = g1;
          i++;
        });
    if (!ok) {
      vxMessageIssue(325, 6);
      return 1020;
    }
    groupruns(ctx, tb);
  } else {
    // No room for the runs: the indicator matrix, or the store when that cannot be had either.
    const uint64_t matbytes = uint64_t(n) * uint64_t(m);
    tb.ind = matbytes / uint64_t(m) == uint64_t(n) && ps->maxrecords >= 0
                 ? static_cast<uint8_t *>(pool->alloc(pool, matbytes ? matbytes : 1, ZPOOL_WORKZ))
                 : nullptr;
    if (!tb.ind) {
      void *store = zplstoreopen();
      if (!store) {
        vxMessageIssue(325, 6);
        return 1;
      }
      tb.store = store;
      vxStoreSeek(store, 0.0);
      tb.rowbuf = static_cast<uint8_t *>(need(ctx, uint64_t(m), ZPOOL_LIST));
    }
    i = 0;
    tb.N = 0;
    bool ok = eachobs(fs, [&](int32_t code, double y1, double y2, double w, double d1, double d2) {
      ends.visit(code, y1, y2, d1, d2);
      tb.work[i] = w;
      tb.N += w;
      double l, u;
      zturnbullbounds(code, y1, y2, kE2, &l, &u);
      uint8_t *row = tb.ind ? tb.ind + uint64_t(i) * uint64_t(m) : tb.rowbuf;
      for (int j = 0; j < m; j++) row[j] = Q[j] >= l && Rr[j] <= u;
      if (tb.store && vxStoreWrite(tb.store, row, m) < 0) {
        vxMessageIssue(325, 6);
        vxStepEnd(ZRC_OBJECT, 0);
      }
      i++;
    });
    if (!ok) {
      vxMessageIssue(325, 6);
      return 1020;
    }
  }

  // 14-16. The EM iteration table.
  if (ps->itprint) iteremtable(ctx, ps);
  // 17. The estimate.
  zturnbullconv(ctx, stmt);
  // 18. Axes.
  const bool pctlist = zplslot(stmt, ZC_PLOT_PCTLIST) != nullptr,
             defpct = zplslot(stmt, ZC_PLOT_DEFPCTLIST) != nullptr;
  double l0 = tb.lrange[0], l1 = tb.lrange[1];
  if (fs->logresp) {
    l0 *= ZLOG10E;
    l1 *= ZLOG10E;
  }
  return zsurvaxes(ctx, tb.prange[0], tb.prange[1], l0, l1, pctlist, defpct, cp);
}
