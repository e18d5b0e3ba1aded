// One run of the self-consistency (EM) algorithm of the Turnbull estimate on the interval masses
// s_j = N p_j: with d_i = sum_j a_ij s_j over the intervals inside observation i,
//   s_j <- s_j sum_i w_i a_ij / d_i,   l = sum_i w_i ln(d_i / N),
// until the log-likelihood changes by less than TOLLIKE= or the iteration limit is passed. On
// return the masses are those at which the last log-likelihood and the gradients
// dl/dp_j = N sum_i w_i a_ij / d_i were computed. Observations with the same run of intervals
// are summed as one group with their total weight.
#include <cmath>
#include <cstring>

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

}  // namespace

int zturnbullint(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZTurnbull &tb = ps->tb;
  const int m = tb.m;
  const double N = tb.N;
  const double *w = tb.work;
  double *s = tb.a(ZTB_MASS), *g = tb.a(ZTB_GRAD), *t = tb.a(ZTB_MULT), *pp = tb.a(ZTB_PPROB),
         *prev = tb.a(ZTB_PREV);
  auto emit = [&](double ll) {
    tb.ll = ll;
    for (int j = 0; j < m; j++) pp[j] = prev[j] / N;
    ztabemit(ctx);
  };
  int result = 0;
  double llprev = 0;
  for (int64_t k = 0; k <= ps->maxitem; k++) {
    double ll = -N * std::log(N);
    for (int j = 0; j < m; j++) {
      g[j] = 0;
      t[j] = 0;
      prev[j] = s[j];
    }
    if (k == 0) tb.iter = 0;
    bool stopped = false;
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
        const double d = tb.gd[c];
        ll += tb.gw[c] * std::log(d);
        zturnbullupdate(t, g, s, tb.gw[c] / d, tb.g0[c], tb.g1[c]);
      }
    }
    if (tb.store && !grouped) vxStoreSeek(tb.store, 0.0);
    for (int64_t i = 0; !grouped && i < tb.n; i++) {
      int32_t g0, g1;
      zturnbullrun(tb, i, &g0, &g1);
      double d = 0;
      for (int j = g0; j <= g1; j++) d += s[j];
      if (d < ZEPS) {
        // An observation without mass: the run stops.
        stopped = true;
        break;
      }
      ll += w[i] * std::log(d);
      zturnbullupdate(t, g, s, w[i] / d, g0, g1);
    }
    if (stopped) break;
    for (int j = 0; j < m; j++) s[j] = t[j];
    tb.iter = k;
    if (k > 0 && std::fabs(ll - llprev) < ps->tollike) {
      if (ps->itprint) emit(ll);
      result = 1;
      break;
    }
    if (ps->itprint && std::fmod(double(k), double(ps->maxitem2)) < ZEPS1E3) emit(ll);
    llprev = ll;
  }
  for (int j = 0; j < m; j++) {
    g[j] *= N;
    s[j] = prev[j];
  }
  return result;
}
