// One run of the self-consistency (EM) algorithm of the Turnbull estimate on the interval masses
// s_j = N p_j: with d_i = sum_j a_ij s_j over the intervals inside observation i, the EM map
//   T(s)_j = s_j sum_i w_i a_ij / d_i,   l(s) = sum_i w_i ln(d_i / N),
// until the log-likelihood changes from one iteration to the next by less than TOLLIKE= or the
// iteration limit is passed. On return the masses are those at which the last log-likelihood
// and the gradients dl/dp_j = N sum_i w_i a_ij / d_i were computed. Observations with the same
// run of intervals are summed as one group with their total weight.
//
// Where masses go to zero the plain EM converges sublinearly: with thousands of intervals it
// stops at the iteration limit, and even where its steps change l by less than TOLLIKE= the
// estimate can be far from the maximum. So each iteration first takes a step of the iterative
// convex minorant (ICM, Groeneboom and Wellner 1992; with a line search, Jongbloed 1998) and
// then the EM step from there (the hybrid EM-ICM of Wellner and Zhan 1997). ICM works on the
// cumulative masses C_k = s_0 + ... + s_k, in which observation i's mass is
// d_i = C_(g1) - C_(g0-1) for its run of intervals g0 .. g1 (C_-1 = 0, C_(m-1) = N):
//   y_k = C_k + (dl/dC_k) / W_k,   W_k = -d2l/dC_k^2 = sum_i w_i / d_i^2 over the runs ending
//   at k or at k + 1's start,
// and C' is the isotonic regression of y with weights W (pool adjacent violators), held to
// [0, N]. A maximum of l is a fixed point of both steps (C' = C exactly when the Kuhn-Tucker
// conditions hold), so the iteration keeps the EM's maximum; l never falls, since the ICM step
// C + lambda (C' - C) is taken only at a lambda (1, 1/2, ...) where l has risen, else the plain
// EM step is. Risen means by more than a relative 1e-12 (or a tenth of TOLLIKE= where that is
// less, so that no step that the convergence test would see is refused), beyond the rounding in
// which l summed over the rows one by one and l summed over their groups (the same terms in
// another order) can differ: near the maximum the ICM step gains nothing, and a choice made on
// l's last bits would send the two ways of summing down different paths to different stopping
// points. The ICM step moves only intervals that have mass: an interval without mass
// keeps none (as in the EM, which polishing and PROBLIST= rely on), and a mass that the step
// would take to 0 keeps 1/1000 of itself, so that no mass is lost for good.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "plots/zplot.h"

namespace {

typedef double zv4 __attribute__((vector_size(32)));

// t_j += s_j v and g_j += v for j in [j0, j1]: every element on its own, four at a time where
// the processor has the width (the same operations as one at a time).
__attribute__((target_clones("avx", "default"))) void zturnbullupdate(double *t, double *g, const double *s,
                                                                     double v, int j0, int j1) {
  int j = j0;
  for (; j + 4 <= j1 + 1; j += 4) {
    zv4 tv, gv, sv;
    std::memcpy(&tv, t + j, sizeof tv);
    std::memcpy(&gv, g + j, sizeof gv);
    std::memcpy(&sv, s + j, sizeof sv);
    tv += sv * v;
    gv += v;
    std::memcpy(t + j, &tv, sizeof tv);
    std::memcpy(g + j, &gv, sizeof gv);
  }
  for (; j <= j1; j++) {
    t[j] += s[j] * v;
    g[j] += v;
  }
}

// The ICM accumulators of a run g0 .. g1 of mass d and weight w: dl/dC and W at its two ends.
inline void icmadd(double *dc, double *wc, int m, int32_t g0, int32_t g1, double w, double d) {
  const double v = w / d;
  if (g1 < m - 1) {
    dc[g1] += v;
    wc[g1] += v / d;
  }
  if (g0 > 0) {
    dc[g0 - 1] -= v;
    wc[g0 - 1] += v / d;
  }
}

// One pass at the masses S: the log-likelihood into *LL, the EM step into T, the derivative
// accumulators into G, S kept in PREV, and with DC the ICM accumulators into DC and WC. False
// when an observation has no mass (the pass stops there).
bool empass(ZTurnbull &tb, const double *s, double *t, double *g, double *prev, double *dc,
            double *wc, double *ll) {
  const int m = tb.m;
  const double N = tb.N;
  const double *w = tb.work;
  *ll = -N * std::log(N);
  for (int j = 0; j < m; j++) {
    g[j] = 0;
    t[j] = 0;
    prev[j] = s[j];
  }
  if (dc) {
    std::memset(dc, 0, 8 * size_t(m));
    std::memset(wc, 0, 8 * size_t(m));
  }
  // Grouped observations: every group's mass first; a group without mass sends the iteration
  // through the rows, which stop at the first such observation.
  // The groups come by first interval, then by last: those with one first interval have
  // masses that are the running sum of one another's, which is summed once for them all.
  bool grouped = tb.ngroups > 0;
  double d = 0;
  for (int64_t c = 0, j = 0; grouped && c < tb.ngroups; c++) {
    if (c == 0 || tb.g0[c] != tb.g0[c - 1]) {
      d = 0;
      j = tb.g0[c];
    }
    for (; j <= tb.g1[c]; j++) d += s[j];
    tb.gd[c] = d;
    if (d < ZEPS) grouped = false;
  }
  if (grouped) {
    for (int64_t c = 0; c < tb.ngroups; c++) {
      const double dg = tb.gd[c];
      *ll += tb.gw[c] * std::log(dg);
      zturnbullupdate(t, g, s, tb.gw[c] / dg, tb.g0[c], tb.g1[c]);
      if (dc) icmadd(dc, wc, m, tb.g0[c], tb.g1[c], tb.gw[c], dg);
    }
    return true;
  }
  if (tb.store) vxStoreSeek(tb.store, 0.0);
  for (int64_t i = 0; i < tb.n; i++) {
    int32_t g0, g1;
    zturnbullrun(tb, i, &g0, &g1);
    double di = 0;
    for (int j = g0; j <= g1; j++) di += s[j];
    if (di < ZEPS) return false;  // an observation without mass
    *ll += w[i] * std::log(di);
    zturnbullupdate(t, g, s, w[i] / di, g0, g1);
    if (dc) icmadd(dc, wc, m, g0, g1, w[i], di);
  }
  return true;
}

// The ICM target masses into SN from the masses S and the accumulators DC, WC (both then
// spent), with CNT a work array of m doubles.
void icmtarget(int m, double N, const double *s, double *dc, double *wc, double *sn, double *cnt) {
  // The support: the intervals with mass. An interval without mass has the cumulative mass of
  // the support interval before it, so its accumulators go to that one; those before the first
  // support interval (C = 0) and from the last one on (C = N) are fixed.
  int first = -1, last = -1;
  for (int j = 0; j < m; j++)
    if (s[j] > 0) {
      if (first < 0) first = j;
      last = j;
    }
  for (int j = 0; j < m; j++) sn[j] = 0;
  if (first < 0 || first == last) {
    for (int j = 0; j < m; j++) sn[j] = s[j];
    return;
  }
  // Pool adjacent violators over the support intervals first .. last-1: blocks of y (in dc),
  // weight (in wc) and length (in cnt), kept at the front of the arrays.
  int nb = 0;
  double C = 0, dsum = 0, wsum = 0;
  for (int j = first; j < last; j++) {
    C += s[j];
    dsum += dc[j];
    wsum += wc[j];
    if (j + 1 < last && !(s[j + 1] > 0)) continue;  // the next interval takes this one's C
    const double wk = wsum > 0 ? wsum : ZTINY;
    dc[nb] = wsum > 0 ? C + dsum / wsum : C;
    wc[nb] = wk;
    cnt[nb] = 1;
    nb++;
    while (nb > 1 && dc[nb - 2] >= dc[nb - 1]) {
      const double W = wc[nb - 2] + wc[nb - 1];
      dc[nb - 2] = (dc[nb - 2] * wc[nb - 2] + dc[nb - 1] * wc[nb - 1]) / W;
      wc[nb - 2] = W;
      cnt[nb - 2] += cnt[nb - 1];
      nb--;
    }
    dsum = wsum = 0;
  }
  // The blocks' values, held to [0, N], at the support intervals in order; the masses are
  // their differences, the last support interval taking the rest of N.
  double Cprev = 0;
  int j = first;
  for (int b = 0; b < nb; b++) {
    const double Cb = std::min(std::max(dc[b], 0.0), N);
    for (int64_t c = 0; c < int64_t(cnt[b]); c++) {
      sn[j] = std::max(Cb - Cprev, 0.0);
      Cprev = std::max(Cprev, Cb);
      for (j++; j < last && !(s[j] > 0); j++) {}
    }
  }
  sn[last] = std::max(N - Cprev, 0.0);
  // No mass of the support goes to 0 for good; the total stays N.
  for (int k = first; k <= last; k++)
    if (s[k] > 0) sn[k] = 0.999 * sn[k] + 0.001 * s[k];
}

}  // namespace

int zturnbullint(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZTurnbull &tb = ps->tb;
  const int m = tb.m;
  const double N = tb.N;
  double *s = tb.a(ZTB_MASS), *g = tb.a(ZTB_GRAD), *t = tb.a(ZTB_MULT), *pp = tb.a(ZTB_PPROB),
         *prev = tb.a(ZTB_PREV);
  // The ICM accumulators in two arrays that the estimate fills only after the EM; the start
  // masses, their EM step, the ICM target and a work array from the work pool (without it, the
  // plain EM).
  double *dc = tb.a(ZTB_SLOWER), *wc = tb.a(ZTB_SUPPER);
  ZPool *pool = ctx->workpool;
  auto *s0 = static_cast<double *>(pool->alloc(pool, 32 * uint64_t(m), ZPOOL_WORK));
  double *t0 = s0 + m, *sn = t0 + m, *cnt = sn + m;
  auto emit = [&](double ll) {
    tb.ll = ll;
    for (int j = 0; j < m; j++) pp[j] = prev[j] / N;
    ztabemit(ctx);
  };
  int result = 0;
  double llprev = 0;
  for (int64_t k = 0; k <= ps->maxitem; k++) {
    if (k == 0) tb.iter = 0;
    double ll;
    // The ICM step is not taken in the last iteration, whose masses and gradients are returned.
    const bool icm = s0 && k < ps->maxitem;
    if (!empass(tb, s, t, g, prev, icm ? dc : nullptr, wc, &ll))
      break;  // an observation without mass
    tb.iter = k;
    if (k > 0 && std::fabs(ll - llprev) < ps->tollike) {
      if (ps->itprint) emit(ll);
      result = 1;
      break;
    }
    if (ps->itprint && std::fmod(double(k), double(ps->maxitem2)) < ZEPS1E3) emit(ll);
    llprev = ll;
    if (!icm) {
      std::memcpy(s, t, 8 * size_t(m));
      continue;
    }
    std::memcpy(s0, prev, 8 * size_t(m));
    std::memcpy(t0, t, 8 * size_t(m));
    icmtarget(m, N, s0, dc, wc, sn, cnt);
    // The ICM step at lambda = 1, 1/2, ..., 1/32: taken (then the EM step from there) where l has
    // risen; where l has fallen (or an observation has no mass) the next lambda; where l is
    // neither, the EM step from the start (near the maximum: one pass more per iteration, not
    // six).
    const double margin = std::min(1e-12 * std::fabs(ll), 0.1 * ps->tollike);
    bool taken = false;
    for (double lambda = 1; lambda >= 1.0 / 32; lambda /= 2) {
      for (int j = 0; j < m; j++) s[j] = s0[j] + lambda * (sn[j] - s0[j]);
      double l2;
      if (!empass(tb, s, t, g, prev, nullptr, nullptr, &l2)) continue;
      taken = l2 - ll > margin;
      if (l2 - ll >= -margin) break;
    }
    std::memcpy(s, taken ? t : t0, 8 * size_t(m));
  }
  if (s0) zpoolfree(pool, s0);
  for (int j = 0; j < m; j++) {
    g[j] *= N;
    s[j] = prev[j];
  }
  return result;
}
