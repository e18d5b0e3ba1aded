// Harness: maximum-likelihood fits of accelerated-failure-time models with the distribution
// kernels and newrap, on observation rows with exact, right-, left- and interval-censored
// responses and case weights, against R's survreg on the same rows (Weibull, lognormal,
// log-logistic, exponential).
//
// The objective is minus the log-likelihood on the log-time scale, in the parameters
// (b0, b1, b2, sigma): -l = sum w v(code, z) + W log sigma, z = (log t - eta)/sigma, W the weight
// of the exact rows. survreg reports the log-likelihood of the times, which differs by the
// Jacobian: l_time = l_log - sum over exact rows of w log t.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/newrap.h"
#include "core/zdistev.h"
#include "core/zdistgg.h"
#include "core/zdistlogis.h"
#include "core/zdistnorm.h"
#include "tests/core/newrapconv.h"
#include "tests/support/refdata.h"
#include "tests/support/testhost.h"

namespace {

struct ObsRow {
  int code;
  double y1, y2, x1, x2, w;
};

std::vector<ObsRow> readrows()
{
  std::vector<ObsRow> rows;
  const auto cells = refdata::cells("core/data/survfit_rows.csv", ',');
  for (size_t i = 1; i < cells.size(); i++) {   // after the header row
    const std::vector<std::string> &c = cells[i];
    ObsRow r{};
    r.x1 = std::stod(c[2]);
    r.x2 = std::stod(c[3]);
    r.w = std::stod(c[4]);
    if (c[0].empty()) {
      r.code = ZCENS_LEFT;
      r.y1 = std::log(std::stod(c[1]));
    } else if (c[1].empty()) {
      r.code = ZCENS_RIGHT;
      r.y1 = std::log(std::stod(c[0]));
    } else if (c[0] == c[1]) {
      r.code = ZCENS_EXACT;
      r.y1 = std::log(std::stod(c[0]));
    } else {
      r.code = ZCENS_INTERVAL;
      r.y1 = std::log(std::stod(c[0]));
      r.y2 = std::log(std::stod(c[1]));
    }
    rows.push_back(r);
  }
  return rows;
}

// The model: rows, kernels, parameters and the blocks newrap works in.
struct Model {
  std::vector<ObsRow> rows;
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
  int n;   // 3 coefficients, plus the scale unless it is fixed at 1, plus the shape lambda
  std::vector<double> x, start, g, H, space;
  ZNewrapWork w{};
  ZNewrapOptions o{};
  double ridge = 0;

  // Minus the log-likelihood; with derivatives also its gradient and packed Hessian.
  double eval(bool derivs)
  {
    double sigma = n >= 4 ? x[3] : 1.0, f = 0, wexact = 0, c[ZDIST_NCONST] = {0};
    if (!(sigma > 1.491668147e-154))
      return 1.7976931348623157e308;
    if (n == 5)
      zggamprep(&x[4], c);
    if (derivs) {
      std::fill(g.begin(), g.end(), 0.0);
      std::fill(H.begin(), H.end(), 0.0);
    }
    for (const ObsRow &r : rows) {
      double eta = x[0] + x[1] * r.x1 + x[2] * r.x2;
      double z[2], v, d[9] = {0};
      if (r.code == ZCENS_INTERVAL) {
        z[0] = ((r.y1 + r.y2) / 2 - eta) / sigma;
        z[1] = (r.y2 - r.y1) / (2 * sigma);
      } else {
        z[0] = (r.y1 - eta) / sigma;
        z[1] = 0;
      }
      if (r.code == ZCENS_EXACT)
        wexact += r.w;
      if (loglik(r.code, z, c, &v) != 0)
        return 1.7976931348623157e308;
      f += r.w * v;
      if (!derivs)
        continue;
      EXPECT_EQ(deriv(r.code, z, c, d), 0);
      double m = z[0], h = z[1], xs[3] = {1.0, r.x1, r.x2};
      // dz/db = -x/sigma, dz/dsigma = -z/sigma (m and h alike)
      for (int j = 0; j < 3; j++) {
        g[j] -= r.w * d[0] * xs[j] / sigma;
        for (int k = 0; k <= j; k++)
          H[j * (j + 1) / 2 + k] += r.w * d[1] * xs[j] * xs[k] / (sigma * sigma);
      }
      if (n == 5) {
        // shape: d5 = dv/dlambda, d6 = d2v/dm dlambda, d7 = d2v/dh dlambda, d8 = d2v/dlambda2
        g[4] += r.w * d[5];
        for (int j = 0; j < 3; j++)
          H[10 + j] -= r.w * d[6] * xs[j] / sigma;
        H[13] -= r.w * (d[6] * m + d[7] * h) / sigma;
        H[14] += r.w * d[8];
      }
      if (n >= 4) {
        g[3] -= r.w * (d[0] * m + d[2] * h) / sigma;
        for (int j = 0; j < 3; j++)
          H[6 + j] += r.w * xs[j] * (d[1] * m + d[3] * h + d[0]) / (sigma * sigma);
        H[9] += r.w * (2 * (d[0] * m + d[2] * h) + d[1] * m * m + 2 * d[3] * m * h + d[4] * h * h) /
                (sigma * sigma);
      }
    }
    if (n >= 4) {
      f += wexact * std::log(sigma);
      if (derivs) {
        g[3] += wexact / sigma;
        H[9] -= wexact / (sigma * sigma);
      }
    }
    return f;
  }
  static double value(void *u) { return static_cast<Model *>(u)->eval(false); }
  static int32_t derivative(void *u)
  {
    static_cast<Model *>(u)->eval(true);
    return 0;
  }
  // The fit's convergence rule: every parameter changed by at most 1e-10 (relative above 1).
  static int32_t report(void *u)
  {
    Model *m = static_cast<Model *>(u);
    return newrap_moved(m->x.data(), m->start.data(), m->n, 1e-10);
  }
  int fit()
  {
    start.assign(n, 0);
    g.assign(n, 0);
    H.assign(n * (n + 1) / 2, 0);
    space.assign(n * n + 2 * n + n * (n + 1) / 2 + 8, 0);
    w.space = space.data();
    w.hessian = H.data();
    w.gradient = g.data();
    w.start = start.data();
    w.x = x.data();
    o.n = n;
    o.defaults = 1;
    return newrap(this, &w, &o, &ridge, value, derivative, report);
  }
};

std::map<std::string, std::vector<double>> readref()
{
  // dist, param, value: b0, b1, b2, scale, (lambda,) loglik
  return refdata::keyed("core/data/survfit_ref.csv", 0, 2);
}

// survreg iterates Newton-Raphson to a relative log-likelihood change of 1e-13 (its gradient at
// the estimates is about 1e-13). newrap's line search declines a step whose predicted decrease
// 0.05 |g.d| is below 1.1e-13 |f| (f about 600 here), so it stops with |g.d| up to about 1e-9:
// one Newton step d = H^-1 g short, |d| = sqrt(g.d / h) with a curvature h of order 10 to 100,
// a few 1e-8 at most (1e-7 allowed). The log-likelihood is flat there: its error is of order
// g.d, and the sums themselves round at about 1e-13 (1e-9 allowed).
TEST(SurvivalFit, AgainstSurvreg)
{
  TestHost host;
  auto ref = readref();
  struct Dist {
    const char *name;
    ZDistLoglikFn loglik;
    ZDistDerivFn deriv;
    int n;
  } dists[] = {{"weibull", zevloglik, zevderiv, 4},
               {"lognormal", znormloglik, znormderiv, 4},
               {"loglogistic", zlogisloglik, zlogisderiv, 4},
               {"exponential", zevloglik, zevderiv, 3}};
  std::vector<ObsRow> rows = readrows();
  ASSERT_EQ(rows.size(), 240u);
  double jacobian = 0;
  for (const ObsRow &r : rows)
    if (r.code == ZCENS_EXACT)
      jacobian += r.w * r.y1;
  for (const Dist &d : dists) {
    SCOPED_TRACE(d.name);
    Model m;
    m.rows = rows;
    m.loglik = d.loglik;
    m.deriv = d.deriv;
    m.n = d.n;
    m.x = {1.0, 0.0, 0.0, 1.0, 1.0};
    m.x.resize(d.n);
    ASSERT_EQ(m.fit(), 0);
    const std::vector<double> &r = ref[d.name];
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(m.x[i], r[i], 1e-7) << "b" << i;
    if (d.n == 4) {
      EXPECT_NEAR(m.x[3], r[3], 1e-7) << "scale";
    }
    double ll = -m.eval(false);
    EXPECT_NEAR(ll - jacobian, r[4], 1e-9);
  }
}

}  // namespace

namespace {

// The generalized gamma model has no survreg distribution; its reference maximises a
// log-likelihood written with R's dgamma and pgamma by optim (BFGS with central-difference
// gradients, reltol 1e-16, polished by Nelder-Mead), whose estimates are good to a few 1e-7
// (gradients by differences of step 1e-7 on an objective near 300: errors near 1e-7); newrap
// stops one Newton step short as in the fits above.
// The log-likelihood is compared on the log-time scale.
TEST(SurvivalFit, GeneralizedGammaAgainstOptim)
{
  TestHost host;
  std::vector<double> r = readref()["gamma"];
  ASSERT_EQ(r.size(), 6u);
  Model m;
  m.rows = readrows();
  m.loglik = zggamloglik;
  m.deriv = zggamderiv;
  m.n = 5;
  m.x = {1.0, 0.0, 0.0, 1.0, 1.0};
  ASSERT_EQ(m.fit(), 0);
  for (int i = 0; i < 5; i++)
    EXPECT_NEAR(m.x[i], r[i], 1e-6) << "parameter " << i;
  EXPECT_NEAR(-m.eval(false), r[5], 1e-8);
}

}  // namespace
