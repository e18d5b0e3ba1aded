// Draws of the coefficients along directions, for a posterior in which they are strongly
// correlated. Drawn one at a time, such coefficients cannot move: each full conditional is a
// narrow slice across a long ridge (a coefficient that the data leave almost free, such as that
// of a covariate level whose rows are all censored, moves the intercept with it), so that the
// chain creeps along the ridge, and the ranges laid with the coefficients' posterior spreads are
// far wider than the slices the sampler must find in them.
//
// With C the covariance of the P active coefficients at the start (the inverse curvature of
// the log posterior there, the other parameters included) and C = L L' its Cholesky factor, the
// coefficients are written beta = start + L u. For a normal posterior the u_i are independent
// with unit variance, and drawing each u_i from its full conditional (the posterior along the
// line through the current point in direction column i of L: the map is linear, so no Jacobian
// enters) moves along the ridge as freely as across it. Each direction gets the range of a
// coefficient with start 0 and spread 1, with the same tail check in steps of 1.
//
// This takes the place of the one-at-a-time draws only where those cannot work: when some
// coefficient's variance inflation (its variance over its variance given the other
// coefficients) exceeds ZBAYES_DIRVIF. Every other posterior is sampled as before.
//
// A posterior that the exact check found nearly unbounded along a direction d (warning 325/9128)
// has a tail along d that the curvature at the start does not show: far out along d the
// log-likelihood falls like B t / sigma, B the rows' breach sum per unit of d, so the tail's
// length is tau = sigma / B (sigma the scale at the start), some 1 / breach times the rows'
// size. A range laid from the curvature reaches a few of its spreads, and a Cholesky direction,
// a regression on one coefficient, leaves d by about 1 / (variance inflation) of the distance
// along it, which over a tail of 1e12 spreads moves every other full conditional off its
// abscissae. So the sampler then draws along d itself: the Cholesky factor's column j, j the
// first active coefficient d moves, is replaced by tau d in the sampler's coordinates (centred
// and scaled, beta_c = A^-1 beta), which keeps the factor lower triangular and nonsingular and the
// other columns the conditional spreads given the coefficients before them. Its full
// conditional is log-concave (zbayesconcave), so the envelope from the range's abscissae and the
// tail check's walk covers the exponential tail. The directions are used with at least two
// active coefficients whatever their variance inflation; one coefficient alone is drawn with
// tau |d| as its spread (zbayesstart). Draws are meaningless where, some 40 lengths out (where
// the tail holds e^-40 of the mass), the linear predictor's terms pass 2^53 times the scale:
// the predictor then no longer holds the scale's size among its digits (325/9148).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "host/zsvc_core.h"
#include "numeric/zpack.h"

namespace {

struct DirArg {
  ZBayesGroup *b;
  int32_t i;
};

// The log posterior at the current point moved along direction I to u_i = T (the predictor's
// move per unit along it formed once for the direction's draw: a point costs one pass).
double dirtarget(double t, void *argp) {
  auto *arg = static_cast<DirArg *>(argp);
  ZBayesGroup *b = arg->b;
  const int i = arg->i, P = b->P;
  double *x = b->dirpoint;
  std::memcpy(x, b->theta, sizeof(double) * size_t(b->n));
  const double d = t - b->diru[i];
  for (int r = i; r < P; r++)
    x[b->active[r]] = b->theta[b->active[r]] + d * b->dirchol[zpackidx(r, i)];
  return zbayeslogpost(b, x, d);
}

// The same at COUNT points T together.
void dirtargets(const double *t, double *y, int32_t count, void *argp) {
  auto *arg = static_cast<DirArg *>(argp);
  ZBayesGroup *b = arg->b;
  constexpr int kChunk = 16;
  double d[kChunk];
  for (int32_t j0 = 0; j0 < count; j0 += kChunk) {
    const int m = count - j0 < kChunk ? count - j0 : kChunk;
    for (int j = 0; j < m; j++) d[j] = t[j0 + j] - b->diru[arg->i];
    zbayeslogposts(b, b->theta, d, m, y + j0);
  }
}

// The first active coefficient that the near direction moves: the column the direction takes.
int nearfirst(const ZBayesGroup *b) {
  for (int r = 0; r < b->P; r++)
    if (b->nearcol[b->active[r]] != 0) return r;
  return -1;
}

// H (packed, NA active parameters) swept with the pivot of its coefficient NEAR held (its row
// and column 0): minus the covariance of the others given it, NA x NA in pool memory.
const double *heldsweep(ZBayesGroup *b, const double *H, int na, int near) {
  const int64_t hp = zpacklen(na);
  auto *G =
      static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(hp + int64_t(na) * na + na)));
  double *A = G + hp, *var = A + int64_t(na) * na;
  std::memcpy(G, H, 8 * size_t(hp));
  for (int j = 0; j < na; j++) G[zpackidx(near, j)] = 0;
  zbayesinvdiag(G, na, var, A, b->fs->singular);
  return A;
}

}  // namespace

int zbayesnearset(ZBayesGroup *b, const double *x) {
  b->nearcol = nullptr;
  if (!b->neardir || b->lambda) return 0;
  const int nc = b->nc;
  const ZBayesFast *f = b->fast;
  const double sigma = b->nanc >= 1 && x[nc] > 0 ? x[nc] : 1.0;
  auto *col = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(nc)));
  std::memcpy(col, b->neardir, 8 * size_t(nc));
  zbayestocentred(b, col);
  // T: the largest sum of the predictor's terms' moves per unit of d over the counted rows.
  double T = 0;
  for (int64_t i = 0; i < f->n; i++) {
    if (!(f->mult[i] > 0) || !std::isfinite(f->mult[i])) continue;
    double t = 0;
    for (int a = 0; a < nc; a++)
      if (col[a] != 0) t += std::fabs(col[a] * (a == b->intpos ? 1.0 : zbayesfastx(f, a, i)));
    T = std::fmax(T, t);
  }
  // The predictor's move over one length of the tail, in scales: T tau / sigma = T / B.
  const double length = T / b->nearrate;
  int top = 0;
  for (int a = 1; a < nc; a++)
    if (std::fabs(b->neardir[a]) > std::fabs(b->neardir[top])) top = a;
  if (!(40 * length < 0x1p53)) {
    char why[400];
    if (std::isfinite(length))
      std::snprintf(why, sizeof why,
                    "along it the posterior falls off by a factor e only as the linear predictors "
                    "move by about %.2g times the scale: its draws, some 40 such lengths out, "
                    "would need linear predictors beyond the 2^53 times the scale within which "
                    "double precision holds them to the scale's size",
                    length);
    else
      std::snprintf(why, sizeof why,
                    "along it the rows' breach is below the least a double can divide: the "
                    "posterior's tail there is longer than double precision can hold");
    vxMessageIssue(325, 9148, b->namelens[top], b->names[top], why);
    return 1;
  }
  const double tau = sigma / b->nearrate;
  for (int a = 0; a < nc; a++) col[a] *= tau;
  b->nearcol = col;
  return 0;
}

void zbayesdirset(ZBayesGroup *b, const double *swept, const double *H, int na) {
  const int P = b->P, nc = b->nc;
  // The choice and its reason, for the plan (zbayesplanlog).
  b->plan.vif = 0;
  b->plan.dirs = P < 2 || na < P ? ZBW_FEW : ZBW_LAMBDA;
  if (P < 2 || b->lambda || na < P) return;
  ZPool *pool = b->fs->pool;
  const double sing = b->fs->singular > 0 ? b->fs->singular : 1e-12;
  const int64_t len = zpacklen(P);
  auto *S = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(2 * len + int64_t(nc) * P + P)));
  double *L = S + len, *work = L + len, *prec = work + int64_t(nc) * P;  // nc >= P
  const int near = b->nearcol ? nearfirst(b) : -1;
  // Beside a nearly unbounded direction the curvature along it is lost in rounding (or the
  // sweep skipped its pivot): the other directions come from the covariance given the
  // coefficient NEAR, H without its row and column swept, whose own column is the tail's.
  if (near >= 0) swept = heldsweep(b, H, na, near);
  // The swept matrix holds minus the covariance; a skipped pivot left its row zero.
  for (int i = 0; i < P; i++)
    for (int j = 0; j <= i; j++) S[zpackidx(i, j)] = -swept[i * na + j];
  if (near >= 0) S[zpackidx(near, near)] = 1;  // a stand-in: the tail takes the column
  b->plan.dirs = ZBW_NOCURVE;
  for (int i = 0; i < P; i++)
    if (!(S[zpackidx(i, i)] > 0) || !std::isfinite(S[zpackidx(i, i)])) return;
  b->plan.dirs = ZBW_SINGULAR;
  if (zbayesinvdiag(S, P, prec, work, sing) != 0) return;
  double vif = 0;
  for (int i = 0; i < P; i++) vif = std::fmax(vif, S[zpackidx(i, i)] * prec[i]);
  b->plan.vif = vif;
  b->plan.dirs = ZBW_WEAK;
  if (!(vif > ZBAYES_DIRVIF) && near < 0) return;
  b->plan.dirs = ZBW_SINGULAR;
  std::memcpy(L, S, 8 * size_t(len));
  for (int i = 0; i < P; i++)
    if (!(zcholrow(i, L, S[zpackidx(i, i)] * sing) > S[zpackidx(i, i)] * sing)) return;
  // The near direction in the factor's column NEAR (nothing above it: it moves no coefficient
  // before it).
  if (near >= 0)
    for (int r = near; r < P; r++) L[zpackidx(r, near)] = b->nearcol[b->active[r]];
  b->plan.dirs = ZBW_YES;
  const int A = b->nabs;
  b->dirchol = L;
  b->diru = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(P)));
  b->dirranges = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(P) * (A + 2)));
  b->dirsteps = static_cast<int32_t *>(zbayesalloc(pool, 8 * uint64_t(P)));
  b->dirname = static_cast<int32_t *>(zbayesalloc(pool, 4 * uint64_t(P)));
  b->dirpoint = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(b->n)));
  b->dirtails = static_cast<ZBayesTail *>(zbayesalloc(pool, sizeof(ZBayesTail) * uint64_t(P)));
  // A direction is named by the coefficient it moves most on the natural scale, as a share of
  // that coefficient's posterior spread: M = A L holds the natural coefficients' moves per unit
  // of u (A: natural from centred coefficients), and the natural covariance is M M'.
  double *M = work;  // nc x P
  for (int j = 0; j < nc; j++)
    for (int i = 0; i < P; i++) {
      double m = 0;
      for (int r = i; r < P; r++) m += b->amat[j * nc + b->active[r]] * L[zpackidx(r, i)];
      M[j * P + i] = m;
    }
  for (int i = 0; i < P; i++) {
    double best = -1;
    b->dirname[i] = b->active[i];
    for (int r = 0; r < P; r++) {
      const int j = b->active[r];
      double ss = 0;
      for (int q = 0; q < P; q++) ss += M[j * P + q] * M[j * P + q];
      const double share = ss > 0 ? std::fabs(M[j * P + i]) / std::sqrt(ss) : 0.0;
      if (share > best) {
        best = share;
        b->dirname[i] = j;
      }
    }
  }
  b->ndir = P;
}

void zbayesdirat(ZBayesGroup *b) {
  if (!b->ndir) return;
  for (int r = 0; r < b->P; r++) b->diru[r] = b->theta[b->active[r]] - b->start[b->active[r]];
  zcholfwd(b->P, b->dirchol, b->diru);
}

void zbayesdirrange(ZBayesGroup *b) {
  if (!b->ndir) return;
  const int P = b->P, A = b->nabs;
  const double *z = b->abscissae;
  const double *u = b->diru;
  zbayesdirat(b);
  for (int i = 0; i < P; i++) {
    double *blk = b->dirranges + int64_t(i) * (A + 2);
    double *ab = blk + 1;
    double &lo = blk[0], &hi = blk[A + 1];
    if (z) {
      for (int j = 0; j < A; j++) ab[j] = z[j];
      lo = -7;
      hi = 7;
    } else {
      const double g = ZBAYES_ABSSTEP;
      for (int j = 0; j < 5; j++) ab[j] = (j - 2) * g;
      lo = -3 * g;
      hi = 3 * g;
    }
    // The directions are the sampler's own: a start far out along one (a further chain's, or an
    // INITIAL= one, whose coefficients passed their own range checks) widens its range.
    if (u[i] + 1 > hi) hi = u[i] + 1;
    if (u[i] - 1 < lo) lo = u[i] - 1;
    b->dirsteps[2 * i] = b->dirsteps[2 * i + 1] = 0;
    zbayestailclear(&b->dirtails[i]);
  }
}

int zbayesdirsweep(ZBayesGroup *b, ZArsState *s, double *tally, double *c, double *local) {
  const int P = b->P, A = b->nabs;
  const ZArsTargetFn target = s->target;
  const ZArsTargetsFn targets = s->targets;
  void *targetArg = s->targetArg;
  DirArg arg{b, 0};
  s->target = dirtarget;
  s->targets = b->fast ? dirtargets : nullptr;
  s->targetArg = &arg;
  int rc = 0;
  for (int i = 0; i < P && rc == 0; i++) {
    const double *blk = b->dirranges + int64_t(i) * (A + 2);
    const int k = b->dirname[i];
    arg.i = i;
    // The direction's move of the coefficients (C serves as work until the sweep's end).
    std::memset(c, 0, sizeof(double) * size_t(b->nc));
    for (int r = i; r < P; r++) c[b->active[r]] = b->dirchol[zpackidx(r, i)];
    zbayesfastalong(b, c);
    s->name = b->names[k];
    s->namelen = b->namelens[k];
    s->currentValue = b->diru[i];
    s->abscissae = const_cast<double *>(blk + 1);
    s->lowerBound = blk[0];
    s->upperBound = blk[A + 1];
    s->tailGap = ZBAYES_TAILGAP;
    s->tailFloor = ZBAYES_OUTSIDE;
    s->tailRatio = 0;
    s->tailStep = 1.0;
    s->tailGrow = 3;  // both sides
    s->tailLimit = ZBAYES_TAILSTEPS;
    s->tailMoved[0] = b->dirsteps[2 * i];
    s->tailMoved[1] = b->dirsteps[2 * i + 1];
    // A scale that only its prior bounds near 0: the direction's full conditional, as wide as
    // the scale, is located given the others from u = 0 with first steps of the scale over its
    // start (zbayeslocate), its range laid about it, the tail walked in steps of its width.
    double m = 0, w = 0;
    if (zbayeslocated(b) && b->theta[b->nc] > 0 &&
        zbayeslocate(dirtarget, &arg, 0.0, b->theta[b->nc] / std::exp(b->start[b->nc]), &m, &w) ==
            0) {
      zbayeslaylin(b, 7.0, m, w, local);
      s->abscissae = local + 1;
      s->lowerBound = local[0];
      s->upperBound = local[A + 1];
      s->tailStep = w;
    }
    s->concave = zbayesconcave(b, k);  // a direction of coefficients
    rc = zarssample(s);
    b->dirsteps[2 * i] = s->tailMoved[0];
    b->dirsteps[2 * i + 1] = s->tailMoved[1];
    zbayestailsee(b, &b->dirtails[i], s, 0.0, 1.0, false);
    s->currentKnown = s->drawKnown;
    s->currentLogDensity = s->drawLogDensity;
    if (rc != 0) {
      zbayestailreport(b);
      zbayesdrawfail(b, k);
      break;
    }
    // The point drawn, as the target evaluated it.
    const double d = s->draws[0] - b->diru[i];
    for (int r = i; r < P; r++)
      b->theta[b->active[r]] = b->theta[b->active[r]] + d * b->dirchol[zpackidx(r, i)];
    b->diru[i] = s->draws[0];
    zbayesfastmove(b, d);
    tally[b->active[i]] = s->evalCount;
    zbayesplandraw(b, s);
  }
  s->tailGrow = 0;
  s->target = target;
  s->targets = targets;
  s->targetArg = targetArg;
  if (rc != 0) return 1;
  if (zbayeslikcoords(b, b->theta, c)) zbayesfastset(b, c);
  return 0;
}
