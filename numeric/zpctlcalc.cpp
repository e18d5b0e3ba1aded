// zpctlcalc: the percentile service over a sorted list of distinct values with counts and
// weights. Percentiles by the definitions of zpctlrank (or, for definition 6, on cumulative
// weights); the mode; normal-theory limits mean +- t' sd/sqrt(n) with t' a quantile of the
// noncentral t distribution on n - 1 degrees of freedom with noncentrality sqrt(n) z_p (the
// exact one-sided tolerance factors of a normal percentile, Owen 1968); distribution-free
// limits from the binomial ranks of zpctlcirank.
#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "numeric/znct.h"
#include "numeric/znormal.h"
#include "numeric/zpctl.h"

namespace {


// The value of the node holding 1-based rank r by cumulative count, or missing.
double zpctlatrank(ZPctlNode *head, double r) {
  double cum = 0.0;
  for (ZPctlNode *nd = head; nd; nd = nd->next) {
    cum += nd->count;
    if (cum >= r - ZEPS1E3) return nd->value;
  }
  return ZMISSING;
}

// Quantile at probability q of the noncentral t with df degrees of freedom: 0, or 1.
int zpctlnct(double q, double df, double delta, double *t) {
  if (znctinv(q, df, delta, t) == 0) return 0;
  ZNctRequest r{};
  r.mode = ZDIST_QLOWER;
  r.df = df;
  r.delta = delta;
  r.probability = q;
  r.tolerance = 1e-14;
  if (znctdist(&r) != 0 || zismissing(r.t)) return 1;
  *t = r.t;
  return 0;
}

}  // namespace

int zpctlcalc(int def, const ZPctlSummary *s, ZPctlNode *head, ZPctlRequest *r) {
  const int k = r->k;
  const double n = s->n;
  // Links back, the last node and the number of distinct values.
  uint32_t distinct = 0;
  ZPctlNode *prev = nullptr;
  for (ZPctlNode *nd = head; nd; nd = nd->next) {
    nd->prev = prev;
    prev = nd;
    ++distinct;
  }
  r->last = prev;
  r->distinct = distinct;

  // Percentiles, in the order of the map.
  if (def >= 1 && def <= 5) {
    ZPctlNode *nd = head;
    double cum = nd ? nd->count : 0.0;  // observations up to and including nd
    for (int i = 0; i < k && head; ++i) {
      const int slot = r->map ? r->map[i] : i;
      double lo, hi;
      const double w = zpctlrank(def, n, r->p[slot], &lo, &hi);
      while (nd->next && cum <= lo) {
        nd = nd->next;
        cum += nd->count;
      }
      double v = nd->value;
      if (w != 0.0 && hi >= cum && nd->next) v = (1.0 - w) * v + w * nd->next->value;
      r->pctl[slot] = v;
    }
  } else if (def == 6 && !zismissing(s->weight) && head) {
    const double W = s->weight, eps = std::fmin(1e-6, ZEPS1E3 * W);
    ZPctlNode *nd = head;
    double cum = *nd->weight;
    bool ended = false;
    for (int i = 0; i < k; ++i) {
      const int slot = r->map ? r->map[i] : i;
      if (ended) {
        r->pctl[slot] = r->last->value;
        continue;
      }
      const double np = r->p[slot] * W;
      while (cum < np - eps && nd->next) {
        nd = nd->next;
        cum += *nd->weight;
      }
      if (cum < np - eps) {
        ended = true;
        r->pctl[slot] = r->last->value;
        continue;
      }
      if (cum > np + eps) {
        r->pctl[slot] = nd->value;
      } else {
        ZPctlNode *nx = nd->next;
        while (nx && !(*nx->weight > 0.0)) nx = nx->next;
        r->pctl[slot] = nx ? 0.5 * (nd->value + nx->value) : nd->value;
      }
    }
  }

  // Mode.
  if (r->modeflag) {
    int best = 0, shared = 0;
    double mode = ZMISSING;
    for (ZPctlNode *nd = head; nd; nd = nd->next) {
      if (nd->count > best) {
        best = nd->count;
        mode = nd->value;
        shared = 1;
      } else if (nd->count == best) {
        ++shared;
      }
    }
    r->maxcount = best;
    if (best == 1 && distinct >= 2) {
      r->mode = ZMISSING;
      r->nmodes = 0;
    } else {
      r->mode = mode;
      r->nmodes = distinct ? shared : 0;
    }
  }

  if (def < 1 || def > 5 || !(n > 1.0)) return 0;

  // Normal-theory limits (slots in reverse order of the fractions taken).
  if (r->normoption >= 1 && r->normoption <= 3) {
    const double a = r->normoption == 3 ? 0.5 * r->alphanorm : r->alphanorm, rn = std::sqrt(n);
    const bool wantlo = r->normoption != 2, wanthi = r->normoption != 1;
    for (int i = 0; i < k; ++i) {
      const double p = r->p[r->map ? r->map[i] : i];
      const int slot = k - 1 - i;
      if (!(p > 0.0 && p < 1.0) || !(a > 0.0 && a < 1.0)) continue;
      double t;
      if (p < 0.5) {
        const double delta = rn * znorminv(1.0 - p);
        if (wantlo && zpctlnct(1.0 - a, n - 1.0, delta, &t) == 0) r->normlo[slot] = s->mean - t / rn * s->sd;
        if (wanthi && zpctlnct(a, n - 1.0, delta, &t) == 0) r->normhi[slot] = s->mean - t / rn * s->sd;
      } else {
        const double delta = p == 0.5 ? 0.0 : rn * znorminv(p);
        if (wantlo && zpctlnct(a, n - 1.0, delta, &t) == 0) r->normlo[slot] = s->mean + t / rn * s->sd;
        if (wanthi && zpctlnct(1.0 - a, n - 1.0, delta, &t) == 0) r->normhi[slot] = s->mean + t / rn * s->sd;
      }
    }
  }

  // Distribution-free limits, computed whenever asked for (whatever the mode flag).
  if (r->dfoption >= 1 && r->dfoption <= 5) {
    const int opt = r->dfoption;
    for (int i = 0; i < k; ++i) {
      const int slot = k - 1 - i;
      const int kind = opt == 1 ? 3 : (opt == 2 ? 4 : 1);
      double lo, hi, cov;
      int rc = zpctlcirank(kind, n, r->alphadf, r->p[i], &lo, &hi, &cov);
      if (opt == 5 && rc == 1) rc = zpctlcirank(2, n, r->alphadf, r->p[i], &lo, &hi, &cov);
      if (rc > 1 || zismissing(cov)) continue;
      r->ranklo[slot] = lo;
      r->rankhi[slot] = hi;
      r->coverage[slot] = 100.0 * cov;
      if (opt == 1 || opt == 4 || opt == 5) r->dflo[slot] = zpctlatrank(head, lo);
      if (opt == 2 || opt == 4 || opt == 5) r->dfhi[slot] = zpctlatrank(head, hi);
    }
  }
  return 0;
}
