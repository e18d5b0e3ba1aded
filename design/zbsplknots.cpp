// Knot vectors of B-spline design variables (zbsplineknots). For each numeric member with range
// [lo, hi], degree d and K interior knots the vector holds d knots below the data, the K interior
// knots and max(d, 1) knots above, d + K + max(d, 1) knots in all (method 6: the given vector).
// The boundary knots lo' < lo and hi' > hi lie just outside the range, by the smallest
// e = 1.110223024625157e-13 x 10^k that moves them (raised by factors of 100 first while
// ln(e) < -708.3964185322641/(2d), so that e^(2d) stays above the smallest normal number).
// Exterior knots continue the interior spacing s = (hi - lo)/(K + 1) for equally spaced knots,
// else repeat lo' and hi'; given bounds beyond lo', hi' put the outermost knot there. The
// basis columns of a member are (knots + 1 - d), the knots when d = 0 (design/levels/zlevcode.cpp
// evaluates them by de Boor's recurrence on the vector extended by one knot at each end).
#include <cmath>

#include "design/zdesfinish.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zvec.h"

namespace {


void zbsplmsg(ZDesign *d, int number, const ZContVar &nv) {
  vxMessageIssue(174, number, int(nv.desc ? nv.desc->namelen : 0), nv.desc ? nv.desc->name : "");
  if (d->rc < 112) d->rc = 112;
}

}  // namespace

int zbsplineknots(ZDesignVar *dv, ZDesign *d, ZPool *pool, ZPctlStores *ps) {
  ZSplineOpts *sp = dv->spline;
  const int deg = sp->degree, dup = zimax(deg, 1);
  const int method = sp->knotmethod;
  const int K = sp->scale ? (1 << zimin(zimax(sp->scale[0], 0), 30)) : sp->knotcount;
  const double L = sp->bounds[0], U = sp->bounds[1];
  sp->totalknots = 0;
  if (deg > 0) sp->boundwork = static_cast<double *>(zdesmemget(pool, 16u * uint64_t(deg), ZPOOL_LIST));
  if (dv->nnum > 0) {
    sp->nknots = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(dv->nnum), ZPOOL_TABLE));
    sp->knots = static_cast<double **>(zdesmemget(pool, 8u * uint64_t(dv->nnum), ZPOOL_TABLE));
  }
  int last = 0;
  for (int m = 0; m < dv->nnum; ++m) {
    const ZContVar &nv = d->numvars[dv->num[m]];
    const double lo = nv.mean - nv.scale, hi = nv.mean + nv.scale;
    // No boundary knot can be placed outside a range that is not finite (the offsets below
    // would grow without end): the member fails.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
      zbsplmsg(d, 91, nv);
      return 1;
    }
    double el = ZEPS1E3;
    if (deg > 0)
      while (std::log(el) < ZLNDBLMIN / (2.0 * deg)) el *= 100;
    double eh = el;
    while (!(lo - el < lo)) el *= 10;
    while (!(hi + eh > hi)) eh *= 10;
    const double lo1 = lo - el, hi1 = hi + eh;
    if (method == 6) {
      const double *t = sp->given;
      const int n = sp->knotcount;
      if ((deg < n && t[deg] < lo) || (n - 1 - dup >= 0 && t[n - 1 - dup] > hi)) {
        zbsplmsg(d, 91, nv);
        return 1;
      }
      sp->knots[m] = sp->given;
      sp->nknots[m] = n;
      sp->totalknots += n;
      last = n;
      continue;
    }
    if (method < 1 || method > 5) continue;
    const int c = deg + K + dup;
    double *t = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(c), ZPOOL_LIST));
    const double s = (hi - lo) / (K + 1);
    const bool spaced = (method == 1 || method == 2) && sp->extspacing == 0;
    // Lower exterior knots.
    if (deg > 0) {
      if (zlevmissing(L) || L >= lo1) {
        for (int i = 0; i < deg; ++i) t[i] = spaced ? lo - (deg - 1 - i) * s : lo1;
        t[deg - 1] = lo1;
      } else {
        t[0] = L;
        for (int i = 1; i < deg; ++i) t[i] = L + i * (lo1 - L) / (deg - 1);
        if (deg >= 2) t[deg - 1] = lo1;
      }
    }
    // Interior knots.
    double *in = t + deg;
    if (method == 3) {
      if (K > 0 && (sp->given[0] < lo || sp->given[K - 1] > hi)) {
        zbsplmsg(d, 63, nv);
        return 1;
      }
      for (int k = 0; k < K; ++k) in[k] = sp->given[k];
    } else {
      for (int k = 1; k <= K; ++k) {
        if (method == 4) in[k - 1] = lo + sp->given[k - 1] * (hi - lo);
        else if (method == 5)
          in[k - 1] = zpctlknot(ps, dv->num[m], sp->pctmode == 2 ? double(k) / (K + 1) : sp->pcts[k - 1] / 100);
        else in[k - 1] = lo + k * s;
      }
    }
    // Upper exterior knots.
    double *up = in + K;
    if (zlevmissing(U) || U <= hi1) {
      for (int i = 0; i < dup; ++i) up[i] = spaced && i > 0 ? hi + i * s : hi1;
    } else if (deg < 2) {
      up[0] = U;
    } else {
      for (int i = 0; i < deg; ++i) up[i] = hi1 + i * (U - hi1) / (deg - 1);
      up[deg - 1] = U;
    }
    sp->knots[m] = t;
    sp->nknots[m] = c;
    sp->totalknots += c;
    last = c;
  }
  sp->colspermember = deg != 0 ? last + 1 - deg : last;
  if (sp->colspermember < 0) sp->colspermember = 0;
  // The evaluation vector: d + 1 basis values, and the recurrence's two work arrays after them.
  sp->work = static_cast<double *>(zdesmemget(pool, 24u * uint64_t(deg + 1), ZPOOL_TABLE));
  dv->nlevels = sp->colspermember * dv->nnum;
  return 0;
}
