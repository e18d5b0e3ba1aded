// The fitted curve of a PROBIT model and the fiducial limits of its dose.
//
// Linear predictor at an evaluation row v: eta = v'b over the kept coefficients, its variance
// v'Vv over all parameters (summed row by row of the packed V, zpackqform).
//
// Curve: F(t) = exp(-l(-1, -t)) with l the distribution's per-observation kernel (minus the
// log-likelihood of a right-censored observation at -t, so exp(-l) is the distribution
// function at t); under a natural response rate C the response probability is
// C + (1 - C) F(t). An ordinal response of L levels has P(Y <= j) = F(eta + theta_{j-2}).
//
// Fiducial limits (Finney, Probit Analysis, 3rd ed., 4.5; Fieller's theorem): with eta the
// linear predictor without the dose term, b_k the dose coefficient, s = x'Vx and q = (Vx)_k
// at the evaluation row x (dose entry 0), the dose of probability p is t = (Q - eta)/b_k,
// Q = F^-1(p), and its limits are the values of t at which eta + b_k t - Q equals w times its
// standard error:
//     (eta + b_k t - Q)^2 = w^2 (s + 2 q t + V_kk t^2),
// the roots of a t^2 + b t + c with a = b_k^2 - w^2 V_kk, b = 2 b_k (eta - Q) - 2 w^2 q,
// c = (eta - Q)^2 - w^2 s. When a <= 0 (the slope is not significant at the level) or the roots
// are complex, the fiducial set is not a finite interval and the limits are missing.
#include "output/zfitcurve.h"

#include <cmath>

#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "numeric/zquadroots.h"

double zlinpred(const ZFitState *fs, const double *v) {
  double eta = 0;
  for (int j = 0; j < fs->nkept; j++) eta += v[j] * fs->x[j];
  return eta;
}

double zlinpredvar(const ZProcContext *ctx, const double *v) {
  double var = 0;
  zpackqform(ctx->fitcov, ctx->fit->p, v, 1, &var, nullptr, 0);
  return var;
}

double zprobitrate(const ZFitState *fs, int *kind) {
  // The rate C is the second natural rate (_C_); the estimated rates follow the ancillary
  // parameters, the first (_D_) before it when it is estimated too.
  if (fs->rateest[1]) {
    if (kind) *kind = 2;
    return fs->x[fs->nkept + fs->nanc + (fs->rateest[0] ? 1 : 0)];
  }
  if (!zismissing(fs->rate[1]) && !std::isnan(fs->rate[1])) {
    if (kind) *kind = 1;
    return fs->rate[1];
  }
  if (kind) *kind = 0;
  return 0.0;
}

double zprobitcdf(const ZFitState *fs, double t, bool *ok) {
  double zz[2] = {-t, 0}, ll[2] = {0, 0};
  *ok = fs->loglik && fs->loglik(-1, zz, nullptr, ll) == 0;
  if (!*ok) return ZMISSING;
  double f = std::exp(-ll[0]);
  int rk = 0;
  const double C = zprobitrate(fs, &rk);
  if (rk) f = C + (1 - C) * f;
  return f;
}

int zprobitthetapos(const ZFitState *fs) { return fs->nkept + fs->nanc + fs->nrates; }

double zprobittheta(const ZFitState *fs, int32_t j) {
  return j <= 1 ? 0.0 : fs->x[zprobitthetapos(fs) + j - 2];
}

double zprobitlevelprob(const ZFitState *fs, double eta, int32_t j) {
  const int L = fs->nlevels;
  bool ok1 = true, ok2 = true;
  if (j == L) {
    // The last level, of two levels too: 1 - F(eta + theta_{L-3}).
    const double f = zprobitcdf(fs, eta + zprobittheta(fs, L - 1), &ok1);
    return ok1 ? 1 - f : ZMISSING;
  }
  const double hi = zprobitcdf(fs, eta + zprobittheta(fs, j), &ok1);
  if (!ok1) return ZMISSING;
  if (j == 1) return hi;
  const double lo = zprobitcdf(fs, eta + zprobittheta(fs, j - 1), &ok2);
  return ok2 ? hi - lo : ZMISSING;
}

void zfiduclimits(double Q, double eta, double bk, double vkk, double q, double s, double w,
                  double *dose, double *lower, double *upper) {
  *dose = (Q - eta) / bk;
  const double w2 = w * w;
  const double a = bk * bk - w2 * vkk;
  const double b = 2.0 * bk * (eta - Q) - 2.0 * w2 * q;
  const double c = (eta - Q) * (eta - Q) - w2 * s;
  double r1 = 0, r2 = 0;
  if (a > 0 && zquadroots(a, b, c, &r1, &r2) == 0) {
    *upper = r1;
    *lower = r2;
  } else {
    *lower = *upper = ZMISSING;
  }
}
