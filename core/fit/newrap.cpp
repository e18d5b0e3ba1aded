// Newton-Raphson optimiser with ridging and an active set.
//
// Each iteration forms the Hessian reduced to the free directions (the rows and columns of the
// free parameters under bounds; Z'HZ under linear constraints, Z the trailing columns of
// Q = H_0 H_1 ... H_(t-1), the Householder reflections that factor the t active rows), factors
// it by Cholesky and takes the Newton step d = -Z (Z'HZ)^-1 Z'g. When the factorisation fails
// the reduced matrix is ridged: ridge * sqrt(S)/(k(k+1)/2) is added to its diagonal, S the sum
// of squares of its packed entries (Levenberg-Marquardt style), the ridge growing from
// ridgeFirst by ridgeGrow up to ridgeMax. The step length comes from a backtracking line search
// with the sufficient-decrease test f(x) - f(x + a d) >= 0.05 a (-g.d) (Armijo), which stops at
// the first bound or inequality that blocks the step and makes it active.
#include "core/fit/newrap.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zhouse.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"

namespace {

// The carved workspace of one call.
struct ZNRState {
  void *user;
  ZNewrapWork *w;
  ZNewrapOptions *o;
  double *ridge;
  ZNewrapValueFn value;
  int n, m;
  double *A;    // reduced matrix (and the square Q'HQ while it is formed)
  double *rg;   // reduced gradient, then the reduced step
  double *d;    // step in all parameters
  double *vec;  // linear: scratch vector
};

// Applies the reflections k0, k0+1, .., k1-1 (k1 < k0: k0-1 down to k1) to a strided vector.
void zhouseseq(ZNRState *s, double *v, int stride, int k0, int k1) {
  if (k0 <= k1) {
    for (int k = k0; k < k1; k++)
      zhouseapply(v, s->w->householder, k, s->w->householderScale[k], stride, s->n);
  } else {
    for (int k = k0 - 1; k >= k1; k--)
      zhouseapply(v, s->w->householder, k, s->w->householderScale[k], stride, s->n);
  }
}

// Householder reflection of the active row at position t, from its image under the earlier ones.
void zhouserow(ZNRState *s, int t) {
  int n = s->n;
  const double *row = s->w->constraints + (int64_t)t * n;
  for (int i = 0; i < n; i++) s->vec[i] = row[i];
  zhouseseq(s, s->vec, 1, 0, t);
  zhousegen(s->vec, s->w->householder, &s->w->householderScale[t], t, 1, n);
}

void zswaprows(ZNRState *s, int i, int j) {
  if (i == j) return;
  int n = s->n;
  double *a = s->w->constraints + (int64_t)i * n, *b = s->w->constraints + (int64_t)j * n;
  for (int k = 0; k < n; k++) {
    double t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
  double t = s->w->rhs[i];
  s->w->rhs[i] = s->w->rhs[j];
  s->w->rhs[j] = t;
  int32_t l = s->w->activeList[i];
  s->w->activeList[i] = s->w->activeList[j];
  s->w->activeList[j] = l;
}

// Makes parameter j (bounds) or the constraint row at position j (linear) active.
void zactivate(ZNRState *s, int j) {
  ZNewrapWork *w = s->w;
  if (s->o->bounds) {
    w->state[j] = 0.0;
    w->activeList[s->o->active++] = j;
  } else {
    int t = s->o->active;
    zswaprows(s, j, t);
    zhouserow(s, t);
    s->o->active++;
  }
  *s->ridge = 0.0;
}

// Releases the k-th active constraint.
void zrelease(ZNRState *s, int k) {
  ZNewrapWork *w = s->w;
  int t = s->o->active;
  if (k < 0 || k >= t) return;
  if (s->o->bounds) {
    int j = w->activeList[k];
    for (int i = k; i < t - 1; i++) w->activeList[i] = w->activeList[i + 1];
    w->activeList[t - 1] = -1;
    w->state[j] = 1.0;
    s->o->active--;
  } else {
    zswaprows(s, k, t - 1);
    s->o->active--;
    for (int i = k; i < s->o->active; i++) zhouserow(s, i);
  }
  *s->ridge = 0.0;
}

// Forms the reduced Hessian in A and the reduced gradient in rg; returns the order.
int zreducedbuild(ZNRState *s) {
  ZNewrapWork *w = s->w;
  int n = s->n, t = s->o->active;
  const double *H = w->hessian, *g = w->gradient;
  if (s->o->bounds) {
    int r = 0;
    for (int i = 0; i < n; i++) {
      if (w->state[i] != 1.0) continue;
      int c = 0;
      for (int j = 0; j <= i; j++) {
        if (w->state[j] != 1.0) continue;
        s->A[zpackidx(r, c)] = H[zpackidx(i, j)];
        c++;
      }
      s->rg[r] = g[i];
      r++;
    }
    return r;
  }
  if (t == 0) {
    for (int64_t i = 0; i < (int64_t)n * (n + 1) / 2; i++) s->A[i] = H[i];
    for (int i = 0; i < n; i++) s->rg[i] = g[i];
    return n;
  }
  // Q'HQ: the reflections applied to every column, then to every row; keep the trailing block.
  zpacktosq(H, s->A, n);
  for (int j = 0; j < n; j++) zhouseseq(s, s->A + j, n, 0, t);
  for (int i = 0; i < n; i++) zhouseseq(s, s->A + (int64_t)i * n, 1, 0, t);
  zpackfromsq(s->A, s->A, t + 1, n, n);
  for (int i = 0; i < n; i++) s->vec[i] = g[i];
  zhouseseq(s, s->vec, 1, 0, t);
  for (int i = t; i < n; i++) s->rg[i - t] = s->vec[i];
  return n - t;
}

// Cholesky factor of the packed matrix A of order k in place; 0, or 1 on a pivot not above
// SINGULAR times its own diagonal entry (1 - R^2 of the direction on the earlier ones, so that
// the test does not depend on the parameters' units).
int zcholrel(double *A, int k, double singular) {
  for (int i = 0; i < k; i++) {
    const double tol = singular * A[zpackidx(i, i)];
    if (!(tol >= 0.0) || !(zcholrow(i, A, tol) > tol)) return 1;
  }
  return 0;
}

// Ridges (when *ridge > 0) and factors the reduced matrix of order k; 0, or 1 on a pivot at or
// below the tolerance.
int zreducedfactor(ZNRState *s, int k) {
  double *A = s->A;
  int64_t np = (int64_t)k * (k + 1) / 2;
  if (*s->ridge > 0.0) {
    double S = 0.0;
    for (int64_t i = 0; i < np; i++) S += A[i] * A[i];
    double add = *s->ridge * std::sqrt(S) / (double)np;
    if (add < s->o->singular) add = 1.0;
    for (int i = 0; i < k; i++) A[zpackidx(i, i)] += add;
  }
  return zcholrel(A, k, s->o->singular);
}

// Newton step from the factored reduced matrix, mapped back to all parameters.
void zstep(ZNRState *s, int k) {
  ZNewrapWork *w = s->w;
  int n = s->n, t = s->o->active;
  zcholfwd(k, s->A, s->rg);
  zcholback(k, s->A, s->rg);
  if (s->o->bounds) {
    int r = 0;
    for (int i = 0; i < n; i++) s->d[i] = w->state[i] == 1.0 ? -s->rg[r++] : 0.0;
    return;
  }
  for (int i = 0; i < t; i++) s->d[i] = 0.0;
  for (int i = t; i < n; i++) s->d[i] = -s->rg[i - t];
  zhouseseq(s, s->d, 1, t, 0);
}

double zeval(ZNRState *s, double alpha) {
  ZNewrapWork *w = s->w;
  for (int i = 0; i < s->n; i++) w->x[i] = w->start[i] + alpha * s->d[i];
  return s->value(s->user);
}

void zrestore(ZNRState *s) {
  for (int i = 0; i < s->n; i++) s->w->x[i] = s->w->start[i];
}

// Accepts the step length alpha with objective fa. When expansion is allowed (noExpand = 0) the
// step is first lengthened by factors of 1.2, within the largest feasible step, while each
// lengthening lowers the objective by more than c times the added length.
double zaccept(ZNRState *s, double alpha, double fa, double c, double amax) {
  ZNewrapWork *w = s->w;
  if (!s->o->noExpand) {
    while (alpha * 1.2 <= amax) {
      double fb = zeval(s, alpha * 1.2);
      if (!(fa - fb > c * alpha * 0.2)) break;
      alpha *= 1.2;
      fa = fb;
    }
  }
  for (int i = 0; i < s->n; i++) w->x[i] = w->start[i] + alpha * s->d[i];
  w->fPrevious = w->f;
  w->f = fa;
  return alpha;
}

// Line search along d from start; returns the step length (0: no step) and sets *activated
// when a blocking constraint became active.
double zlinesearch(ZNRState *s, int *activated) {
  ZNewrapWork *w = s->w;
  ZNewrapOptions *o = s->o;
  int n = s->n;
  *activated = 0;
  double gd = zdot(w->gradient, s->d, n);
  double c = 0.05 * (-gd);
  double xn = std::sqrt(zdot(w->start, w->start, n)), dn = std::sqrt(zdot(s->d, s->d, n));
  if (xn * ZEPS1E3 >= dn) {
    w->fPrevious = w->f;
    return 0.0;
  }
  double amax = 10.0;
  int block = -1;
  if (o->bounds) {
    for (int i = 0; i < n; i++) {
      double di = s->d[i];
      if (w->state[i] != 1.0 || std::fabs(di) < ZEPS) continue;
      double st;
      if (di < 0.0 && w->lower[i] > -ZBIG)
        st = (w->lower[i] - w->start[i]) / di;
      else if (di > 0.0 && w->upper[i] < ZBIG)
        st = (w->upper[i] - w->start[i]) / di;
      else
        continue;
      if (st < 0.0) st = 0.0;
      if (st < amax) {
        amax = st;
        block = i;
      }
    }
  } else {
    for (int j = o->active; j < s->m; j++) {
      const double *a = w->constraints + (int64_t)j * n;
      double ad = zdot(a, s->d, n);
      if (!(ad < 0.0)) continue;
      double st = (zdot(a, w->start, n) - w->rhs[j]) / -ad;
      if (st < 0.0) st = 0.0;
      if (st < amax) {
        amax = st;
        block = j;
      }
    }
  }
  double amin = ZEPS1E3 < amax ? ZEPS1E3 : amax;
  if (ZEPS1E3 * std::fabs(w->f) > c) return 0.0;
  double alpha = (amax < 2.0 ? amax : 2.0) / 2.0, fknown = 0.0;
  int known = 0;
  if (block >= 0) {
    if (amax <= 1e-5) {
      zactivate(s, block);
      *activated = 1;
      return 0.0;
    }
    double fmax = zeval(s, amax), f1 = zeval(s, alpha);
    int bestmax = fmax < f1;
    double ab = bestmax ? amax : alpha, fb = bestmax ? fmax : f1;
    if (w->f - fb > c * ab) {
      for (int i = 0; i < n; i++) w->x[i] = w->start[i] + ab * s->d[i];
      if (bestmax) {
        if (o->bounds) w->x[block] = s->d[block] < 0.0 ? w->lower[block] : w->upper[block];
        zactivate(s, block);
        *activated = 1;
      }
      w->fPrevious = w->f;
      w->f = fb;
      return ab;
    }
    known = 1;
    fknown = f1;
  }
  while (alpha > amin) {
    double fa = known ? fknown : zeval(s, alpha);
    known = 0;
    if (w->f - fa >= c * alpha) return zaccept(s, alpha, fa, c, amax);
    alpha /= 2.0;
  }
  zrestore(s);
  return 0.0;
}

// Feasibility of the start and the initial active set; 0, or 5 when infeasible.
int zfeasible(ZNRState *s) {
  ZNewrapWork *w = s->w;
  ZNewrapOptions *o = s->o;
  int n = s->n;
  o->active = 0;
  if (o->bounds) {
    for (int i = 0; i < n; i++) {
      w->state[i] = 1.0;
      w->activeList[i] = -1;
    }
    for (int i = 0; i < n; i++)
      if (w->x[i] < w->lower[i] || w->x[i] > w->upper[i]) return 5;
    return 0;
  }
  for (int i = 0; i < s->m; i++) w->activeList[i] = i;
  for (int i = 0; i < s->m; i++) {
    const double *a = w->constraints + (int64_t)i * n;
    double ax = zdot(a, w->x, n);
    double tol = 1e-12 * (std::fabs(ax) > 1.0 ? std::fabs(ax) : 1.0);
    if (i < o->equalities) {
      if (!(std::fabs(ax - w->rhs[i]) <= tol)) return 5;
      zactivate(s, i);
    } else if (!(ax >= w->rhs[i] - tol)) {
      return 5;
    }
  }
  return 0;
}

// Lays the reduced matrix, the step vectors, the reflections and the lists out in the workspace.
void zlayout(ZNRState *s) {
  ZNewrapWork *w = s->w;
  int64_t n = s->n, m = s->m;
  double *p = w->space;
  if (s->o->bounds) {
    s->A = p;
    p += n * (n + 1) / 2;
    s->rg = p;
    p += n;
    s->d = p;
    p += n;
    if (!w->state) w->state = p;
    p += n;
    s->vec = nullptr;
    if (!w->activeList) w->activeList = reinterpret_cast<int32_t *>(p);
  } else {
    int64_t sq = n * n, pk = n + n * (n + 1) / 2;
    s->A = p;
    s->rg = p + n * (n + 1) / 2;
    p += sq > pk ? sq : pk;
    s->d = p;
    p += n;
    w->householder = p;
    p += n * m;
    w->householderScale = p;
    p += m;
    s->vec = p;
    p += n;
    if (!w->activeList) w->activeList = reinterpret_cast<int32_t *>(p);
  }
  w->reduced = s->A;
}

}  // namespace

int32_t newrap(void *user, ZNewrapWork *w, ZNewrapOptions *o, double *ridge, ZNewrapValueFn value,
               ZNewrapDerivFn derivative, ZNewrapReportFn report) {
  if (o->defaults) {
    o->maxIter = 50;
    o->finalDerivatives = 0;
    o->noExpand = 1;
    o->singular = 1e-6;
    o->ridgeMax = 1024.0;
    o->ridgeFirst = 0.3125;
    o->ridgeGrow = 4.0;
  }
  if (o->maxIter <= 0) return 1;
  ZNRState s{};
  s.user = user;
  s.w = w;
  s.o = o;
  s.ridge = ridge;
  s.value = value;
  s.n = o->n;
  s.m = o->bounds ? 0 : o->equalities + o->inequalities;
  *ridge = 0.0;
  w->f = value(user);
  derivative(user);
  zlayout(&s);
  if (zfeasible(&s) != 0) return 5;
  int n = s.n, zeros = 0, converged = 0;
  for (int iter = 0; iter < o->maxIter && !converged; iter++) {
    *ridge = 0.0;
    for (int i = 0; i < n; i++) w->start[i] = w->x[i];
    int k;
    for (;;) {
      k = zreducedbuild(&s);
      if (zreducedfactor(&s, k) == 0) break;
      *ridge = *ridge == 0.0 ? o->ridgeFirst : *ridge * o->ridgeGrow;
      if (*ridge > o->ridgeMax) {
        zrestore(&s);
        return 3;
      }
    }
    zstep(&s, k);
    int activated;
    double alpha = zlinesearch(&s, &activated);
    if (alpha == 0.0) {
      if (zeros >= n + 1) return 1;
      zeros++;
      if (activated) continue;
    } else {
      zeros = 0;
    }
    derivative(user);
    int32_t r = report(user);
    if (r == 0)
      converged = 1;
    else if (r < 0)
      zrelease(&s, -r - 1);
  }
  if (!converged) return 1;
  if (*ridge == 0.0) return 0;
  if (o->finalDerivatives) derivative(user);
  for (int64_t i = 0; i < (int64_t)n * (n + 1) / 2; i++) s.A[i] = w->hessian[i];
  return zcholrel(s.A, n, o->singular) ? 4 : 0;
}
