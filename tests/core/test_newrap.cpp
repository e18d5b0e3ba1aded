// Newton-Raphson optimiser: minima of classic test functions against R's optim and constrOptim
// (unconstrained, bounded, linearly constrained), the return codes and the ridging.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fit/newrap.h"
#include "tests/core/newrapconv.h"
#include "tests/support/refdata.h"
#include "tests/support/testhost.h"

namespace {

constexpr double BIG = 1.7976931348623157e308;

// A problem: objective, gradient and packed Hessian at x, and the caller's blocks.
struct Problem {
  int n = 0;
  std::function<double(const double *)> f;
  std::function<void(const double *, double *, double *)> gh;  // gradient, packed Hessian
  std::vector<double> x, start, g, H, space, lower, upper, A, b;
  std::vector<int32_t> list;
  ZNewrapWork w{};
  ZNewrapOptions o{};
  double ridge = -1;
  int values = 0, reports = 0, releases = 0;
  std::vector<double> ridges;  // ridge seen by each report
  bool releaseBounds = false;  // report releases a bound whose gradient points inwards
  bool neverConverge = false;  // report always asks for another iteration
  int forceRelease = -1;       // report releases this active slot once, when it is filled

  Problem(int n_, std::function<double(const double *)> f_,
          std::function<void(const double *, double *, double *)> gh_, std::vector<double> x0)
      : n(n_), f(f_), gh(gh_), x(x0), start(n_), g(n_), H(n_ * (n_ + 1) / 2) {
    o.n = n;
    o.defaults = 1;
  }
  void bounds(std::vector<double> lo, std::vector<double> hi) {
    lower = lo;
    upper = hi;
    o.bounds = 1;
  }
  void linear(int eq, int ineq, std::vector<double> rows, std::vector<double> rhs) {
    o.equalities = eq;
    o.inequalities = ineq;
    A = rows;
    b = rhs;
  }
  int run() {
    int m = o.equalities + o.inequalities;
    size_t need = o.bounds ? n * (n + 1) / 2 + 3 * n + n
                           : std::max(n * n, n + n * (n + 1) / 2) + n + n * m + m + n + m;
    space.assign(need + 8, 0.0);
    w.space = space.data();
    w.hessian = H.data();
    w.gradient = g.data();
    w.start = start.data();
    w.x = x.data();
    if (o.bounds) {
      w.lower = lower.data();
      w.upper = upper.data();
    } else {
      w.constraints = A.data();
      w.rhs = b.data();
    }
    return newrap(this, &w, &o, &ridge, value, deriv, report);
  }
  static double value(void *u) {
    Problem *p = static_cast<Problem *>(u);
    p->values++;
    return p->f(p->x.data());
  }
  static int32_t deriv(void *u) {
    Problem *p = static_cast<Problem *>(u);
    p->gh(p->x.data(), p->g.data(), p->H.data());
    return 0;
  }
  // Converged when every parameter changed by at most 1e-10 (relative above 1), as the fit's
  // iteration hook judges; a bound whose gradient points into the feasible region is released
  // first.
  static int32_t report(void *u) {
    Problem *p = static_cast<Problem *>(u);
    p->reports++;
    p->ridges.push_back(p->ridge);
    if (p->neverConverge) return 1;
    if (p->releaseBounds) {
      for (int k = 0; k < p->o.active; k++) {
        int j = p->w.activeList[k];
        bool atlow = p->x[j] <= p->lower[j];
        if ((atlow && p->g[j] < 0) || (!atlow && p->g[j] > 0)) {
          p->releases++;
          return -(k + 1);
        }
      }
    }
    if (p->forceRelease >= 0 && p->o.active > p->forceRelease) {
      int k = p->forceRelease;
      p->forceRelease = -1;
      p->releases++;
      return -(k + 1);
    }
    return newrap_moved(p->x.data(), p->start.data(), p->n, 1e-10);
  }
};

std::map<std::string, std::vector<double>> readoptim() {
  // problem, index, value: a problem's parameters in order, then the objective
  return refdata::keyed("core/data/newrap_optim.csv", 0, 2);
}

Problem quadratic() {
  static const double A[3][3] = {{4, 1, 0.5}, {1, 3, -0.2}, {0.5, -0.2, 2}}, b[3] = {1, -2, 0.5};
  auto f = [](const double *x) {
    double s = 0;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) s += 0.5 * x[i] * A[i][j] * x[j];
    return s - (b[0] * x[0] + b[1] * x[1] + b[2] * x[2]);
  };
  auto gh = [](const double *x, double *g, double *H) {
    for (int i = 0; i < 3; i++) {
      g[i] = -b[i];
      for (int j = 0; j < 3; j++) g[i] += A[i][j] * x[j];
      for (int j = 0; j <= i; j++) H[i * (i + 1) / 2 + j] = A[i][j];
    }
  };
  return Problem(3, f, gh, {0, 0, 0});
}

Problem rosenbrock() {
  auto f = [](const double *x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
  };
  auto gh = [](const double *x, double *g, double *H) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
    H[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    H[1] = -400 * x[0];
    H[2] = 200;
  };
  return Problem(2, f, gh, {-1.2, 1});
}

void expectref(const Problem &p, const std::vector<double> &ref, double tol) {
  for (int i = 0; i < p.n; i++) EXPECT_NEAR(p.x[i], ref[i], tol) << "parameter " << i;
  EXPECT_NEAR(p.f(p.x.data()), ref[p.n], 1e-12);
}

// Tolerances: optim stops on a relative change of the objective of 1e-15, which leaves its
// parameters about sqrt(1e-15) = 3e-8 from the minimum (1e-7 allowed). newrap's line search
// gives up once the predicted decrease 0.05 |g.d| falls below 1.1e-13 |f|, so where a minimum is
// approached over several steps its parameters are good to about sqrt(40 * 1.1e-13 |f| / h),
// h the curvature: about 5e-7 for the bounded problem (1e-6 allowed); the objective is then
// good to h dx^2, about 1e-12.
TEST(Newrap, UnconstrainedAgainstOptim) {
  TestHost host;
  auto ref = readoptim();
  Problem q = quadratic();
  EXPECT_EQ(q.run(), 0);
  expectref(q, ref["quadratic"], 1e-7);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(q.g[i], 0.0, 1e-15);
  // one full Newton step reaches the minimum; the second report sees no change
  EXPECT_EQ(q.reports, 2);
  Problem r = rosenbrock();
  EXPECT_EQ(r.run(), 0);
  expectref(r, ref["rosenbrock"], 1e-7);
}

TEST(Newrap, BoundsAgainstOptim) {
  TestHost host;
  auto ref = readoptim();
  auto f = [](const double *x) {
    return std::pow(x[0] - 2, 2) + std::pow(x[1] + 1, 2) + x[0] * x[1] + std::pow(x[2], 4) / 4 +
           std::pow(x[2] - 1, 2);
  };
  auto gh = [](const double *x, double *g, double *H) {
    g[0] = 2 * (x[0] - 2) + x[1];
    g[1] = 2 * (x[1] + 1) + x[0];
    g[2] = x[2] * x[2] * x[2] + 2 * (x[2] - 1);
    H[0] = 2, H[1] = 1, H[2] = 2, H[3] = 0, H[4] = 0, H[5] = 3 * x[2] * x[2] + 2;
  };
  Problem p(3, f, gh, {0.5, 2, 0});
  p.bounds({0, 0, -1}, {1, 3, 2});
  p.releaseBounds = true;
  EXPECT_EQ(p.run(), 0);
  expectref(p, ref["bounded"], 1e-6);
  EXPECT_EQ(p.o.active, 2);
  // A bound released by the report while it still holds is met again by the line search: same
  // minimum, same active set.
  Problem q(3, f, gh, {0.5, 2, 0});
  q.bounds({0, 0, -1}, {1, 3, 2});
  q.forceRelease = 0;
  EXPECT_EQ(q.run(), 0);
  expectref(q, ref["bounded"], 1e-6);
  EXPECT_EQ(q.o.active, 2);
  EXPECT_GE(q.releases, 1);
}

TEST(Newrap, LinearConstraintsAgainstConstrOptim) {
  TestHost host;
  auto ref = readoptim();
  auto f = [](const double *x) {
    return std::pow(x[0] - 1, 2) + 2 * std::pow(x[1] - 2, 2) + 3 * std::pow(x[2] + 1, 2) +
           x[0] * x[2];
  };
  auto gh = [](const double *x, double *g, double *H) {
    g[0] = 2 * (x[0] - 1) + x[2];
    g[1] = 4 * (x[1] - 2);
    g[2] = 6 * (x[2] + 1) + x[0];
    H[0] = 2, H[1] = 0, H[2] = 4, H[3] = 1, H[4] = 0, H[5] = 6;
  };
  // x1 + x2 + x3 = 1; x1 - x2 >= 0.5; x3 >= -4
  Problem p(3, f, gh, {1, 0.2, -0.2});
  p.linear(1, 2, {1, 1, 1, 1, -1, 0, 0, 0, 1}, {1, 0.5, -4});
  EXPECT_EQ(p.run(), 0);
  expectref(p, ref["linear"], 1e-7);
  EXPECT_EQ(p.o.active, 2);
  EXPECT_NEAR(p.x[0] + p.x[1] + p.x[2], 1.0, 1e-14);
  // The inequality released by the report while it still holds is met again by the line search.
  Problem q(3, f, gh, {1, 0.2, -0.2});
  q.linear(1, 2, {1, 1, 1, 1, -1, 0, 0, 0, 1}, {1, 0.5, -4});
  q.forceRelease = 1;
  EXPECT_EQ(q.run(), 0);
  expectref(q, ref["linear"], 1e-7);
  EXPECT_EQ(q.o.active, 2);
  EXPECT_NEAR(q.x[0] + q.x[1] + q.x[2], 1.0, 1e-14);
  EXPECT_GE(q.releases, 1);
}

TEST(Newrap, ReturnCodes) {
  TestHost host;
  // 1: iteration limit
  Problem r = rosenbrock();
  r.o.defaults = 0;
  r.o.maxIter = 3;
  r.o.noExpand = 1;
  r.o.singular = 1e-6;
  r.o.ridgeMax = 1024;
  r.o.ridgeFirst = 0.3125;
  r.o.ridgeGrow = 4;
  EXPECT_EQ(r.run(), 1);
  EXPECT_EQ(r.reports, 3);
  // 1 at once for a non-positive limit
  Problem z = rosenbrock();
  z.o = r.o;
  z.o.maxIter = 0;
  EXPECT_EQ(z.run(), 1);
  EXPECT_EQ(z.values, 0);
  // 1: no progress: every trial point is impossible, n + 2 zero steps in a row
  Problem np = quadratic();
  np.f = [](const double *x) { return x[0] == 0 && x[1] == 0 && x[2] == 0 ? 0.0 : BIG; };
  np.neverConverge = true;
  EXPECT_EQ(np.run(), 1);
  EXPECT_EQ(np.reports, 4);
  EXPECT_EQ(np.x, std::vector<double>({0, 0, 0}));
  // 3: a negative definite Hessian that the ridges up to the limit cannot mend; x restored
  Problem c(
      2, [](const double *x) { return -(x[0] * x[0] + x[1] * x[1]); },
      [](const double *x, double *g, double *H) {
        g[0] = -2 * x[0], g[1] = -2 * x[1], H[0] = -2, H[1] = 0, H[2] = -2;
      },
      {0.3, -0.2});
  c.o = r.o;
  c.o.maxIter = 50;
  c.o.ridgeMax = 1.0;
  EXPECT_EQ(c.run(), 3);
  EXPECT_EQ(c.x, std::vector<double>({0.3, -0.2}));
  EXPECT_EQ(c.ridge, 1.25);
  // 4: converged with a ridge at a point where the Hessian is singular (x^4 at 0)
  Problem s(
      1, [](const double *x) { return std::pow(x[0], 4); },
      [](const double *x, double *g, double *H) {
        g[0] = 4 * x[0] * x[0] * x[0], H[0] = 12 * x[0] * x[0];
      },
      {0});
  EXPECT_EQ(s.run(), 4);
  // 5: infeasible start, bounds and linear
  Problem b = quadratic();
  b.bounds({-1, -1, -1}, {1, 1, 1});
  b.x = {0, 2, 0};
  EXPECT_EQ(b.run(), 5);
  Problem l = quadratic();
  l.linear(1, 0, {1, 1, 1}, {1});
  EXPECT_EQ(l.run(), 5);
  Problem li = quadratic();
  li.linear(0, 1, {1, 0, 0}, {0.5});
  EXPECT_EQ(li.run(), 5);
}

// Ridging: a start where the Hessian is indefinite is ridged (0.3125, then 1.25, ...) and the
// iterations continue to the minimum with ridge 0 once the Hessian is positive definite.
TEST(Newrap, Ridging) {
  TestHost host;
  // f = x^4/4 - x^2/2 + y^2: Hessian diag(3x^2 - 1, 2), indefinite near x = 0; minima at x = +-1
  Problem p(
      2, [](const double *x) { return std::pow(x[0], 4) / 4 - x[0] * x[0] / 2 + x[1] * x[1]; },
      [](const double *x, double *g, double *H) {
        g[0] = x[0] * x[0] * x[0] - x[0], g[1] = 2 * x[1];
        H[0] = 3 * x[0] * x[0] - 1, H[1] = 0, H[2] = 2;
      },
      {0.1, 0.5});
  EXPECT_EQ(p.run(), 0);
  EXPECT_NEAR(std::fabs(p.x[0]), 1.0, 1e-10);
  EXPECT_NEAR(p.x[1], 0.0, 1e-10);
  ASSERT_GE(p.ridges.size(), 2u);
  // H = diag(-0.97, 2): S = 4.94, ridge r adds r sqrt(S)/3 = 0.74 r to the diagonal: 0.3125 and
  // 1.25 leave the first pivot negative, 5 makes it positive
  EXPECT_EQ(p.ridges[0], 5.0);
  EXPECT_EQ(p.ridges.back(), 0.0);
  EXPECT_EQ(p.ridge, 0.0);
}

// The singularity test is the parameters' units' own: a pivot is measured against its own
// diagonal entry (1 - R^2 of its direction on the earlier ones), so that a parameter whose
// curvature is small beside another's is no reason to ridge. The quadratic
// 0.5 (x0 - 1)^2 + 0.5 s^2 (x1 - 2/s)^2 + 0.3 s (x0 - 1)(x1 - 2/s) has the Hessian
// [[1, 0.3 s], [0.3 s, s^2]] (correlation 0.3 at every s): one Newton step to (1, 2/s), never a
// ridge. With the cross term s (correlation 1) the Hessian is singular at every s: ridged.
TEST(Newrap, SingularityTestIndependentOfUnits) {
  TestHost host;
  for (double s : {1.0, 1e-4, 1e-9, 1e6}) {
    for (double rho : {0.3, 1.0}) {
      Problem p(
          2,
          [s, rho](const double *x) {
            const double u = x[0] - 1, v = x[1] - 2 / s;
            return 0.5 * u * u + 0.5 * s * s * v * v + rho * s * u * v;
          },
          [s, rho](const double *x, double *g, double *H) {
            const double u = x[0] - 1, v = x[1] - 2 / s;
            g[0] = u + rho * s * v, g[1] = s * s * v + rho * s * u;
            H[0] = 1, H[1] = rho * s, H[2] = s * s;
          },
          {0, 0});
      const int rc = p.run();
      ASSERT_FALSE(p.ridges.empty()) << "s " << s << " rho " << rho;
      if (rho < 1) {
        EXPECT_EQ(rc, 0) << "s " << s;
        EXPECT_EQ(p.ridges[0], 0.0) << "s " << s;
        EXPECT_NEAR(p.x[0], 1.0, 1e-12) << "s " << s;
        EXPECT_NEAR(p.x[1] * s, 2.0, 1e-12) << "s " << s;
      } else {
        EXPECT_GT(p.ridges[0], 0.0) << "s " << s;
      }
    }
  }
}

}  // namespace

namespace {

// With noExpand = 0 an accepted step is lengthened by factors of 1.2 while the objective keeps
// falling by more than the sufficient-decrease rate times the extra length: on x^4 from 1 the
// Newton step (to 2/3) is stretched to about 0.31; with noExpand = 1 the first iterate is 2/3.
TEST(Newrap, StepExpansion) {
  TestHost host;
  for (int noexpand : {1, 0}) {
    Problem p(
        1, [](const double *x) { return std::pow(x[0], 4); },
        [](const double *x, double *g, double *H) {
          g[0] = 4 * x[0] * x[0] * x[0], H[0] = 12 * x[0] * x[0];
        },
        {1.0});
    p.o.defaults = 0;
    p.o.maxIter = 1;
    p.o.noExpand = noexpand;
    p.o.singular = 1e-6;
    p.o.ridgeMax = 1024;
    p.o.ridgeFirst = 0.3125;
    p.o.ridgeGrow = 4;
    EXPECT_EQ(p.run(), 1);
    if (noexpand)
      EXPECT_DOUBLE_EQ(p.x[0], 2.0 / 3.0);
    else
      EXPECT_LT(std::fabs(p.x[0]), 0.5);
  }
}

}  // namespace
