// Spectral density at frequency zero by the method of Heidelberger and Welch (1981): the
// periodogram of the series (of at most 200 batch means) is taken as gamma distributed with
// shape nu and a log mean linear in frequency, b0 + b1 x; the three parameters are fitted by
// maximum likelihood with newrap and the fitted mean is extrapolated to frequency zero.
//
// Frequencies j/m, j = 1..floor(m/2), are standardised to x = sqrt(3) (4j/m - 1), so that
// frequency 0 lies at -sqrt(3); the estimate is b exp(b0 - sqrt(3) b1) for batch size b.
//
// The estimate must not depend on the units of the series: the ordinates are fitted as shares
// of their mean ybar (a series scaled by c has ordinates scaled by c^2, and the same shares),
// and the fitted mean is scaled back by ybar. A constant series, and one whose batch means have
// no variation, has the estimate 0.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zfft.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"
#include "numeric/zpsi.h"
#include "numeric/zvec.h"

namespace {

constexpr double ZSQRT3 = 1.7320508075688772;

// |sum_t w(t) e^(-i omega t)|^2 by the second-order recurrence of Goertzel, in the form that
// keeps low frequencies accurate (Reinsch): with lambda = 2 (cos omega - 1) = -4 sin^2(omega/2),
// d(t) = w(t) + lambda s(t-1) + d(t-1), s(t) = s(t-1) + d(t); the squared modulus is
// d^2 + lambda s (d - s) at the end.
double zmcmgoertzel(const double *w, int32_t m, double omega) {
  double h = std::sin(omega / 2.0);
  double lambda = -4.0 * h * h;
  double s = 0.0, d = 0.0;
  for (int32_t t = 0; t < m; t++) {
    d += w[t] + lambda * s;
    s += d;
  }
  return d * d + lambda * s * (d - s);
}

// The m values the periodogram is taken of: the series itself (b = 1) or the means of m
// consecutive batches of b values. In place when W is the series.
void zmcmbatchmeans(const double *series, int32_t b, int32_t m, double *w) {
  if (b == 1) {
    if (w != series)
      for (int32_t i = 0; i < m; i++) w[i] = series[i];
    return;
  }
  for (int32_t i = 0; i < m; i++) {
    double s = 0.0;
    for (int32_t t = 0; t < b; t++) s += series[static_cast<int64_t>(i) * b + t];
    w[i] = s / b;
  }
}

}  // namespace

// Negative gamma log-likelihood of the ordinates with mean e^eta and shape nu, less the
// constant sum of ln y.
double zmcmspecval(void *u) {
  ZSpec0Fit *f = static_cast<ZSpec0Fit *>(u);
  const double b0 = f->par[0], b1 = f->par[1], nu = f->par[2];
  if (!(nu > 0.0)) {
    f->value = ZBIG;
    return f->value;
  }
  double sum = 0.0;
  for (int32_t j = 0; j < f->k; j++) {
    double eta = b0 + b1 * f->x[j];
    sum += eta - std::log(f->y[j]) + f->y[j] * zexpchk(-eta);
  }
  f->value = f->k * (zlgamma(nu) - nu * std::log(nu)) + nu * sum;
  if (std::isnan(f->value)) f->value = ZBIG;
  return f->value;
}

// Gradient and packed Hessian in (b0, b1, nu), with t = y e^(-eta).
int32_t zmcmspecderiv(void *u) {
  ZSpec0Fit *f = static_cast<ZSpec0Fit *>(u);
  const double b0 = f->par[0], b1 = f->par[1], nu = f->par[2];
  double s1 = 0, sx1 = 0, st = 0, sxt = 0, sxxt = 0, snu = 0;
  for (int32_t j = 0; j < f->k; j++) {
    double x = f->x[j];
    double eta = b0 + b1 * x;
    double t = f->y[j] * zexpchk(-eta);
    s1 += 1.0 - t;
    sx1 += x * (1.0 - t);
    st += t;
    sxt += x * t;
    sxxt += x * x * t;
    snu += eta + t - std::log(f->y[j]);
  }
  double psi = 0.0, lnu = nu > 0.0 ? std::log(nu) : 0.0;
  int32_t err = 0;
  double tri = 0.0;
  if (nu > 0.0) {
    zdigamma(nu, &psi);
    tri = ztrigamma(nu, &err);
  }
  f->grad[0] = nu * s1;
  f->grad[1] = nu * sx1;
  f->grad[2] = f->k * (psi - lnu - 1.0) + snu;
  f->hess[0] = nu * st;
  f->hess[1] = nu * sxt;
  f->hess[2] = nu * sxxt;
  f->hess[3] = s1;
  f->hess[4] = sx1;
  f->hess[5] = nu > 0.0 ? f->k * (tri - 1.0 / nu) : 0.0;
  return 0;
}

// Converged when nu, b1 and b0 each moved by at most 1e-4 in the last step, relatively when
// the parameter is at least 2^-7 in magnitude.
int32_t zmcmspecconv(void *u) {
  ZSpec0Fit *f = static_cast<ZSpec0Fit *>(u);
  f->iter++;
  for (int i = 2; i >= 0; i--) {
    double now = f->par[i];
    double d = std::fabs(now - f->start[i]);
    if (std::fabs(now) >= 0.0078125) d /= std::fabs(now);
    if (!(d <= 0.0001)) return 1;
  }
  return 0;
}

int zmcmspec0(const double *series, int32_t n, double *w1, double *w2, double *result) {
  *result = ZMISSING;
  if (zanynan(series, n)) return 1;
  if (n < 8) return 2;
  int32_t same = 1;
  while (same < n && series[same] == series[0]) same++;
  if (same == n) {
    *result = 0.0;
    return 0;
  }

  // Batch means for long series: at most 200 of them.
  const int32_t b = n > 200 ? (n + 199) / 200 : 1;
  const int32_t m = n / b;
  zmcmbatchmeans(series, b, m, w1);

  // Periodogram I(j) = |sum_t w(t) e^(-2 pi i j t/m)|^2 / m, j = 0..floor(m/2), into w2; by the
  // recurrence for a length the transform cannot take (the transform then leaves its input as
  // it was; it is filled in afresh all the same where the series is not the work vector).
  const int32_t half = m / 2;
  if (zfftreal(w1, w2, m, 1) == 0) {
    for (int32_t j = 0; j <= half; j++) w2[j] = (w1[j] * w1[j] + w2[j] * w2[j]) / m;
  } else {
    if (w1 != series) zmcmbatchmeans(series, b, m, w1);
    for (int32_t j = 0; j <= half; j++) w2[j] = zmcmgoertzel(w1, m, ZTWOPI * j / m) / m;
  }

  // Fit data: ordinates 1..K (frequency 0 left out) in w2 as shares of their mean, their
  // frequencies in w1. Shares that vary by less than 1e-10 (a flat periodogram) give 0; a share
  // below 1e-10 counts as 1e-10, which keeps its logarithm finite.
  const int32_t k = half;
  double si = 0.0;
  for (int32_t j = 1; j <= k; j++) si += w2[j];
  const double ybar = si / k;
  if (!(ybar > 0.0)) {
    *result = 0.0;
    return 0;
  }
  double sii = 0.0;
  si = 0.0;
  for (int32_t j = 1; j <= k; j++) {
    w2[j] /= ybar;
    si += w2[j];
    sii += w2[j] * w2[j];
  }
  if (sii - si * si / k < k * 1e-20) {
    *result = 0.0;
    return 0;
  }
  double sx = 0, sxx = 0, sly = 0, sxly = 0;
  for (int32_t j = 1; j <= k; j++) {
    w1[j] = ZSQRT3 * (4.0 * j / m - 1.0);
    if (w2[j] < 1e-10) w2[j] = 1e-10;
    double ly = std::log(w2[j]);
    sx += w1[j];
    sxx += w1[j] * w1[j];
    sly += ly;
    sxly += w1[j] * ly;
  }

  ZSpec0Fit fit{};
  fit.y = w2 + 1;
  fit.x = w1 + 1;
  fit.k = k;
  // Starting values: the least-squares line of log y on x, and the shape from the deviance.
  double det = k * sxx - sx * sx;
  if (det > 0.0) {
    fit.par[1] = (k * sxly - sx * sly) / det;
    fit.par[0] = (sxx * sly - sx * sxly) / det;
    double dev = 0.0;
    for (int32_t j = 0; j < k; j++) {
      double r = fit.y[j] / std::exp(fit.par[0] + fit.par[1] * fit.x[j]);
      dev += 2.0 * (r - 1.0 - std::log(r));
    }
    fit.par[2] = k / (dev > 0.0001 ? dev : 0.0001);
  } else {
    fit.par[0] = fit.par[1] = 0.0;
    fit.par[2] = 1.0;
  }

  ZNewrapOptions opt{};
  opt.n = 3;
  opt.maxIter = 50;
  opt.finalDerivatives = 0;
  opt.noExpand = 1;
  opt.singular = 1e-6;
  opt.ridgeMax = 4096.0;
  opt.ridgeFirst = 0.0625;
  opt.ridgeGrow = 16.0;
  fit.work.space = fit.space;
  fit.work.hessian = fit.hess;
  fit.work.gradient = fit.grad;
  fit.work.start = fit.start;
  fit.work.x = fit.par;
  if (newrap(&fit, &fit.work, &opt, &fit.ridge, zmcmspecval, zmcmspecderiv, zmcmspecconv) != 0)
    return 4;
  double e = fit.par[0] - ZSQRT3 * fit.par[1];
  const double share = e >= ZEXPMAX ? ZBIG : std::exp(e);
  *result = share >= ZBIG / (b * ybar) ? ZBIG : b * ybar * share;
  return 0;
}
