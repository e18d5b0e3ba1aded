// Quadrature engine: the three grids on integrals with known values, the logarithmic scale,
// and the failure rules (centre term, stopping rule, count limit, callback).
#include <cmath>

#include <gtest/gtest.h>

#include "numeric/zquad.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

struct Fn {
  double (*f)(double);
  int calls = 0;
  int fail_at = -1;  // return non-zero at this call
};

int cb(double x, void *u, double *out) {
  Fn *fn = static_cast<Fn *>(u);
  if (++fn->calls == fn->fail_at) return 1;
  *out = fn->f(x);
  return 0;
}

ZQuadRequest request(Fn *fn, int grid, double a, double b, double start, double h) {
  ZQuadRequest q;
  zquadinit(&q, grid, a, start, h, 20, 1e-12, cb, fn);
  q.upper = b;
  return q;
}

TEST(ZQuadTrap, GridsOnKnownIntegrals) {
  struct Case {
    double (*f)(double);
    int grid;
    double a, b, start, h, want;
  } cases[] = {
      // int e^-x^2 over the line = sqrt(pi)
      {[](double x) { return std::exp(-x * x); }, ZQUAD_UNIFORM, 0, 0, 0.3, 0.5, std::sqrt(M_PI)},
      // int_2^inf e^-x = e^-2, on the half-line from 2
      {[](double x) { return std::exp(-x); }, ZQUAD_GEOMETRIC, 2.0, 0, 3.0, 0.5, std::exp(-2.0)},
      // int_1^inf 1/x^2 = 1: algebraic decay, geometric grid
      {[](double x) { return 1.0 / (x * x); }, ZQUAD_GEOMETRIC, 1.0, 0, 2.0, 0.5, 1.0},
      // int_0^1 x^-1/2 = 2: the end-point singularity is harmless on the rational grid
      {[](double x) { return 1.0 / std::sqrt(x); }, ZQUAD_RATIONAL, 0.0, 1.0, 0.5, 0.5, 2.0},
      // int_-1^3 1/(1 + x^2) = atan 3 + atan 1
      {[](double x) { return 1.0 / (1.0 + x * x); }, ZQUAD_RATIONAL, -1.0, 3.0, 1.0, 0.5,
       std::atan(3.0) + std::atan(1.0)},
  };
  for (auto &c : cases) {
    Fn fn{c.f};
    ZQuadRequest q = request(&fn, c.grid, c.a, c.b, c.start, c.h);
    double r = 0.0;
    ASSERT_EQ(zquadtrap(&q, &r), 0) << c.grid << " " << c.want;
    // Stopping rule 1 stops once successive estimates agree to sqrt(1e-12) = 1e-6; the
    // trapezoidal rule's geometric convergence has then made the estimate far better.
    EXPECT_NEAR(r, c.want, 1e-10 * c.want) << c.grid;
    EXPECT_GT(q.passes, 0);
  }
}

TEST(ZQuadTrap, LogScaleFollowsTheExponent) {
  // int_0^inf t^999 e^-t dt = Gamma(1000) ~ e^5905: mantissa and exponent.
  struct U {
    ZQuadRequest *q;
  } u;
  ZQuadRequest q;
  zquadinit(
      &q, ZQUAD_GEOMETRIC, 0.0, 999.0, 1.0 / std::log(1000.0), 30, 1e-13,
      [](double t, void *user, double *out) {
        ZQuadRequest *r = static_cast<U *>(user)->q;
        const double v = 999.0 * std::log(t) - t;
        if (v > r->valueexp) r->valueexp = static_cast<int32_t>(v);
        *out = std::exp(v - r->valueexp);
        return 0;
      },
      &u);
  q.strictbounds = 1;
  zquadlog(&q);
  u.q = &q;
  double R;
  ASSERT_EQ(zquadtrap(&q, &R), 0);
  EXPECT_NEAR(std::log(R) + q.valueexp, std::lgamma(1000.0), 1e-11 * std::lgamma(1000.0));
}

TEST(ZQuadTrap, ExponentJumpZeroesEarlierSums) {
  // A callback that raises the value exponent by 800 in one step: the rescale factor e^-800
  // underflows, the earlier sums become 0, and the integration goes on without failing.
  struct U {
    ZQuadRequest *q;
    int calls;
  } u{nullptr, 0};
  ZQuadRequest q;
  zquadinit(
      &q, ZQUAD_UNIFORM, 0.0, 0.0, 0.5, 20, 1e-10,
      [](double x, void *user, double *out) {
        U *p = static_cast<U *>(user);
        if (++p->calls == 3) p->q->valueexp += 800;  // mantissas now relative to e^800
        *out = std::exp(-x * x);
        return 0;
      },
      &u);
  zquadlog(&q, 0);
  u.q = &q;
  double r;
  ASSERT_EQ(zquadtrap(&q, &r), 0);
  EXPECT_EQ(q.valueexp, 800);
  EXPECT_EQ(q.sumexp, 800);
  // The terms before the jump were dropped: the estimate is the rest of the integral.
  EXPECT_GT(r, 0.0);
  EXPECT_LT(r, std::sqrt(M_PI));
}

TEST(ZQuadTrap, StartConversion) {
  Fn fn{[](double x) { return std::exp(-x); }};
  ZQuadRequest q = request(&fn, ZQUAD_GEOMETRIC, 2.0, 0, 1.0, 0.25);  // start below a
  double r;
  ASSERT_EQ(zquadtrap(&q, &r), 0);
  EXPECT_EQ(q.start, 0.25);
  Fn g{[](double x) { return 1.0 + 0.0 * x; }};
  q = request(&g, ZQUAD_RATIONAL, 0.0, 2.0, 2.0 - 1e-10, 0.5);  // start at b
  ASSERT_EQ(zquadtrap(&q, &r), 0);
  EXPECT_EQ(q.start, 1.0);
  EXPECT_NEAR(r, 2.0, 1e-10);
  q = request(&g, ZQUAD_RATIONAL, 0.0, 2.0, 5.0, 0.5);  // start outside
  ASSERT_EQ(zquadtrap(&q, &r), 0);
  EXPECT_EQ(q.start, 1.0);
}

TEST(ZQuadTrap, Failures) {
  double r = 42.0;
  // A centre term of exactly 0 fails at once, though the integrand lives elsewhere.
  Fn z{[](double x) { return x == 0.0 ? 0.0 : std::exp(-(x - 3) * (x - 3)); }};
  ZQuadRequest q = request(&z, ZQUAD_UNIFORM, 0, 0, 0.0, 0.5);
  EXPECT_EQ(zquadtrap(&q, &r), 1);
  EXPECT_EQ(z.calls, 1);
  EXPECT_EQ(r, 42.0);
  // A stopping rule other than 0 and 1 never stops: the pass limit ends it.
  Fn g{[](double x) { return std::exp(-x * x); }};
  q = request(&g, ZQUAD_UNIFORM, 0, 0, 0.0, 0.5);
  q.stoprule = 2;
  q.passlimit = 3;
  EXPECT_EQ(zquadtrap(&q, &r), 1);
  EXPECT_EQ(q.passes, 4);
  // An integrand that does not decay: each side of the first pass stops at its 10000 count,
  // and the third refinement pass fails on the count limit (10000, 30000, 70000).
  Fn c{[](double) { return 1.0; }};
  q = request(&c, ZQUAD_UNIFORM, 0, 0, 0.0, 1.0);
  q.stoprule = 2;
  q.passlimit = 100;
  EXPECT_EQ(zquadtrap(&q, &r), 1);
  EXPECT_EQ(q.passes, 3);
  EXPECT_EQ(q.countabove, 70000);
  // The callback's failure ends the integration.
  Fn f{[](double x) { return std::exp(-x * x); }, 0, 5};
  q = request(&f, ZQUAD_UNIFORM, 0, 0, 0.0, 0.5);
  EXPECT_EQ(zquadtrap(&q, &r), 1);
  EXPECT_EQ(f.calls, 5);
  // A bound reached with the integrand still significant fails under strict bounds.
  Fn s{[](double x) { return 1.0 / (std::sqrt(x - 1.0) * x * x); }};
  q = request(&s, ZQUAD_GEOMETRIC, 1.0, 0, 1.5, 0.5);
  q.strictbounds = 1;
  EXPECT_EQ(zquadtrap(&q, &r), 1);
  EXPECT_EQ(q.boundreached, 1);
  EXPECT_EQ(r, 42.0);
}

TEST(ZQuadTrap, StricterStepRule) {
  Fn g{[](double x) { return std::exp(-x * x); }};
  ZQuadRequest q = request(&g, ZQUAD_UNIFORM, 0, 0, 0.0, 1.5);
  q.tolerance = 1e-8;
  double r1, r2;
  ASSERT_EQ(zquadtrap(&q, &r1), 0);
  const int p1 = q.passes;
  Fn g2{g.f};
  q = request(&g2, ZQUAD_UNIFORM, 0, 0, 0.0, 1.5);
  q.tolerance = 1e-8;
  q.steprule = ZQUAD_STRICT_STEP;
  ASSERT_EQ(zquadtrap(&q, &r2), 0);
  EXPECT_GE(q.passes, p1);
  EXPECT_NEAR(r2, std::sqrt(M_PI), 1e-12);
}

TEST(ZQuadFirst, FirstPassAfterARun) {
  Fn g{[](double x) { return std::exp(-x * x); }};
  ZQuadRequest q = request(&g, ZQUAD_UNIFORM, 0, 0, 0.0, 0.5);
  double r;
  ASSERT_EQ(zquadtrap(&q, &r), 0);
  // Flag 0: the start field is already the grid parameter; each side runs to its count.
  ASSERT_EQ(zquadfirst(0, &q), 0);
  EXPECT_EQ(q.step, q.halfstep);
  EXPECT_NEAR(q.estimate, std::sqrt(M_PI), 1e-10);
}

}  // namespace
