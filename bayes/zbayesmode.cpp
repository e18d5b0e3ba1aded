// Posterior-mode search: Newton-Raphson (newrap, with the fit's ridging) on minus the log
// posterior in the likelihood's parameterisation (centred coefficients, intercept b0, scale
// sigma, shape). The prior terms are those of the full conditional written in that
// parameterisation: a gamma prior on lambda is taken at e^b0 and one on the Weibull shape at
// 1/sigma, so that the mode is that of the density the sampler draws from. The coefficient prior
// is stated on the natural scale; with beta = A b (A the centring map) its gradient and Hessian
// become A' g and A' H A. Convergence: the fit's relative parameter change, or a relative change
// of the objective below the criterion.
#include <cmath>
#include <cstring>

#include "bayes/zbayes.h"
#include "core/fit/zitertable.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlfit.h"
#include "core/fit/zpackactive.h"
#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"

namespace {

constexpr double kFailed = -ZBIG;

inline int64_t pk(int i, int j) { return zpackidx(i, j); }

// Gamma(a, b) log density term (a - 1) ln v - b v and its first two derivatives in u, for
// v = u (kind 0), v = e^u (kind 1) or v = 1/u (kind 2).
void gammaterms(const ZGammaPrior &p, double u, int kind, double *val, double *d1, double *d2) {
  const double a = p.shape, b = p.iscale;
  if (kind == 0) {
    *val = (a - 1) * std::log(u) - b * u;
    *d1 = (a - 1) / u - b;
    *d2 = -(a - 1) / (u * u);
  } else if (kind == 1) {
    const double v = std::exp(u);
    *val = (a - 1) * u - b * v;
    *d1 = (a - 1) - b * v;
    *d2 = -b * v;
  } else {
    *val = (a - 1) * std::log(1 / u) - b / u;
    *d1 = -(a - 1) / u + b / (u * u);
    *d2 = (a - 1) / (u * u) - 2 * b / (u * u * u);
  }
}


// The PostIterHistory table of the search (ITPRINT): iteration, ridge, log posterior and the
// parameters on the natural scale.
struct PostIter {
  ZIterTable *t;
  ZBayesGroup *b;
};

double modeval(void *user);

void iterrow(ZFitState *fs, void *user) {
  auto *pi = static_cast<PostIter *>(user);
  ZBayesGroup *b = pi->b;
  ZIterTable *it = pi->t;
  it->iter = fs->iter;
  it->ridge = fs->ridge;
  it->objective = fs->iter > 0 && fs->work ? -fs->work->f : -modeval(b);
  std::memcpy(it->values, fs->x, sizeof(double) * size_t(b->n));   // natural order here
  zbayesfromcentred(b, it->values);
  zitertablerow(it);
}

PostIter *iteropen(ZBayesGroup *b) {
  ZFitState *fs = b->fs;
  auto *pi = static_cast<PostIter *>(fs->pool->alloc(fs->pool, sizeof(PostIter), ZPOOL_TABLE));
  if (!pi) return nullptr;
  pi->b = b;
  pi->t = zitertableopen(b->ctx, fs->pool, b->n, "PostIterHistory", vxStringFromMessage(325, 777));
  if (!pi->t) return nullptr;
  for (int i = 0; i < b->n; i++)
    if (b->names[i]) zitertablecolumn(pi->t, i, b->names[i], b->namelens[i], nullptr);
  zitertablebind(b->ctx, pi->t, "stat.velmora.PostIterHistory");
  return pi;
}

void iterclose(ZBayesGroup *b, PostIter *pi) { zitertableclose(b->ctx, pi->t); }

double modeval(void *user) {
  auto *b = static_cast<ZBayesGroup *>(user);
  ZFitState *fs = b->fs;
  zloglik(fs, 0);
  if (!(fs->ll > kFailed)) return -kFailed;
  double *x = b->tmp;
  std::memcpy(x, fs->x, sizeof(double) * size_t(b->n));
  if (fs->nactive != b->n) zpackactive(x, fs->mask, b->n, nullptr);
  const double v = -(fs->ll + zbayesmodeprior(b, x, nullptr, nullptr));
  return std::isnan(v) ? -kFailed : v;
}

int32_t modederiv(void *user) {
  auto *b = static_cast<ZBayesGroup *>(user);
  ZFitState *fs = b->fs;
  const int n = b->n, na = fs->nactive;
  zloglik(fs, 1);
  double *x = b->tmp, *g = b->modeg, *H = b->modeH;
  std::memcpy(x, fs->x, sizeof(double) * size_t(n));
  if (na != n) zpackactive(x, fs->mask, n, nullptr);
  std::memset(g, 0, sizeof(double) * size_t(n));
  std::memset(H, 0, sizeof(double) * size_t(n) * size_t(n + 1) / 2);
  zbayesmodeprior(b, x, g, H);
  if (na != n) zpackactive(g, fs->mask, n, H);
  for (int i = 0; i < na; i++) {
    fs->g[i] += g[i];
    for (int j = 0; j <= i; j++) fs->H[pk(i, j)] += H[pk(i, j)];
  }
  return 0;
}

// Entry (a, a2) of A' Q A, the prior precision Q of the active coefficients on the natural scale
// taken to the centred coefficients through A (row per coefficient, nc columns); Q is the full
// matrix pinv (FULL) or the diagonal pprec.
double centredprec(const ZBayesGroup *b, int a, int a2, bool full) {
  const int nc = b->nc, P = b->P;
  const double *A = b->amat;
  double h = 0;
  for (int i = 0; i < P; i++) {
    const double Ai = A[b->active[i] * nc + a];
    if (Ai == 0) continue;
    for (int j = 0; j < P; j++) {
      const double q2 = full ? b->pinv[pk(i, j)] : (i == j ? b->pprec[i] : 0.0);
      if (q2 != 0) h += Ai * q2 * A[b->active[j] * nc + a2];
    }
  }
  return h;
}

// The normal prior of the coefficients: -S/2 with S = w' Q w, w the active coefficients less
// their prior means on the natural scale and Q the prior precision; under a prior conditional on
// the scale, c S / -2 + (P/2) ln c with c = 1/sigma^2. With G and H, the derivatives of minus the
// term added to them (centred coefficients, and sigma at nc).
double coeffprior(ZBayesGroup *b, const double *x, double sigma, double *g, double *H) {
  const int nc = b->nc, P = b->P;
  double *beta = b->tmp2, *w = b->wvec;
  std::memcpy(beta, x, sizeof(double) * size_t(nc));
  zbayesfromcentred(b, beta);
  for (int i = 0; i < P; i++) w[i] = beta[b->active[i]] - b->pmean[i];
  double S = 0;
  const bool full = b->form == ZBP_COV || b->form == ZBP_COVMEAN;
  if (full) {
    // S = w' Q w with Q the prior precision.
    for (int i = 0; i < P; i++)
      for (int j = 0; j < P; j++) S += w[i] * b->pinv[pk(i, j)] * w[j];
  } else {
    for (int i = 0; i < P; i++) S += b->pprec[i] * w[i] * w[i];
  }
  const double q = -0.5 * S;
  const bool cond = b->conditional && b->nanc >= 1;
  const double c = cond ? 1.0 / (sigma * sigma) : 1.0;
  const double lp = cond ? q * c + 0.5 * P * std::log(c) : q;
  if (!g || !H) return lp;
  // Natural-scale gradient of S/2 per active coefficient: Q w.
  double *qw = b->tmp2;  // beta is no longer needed
  for (int i = 0; i < P; i++) {
    double s = 0;
    if (full)
      for (int j = 0; j < P; j++) s += b->pinv[pk(i, j)] * w[j];
    else
      s = b->pprec[i] * w[i];
    qw[i] = s;
  }
  // Minus log prior: gradient c Qw, Hessian c Q on the natural scale; to centred through A.
  const double *A = b->amat;
  for (int a = 0; a < nc; a++) {
    double s = 0;
    for (int i = 0; i < P; i++) s += A[b->active[i] * nc + a] * qw[i];
    g[a] += c * s;
    if (cond) H[pk(nc, a)] -= 2 * s / (sigma * sigma * sigma);
    for (int a2 = 0; a2 <= a; a2++) H[pk(a, a2)] += c * centredprec(b, a, a2, full);
  }
  if (cond) {
    g[nc] -= S / (sigma * sigma * sigma) - P / sigma;
    H[pk(nc, nc)] += 3 * S / (sigma * sigma * sigma * sigma) - P / (sigma * sigma);
  }
  return lp;
}

}  // namespace

double zbayesmodeprior(ZBayesGroup *b, const double *x, double *g, double *H) {
  const ZBayesOptions *o = b->o;
  const int nc = b->nc, P = b->P;
  const bool deriv = g && H;
  double lp = 0, val, d1, d2;
  const double sigma = b->nanc >= 1 ? x[nc] : 1.0;

  if (b->form != ZBP_UNIFORM && P > 0) lp += coeffprior(b, x, sigma, g, H);

  // Scale of the Weibull or exponential model through b0.
  if (b->lambda) {
    if (o->wscale.kind == ZGP_GAMMA || o->escale.kind == ZGP_GAMMA) {
      gammaterms(o->wscale.kind == ZGP_GAMMA ? o->wscale : o->escale, x[0], 1, &val, &d1, &d2);
    } else if (o->escale.kind == ZGP_IMPROPER) {
      val = -x[0];
      d1 = -1;
      d2 = 0;
    } else {
      val = d1 = d2 = 0;
    }
    lp += val;
    if (deriv) {
      g[0] -= d1;
      H[0] -= d2;
    }
  }
  if (b->nanc >= 1 && b->mask[nc] == '1') {
    bool on = true;
    if (b->wshape) gammaterms(o->wshape, sigma, 2, &val, &d1, &d2);
    else if (o->scale.kind == ZGP_GAMMA)
      gammaterms(o->scale, sigma, 0, &val, &d1, &d2);
    else on = false;
    if (on) {
      lp += val;
      if (deriv) {
        g[nc] -= d1;
        H[pk(nc, nc)] -= d2;
      }
    }
  }
  if (b->nanc >= 2 && o->gshapekind == 1 && b->mask[nc + 1] == '1') {
    const double d = x[nc + 1] - o->gshapemean;
    lp -= 0.5 * o->gshapeprec * d * d;
    if (deriv) {
      g[nc + 1] += o->gshapeprec * d;
      H[pk(nc + 1, nc + 1)] += o->gshapeprec;
    }
  }
  return lp;
}

int zbayesiterhist(ZBayesGroup *b) {
  ZFitState *fs = b->fs;
  const ZBayesOptions *o = b->o;
  const int n = b->n;
  std::memcpy(fs->x, fs->x0, sizeof(double) * size_t(n));
  zmlnewrapsetup(fs, o->maxit > 0 ? o->maxit : 100);
  const double savedconv = fs->converge;
  auto savedrow = fs->itrow;
  auto saveduser = fs->itrowuser;
  fs->itrow = nullptr;
  PostIter *it = nullptr;
  if (b->ctx && b->ctx->itprint && b->ctx->printing && b->ctx->outmgr && b->names) {
    it = iteropen(b);
    if (it) {
      fs->itrow = iterrow;
      fs->itrowuser = it;
    }
  }
  if (!std::isnan(o->converge)) fs->converge = o->converge;
  fs->relobjective = 1;
  fs->ridge = 0;
  fs->iter = 0;
  if (it) zmliterrow(fs);
  int rc = newrap(b, fs->work, fs->opts, &fs->ridge, modeval, modederiv,
                  [](void *u) { return zmliterhook(static_cast<ZBayesGroup *>(u)->fs); });
  fs->relobjective = 0;
  fs->converge = savedconv;
  if (it) iterclose(b, it);
  fs->itrow = savedrow;
  fs->itrowuser = saveduser;
  fs->usable = rc == 0;
  // Leave the derivatives at the final point.
  modederiv(b);
  return rc;
}
