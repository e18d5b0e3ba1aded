// The full conditional of one parameter for the Gibbs sampler: the log-likelihood of the whole
// model at the current point with the parameter set to x, plus the log priors of the
// coefficients (on the natural scale) and of the scale and shape parameters (on the sampled
// quantities, without Jacobians: the priors are stated on lambda, the Weibull shape and sigma).
// With it the two coefficient transforms between the centred and scaled design and the natural
// scale.
#include <cmath>
#include <cstring>

#include "bayes/zbayes.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"

namespace {

constexpr double kMinPos = ZDBLMIN;
constexpr double kFailed = -ZBIG;

double gammaterm(const ZGammaPrior &g, double v) { return (g.shape - 1) * std::log(v) - g.iscale * v; }

}  // namespace

void zbayestocentred(ZBayesGroup *b, double *beta) {
  const int nc = b->nc, i0 = b->intpos;
  if (i0 >= 0)
    for (int a = 0; a < nc; a++)
      if (a != i0) beta[i0] += beta[a] * b->centre[a];
  for (int a = 0; a < nc; a++)
    if (a != i0) beta[a] *= b->scale[a];
}

void zbayesfromcentred(ZBayesGroup *b, double *beta) {
  const int nc = b->nc, i0 = b->intpos;
  if (i0 >= 0)
    for (int a = 0; a < nc; a++)
      if (a != i0) beta[i0] -= beta[a] * b->centre[a] / b->scale[a];
  for (int a = 0; a < nc; a++)
    if (a != i0) beta[a] /= b->scale[a];
}

double zbayeslogprior(ZBayesGroup *b, const double *theta) {
  const ZBayesOptions *o = b->o;
  const int nc = b->nc;
  double lp = 0;
  double sigma = 1.0;
  if (b->nanc >= 1) sigma = b->wshape ? 1.0 / theta[nc] : theta[nc];
  if (b->form != ZBP_UNIFORM && b->P > 0) {
    double *beta = b->tmp2, *w = b->wvec;
    std::memcpy(beta, theta, sizeof(double) * size_t(nc));
    if (b->lambda) beta[0] = std::log(beta[0]);
    zbayesfromcentred(b, beta);
    for (int i = 0; i < b->P; i++) w[i] = beta[b->active[i]] - b->pmean[i];
    double S = 0;
    if (b->form == ZBP_COV || b->form == ZBP_COVMEAN) {
      zcholfwd(b->P, b->pchol, w);
      for (int i = 0; i < b->P; i++) S += w[i] * w[i];
    } else {
      for (int i = 0; i < b->P; i++) S += b->pprec[i] * w[i] * w[i];
    }
    const double q = -0.5 * S;
    if (b->conditional && b->nanc >= 1) {
      const double c = 1.0 / (sigma * sigma);
      lp += q * c + 0.5 * b->P * std::log(c);
    } else {
      lp += q;
    }
  }
  if (b->lambda) {
    const double lam = theta[0];
    if (o->wscale.kind == ZGP_GAMMA)
      lp += gammaterm(o->wscale, lam);
    else if (o->escale.kind == ZGP_GAMMA)
      lp += gammaterm(o->escale, lam);
    else if (o->escale.kind == ZGP_IMPROPER)
      lp -= std::log(lam);
  }
  if (b->nanc >= 1 && b->mask[nc] == '1') {
    if (b->wshape) lp += gammaterm(o->wshape, theta[nc]);
    else if (o->scale.kind == ZGP_GAMMA)
      lp += gammaterm(o->scale, theta[nc]);
  }
  if (b->nanc >= 2 && o->gshapekind == 1 && b->mask[nc + 1] == '1') {
    const double d = theta[nc + 1] - o->gshapemean;
    lp -= 0.5 * o->gshapeprec * d * d;
  }
  return lp;
}

int zbayeslikcoords(const ZBayesGroup *b, const double *theta, double *c) {
  const int n = b->n, nc = b->nc;
  std::memcpy(c, theta, sizeof(double) * size_t(n));
  if (b->wshape) {
    if (!(c[nc] > kMinPos)) return 0;
    c[nc] = 1.0 / c[nc];
  }
  if (b->lambda) {
    if (!(c[0] > kMinPos)) return 0;
    c[0] = std::log(c[0]);
  }
  if (b->nanc >= 1 && !(c[nc] > kMinPos)) return 0;
  return 1;
}

namespace {

// The log full conditional from the log-likelihood LL and the log prior LP of a point.
double conditional(double ll, double lp) {
  if (!(ll > kFailed)) return ZBAYES_OUTSIDE;
  // Far in a tail the log density can fall below the value that marks a failed evaluation
  // (e^(lambda z) near overflow gives -1e80 and less beside the failure's -2^53): floor it
  // there, so that the target stays unimodal and the envelope is not drawn into the tail by a
  // failure value that stands above its neighbours. Both are zero as densities.
  const double v = ll + lp;
  return v > ZBAYES_OUTSIDE ? v : ZBAYES_OUTSIDE;
}

}  // namespace

double zbayestarget(double x, void *argp) {
  auto *arg = static_cast<ZBayesTargetArg *>(argp);
  ZBayesGroup *b = arg->b;
  double *theta = arg->theta;
  theta[arg->k] = x;
  double *c = b->tmp;
  if (!zbayeslikcoords(b, theta, c)) return ZBAYES_OUTSIDE;
  const double ll = zbayesloglik(b, arg->k, c);
  if (!(ll > kFailed)) return ZBAYES_OUTSIDE;
  return conditional(ll, zbayeslogprior(b, theta));
}

double zbayeslogpost(ZBayesGroup *b, const double *theta, double d) {
  double *c = b->tmp;
  if (!zbayeslikcoords(b, theta, c)) return ZBAYES_OUTSIDE;
  const double ll = b->fast ? zbayesloglikalong(b, d, c) : zbayesloglik(b, b->nc, c);
  return conditional(ll, zbayeslogprior(b, theta));
}

void zbayeslogposts(ZBayesGroup *b, const double *theta, const double *d, int32_t count,
                    double *y) {
  const double *w = b->fast->dirw;
  double *x = b->dirpoint, *c = b->tmp;
  const int nc = b->nc;
  constexpr int kChunk = 16;
  for (int32_t j0 = 0; j0 < count; j0 += kChunk) {
    const int m = count - j0 < kChunk ? count - j0 : kChunk;
    double lp[kChunk], ll[kChunk];
    std::memcpy(x, theta, sizeof(double) * size_t(b->n));
    if (!zbayeslikcoords(b, x, c)) {  // the points share the scale and shape
      for (int j = 0; j < m; j++) y[j0 + j] = ZBAYES_OUTSIDE;
      continue;
    }
    for (int j = 0; j < m; j++) {
      for (int k = 0; k < nc; k++)
        if (w[k] != 0) x[k] = theta[k] + d[j0 + j] * w[k];
      lp[j] = zbayeslogprior(b, x);
    }
    zbayeslogliks(b, -1, c, d + j0, m, ll);
    for (int j = 0; j < m; j++) y[j0 + j] = conditional(ll[j], lp[j]);
  }
}

void zbayestargets(const double *x, double *y, int32_t count, void *argp) {
  auto *arg = static_cast<ZBayesTargetArg *>(argp);
  ZBayesGroup *b = arg->b;
  double *theta = arg->theta;
  const int k = arg->k;
  double *c = b->tmp;
  constexpr int kChunk = 16;
  for (int32_t j0 = 0; j0 < count; j0 += kChunk) {
    const int m = count - j0 < kChunk ? count - j0 : kChunk;
    double vk[kChunk], lp[kChunk], ll[kChunk];
    int at[kChunk], nv = 0;
    bool last = false;  // c holds the coordinates of the last point inside the support
    for (int j = j0; j < j0 + m; j++) {
      theta[k] = x[j];
      last = zbayeslikcoords(b, theta, c);
      if (!last) {
        y[j] = ZBAYES_OUTSIDE;
        continue;
      }
      vk[nv] = c[k];
      lp[nv] = zbayeslogprior(b, theta);
      at[nv++] = j;
    }
    if (nv == 0) continue;
    if (!last) {
      theta[k] = x[at[nv - 1]];
      zbayeslikcoords(b, theta, c);
    }
    zbayeslogliks(b, k, c, vk, nv, ll);
    for (int i = 0; i < nv; i++) y[at[i]] = conditional(ll[i], lp[i]);
  }
}
