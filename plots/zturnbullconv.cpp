// The Turnbull estimate from its intervals: start masses, the EM, polishing (negligible masses
// dropped and the EM run again; masses with a negative Kuhn-Tucker multiplier given back),
// reduced gradients and multipliers, the convergence status, and then the standard errors of
// F_j = p_0 + ... + p_j from a generalized inverse of the observed information in the free
// probabilities p_0 .. p_(m-2), logit limits, the equal-precision band and the plot ranges.
//
// Kuhn-Tucker conditions at the maximum of l(p) on the simplex: with the reduced gradient
// dl/dp_j - N, an interval with mass has reduced gradient 0 and one without mass a multiplier
// N - dl/dp_j >= 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zlapinv.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zpack.h"
#include "plots/zplot.h"
#include "zgnames.h"

double zturnbullsework = 4e10;

namespace {

constexpr double kTiny = ZEPS1E3;

// Multipliers and reduced gradients (step 6); true when a multiplier is negative.
bool multipliers(ZTurnbull &tb) {
  double *s = tb.a(ZTB_MASS), *g = tb.a(ZTB_GRAD), *lam = tb.a(ZTB_MULT);
  bool negative = false;
  for (int j = 0; j < tb.m; j++) {
    if (s[j] < kTiny * tb.N) {
      s[j] = 0;
      lam[j] = tb.N - g[j];
    } else {
      lam[j] = 0;
    }
    g[j] = lam[j] - tb.N + g[j];
    negative |= lam[j] < -kTiny;
  }
  return negative;
}

void tconvtable(ZProcContext *ctx, ZPlotSettings *ps) {
  ZTurnbull &tb = ps->tb;
  ZOutAttr rows;
  zattrint(&rows, ZOK_OPT333, 1);
  ztabopen(ctx, "TConvergenceStatus", vxStringFromMessage(0, 518), 1, &rows);
  ztabcol(ctx, "Reason", -1, 66, &tb.reason, nullptr);
  tb.statuscol = tb.status;
  ztabcol(ctx, "Status", -1, 3, &tb.statuscol, nullptr);
  zpltablabel(ctx, ps);
  ztabbind(ctx, "stat.velmora.TConvergenceStatus");
  ztabemit(ctx);
  ztabclose(ctx);
}

// The observations' runs of intervals g0 .. g1 with their weights: VISIT(g0, g1, w) for every
// group, or for every observation when the groups could not be had.
template <class Visit>
void eachrun(ZTurnbull &tb, Visit &&visit) {
  if (tb.ngroups > 0) {
    for (int64_t c = 0; c < tb.ngroups; c++) visit(tb.g0[c], tb.g1[c], tb.gw[c]);
    return;
  }
  if (tb.store) vxStoreSeek(tb.store, 0.0);
  for (int64_t i = 0; i < tb.n; i++) {
    int32_t g0, g1;
    zturnbullrun(tb, i, &g0, &g1);
    visit(g0, g1, tb.work[i]);
  }
}

// The weight c = w / d^2 of a run, d its probability; 0 for a run without mass, which adds
// nothing to the information.
double runweight(const double *p, int32_t g0, int32_t g1, double w) {
  double d = 0;
  for (int j = g0; j <= g1; j++) d += p[j];
  return d < ZEPS ? 0 : w / (d * d);
}

// The observed information of the free probabilities p_0 .. p_(m-2) (p_(m-1) = 1 - their sum):
// an observation whose run of intervals has probability d adds c = w / d^2 times
// (a_j - a_(m-1))(a_k - a_(m-1)) to H(j, k), a the run's indicators. The factors are 1 for j and
// k both in one range lo .. hi and 0 otherwise: the run itself when it stops short of the last
// interval, else the intervals before it. So H(j, k) for k <= j is the sum of c over the ranges
// with lo <= k and hi >= j. Each range puts its c at (hi, lo); a running sum along each row then
// gives the ranges ending in that row that start at or before k, and a running sum up the
// columns from the last row those ending at or after j: work r + q^2 for r ranges, whatever
// their lengths. Every term is a c >= 0, so nothing cancels.
void information(ZTurnbull &tb, double *H) {
  const int m = tb.m, q = m - 1;
  const double *p = tb.a(ZTB_MASS);
  eachrun(tb, [&](int32_t g0, int32_t g1, double w) {
    const double c = runweight(p, g0, g1, w);
    if (c == 0) return;
    const int lo = g1 == m - 1 ? 0 : g0, hi = g1 == m - 1 ? g0 - 1 : g1;
    if (hi >= lo) H[zpackidx(hi, lo)] += c;
  });
  for (int j = q - 1; j >= 0; j--) {
    double *row = H + zpackidx(j, 0);
    for (int k = 1; k <= j; k++) row[k] += row[k - 1];
    if (j + 1 < q) {
      const double *below = H + zpackidx(j + 1, 0);
      for (int k = 0; k <= j; k++) row[k] += below[k];
    }
  }
}

// The work of the standard errors by the sweep of the information in p_0 .. p_(q-1): forming it
// (q^2, see information), q sweeps of the packed matrix (q^3 / 2) and the variances' sums
// (q^2 / 2).
double sweepwork(int q) { return double(q) * double(q) * (double(q) + 3) / 2; }

// The variances of F_0 .. F_(q-1) (q = m - 1) from the information in F itself. A run's range
// lo .. hi above has probability F_hi - F_(lo-1) (F_-1 = 0), so in F the information is
// J = sum of c (e_hi - e_(lo-1))(e_hi - e_(lo-1))', with H = T'JT for F = Tp (T lower
// triangular, all ones): a graph Laplacian on F_0 .. F_(q-1) with edges (lo - 1, hi) and ground
// edges at hi for the ranges from 0. Then e_k'H^-1 e_k = (T H^-1 T')(k, k) = (J^-1)(k, k): the
// variances are the diagonal of J^-1, which zlapinvdiag finds on J's profile (a row reaches
// back to the start of the longest range ending in it) without cancellation.
// The sweep of H inverts it whole when none of its pivots is skipped, and then gives these
// variances. Its pivots (those of the leading blocks' Schur complements) are at least the least
// eigenvalue of H, which is at least lambda_min(J) / ||T^-1||^2 >= 1 / (4 trace J^-1). The
// sweep's rounding moves them by less than q eps sum_k H(k, k) (an elimination's backward error
// is at most q eps |L||D||L'|, whose elements are at most sqrt(H(i, i) H(j, j))), and H's
// elements, sums of the r runs' weights c in another order than J's, differ by about sqrt(r) eps
// relative. When the bound less twice these stays above twice the largest tolerance, no pivot
// is skipped. Returns ZTBSE_YES with the variances in VAR, or why the profile is not taken (the
// sweep then decides): no room for it (the sweep then asks for its own block), its work beyond
// zturnbullsework, a part of the information without ground (singular), or a bound that does
// not clear the tolerances. The profile's work goes into the plan.
uint8_t profilevar(ZProcContext *ctx, ZTurnbull &tb, double *var) {
  const int m = tb.m, q = m - 1;
  const double *p = tb.a(ZTB_MASS);
  ZPool *pool = ctx->workpool;
  auto range = [&](int32_t g0, int32_t g1, int32_t *lo, int32_t *hi) {
    *lo = g1 == m - 1 ? 0 : g0;
    *hi = g1 == m - 1 ? g0 - 1 : g1;
  };
  // Per row: its offset, ground weight, H's diagonal (by differences), first column and the
  // column lists (32 q + 16 bytes); then the profile and zlapinvdiag's work vectors.
  auto *off = static_cast<int64_t *>(pool->alloc(pool, 32 * uint64_t(q) + 16, ZPOOL_WORKZ));
  if (!off) return ZTBSE_NOROOM;
  double *g = reinterpret_cast<double *>(off + q + 1), *hd = g + q;
  auto *first = reinterpret_cast<int32_t *>(hd + q + 1), *list = first + q;
  for (int i = 0; i < q; i++) first[i] = i;
  eachrun(tb, [&](int32_t g0, int32_t g1, double w) {
    int32_t lo, hi;
    range(g0, g1, &lo, &hi);
    if (lo >= 1 && hi >= lo && runweight(p, g0, g1, w) > 0) first[hi] = std::min(first[hi], lo - 1);
  });
  // The elimination and the inverse each take about a row's width squared for every row.
  off[0] = 0;
  double steps = 0;
  for (int i = 0; i < q; i++) {
    off[i + 1] = off[i] + (i - first[i] + 1);
    steps += 2 * double(i - first[i] + 1) * double(i - first[i] + 1);
  }
  tb.seplan.profilework = steps;
  if (steps > zturnbullsework) {
    zpoolfree(pool, off);
    return ZTBSE_WORK;
  }
  const uint64_t doubles = uint64_t(off[q]) + uint64_t(1 + 2 * ZLAPPANEL) * uint64_t(q);
  auto *a = static_cast<double *>(pool->alloc(pool, 8 * doubles, ZPOOL_WORKZ));
  if (!a) {
    zpoolfree(pool, off);
    return ZTBSE_NOROOM;
  }
  double *work = a + off[q];
  double hsum = 0, runs = 0;
  eachrun(tb, [&](int32_t g0, int32_t g1, double w) {
    int32_t lo, hi;
    range(g0, g1, &lo, &hi);
    const double c = runweight(p, g0, g1, w);
    if (c == 0 || hi < lo) return;
    if (lo >= 1) a[off[hi] + (lo - 1) - first[hi]] += c;
    else g[hi] += c;
    hd[lo] += c;
    hd[hi + 1] -= c;
    hsum += c * (hi - lo + 1);
    runs++;
  });
  uint8_t why = zlapinvdiag(q, first, off, a, g, var, work, list) == 0 ? ZTBSE_YES : ZTBSE_NOGROUND;
  if (why == ZTBSE_YES) {
    double trace = 0, hmax = 0, h = 0;
    for (int k = 0; k < q; k++) {
      trace += var[k];
      h += hd[k];
      hmax = std::max(hmax, h);
    }
    const double tolmax = hmax * std::max(ctx->singular, 0.0);
    if (!(1 / (4 * trace) - 2 * (q + std::sqrt(runs)) * ZEPS * hsum > 2 * tolmax))
      why = ZTBSE_BOUND;
  }
  zpoolfree(pool, a);
  zpoolfree(pool, off);
  return why;
}

// No standard errors: every one missing (so are the limits and the band), with the message
// NUMBER of set 325 in the log and its text as a note under the tables.
void noerrors(ZProcContext *ctx, ZTurnbull &tb, int number, ZHostString *text) {
  double *se = tb.a(ZTB_STDERR);
  for (int j = 0; j < tb.m; j++) se[j] = ZMISSING;
  if (number == 9021)
    vxMessageIssue(325, number, tb.m);
  else
    vxMessageIssue(325, number);
  if (ctx->outmgr) {
    ZOutAttr a[2];
    zattrstr(&a[0], ZOK_NOTE, text);
    zattrchar(&a[1], ZOK_JUST, 'l');
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutNoteAdd, 2, a));
  }
}

// The standard errors of F_k from the generalized inverse of the information (steps 1-6).
// False when they are not computed (all missing, after a note): the work is beyond
// zturnbullsework (325/9021), or the information block cannot be had (325/511; the estimate
// itself stands, so this is a warning and not the end of the step).
bool stderrs(ZProcContext *ctx, ZTurnbull &tb) {
  const int m = tb.m, q = m - 1;
  double *se = tb.a(ZTB_STDERR);
  for (int j = 0; j < m; j++) se[j] = 0;
  // The path, decided once: the profile where it can be taken, else the dense information
  // where its work is allowed, else none.
  ZTbSePlan &plan = tb.seplan;
  plan = ZTbSePlan{};
  plan.q = q;
  if (q < 1) {
    plan.profile = plan.dense = ZTBSE_ONE;
    return true;
  }
  plan.densework = sweepwork(q);
  plan.profile = profilevar(ctx, tb, se);
  plan.dense = plan.profile == ZTBSE_YES          ? ZTBSE_PROFILE
               : plan.densework > zturnbullsework ? ZTBSE_WORK
                                                  : ZTBSE_YES;
  if (plan.profile == ZTBSE_YES) {
    for (int k = 0; k < q; k++) se[k] = std::sqrt(se[k]);
    return true;
  }
  if (plan.dense == ZTBSE_WORK) {
    noerrors(ctx, tb, 9021, vxStringFromMessageFmt(325, 9021, m));
    return false;
  }
  for (int j = 0; j < m; j++) se[j] = 0;
  // The block's size is checked against what the pool can give before anything is formed.
  const uint64_t packed = uint64_t(q) * uint64_t(q + 1) / 2;
  const uint64_t doubles = packed + 2 * uint64_t(m);
  ZPool *pool = ctx->workpool;
  auto *H = doubles < (uint64_t(1) << 60) ? static_cast<double *>(pool->alloc(pool, 8 * doubles, ZPOOL_WORKZ))
                                          : nullptr;
  if (!H) {
    plan.dense = ZTBSE_NOROOM;
    noerrors(ctx, tb, 511, vxStringFromMessage(325, 511));
    return false;
  }
  double *tol = H + packed, *work = tol + m;
  // Status characters: the first m bytes of the indicator matrix or the row buffer.
  char *status = reinterpret_cast<char *>(tb.ind ? tb.ind : tb.rowbuf);
  information(tb, H);
  for (int k = 0; k < q; k++) {
    const double hkk = H[int64_t(k) * (k + 1) / 2 + k];
    tol[k] = hkk > 0 ? hkk * ctx->singular : 1.0;
  }
  std::memset(status, '0', size_t(m));
  // The sweeps on pivots 0 .. q-1, panel by panel when the work pool gives the panel block.
  constexpr int kPanel = 64;
  const int b = q < kPanel ? q : kPanel;
  auto *panel = static_cast<double *>(pool->alloc(pool, 16 * uint64_t(b) * uint64_t(q), ZPOOL_WORK));
  if (panel) {
    zpacksweepall(H, q, status, tol, work, panel, b);
    zpoolfree(pool, panel);
  } else {
    for (int k = 0; k < q; k++) vxMatrixSweep(H, k, q, status, work, tol[k]);
  }
  // A skipped pivot: its whole row and column are zeroed, so that H is a generalized inverse.
  for (int k = 0; k < q; k++) {
    if (status[k] != '0') continue;
    for (int j = 0; j < q; j++) H[j >= k ? int64_t(j) * (j + 1) / 2 + k : int64_t(k) * (k + 1) / 2 + j] = 0;
  }
  // var F_k = e_k' H e_k with e_k = (1, ..., 1, 0, ..., 0), k + 1 ones, as a running sum:
  // var F_k = var F_(k-1) + 2 sum_(i<k) H(k, i) + H(k, k).
  double v = 0;
  for (int k = 0; k < q; k++) {
    const double *row = H + int64_t(k) * (k + 1) / 2;
    double r = 0;
    for (int i = 0; i < k; i++) r += row[i];
    v += 2 * r + row[k];
    se[k] = v > 0 ? std::sqrt(v) : 0;
  }
  zpoolfree(pool, H);
  return true;
}

}  // namespace

void zturnbullseplanlog(const ZTbSePlan &P) {
  static const char *const kWhy[] = {
      "yes",
      "one interval",
      "its work beyond the allowance",
      "no room for it",
      "a part of the information without ground",
      "the pivots' bound does not clear the tolerances",
      "the profile gave them",
  };
  static_assert(std::size(kWhy) == ZTBSE_NWHY);
  auto why = [](uint8_t w) { return w < ZTBSE_NWHY ? kWhy[w] : "?"; };
  char line[400];
  int at = std::snprintf(line, sizeof line, "Turnbull standard errors: intervals %d", P.q + 1);
  const struct {
    const char *name;
    uint8_t why;
    double work;
  } paths[] = {{"profile", P.profile, P.profilework}, {"dense information", P.dense, P.densework}};
  for (const auto &c : paths) {
    if (at < 0 || at >= int(sizeof line)) break;
    at += c.why == ZTBSE_YES ? std::snprintf(line + at, sizeof line - size_t(at),
                                             "; %s yes (work %.6g)", c.name, c.work)
                             : std::snprintf(line + at, sizeof line - size_t(at), "; %s no (%s)",
                                             c.name, why(c.why));
  }
  vxLogPrintf("%s", line);
}

int zturnbullconv(ZProcContext *ctx, ZStmtNode *stmt) {
  ZPlotSettings *ps = zplotset(ctx);
  ZTurnbull &tb = ps->tb;
  const int m = tb.m;
  const double N = tb.N;
  double *s = tb.a(ZTB_MASS), *g = tb.a(ZTB_GRAD), *lam = tb.a(ZTB_MULT), *prob = tb.a(ZTB_PROB),
         *sg = tb.a(ZTB_SGRAD);

  // 1-3. Start masses: PROBLIST= in the order given, else equal masses.
  const ZStmtSlot *pl =
      stmt && stmt->slots && ZV_PLOT_PROBLIST <= stmt->nslots && stmt->slots[ZV_PLOT_PROBLIST].set
          ? &stmt->slots[ZV_PLOT_PROBLIST]
          : nullptr;
  bool equal = pl == nullptr;
  if (pl) {
    const int cnt = pl->set == ZSLOT_LIST ? pl->value.list.count : 1;
    const double *v = pl->set == ZSLOT_LIST ? static_cast<const double *>(pl->ptr) : &pl->value.num;
    const int k = cnt < m ? cnt : m;
    double S = 0;
    bool negative = false;
    for (int j = 0; j < k; j++) {
      S += v[j];
      negative |= !(v[j] >= 0);
    }
    if (negative || !(S > 0)) {
      vxMessageIssue(325, 9020);
      equal = true;
    } else {
      for (int j = 0; j < m; j++) s[j] = j < k ? v[j] * N / S : 0;
    }
  }
  if (equal)
    for (int j = 0; j < m; j++) s[j] = N / m;
  const double tau = zismissing(ps->tolprob) ? 1e-6 : ps->tolprob;

  // 4, 5. Main run and polishing.
  int r = zturnbullint(ctx);
  if (ps->polish && r == 1) {
    std::memcpy(prob, s, 8 * size_t(m));
    std::memcpy(sg, g, 8 * size_t(m));
    double Z = 0;
    for (int j = 0; j < m; j++)
      if (s[j] < tau * N) {
        Z += s[j];
        s[j] = 0;
      }
    const double c = 1 - Z / N;
    for (int j = 0; j < m; j++)
      if (s[j] > 0) s[j] /= c;
    if (Z > 0 && zturnbullint(ctx) == 0) {
      std::memcpy(s, prob, 8 * size_t(m));
      std::memcpy(g, sg, 8 * size_t(m));
    }
    r = 1;
  }
  // 6. Multipliers and reduced gradients.
  bool negative = multipliers(tb);
  // 7. Masses with a negative multiplier given back; the EM once more, then the multipliers
  // and reduced gradients anew.
  if (ps->polish && r == 1 && negative) {
    double Y = 0;
    for (int j = 0; j < m; j++)
      if (lam[j] < -kTiny) {
        s[j] = prob[j];
        Y += prob[j];
      }
    if (Y > 0) {
      for (int j = 0; j < m; j++)
        if (!(lam[j] < -kTiny)) s[j] *= 1 - Y / N;
      r = zturnbullint(ctx);
      negative = multipliers(tb);
    }
  }
  // 8. The IterEM table is done.
  if (ps->itprint) ztabclose(ctx);

  // 9, 10. Probabilities and status.
  for (int j = 0; j < m; j++) prob[j] = s[j] = s[j] / N;
  if (negative) {
    tb.status = 1;
    vxMessageIssue(325, 512);
    tb.reason = vxStringFromMessage(325, 512);
  } else if (r == 1) {
    tb.status = 0;
    vxMessageIssue(325, 516);
    tb.reason = vxStringFromMessage(0, 517);
  } else if (tb.iter > 0) {
    tb.status = 2;
    vxMessageIssue(325, 510, int(tb.iter - 1));
    tb.reason = vxStringFromMessageFmt(325, 515, int(tb.iter - 1));
  } else {
    tb.status = 2;
    vxMessageIssue(325, 534);
    tb.reason = vxStringFromMessage(0, 519);
  }
  // 11. TConvergenceStatus.
  if (ctx->printing) tconvtable(ctx, ps);

  // 6.123 steps 1-6: standard errors.
  stderrs(ctx, tb);
  if (ctx->debug) zturnbullseplanlog(tb.seplan);
  // 7. F_k and pointwise limits.
  double *F = s, *se = tb.a(ZTB_STDERR), *lo = tb.a(ZTB_LOWER), *hi = tb.a(ZTB_UPPER);
  double *slo = tb.a(ZTB_SLOWER), *shi = tb.a(ZTB_SUPPER);
  const double z = znorminv(1 - ctx->alpha / 2);
  double acc = 0;
  for (int k = 0; k < m; k++) {
    acc += prob[k];
    F[k] = k == m - 1 ? std::fmin(acc, 1.0) : acc;
    slo[k] = shi[k] = ZMISSING;
    if (zismissing(se[k])) {
      lo[k] = hi[k] = ZMISSING;
    } else if (se[k] < ZEPS || F[k] < ZEPS || 1 - F[k] < ZEPS) {
      lo[k] = hi[k] = F[k];
    } else {
      zlogitlimits(F[k], se[k], z, &lo[k], &hi[k]);
    }
  }
  // 8-11. The simultaneous band.
  if (ps->npint == 1 && m >= 2 && !zismissing(se[0])) {
    double aL = ps->simlo, aU = ps->simhi;
    if (zismissing(aL)) {
      const double s0 = N * se[0] * se[0] / ((1 - F[0]) * (1 - F[0]));
      const double s1 = N * se[m - 2] * se[m - 2] / ((1 - F[m - 2]) * (1 - F[m - 2]));
      aL = s0 / (1 + s0);
      aU = s1 / (1 + s1);
    }
    double c = zsecantroot(aL, aU, ctx->alpha);
    if (zismissing(c)) c = 1.0;
    for (int k = 0; k < m - 1; k++) {
      if (se[k] <= kTiny || F[k] <= kTiny || F[k] >= 1 - ZEPS1E3) continue;   // 0.999999999999889
      zlogitlimits(F[k], se[k], c, &slo[k], &shi[k]);
    }
    for (int k = 1; k < m - 1; k++)
      if (!zismissing(slo[k]) && !zismissing(slo[k - 1])) slo[k] = std::fmax(slo[k - 1], slo[k]);
    for (int k = m - 3; k >= 0; k--)
      if (!zismissing(shi[k]) && !zismissing(shi[k + 1])) shi[k] = std::fmin(shi[k], shi[k + 1]);
  }
  // 16-18. Plot ranges.
  const double *R = tb.a(ZTB_RIGHT), *L = tb.a(ZTB_LEFT);
  if (m == 1) {
    tb.prange[0] = 0;
    tb.prange[1] = 1;
    const double v = R[0] == ZBIG ? L[0] : R[0];
    tb.lrange[0] = v - 0.5 * std::fabs(v);
    tb.lrange[1] = v + 0.5 * std::fabs(v);
  } else if (m == 2) {
    tb.prange[0] = F[0];
    tb.prange[1] = 1;
    tb.lrange[0] = R[0];
    double h = R[1];
    if (h == ZBIG) {
      h = L[1];
      if (!(h > R[0])) h = R[0] + 0.5 * std::fabs(R[0]);
    }
    tb.lrange[1] = h;
  } else {
    tb.prange[0] = F[0];
    tb.prange[1] = F[m - 2];
    tb.lrange[0] = R[0];
    tb.lrange[1] = R[m - 2];
  }
  // 19. Release.
  ZPool *pool = ctx->workpool;
  if (tb.ind) {
    zpoolfree(pool, tb.ind);
    tb.ind = nullptr;
  }
  if (tb.store) {
    vxStoreClose(tb.store, 0);
    tb.store = nullptr;
  }
  return 0;
}
