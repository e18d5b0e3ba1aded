// Per-observation kernels of the extreme-value, logistic, normal and generalized gamma families:
// values for every censoring code against R (log-scale density and distribution functions) and
// mpmath (intervals), derivatives against high-precision numerical derivatives, the far tails,
// and the edge cases of the guards.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "numeric/zconst.h"
#include "tests/support/refdata.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

struct Kernel {
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
};

Kernel kernelof(const std::string &fam) {
  if (fam == "ev") return {zevloglik, zevderiv};
  if (fam == "evrev") return {zevrevloglik, zevrevderiv};
  if (fam == "logis") return {zlogisloglik, zlogisderiv};
  if (fam == "norm") return {znormloglik, znormderiv};
  return {zggamloglik, zggamderiv};
}

struct Row {
  std::string family;
  double lambda = 0, z = 0, h = 0, v = 0;
  int code = 0;
  double d[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

std::vector<Row> readrows(const char *name, bool withh) {
  std::vector<Row> rows;
  const auto cells = refdata::cells(std::string("core/data/") + name, ',');
  for (size_t i = 1; i < cells.size(); i++) {  // after the header row
    const std::vector<std::string> &c = cells[i];
    Row r;
    r.family = c[0];
    r.lambda = std::stod(c[1]);
    r.code = std::stoi(c[2]);
    r.z = std::stod(c[3]);
    size_t k = 4;
    if (withh) r.h = std::stod(c[k++]);
    r.v = std::stod(c[k++]);
    for (int i = 0; k < c.size(); i++, k++) r.d[i] = std::stod(c[k]);
    rows.push_back(r);
  }
  return rows;
}

// Calls the row's kernel; the constants of the generalized gamma are prepared for its lambda.
struct Eval {
  double c[ZDIST_NCONST] = {0};
  Kernel k;
  explicit Eval(const Row &r) : k(kernelof(r.family)) {
    double lam = r.lambda;
    zggamprep(&lam, c);
  }
  int value(const Row &r, double *v) {
    double z[2] = {r.z, r.h};
    return k.loglik(r.code, z, c, v);
  }
  int deriv(const Row &r, double *d) {
    double z[2] = {r.z, r.h};
    for (int i = 0; i < 9; i++) d[i] = 0.0;
    return k.deriv(r.code, z, c, d);
  }
};

// Errors are relative with an absolute floor of 1 (mixederr): contributions and their
// derivatives enter sums over rows, where an absolute error below one is what counts for small
// values (a tiny v such as e^-148 carries its own conditioning, 148 units of rounding, in any
// evaluation).

// Tolerance of a value. The closed forms and the normal tails (Cody's erfc, the Mills ratio)
// are good to a few units of 1e-15. An interval probability is a difference of two end
// quantities, each good to rounding, so it keeps a relative accuracy of about 2.2e-16/(2h). The
// generalized gamma's tails come from continued fractions settled to 1e-14 and the log gamma
// density K = (k-1) log y - log Gamma(k) - y, whose terms reach k log y (1e3 for k = 16, where
// the uniform expansion takes over) and leave their units of rounding; narrow intervals are
// integrated under the density.
double valuetol(const Row &r) {
  if (r.family == "gg" && r.code != 0) return 1e-11;
  // The extreme-value left tail below z = -21 is -z: R's value carries e^z/2 more.
  if (r.family == "ev" && r.code == -2 && r.z < -21) return 4e-15 + std::exp(r.z) / 2 / -r.z;
  if (r.family == "gg")
    return 1e-13;  // c5 - k (x - expm1(x)): k up to 4096 times the rounding of its factor
  return r.code == -3 ? 5e-14 + 2.2e-16 / r.h : 4e-15;
}

// The generalized gamma's censored values also a block at a time (zggamtailv), as the sampler
// takes them.
TEST(DistKernels, ValuesAgainstR) {
  TestHost host;
  double worst = 0;
  std::string where;
  for (const Row &r : readrows("kernel_values.csv", false)) {
    Eval e(r);
    double v = -1;
    SCOPED_TRACE(r.family + " lambda " + std::to_string(r.lambda) + " code " +
                 std::to_string(r.code) + " z " + std::to_string(r.z));
    ASSERT_EQ(e.value(r, &v), 0);
    EXPECT_LE(mixederr(v, r.v), valuetol(r)) << v << " vs " << r.v;
    if (r.family != "gg" || (r.code != ZCENS_RIGHT && r.code != ZCENS_LEFT)) continue;
    const uint8_t right = r.code == ZCENS_RIGHT;
    ASSERT_EQ(zggamtailv(&r.z, &right, e.c, &v, 1), 0);
    if (mixederr(v, r.v) / valuetol(r) > worst) {
      worst = mixederr(v, r.v) / valuetol(r);
      where = "lambda " + std::to_string(r.lambda) + " z " + std::to_string(r.z);
    }
  }
  EXPECT_LE(worst, 1.0) << "block form: worst error " << worst << " of the tolerance at " << where;
}

TEST(DistKernels, IntervalValuesAndDerivatives) {
  TestHost host;
  double worst[2] = {0, 0};
  std::string where[2];
  for (const Row &r : readrows("kernel_derivs.csv", true)) {
    Eval e(r);
    SCOPED_TRACE(r.family + " lambda " + std::to_string(r.lambda) + " code " +
                 std::to_string(r.code) + " z " + std::to_string(r.z) + " h " +
                 std::to_string(r.h));
    double v, d[9];
    ASSERT_EQ(e.value(r, &v), 0);
    ASSERT_EQ(e.deriv(r, d), 0);
    EXPECT_LE(mixederr(v, r.v), valuetol(r)) << v << " vs " << r.v;
    // Derivatives: closed forms to rounding, except where a difference of two tail
    // probabilities is divided by its small value (relative rounding 2.2e-16/(2h) of P). The
    // mixed derivative d3 of an interval cancels to O(h^3) in its numerator and so carries the
    // rounding of P magnified by 1/P^2 (it enters the Hessian only multiplied by h). The
    // generalized gamma's tails carry the errors of their continued fractions' shape derivatives
    // (settled to 1e-13) through the chain rule in k = 1/lambda^2, which multiplies them by
    // about 4/lambda^4 for the second (256 at lambda = 1/4, below which the uniform expansion
    // is used), with the rounding of psi and log y alongside: 1e-10 for every output.
    bool ggtail = r.family == "gg" && r.code != 0;
    for (int i = 0; i < 9; i++) {
      double t = ggtail ? 1e-10 : 2e-10;
      if (r.code == -3) t += 2.2e-16 / r.h + (i == 3 ? 2.2e-16 / (r.h * r.h) : 0.0);
      EXPECT_LE(mixederr(d[i], r.d[i]), t) << "d" << i << " " << d[i] << " vs " << r.d[i];
      int k = r.family == "gg";
      if (mixederr(d[i], r.d[i]) > worst[k]) {
        worst[k] = mixederr(d[i], r.d[i]);
        where[k] = r.family + " lambda " + std::to_string(r.lambda) + " code " +
                   std::to_string(r.code) + " z " + std::to_string(r.z) + " d" + std::to_string(i);
      }
    }
  }
  WORST_ON_FAILURE("worst derivative error: location-scale %.3g (%s), generalized gamma %.3g (%s)",
                   worst[0], where[0].c_str(), worst[1], where[1].c_str());
}

// The generalized gamma's exact-observation derivatives are closed forms in e^(lambda z) and the
// shape constants, and hold their digits relative to their own size: far in the left tail
// d1 = e^(lambda z) is tiny (4.3e-8 at lambda = 2.962, z = -5.7287, where it was once the
// difference of terms near 1 and kept only 9 digits), and the shape derivatives d5, d8 carry the
// remainders of the log gamma function's Stirling series at k = 1/lambda^2, small differences
// of large terms when formed directly (1.4e-12 of d5 at lambda = 0.2655). Error relative; d1 > 0
// always, the others with a floor of 1e-3 where they pass through 0 (their terms are of order
// 0.1 to 1 there).
TEST(DistKernels, GeneralizedGammaExactDerivativesToRounding) {
  TestHost host;
  Worst w;
  for (const Row &r : readrows("kernel_derivs.csv", true)) {
    if (r.family != "gg" || r.code != 0) continue;
    Eval e(r);
    double d[9];
    ASSERT_EQ(e.deriv(r, d), 0);
    for (int i : {0, 1, 5, 6, 8})
      w.see(std::fabs(d[i] - r.d[i]) / std::fmax(i == 1 ? 0.0 : 1e-3, std::fabs(r.d[i])),
            textf("lambda %.17g z %.17g d%d %.17g vs %.17g", r.lambda, r.z, i, d[i], r.d[i]));
  }
  EXPECT_LE(w.err, 1e-13) << w;
}

}  // namespace

namespace {

// Central differences of the log-likelihood callback against the derivative callback, on a grid
// that covers every family, censoring code, both signs of lambda and both branches of the
// generalized gamma. Step 1e-4 with the five-point stencil: truncation O(1e-16) times the fifth
// derivative, rounding about 1e-16 |v| / 1e-4 (1e-8 for the generalized gamma's fractions).
struct CdCase {
  const char *family;
  double lambda;
};

double cdvalue(Kernel k, int code, double m, double h, double lam) {
  double c[ZDIST_NCONST] = {0}, v = 0, z[2] = {m, h};
  zggamprep(&lam, c);
  k.loglik(code, z, c, &v);
  return v;
}

// Five-point first and second differences of f along one coordinate.
template <class F>
void diff5(F f, double x, double s, double *d1, double *d2) {
  double fm2 = f(x - 2 * s), fm1 = f(x - s), f0 = f(x), f1 = f(x + s), f2 = f(x + 2 * s);
  *d1 = (fm2 - 8 * fm1 + 8 * f1 - f2) / (12 * s);
  *d2 = (-fm2 + 16 * fm1 - 30 * f0 + 16 * f1 - f2) / (12 * s * s);
}

TEST(DistKernels, DerivativesAgainstCentralDifferences) {
  TestHost host;
  const CdCase cases[] = {{"ev", 0},        {"evrev", 0},   {"logis", 0},   {"norm", 0},
                          {"gg", -1.2},     {"gg", -0.4},   {"gg", 0.25},   {"gg", 0.8},
                          {"gg", 1.7},      {"gg", 0.012},  {"gg", -0.009}, {"gg", 0.0157},
                          {"gg", -0.01218}, {"gg", -0.045}, {"gg", 0.26},   {"gg", 0.0}};
  const double zs[] = {-2.5, -0.7, 0.1, 1.3, 3.0};
  const double hs[] = {0.05, 0.6};
  const double s = 1e-4;
  for (const CdCase &cc : cases) {
    Kernel k = kernelof(cc.family);
    bool gg = std::string(cc.family) == "gg";
    double tol = 1e-6;
    for (int code : {0, -1, -2, -3}) {
      for (double z : zs) {
        for (double h : hs) {
          if (code != -3 && h != hs[0]) continue;
          double hh = code == -3 ? h : 0.0, lam = cc.lambda;
          double c[ZDIST_NCONST] = {0}, d[9] = {0}, zz[2] = {z, hh};
          zggamprep(&lam, c);
          SCOPED_TRACE(std::string(cc.family) + " lambda " + std::to_string(lam) + " code " +
                       std::to_string(code) + " z " + std::to_string(z) + " h " +
                       std::to_string(hh));
          ASSERT_EQ(k.deriv(code, zz, c, d), 0);
          double a1, a2;
          diff5([&](double t) { return cdvalue(k, code, t, hh, lam); }, z, s, &a1, &a2);
          EXPECT_NEAR(d[0], a1, tol * std::fmax(1.0, std::fabs(a1)));
          EXPECT_NEAR(d[1], a2, 100 * tol * std::fmax(1.0, std::fabs(a2)));
          if (code == -3) {
            diff5([&](double t) { return cdvalue(k, code, z, t, lam); }, hh, s, &a1, &a2);
            EXPECT_NEAR(d[2], a1, tol * std::fmax(1.0, std::fabs(a1)));
            EXPECT_NEAR(d[4], a2, 100 * tol * std::fmax(1.0, std::fabs(a2)));
            double b1, b2;
            diff5([&](double t) { return cdvalue(k, code, t, hh + s, lam); }, z, s, &b1, &b2);
            diff5([&](double t) { return cdvalue(k, code, t, hh - s, lam); }, z, s, &a1, &a2);
            EXPECT_NEAR(d[3], (b1 - a1) / (2 * s), 100 * tol * std::fmax(1.0, std::fabs(d[3])));
          }
          if (!gg) continue;
          diff5([&](double t) { return cdvalue(k, code, z, hh, t); }, lam, s, &a1, &a2);
          EXPECT_NEAR(d[5], a1, tol * std::fmax(1.0, std::fabs(a1)));
          EXPECT_NEAR(d[8], a2, 100 * tol * std::fmax(1.0, std::fabs(a2)));
          double b1, b2;
          diff5([&](double t) { return cdvalue(k, code, t, hh, lam + s); }, z, s, &b1, &b2);
          diff5([&](double t) { return cdvalue(k, code, t, hh, lam - s); }, z, s, &a1, &a2);
          EXPECT_NEAR(d[6], (b1 - a1) / (2 * s), 100 * tol * std::fmax(1.0, std::fabs(d[6])));
          if (code == -3) {
            diff5([&](double t) { return cdvalue(k, code, z, t, lam + s); }, hh, s, &b1, &b2);
            diff5([&](double t) { return cdvalue(k, code, z, t, lam - s); }, hh, s, &a1, &a2);
            EXPECT_NEAR(d[7], (b1 - a1) / (2 * s), 100 * tol * std::fmax(1.0, std::fabs(d[7])));
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

double callv(ZDistLoglikFn f, int code, double m, double h = 0.0, double *c = nullptr,
             int *rc = nullptr) {
  double z[2] = {m, h}, v = -7, cc[ZDIST_NCONST] = {0};
  int r = f(code, z, c ? c : cc, &v);
  if (rc) *rc = r;
  return v;
}

TEST(DistKernels, GuardsAndTails) {
  TestHost host;
  int rc;
  // extreme value: overflow guards
  EXPECT_EQ(callv(zevloglik, -2, 400, 0, nullptr, &rc), 0.0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(callv(zevloglik, 0, 400, 0, nullptr, &rc), 1.3407807929943e154);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(callv(zevloglik, -3, 0.5, 710, nullptr, &rc), 1.7976931348623156e305);
  EXPECT_EQ(rc, 1);
  // left tail below -21: -z exactly (e^z/2 left out)
  EXPECT_EQ(callv(zevloglik, -2, -30), 30.0);
  EXPECT_EQ(callv(zevloglik, -2, -21.5), 21.5);
  for (double zz : {-80.0, -70.0}) {
    double z[2] = {zz, 0}, d[9], c[8] = {0};
    ASSERT_EQ(zevderiv(-2, z, c, d), 0);
    EXPECT_NEAR(d[0], -1.0, 1e-15);
  }
  // far tails stay finite and accurate: right-censored at z = 40
  EXPECT_NEAR(callv(znormloglik, -1, 40), 804.6084420137538,
              1e-12);  // R: pnorm(40, lower = FALSE, log = TRUE)
  EXPECT_NEAR(callv(zlogisloglik, -1, 40), 40.0, 1e-15);
  EXPECT_NEAR(callv(zevloglik, -1, 40), std::exp(40.0), 1e3);
  // logistic at 0
  EXPECT_NEAR(callv(zlogisloglik, -1, 0), std::log(2.0), 1e-16);
  EXPECT_EQ(callv(zlogisloglik, -1, 0), callv(zlogisloglik, -2, 0));
  // normal interval: the series for narrow intervals, and its limit
  callv(znormloglik, -3, 0.5, 1e-6, nullptr, &rc);
  EXPECT_EQ(rc, 0);
  callv(znormloglik, -3, 2000, 1e-6, nullptr, &rc);
  EXPECT_EQ(rc, 1);
  callv(znormloglik, -3, 0.5, 0.0, nullptr, &rc);
  EXPECT_EQ(rc, 1);
  // the sign-reversed extreme value turns right censoring into a left-censored value at -z
  for (double zz : {-3.0, 0.4, 2.0}) {
    EXPECT_EQ(callv(zevrevloglik, -1, zz), callv(zevloglik, -2, -zz));
    EXPECT_EQ(callv(zevrevloglik, -2, zz), callv(zevloglik, -1, -zz));
  }
}

TEST(DistKernels, GeneralizedGammaSpecialCases) {
  TestHost host;
  double c[ZDIST_NCONST], lam = 1.0;
  zggamprep(&lam, c);
  // lambda = 1 is the extreme-value model
  for (double zz : {-4.0, -0.3, 0.0, 1.1, 2.5}) {
    for (int code : {0, -1, -2})
      EXPECT_NEAR(callv(zggamloglik, code, zz, 0, c), callv(zevloglik, code, zz),
                  1e-8 * std::fmax(1.0, callv(zevloglik, code, zz)));
  }
  // far in the left tail (y = k e^(lambda z) below 1e-36) a left-censored value still has its
  // lower tail: -log F = -log P(1, e^z) = -z + e^z/2 for lambda = 1
  for (double zz : {-90.0, -200.0}) {
    double z[2] = {zz, 0}, d[9];
    EXPECT_NEAR(callv(zggamloglik, -2, zz, 0, c), -zz, 1e-12 * -zz);
    EXPECT_NEAR(callv(zggamloglik, -1, zz, 0, c), 0.0, 1e-30);
    ASSERT_EQ(zggamderiv(-2, z, c, d), 0);
    EXPECT_NEAR(d[0], -1.0, 1e-12);
  }
  // Near lambda = 0 the tails change evaluation at |lambda| = 1/4 (the uniform expansion below,
  // the incomplete gamma fractions above) and, below it, where |eta| = |lambda w| reaches 1.5
  // (e^t - 1 - t = 9/8 with t = lambda z); the constants change at |lambda| = 1/64. Value and
  // every derivative agree on both sides of each switch, so the shape's standard error does
  // not jump where the data are nearly lognormal.
  struct Switch {
    double lam, z;
  };
  std::vector<Switch> sw;
  for (double sg : {1.0, -1.0}) {
    for (double l0 : {0.015625, 0.25}) {
      for (double zz : {-4.0, -1.5, 0.0, 0.8, 2.0, 5.0}) sw.push_back({sg * l0, zz});
    }
    for (double l0 : {0.05, 0.2, 0.25}) {
      for (double tsg : {1.0, -1.0}) {
        double lo = 0.0, hi = 5.0;  // t with e^t - 1 - t = 9/8 on the side of tsg
        for (int it = 0; it < 200; it++) {
          double mid = (lo + hi) / 2, t = tsg * mid;
          (std::expm1(t) - t < 1.125 ? lo : hi) = mid;
        }
        sw.push_back({sg * l0, tsg * lo / (sg * l0)});
      }
    }
  }
  double worst = 0;
  for (const Switch &w : sw) {
    for (int code : {0, -1, -2, -3}) {
      double v[2], d[2][9];
      for (int side = 0; side < 2; side++) {
        // just inside and just outside: the shape or z moved by one part in 1e12
        bool shapeswitch = std::fabs(std::fabs(w.lam) - 0.015625) < 1e-9 ||
                           (std::fabs(std::fabs(w.lam) - 0.25) < 1e-9 && std::fabs(w.z) < 4.5);
        double f = side == 0 ? 1 - 1e-12 : 1 + 1e-12;
        double la = shapeswitch ? w.lam * f : w.lam, zz = shapeswitch ? w.z : w.z * f;
        double cc[ZDIST_NCONST], z[2] = {zz, 0.3};
        zggamprep(&la, cc);
        ASSERT_EQ(zggamloglik(code, z, cc, &v[side]), 0);
        ASSERT_EQ(zggamderiv(code, z, cc, d[side]), 0);
      }
      SCOPED_TRACE("lambda " + std::to_string(w.lam) + " z " + std::to_string(w.z) + " code " +
                   std::to_string(code));
      EXPECT_LE(mixederr(v[0], v[1]), 1e-11);
      for (int i = 0; i < 9; i++) {
        EXPECT_LE(mixederr(d[0][i], d[1][i]), 1e-10)
            << "d" << i << " " << d[0][i] << " " << d[1][i];
        worst = std::fmax(worst, mixederr(d[0][i], d[1][i]));
      }
    }
  }
  EXPECT_LE(worst, 1e-10) << "largest jump of a derivative across a switch";
  // a negative lambda with an interval leaves the shape and the row's values unchanged
  double ln = -0.6, cn[ZDIST_NCONST], z[2] = {0.7, 0.3}, d[9];
  zggamprep(&ln, cn);
  double keep[ZDIST_NCONST];
  for (int i = 0; i < ZDIST_NCONST; i++) keep[i] = cn[i];
  ASSERT_EQ(zggamderiv(-3, z, cn, d), 0);
  EXPECT_EQ(z[0], 0.7);
  EXPECT_EQ(z[1], 0.3);
  for (int i = 0; i < ZDIST_NCONST; i++) EXPECT_EQ(cn[i], keep[i]);
}

// Quantiles: the distribution function at the quantile gives back p (through the left-censored
// log-likelihood, v = -log F), and the small-shape form of the generalized gamma.
TEST(DistKernels, Quantiles) {
  TestHost host;
  struct Q {
    ZDistQuantFn quant;
    ZDistLoglikFn loglik;
    double lambda;
    double tol;
  };
  // The generalized gamma's quantile averages the chi-square quantiles at lambda +- 1e-4:
  // O(1e-8) from the averaging, and the continued fractions' 1e-8.
  const Q qs[] = {{zquantev, zevloglik, 0, 1e-14},       {zquantlogis, zlogisloglik, 0, 1e-14},
                  {zquantnorm, znormloglik, 0, 1e-9},    {zquantggam, zggamloglik, 0.5, 1e-6},
                  {zquantggam, zggamloglik, -0.7, 1e-6}, {zquantggam, zggamloglik, 1.3, 1e-6}};
  for (const Q &q : qs) {
    double lam = q.lambda, c[ZDIST_NCONST] = {0};
    zggamprep(&lam, c);
    for (double p : {0.001, 0.1, 0.5, 0.77, 0.999}) {
      double out[2];
      ASSERT_EQ(q.quant(out, p, &lam), 0);
      double F = std::exp(-callv(q.loglik, -2, out[0], 0, c));
      EXPECT_NEAR(F, p, q.tol * std::fmax(p, 1e-3)) << "lambda " << lam << " p " << p;
    }
  }
  double out[2], lam = 0.03;
  ASSERT_EQ(zquantggam(out, 0.9, &lam), 0);
  EXPECT_DOUBLE_EQ(out[0], 1.2815515655446004 - 0.01);
  EXPECT_EQ(out[1], -1.0 / 3.0);
}

}  // namespace

// The joint kernels give exactly what the two separate callbacks give, or leave the row to them.
TEST(DistKernels, JointValueAndDerivatives) {
  struct Pair {
    const char *name;
    ZDistLoglikFn ll;
    ZDistDerivFn dd;
    ZDistBothFn both;
  };
  const Pair pairs[] = {{"ev", zevloglik, zevderiv, zevboth},
                        {"normal", znormloglik, znormderiv, znormboth}};
  const int32_t codes[] = {ZCENS_EXACT, ZCENS_RIGHT, ZCENS_LEFT, ZCENS_INTERVAL};
  const double zs[] = {-745.0, -40.0, -21.5, -3.0,  -0.5,  0.0,  0.7,
                       2.5,    8.0,   37.0,  354.0, 360.0, 800.0};
  int joint = 0;
  for (const Pair &pr : pairs)
    for (int32_t code : codes)
      for (double z0 : zs) {
        double z[2] = {z0, 0.25}, v = -1, d[ZDIST_NDERIV] = {0};
        if (pr.both(code, z, nullptr, &v, d) != 0) continue;
        ++joint;
        double v2 = -2, d2[ZDIST_NDERIV] = {0};
        ASSERT_EQ(pr.ll(code, z, nullptr, &v2), 0) << pr.name << " " << code << " " << z0;
        ASSERT_EQ(pr.dd(code, z, nullptr, d2), 0) << pr.name << " " << code << " " << z0;
        EXPECT_EQ(v, v2) << pr.name << " " << code << " " << z0;
        for (int k = 0; k < ZDIST_NDERIV; k++)
          EXPECT_EQ(d[k], d2[k]) << pr.name << " " << code << " " << z0 << " " << k;
      }
  EXPECT_GT(joint, 0);
}

// The generalized gamma's exact values a block at a time are the kernel's, bit for bit: x = lambda z
// in every range of h's polynomial and beyond 2, shapes near 0 (the constants' series), negative
// and large, blocks of every length; a value whose x reaches the overflow threshold fails the
// block, as it fails the kernel.
TEST(DistKernels, GeneralizedGammaExactBlockIsTheKernel) {
  std::vector<double> zs;
  for (double z = -12.0; z <= 6.0; z += 0.0625) zs.push_back(z);
  for (double z : {-0.1249, 0.1249, 0.4999, -0.9999, 1.9999, -2.0, 2.0, 1e-300, -40.0, 100.0})
    zs.push_back(z);
  int worse = 0;
  std::string first;
  for (double lam : {1.0, 0.5, 0.01, -0.8, 3.0}) {
    double c[ZDIST_NCONST] = {0}, l = lam;
    zggamprep(&l, c);
    for (size_t len : {zs.size(), size_t(1), size_t(3), size_t(5)}) {
      std::vector<double> out(len);
      ASSERT_EQ(zggamexactv(zs.data(), c, out.data(), int64_t(len)), 0) << lam;
      for (size_t i = 0; i < len; i++) {
        double z[2] = {zs[i], 0.0}, v;
        ASSERT_EQ(zggamloglik(ZCENS_EXACT, z, c, &v), 0);
        if (out[i] != v && worse++ == 0)
          first = "lambda " + std::to_string(lam) + ", z " + std::to_string(zs[i]);
      }
    }
  }
  EXPECT_EQ(worse, 0) << "first at " << first;
  double c[ZDIST_NCONST] = {0}, l = 1.0, out[3];
  zggamprep(&l, c);
  const double over[] = {0.5, 360.0, -1.0};
  EXPECT_NE(zggamexactv(over, c, out, 3), 0);
}

// The generalized gamma's censored values a block at a time are the kernel's, bit for bit, on
// either side: shapes near 0 (the uniform expansion, and the constants of a shape within 1/64 of
// 0 where the expansion gives way), between, at and beyond 1/4 (the incomplete gamma's series,
// both continued fractions and the shift of a shape below 1), negative and large, z far out in
// both tails; a value the kernel cannot give fails the block, as it fails the kernel.
TEST(DistKernels, GeneralizedGammaCensoredBlockIsTheKernel) {
  std::vector<double> zs;
  for (double z = -14.0; z <= 7.0; z += 0.046875) zs.push_back(z);
  for (double z : {1e-300, -40.0, 40.0, -300.0}) zs.push_back(z);
  int worse = 0, failures = 0;
  std::string first;
  for (double lam : {0.001, 0.01, -0.2, 0.25, 0.3, 0.7, 1.1, -0.8, 1.5, 3.0, -4.0}) {
    double c[ZDIST_NCONST] = {0}, l = lam;
    zggamprep(&l, c);
    for (uint8_t side : {uint8_t(0), uint8_t(1)}) {
      const std::vector<uint8_t> right(zs.size(), side);
      for (size_t i = 0; i < zs.size(); i++) {
        double z[2] = {zs[i], 0.0}, v, out;
        const int32_t code = side ? ZCENS_RIGHT : ZCENS_LEFT;
        const int32_t rc = zggamloglik(code, z, c, &v);
        EXPECT_EQ(zggamtailv(&zs[i], &right[i], c, &out, 1), rc) << lam << " " << zs[i];
        failures += rc != 0;
        if (out != v && worse++ == 0)
          first = "lambda " + std::to_string(lam) + ", z " + std::to_string(zs[i]) + ", side " +
                  std::to_string(side);
      }
      std::vector<double> out(zs.size());
      const int32_t rc = zggamtailv(zs.data(), right.data(), c, out.data(), int64_t(zs.size()));
      for (size_t i = 0; i < zs.size(); i++) {
        double z[2] = {zs[i], 0.0}, v;
        zggamloglik(side ? ZCENS_RIGHT : ZCENS_LEFT, z, c, &v);
        if (out[i] != v && worse++ == 0) first = "block, lambda " + std::to_string(lam);
        if (v == ZSQRTBIG) {
          EXPECT_NE(rc, 0) << lam;
        }
      }
    }
  }
  EXPECT_EQ(worse, 0) << "first at " << first;
  EXPECT_GT(failures, 0);  // some z beyond the kernel's reach are among the cases
}

// An exact or censored row has one standardized value, and a caller may hand over just that one
// double (the output data set's predictions do): no kernel reads past it. The value is put last
// on a page whose next page cannot be read, so a read past it is a fault of the child process.
TEST(DistKernels, OneValueRowsReadNothingPastTheirValue) {
  struct Family {
    const char *name;
    ZDistLoglikFn ll;
    ZDistDerivFn dd;
    ZDistBothFn both;
    double lambda;
  };
  const Family fams[] = {{"ev", zevloglik, zevderiv, zevboth, 0},
                         {"evrev", zevrevloglik, zevrevderiv, nullptr, 0},
                         {"logis", zlogisloglik, zlogisderiv, nullptr, 0},
                         {"normal", znormloglik, znormderiv, znormboth, 0},
                         {"gg", zggamloglik, zggamderiv, nullptr, 0.5},
                         {"gg near normal", zggamloglik, zggamderiv, nullptr, 0.01},
                         {"gg negative", zggamloglik, zggamderiv, nullptr, -0.8}};
  const long page = sysconf(_SC_PAGESIZE);
  char *mem = static_cast<char *>(
      mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, size_t(page), PROT_NONE), 0);
  double *z = reinterpret_cast<double *>(mem + page) - 1;
  for (const Family &f : fams) {
    const auto every_row = [&] {
      double c[ZDIST_NCONST] = {0}, lam = f.lambda;
      zggamprep(&lam, c);
      for (int32_t code : {ZCENS_EXACT, ZCENS_RIGHT, ZCENS_LEFT})
        for (double z0 : {-40.0, -3.0, -0.5, 0.0, 0.7, 2.5, 8.0, 40.0, 400.0}) {
          double v, d[ZDIST_NDERIV];
          *z = z0;
          f.ll(code, z, c, &v);
          f.dd(code, z, c, d);
          if (f.both) f.both(code, z, c, &v, d);
        }
      std::exit(0);
    };
    EXPECT_EXIT(every_row(), ::testing::ExitedWithCode(0), "") << f.name;
  }
  munmap(mem, size_t(2 * page));
}
