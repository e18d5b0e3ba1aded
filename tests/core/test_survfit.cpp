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
#include <utility>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/newrap.h"
#include "tests/core/newrapconv.h"
#include "tests/support/refdata.h"
#include "tests/support/testhost.h"

namespace {

struct ObsRow {
  int code;
  double y1, y2, x1, x2, w;
};

std::vector<ObsRow> readrows() {
  std::vector<ObsRow> rows;
  const auto cells = refdata::cells("core/data/survfit_rows.csv", ',');
  for (size_t i = 1; i < cells.size(); i++) {  // after the header row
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
  int n;  // 3 coefficients, plus the scale unless it is fixed at 1, plus the shape lambda
  std::vector<double> x, start, g, H, space;
  ZNewrapWork w{};
  ZNewrapOptions o{};
  double ridge = 0;

  // Minus the log-likelihood; with derivatives also its gradient and packed Hessian.
  double eval(bool derivs) {
    double sigma = n >= 4 ? x[3] : 1.0, f = 0, wexact = 0, c[ZDIST_NCONST] = {0};
    if (!(sigma > 1.491668147e-154)) return 1.7976931348623157e308;
    if (n == 5) zggamprep(&x[4], c);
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
      if (r.code == ZCENS_EXACT) wexact += r.w;
      if (loglik(r.code, z, c, &v) != 0) return 1.7976931348623157e308;
      f += r.w * v;
      if (!derivs) continue;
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
        for (int j = 0; j < 3; j++) H[10 + j] -= r.w * d[6] * xs[j] / sigma;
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
  static int32_t derivative(void *u) {
    static_cast<Model *>(u)->eval(true);
    return 0;
  }
  // The fit's convergence rule: every parameter changed by at most 1e-10 (relative above 1).
  static int32_t report(void *u) {
    Model *m = static_cast<Model *>(u);
    return newrap_moved(m->x.data(), m->start.data(), m->n, 1e-10);
  }
  int fit() {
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

// The generalized gamma model on the given rows, from b = (1, 0, 0), sigma = 1 and the shape.
void ggmodel(Model &m, std::vector<ObsRow> rows, double lambda0) {
  m.rows = std::move(rows);
  m.loglik = zggamloglik;
  m.deriv = zggamderiv;
  m.n = 5;
  m.x = {1.0, 0.0, 0.0, 1.0, lambda0};
}

std::map<std::string, std::vector<double>> readref() {
  // dist, param, value: b0, b1, b2, scale, (lambda,) loglik
  return refdata::keyed("core/data/survfit_ref.csv", 0, 2);
}

// survreg iterates Newton-Raphson to a relative log-likelihood change of 1e-13 (its gradient at
// the estimates is about 1e-13). newrap's line search declines a step whose predicted decrease
// 0.05 |g.d| is below 1.1e-13 |f| (f about 600 here), so it stops with |g.d| up to about 1e-9:
// one Newton step d = H^-1 g short, |d| = sqrt(g.d / h) with a curvature h of order 10 to 100,
// a few 1e-8 at most (1e-7 allowed). The log-likelihood is flat there: its error is of order
// g.d, and the sums themselves round at about 1e-13 (1e-9 allowed).
TEST(SurvivalFit, AgainstSurvreg) {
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
    if (r.code == ZCENS_EXACT) jacobian += r.w * r.y1;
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
    for (int i = 0; i < 3; i++) EXPECT_NEAR(m.x[i], r[i], 1e-7) << "b" << i;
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
TEST(SurvivalFit, GeneralizedGammaAgainstOptim) {
  TestHost host;
  std::vector<double> r = readref()["gamma"];
  ASSERT_EQ(r.size(), 6u);
  Model m;
  ggmodel(m, readrows(), 1.0);
  ASSERT_EQ(m.fit(), 0);
  for (int i = 0; i < 5; i++) EXPECT_NEAR(m.x[i], r[i], 1e-6) << "parameter " << i;
  EXPECT_NEAR(-m.eval(false), r[5], 1e-8);
}

}  // namespace

namespace {

// A generalized gamma fit to nearly lognormal data: the shape estimate lies near 0, where the
// kernels change evaluation (|lambda| = 1/64 for the constants, 1/4 for the tails), and the
// shape's standard error comes from the Hessian there. Responses are lognormal quantiles
// exp(1.2 + 0.5 x1 - 0.7 x2 + 0.6 z) with z the normal quantiles of (i + 1/2)/n in a scrambled
// order, with right-, left-, interval- and narrow-interval-censored rows. The Hessian from the
// kernels' derivatives must equal the numerical one (five-point differences of the
// log-likelihood in every pair of parameters, step 4e-3: truncation and rounding of the sum
// near 1e-8), and be continuous
// across the switches, so that the standard error of the shape is right where a statistician
// tests lognormality.
std::vector<ObsRow> lognormalrows() {
  std::vector<ObsRow> rows;
  const int n = 300;
  for (int i = 0; i < n; i++) {
    int j = (i * 131) % n;  // scrambled quantile index
    double p = (j + 0.5) / n;
    // normal quantile by bisection on erfc (no module code in the data)
    double lo = -10, hi = 10;
    for (int it = 0; it < 100; it++) {
      double mid = (lo + hi) / 2;
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    double z = (lo + hi) / 2, x1 = std::sin(1.7 * i), x2 = (i % 5) < 2 ? 1.0 : 0.0;
    double y = 1.2 + 0.5 * x1 - 0.7 * x2 + 0.6 * z;
    ObsRow r{ZCENS_EXACT, y, 0.0, x1, x2, 1.0 + (i % 3 == 0)};
    if (i % 4 == 1) {
      r.code = ZCENS_RIGHT;
      r.y1 = y + std::log(0.8);
    } else if (i % 7 == 2) {
      r.code = ZCENS_INTERVAL;
      r.y1 = y + std::log(0.85);
      r.y2 = y + std::log(1.2);
    } else if (i % 11 == 3) {
      r.code = ZCENS_LEFT;
      r.y1 = y + std::log(1.3);
    } else if (i % 13 == 4) {
      r.code = ZCENS_INTERVAL;  // a narrow interval (h about 1e-3)
      r.y1 = y - 6e-4;
      r.y2 = y + 6e-4;
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(SurvivalFit, GeneralizedGammaShapeNearLognormal) {
  TestHost host;
  Model m;
  ggmodel(m, lognormalrows(), 0.3);
  ASSERT_EQ(m.fit(), 0);
  EXPECT_LT(std::fabs(m.x[4]), 0.25) << "the shape estimate of lognormal data";
  // Hessians: analytic at a point, numerical by the product of five-point stencils.
  auto analytic = [&](const std::vector<double> &at, double *H) {
    std::vector<double> keep = m.x;
    m.x = at;
    m.eval(true);
    for (int i = 0; i < 15; i++) H[i] = m.H[i];
    m.x = keep;
  };
  auto f = [&](std::vector<double> at) {
    std::vector<double> keep = m.x;
    m.x = at;
    double v = m.eval(false);
    m.x = keep;
    return v;
  };
  const double c[5] = {1.0 / 12, -8.0 / 12, 0.0, 8.0 / 12, -1.0 / 12}, s = 4e-3;
  auto numerical = [&](const std::vector<double> &at, double *H) {
    for (int j = 0; j < 5; j++) {
      for (int k = 0; k <= j; k++) {
        double sum = 0;
        if (j == k) {
          const double c2[5] = {-1.0 / 12, 16.0 / 12, -30.0 / 12, 16.0 / 12, -1.0 / 12};
          for (int a = 0; a < 5; a++) {
            std::vector<double> p = at;
            p[j] += (a - 2) * s;
            sum += c2[a] * f(p);
          }
        } else {
          for (int a = 0; a < 5; a++)
            for (int b = 0; b < 5; b++) {
              if (c[a] == 0 || c[b] == 0) continue;
              std::vector<double> p = at;
              p[j] += (a - 2) * s;
              p[k] += (b - 2) * s;
              sum += c[a] * c[b] * f(p);
            }
        }
        H[j * (j + 1) / 2 + k] = sum / (s * s);
      }
    }
  };
  // standard error of lambda: sqrt of the last diagonal element of the inverse Hessian,
  // 1/sqrt(H_ll - h' A^-1 h) with A the block of the other four parameters
  auto selambda = [](const double *H) {
    double A[4][4], h[4];
    for (int j = 0; j < 4; j++) {
      for (int k = 0; k <= j; k++) A[j][k] = A[k][j] = H[j * (j + 1) / 2 + k];
      h[j] = H[10 + j];
    }
    // Gaussian elimination of A y = h
    double y[4] = {h[0], h[1], h[2], h[3]};
    for (int p = 0; p < 4; p++)
      for (int r = p + 1; r < 4; r++) {
        double q = A[r][p] / A[p][p];
        for (int k = p; k < 4; k++) A[r][k] -= q * A[p][k];
        y[r] -= q * y[p];
      }
    for (int r = 3; r >= 0; r--) {
      for (int k = r + 1; k < 4; k++) y[r] -= A[r][k] * y[k];
      y[r] /= A[r][r];
    }
    return 1.0 / std::sqrt(H[14] - (h[0] * y[0] + h[1] * y[1] + h[2] * y[2] + h[3] * y[3]));
  };
  double Ha[15], Hn[15], worst = 0;
  std::vector<std::vector<double>> points = {m.x};
  for (double l : {0.015625, -0.015625, 0.25, -0.25, 0.0})
    points.push_back({m.x[0], m.x[1], m.x[2], m.x[3], l});
  for (const std::vector<double> &at : points) {
    analytic(at, Ha);
    numerical(at, Hn);
    for (int i = 0; i < 15; i++) {
      double e = std::fabs(Ha[i] - Hn[i]) / std::fmax(1.0, std::fabs(Hn[i]));
      worst = std::fmax(worst, e);
      EXPECT_LE(e, 1e-7) << "lambda " << at[4] << " Hessian element " << i << ": " << Ha[i]
                         << " vs " << Hn[i];
    }
    EXPECT_NEAR(selambda(Ha), selambda(Hn), 1e-7 * selambda(Hn)) << "lambda " << at[4];
  }
  EXPECT_LE(worst, 1e-7) << "worst Hessian element against differences";
  // the standard error of the shape is continuous across the switches
  for (double l : {0.015625, 0.25}) {
    for (double sg : {1.0, -1.0}) {
      double H1[15], H2[15];
      analytic({m.x[0], m.x[1], m.x[2], m.x[3], sg * l * (1 - 1e-12)}, H1);
      analytic({m.x[0], m.x[1], m.x[2], m.x[3], sg * l * (1 + 1e-12)}, H2);
      EXPECT_NEAR(selambda(H1), selambda(H2), 1e-10 * selambda(H1)) << "lambda " << sg * l;
    }
  }
}

}  // namespace
