// Turnbull intervals and indicator matrix of an interval-censored response, the entry of the
// Turnbull estimate (Turnbull 1976): the innermost intervals that the observations' bounds
// form (each a distinct lower bound followed by the nearest upper bound, with no other bound
// between), the matrix telling which intervals lie inside which observation, the EM iteration
// table, the estimate and the axes.
//
// A bound is a position on the line: its value and its side, just below the value (an open
// upper bound: a left-censored t, the upper end of an interval), at it (an exact value, the ends
// of an interval too narrow to be open) or just above it (an open lower bound: a right-censored
// t, the lower end of an interval). So a right-censored t admits only intervals starting above
// t, a left-censored t only intervals ending below t, an open interval only intervals strictly
// inside it and an exact t only [t, t], whatever t is (0 included). Values closer than a
// relative 1.1e-13 of the lifetime are one value (on a log scale 1.1e-13 absolute, which is
// the same): the positions compare as whole numbers, 3 times the value's rank plus the side,
// and the intervals are the same for the same lifetimes under every distribution. The ends kept
// for the plot's ranges are the values moved inwards by a relative 2.2e-13 on their side.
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

constexpr double kE1 = ZEPS2E3;  // the exact-or-interval decision; the ends kept for the plot
constexpr double kE2 = ZEPS1E3;  // one value

void *need(ZProcContext *ctx, uint64_t size, uint32_t flags) { return zmemget(ctx->workpool, size, flags); }

// Within E (relative to the larger, or absolute for the logarithms of lifetimes LG) of each
// other: B - A < E max(|A|, |B|) for A <= B.
bool within(double a, double b, double e, bool lg) {
  return b == a || b - a < (lg ? e : e * std::max(std::fabs(a), std::fabs(b)));
}

// The key of a position: 3 x the rank of its value among the REPS (the smallest value of each
// run of values within kE2 of its first, ascending) + its side + 1; -1 for no lower bound and
// ZBIG for no upper bound, so that keys compare as the positions do.
double positionkey(const double *reps, int64_t nreps, double v, int32_t side, bool lower) {
  if (side == ZTB_NONE) return lower ? -1.0 : ZBIG;
  const int64_t c = std::max<int64_t>(std::upper_bound(reps, reps + nreps, v) - reps - 1, 0);
  return 3.0 * double(c) + side + 1;
}

// The value kept for the end of key K: the value moved inwards by kE1 on its side.
double endvalue(const double *reps, double k) {
  if (k < 0) return -ZBIG;
  if (k == ZBIG) return ZBIG;
  const int64_t c = int64_t(k) / 3;
  const int side = int(int64_t(k) % 3) - 1;
  return reps[c] + side * std::fabs(reps[c]) * kE1;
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

// The ends of the intervals as the data hold them: the data value of the first observation whose
// bound is at the end's position.
struct EndData {
  const double *qk, *rk;  // the ends' keys
  double *qd, *rd;
  int32_t m;
  void visit(int32_t code, double lk, double uk, double d1, double d2) const {
    const double *q = std::lower_bound(qk, qk + m, lk), *r = std::lower_bound(rk, rk + m, uk);
    if (lk >= 0 && q < qk + m && *q == lk && zismissing(qd[q - qk])) qd[q - qk] = d1;
    if (uk != ZBIG && r < rk + m && *r == uk && zismissing(rd[r - rk]))
      rd[r - rk] = code == ZCENS_INTERVAL ? d2 : d1;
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

void zturnbullbounds(int32_t code, double y1, double y2, bool lg, double *lower, int32_t *lside,
                     double *upper, int32_t *uside) {
  *lower = -ZBIG;
  *upper = ZBIG;
  *lside = *uside = ZTB_NONE;
  switch (code) {
    case ZCENS_EXACT:
      *lower = *upper = y1;
      *lside = *uside = ZTB_AT;
      return;
    case ZCENS_RIGHT:
      *lower = y1;
      *lside = ZTB_ABOVE;
      return;
    case ZCENS_LEFT:
      *upper = y1;
      *uside = ZTB_BELOW;
      return;
    default: {
      // An interval whose bounds are within kE1 of each other is the closed interval [y1, y2].
      const bool open = !within(std::min(y1, y2), std::max(y1, y2), kE1, lg);
      *lower = y1;
      *upper = y2;
      *lside = open ? ZTB_ABOVE : ZTB_AT;
      *uside = open ? ZTB_BELOW : ZTB_AT;
    }
  }
}

int32_t zturnbullintervals(double *lower, double *upper, int64_t n) {
  std::sort(lower, lower + n);
  std::sort(upper, upper + n);
  const int64_t L = std::unique(lower, lower + n) - lower,
                R = std::unique(upper, upper + n) - upper;
  if (L == 0 || R == 0) return 0;
  // Candidate left ends: for each upper bound the largest lower bound not above it (in place:
  // the m-th kept is at most the lower bound's index).
  int64_t m = 0, i = -1;
  for (int64_t k = 0; k < R; k++) {
    while (i + 1 < L && lower[i + 1] <= upper[k]) i++;
    if (i < 0) continue;   // no lower bound below this upper bound
    if (m == 0 || lower[i] != lower[m - 1]) lower[m++] = lower[i];
  }
  // Right ends: the smallest upper bound not below each left end (in place: the intervals are
  // disjoint, so the j-th right end is the upper bound of index j or later).
  int64_t k = 0;
  for (int64_t j = 0; j < m; j++) {
    while (k < R && upper[k] < lower[j]) k++;
    upper[j] = upper[k < R ? k : R - 1];
  }
  return int32_t(m);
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
  double *lo = tb.work, *hi = tb.work + n, *reps = tb.work + 2 * n;
  const bool lg = fs->logresp;

  // 3-5. Pass 1: the bounds' values, in the first array open lower bounds from its front and
  // closed ones from its back, in the second open upper bounds from its front and closed ones
  // from its back (missing bounds only counted, in the middle).
  int64_t lo0 = 0, lo1 = n, hi0 = 0, hi1 = n;
  if (!eachobs(fs, [&](int32_t code, double y1, double y2, double, double, double) {
        double l, u;
        int32_t ls, us;
        zturnbullbounds(code, y1, y2, lg, &l, &ls, &u, &us);
        if (ls != ZTB_NONE) (ls == ZTB_ABOVE ? lo[lo0++] : lo[--lo1]) = l;
        if (us != ZTB_NONE) (us == ZTB_BELOW ? hi[hi0++] : hi[--hi1]) = u;
      })) {
    vxMessageIssue(325, 6);
    return 1020;
  }
  // The values of all four runs in ascending order, each a run of values within kE2 of its
  // first (kept in the third and fourth arrays: at most 2n) and each bound's value replaced by
  // its position's key; a missing bound's key below or above all.
  struct Run4 {
    double *p, *e;
    int32_t side;
  } run4[4] = {{lo, lo + lo0, ZTB_ABOVE},
               {lo + lo1, lo + n, ZTB_AT},
               {hi, hi + hi0, ZTB_BELOW},
               {hi + hi1, hi + n, ZTB_AT}};
  for (auto &v : run4) std::sort(v.p, v.e);
  int64_t nreps = 0;
  for (;;) {
    Run4 *next = nullptr;
    for (auto &v : run4)
      if (v.p < v.e && (!next || *v.p < *next->p)) next = &v;
    if (!next) break;
    const double y = *next->p;
    if (nreps == 0 || !within(reps[nreps - 1], y, kE2, lg)) reps[nreps++] = y;
    *next->p++ = 3.0 * double(nreps - 1) + next->side + 1;
  }
  std::fill(lo + lo0, lo + lo1, -1.0);
  std::fill(hi + hi0, hi + hi1, ZBIG);
  // 6-9. The intervals: the left ends' keys in the first array, the right ends' in the second.
  const int32_t m = zturnbullintervals(lo, hi, n);
  tb.m = m;
  if (m < 1) return 0;

  // 11. The Turnbull arrays; the ends' keys in two of them until the estimate.
  ZPool *pool = ctx->workpool;
  tb.arr = static_cast<double *>(need(ctx, 8 * uint64_t(ZTB_NARRAYS) * uint64_t(m), ZPOOL_WORKZ));
  double *qk = tb.a(ZTB_PROB), *rk = tb.a(ZTB_SGRAD);
  std::memcpy(qk, lo, 8 * size_t(m));
  std::memcpy(rk, hi, 8 * size_t(m));
  for (int32_t j = 0; j < m; j++) {
    tb.a(ZTB_LEFT)[j] = endvalue(reps, qk[j]);
    tb.a(ZTB_RIGHT)[j] = endvalue(reps, rk[j]);
    tb.a(ZTB_LEFTDATA)[j] = tb.a(ZTB_RIGHTDATA)[j] = ZMISSING;
  }
  const EndData ends{qk, rk, tb.a(ZTB_LEFTDATA), tb.a(ZTB_RIGHTDATA), m};

  // 10, 12. Pass 2: the weights and each observation's indicator row, kept as its run of
  // intervals: the first left end at or above its lower bound (the left ends ascend) to the
  // last right end at or below its upper bound (the right ends ascend); VISIT(i, code, lower
  // key, upper key, g0, g1) with the run empty as g0 = m, g1 = -1.
  auto pass2 = [&](auto &&visit) {
    int64_t i = 0;
    tb.N = 0;
    return eachobs(fs, [&](int32_t code, double y1, double y2, double w, double d1, double d2) {
      double l, u;
      int32_t ls, us;
      zturnbullbounds(code, y1, y2, lg, &l, &ls, &u, &us);
      const double lk = positionkey(reps, nreps, l, ls, true),
                   uk = positionkey(reps, nreps, u, us, false);
      ends.visit(code, lk, uk, d1, d2);
      tb.work[i] = w;
      tb.N += w;
      int32_t g0 = int32_t(std::lower_bound(qk, qk + m, lk) - qk);
      int32_t g1 = int32_t(std::upper_bound(rk, rk + m, uk) - rk) - 1;
      if (g0 > g1) {
        g0 = m;
        g1 = -1;
      }
      visit(i++, lk, uk, g0, g1);
    });
  };
  tb.orun = static_cast<int32_t *>(pool->alloc(pool, 8 * uint64_t(n > 0 ? n : 1), ZPOOL_WORK));
  bool ok;
  if (tb.orun) {
    tb.rowbuf = static_cast<uint8_t *>(need(ctx, uint64_t(m), ZPOOL_LIST));  // pivot status bytes
    ok = pass2([&](int64_t i, double, double, int32_t g0, int32_t g1) {
      tb.orun[2 * i] = g0;
      tb.orun[2 * i + 1] = g1;
    });
    if (ok) groupruns(ctx, tb);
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
    ok = pass2([&](int64_t i, double lk, double uk, int32_t, int32_t) {
      uint8_t *row = tb.ind ? tb.ind + uint64_t(i) * uint64_t(m) : tb.rowbuf;
      for (int j = 0; j < m; j++) row[j] = qk[j] >= lk && rk[j] <= uk;
      if (tb.store && vxStoreWrite(tb.store, row, m) < 0) {
        vxMessageIssue(325, 6);
        vxStepEnd(ZRC_DATA, 0);
      }
    });
  }
  if (!ok) {
    vxMessageIssue(325, 6);
    return 1020;
  }
  std::fill(qk, qk + m, 0.0);
  std::fill(rk, rk + m, 0.0);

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
