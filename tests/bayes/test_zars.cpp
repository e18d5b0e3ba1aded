// Adaptive rejection Metropolis sampling: independent draws from log-concave targets against
// their exact distribution functions (Kolmogorov-Smirnov at a fixed seed), a bimodal target with
// the Metropolis step, and the failures: convexity, bounds, the work limit, unusable abscissae.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/gamma.hpp>
#include <cmath>
#include <functional>
#include <vector>

#include "bayes/zars.h"
#include "rng/zrngstream.h"
#include "tests/bayes/mcmcfix.h"

namespace {

using Fn = std::function<double(double)>;

double call(double x, void *arg) { return (*static_cast<Fn *>(arg))(x); }

class Ars : public mcmctest::McmcHost {
protected:
  void SetUp() override {
    stream_ = zrngstreamnew(20261214);
    ASSERT_NE(stream_, nullptr);
  }
  // One call of zarssample as the Gibbs sampler makes it.
  int32_t draw(Fn &f, std::vector<double> abs, double lo, double hi, double *out, int metro = 0,
               double current = 0, int32_t count = 1, int32_t perdraw = 50) {
    ZArsState s{};
    return draw(s, f, abs, lo, hi, out, metro, current, count, perdraw);
  }
  // The same with the fields of S that the caller set (the tail check).
  int32_t draw(ZArsState &s, Fn &f, std::vector<double> abs, double lo, double hi, double *out,
               int metro = 0, double current = 0, int32_t count = 1, int32_t perdraw = 50) {
    hull_.resize(size_t(zarshullsize(int32_t(abs.size()))));
    abs_ = abs;
    s.abscissae = abs_.data();
    s.abscissaCount = int32_t(abs_.size());
    s.lowerBound = lo;
    s.upperBound = hi;
    s.target = call;
    s.targetArg = &f;
    s.convexity = 1.0;
    s.hullCapacity = int32_t(hull_.size());
    s.metropolis = metro;
    s.currentValue = current;
    s.draws = out;
    s.drawCount = count;
    s.stream = stream_;
    s.hullPoints = hull_.data();
    s.proposalsPerDraw = perdraw;
    s.percentileCount = int32_t(pct_.size());
    s.percents = pct_.data();
    pctout_.assign(pct_.size(), 0);
    s.percentiles = pctout_.data();
    int32_t rc = zarssample(&s);
    evals_ = s.evalCount;
    return rc;
  }
  // Largest distance between the empirical distribution of X and CDF.
  static double ks(std::vector<double> x, const std::function<double(double)> &cdf) {
    std::sort(x.begin(), x.end());
    double d = 0, n = double(x.size());
    for (size_t i = 0; i < x.size(); i++) {
      double F = cdf(x[i]);
      d = std::max({d, F - double(i) / n, double(i + 1) / n - F});
    }
    return d;
  }
  ZRngStream *stream_ = nullptr;
  std::vector<ZArsPoint> hull_;
  std::vector<double> abs_, pct_, pctout_;
  int32_t evals_ = 0;
};

double phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

}  // namespace

TEST_F(Ars, LogConcaveTargetsMatchTheirDistributions) {
  boost::math::gamma_distribution<> g3(3.0, 1.0);
  struct Case {
    const char *name;
    Fn logf;
    std::function<double(double)> cdf;
    std::vector<double> abs;
    double lo, hi;
  } cases[] = {
      {"normal(1, 2)", [](double x) { return -0.5 * (x - 1) * (x - 1) / 4; },
       [](double x) { return phi((x - 1) / 2); }, {-3, -1, 1, 3, 5}, -13, 15},
      // A poor start: abscissae far in one tail; the hull refines itself.
      {"normal, far abscissae", [](double x) { return -0.5 * x * x; }, phi, {3, 3.5, 4, 4.5, 5},
       -9, 9},
      {"gamma(3)", [](double x) { return x > 0 ? 2 * std::log(x) - x : -9007199254740992.0; },
       [&](double x) { return x <= 0 ? 0.0 : boost::math::cdf(g3, x); }, {0.5, 1.5, 3, 5, 8},
       0, 40},
      {"logistic", [](double x) { return -x - 2 * std::log1p(std::exp(-x)); },
       [](double x) { return 1 / (1 + std::exp(-x)); }, {-4, -2, 0, 2, 4}, -40, 40},
      // Truncated exponential on [0, 2]: the bounds carry mass.
      {"exponential on [0, 2]", [](double x) { return -x; },
       [](double x) { return (1 - std::exp(-x)) / (1 - std::exp(-2.0)); }, {0.2, 0.8, 1.5}, 0,
       2},
      // A nearly flat density (straight pieces of the envelope).
      {"uniform-ish", [](double x) { return -0.001 * x * x; },
       [](double x) {
         const double s = std::sqrt(500.0);
         return (phi(x / s) - phi(-1 / s)) / (phi(1 / s) - phi(-1 / s));
       },
       {-0.5, 0, 0.5}, -1, 1},
  };
  const int n = 4000;
  for (auto &c : cases) {
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) ASSERT_EQ(draw(c.logf, c.abs, c.lo, c.hi, &x[i]), 0) << c.name;
    double d = ks(x, c.cdf);
    // The 0.1% critical value of the one-sample test is 1.95 / sqrt(n).
    EXPECT_LT(d, 1.95 / std::sqrt(double(n))) << c.name << ": KS distance " << d;
  }
}

TEST_F(Ars, MetropolisStepSamplesABimodalTarget) {
  // Equal mixture of N(-2, 1) and N(2, 1): convex between the modes.
  Fn f = [](double x) {
    return std::log(0.5 * std::exp(-0.5 * (x + 2) * (x + 2)) + 0.5 * std::exp(-0.5 * (x - 2) * (x - 2)));
  };
  double out;
  EXPECT_EQ(draw(f, {-4, -2, 0, 2, 4}, -10, 10, &out, 0), 2000);   // convexity, step off
  const int n = 40000, thin = 10;
  std::vector<double> kept;
  double cur = 0.0;
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(draw(f, {-4, -2, 0, 2, 4}, -10, 10, &out, 1, cur), 0);
    cur = out;
    if (i % thin == 0) kept.push_back(cur);
  }
  double d = ks(kept, [](double x) { return 0.5 * phi(x + 2) + 0.5 * phi(x - 2); });
  EXPECT_LT(d, 2.5 / std::sqrt(double(kept.size()))) << "KS distance " << d;
}

TEST_F(Ars, BoundsBudgetAndUnusableAbscissae) {
  Fn f = [](double x) { return -0.5 * x * x; };
  double out[200];
  // Metropolis on: a current value on a bound is allowed, beyond it nothing is drawn.
  EXPECT_EQ(draw(f, {-1, 0, 1}, -3, 3, out, 1, 3.0), 0);
  EXPECT_EQ(draw(f, {-1, 0, 1}, -3, 3, out, 1, 3.0000001), 1007);
  // One proposal per wanted value: the first rejection exhausts the work limit.
  EXPECT_EQ(draw(f, {-1, 0, 1}, -8, 8, out, 0, 0, 200, 1), -101);
  // Repeated or unordered abscissae, or abscissae beyond the bounds, give no envelope.
  EXPECT_EQ(draw(f, {-1, 0, 0, 1}, -3, 3, out), 2000);
  EXPECT_EQ(draw(f, {1, 0, -1}, -3, 3, out), 2000);
  EXPECT_EQ(draw(f, {-4, 0, 1}, -3, 3, out), 2000);
  // Thirty abscissae fit the hull sized from their count.
  std::vector<double> many;
  for (int i = 0; i < 30; i++) many.push_back(-5 + 10.0 * i / 29);
  for (int i = 0; i < 50; i++) ASSERT_EQ(draw(f, many, -6, 6, out), 0);
  EXPECT_GE(evals_, 30);
}

TEST_F(Ars, EnvelopeQuantiles) {
  Fn f = [](double x) { return -0.5 * x * x; };
  pct_ = {0, 50, 100};
  double out;
  ASSERT_EQ(draw(f, {-1, 0, 1}, -4, 4, &out), 0);
  EXPECT_DOUBLE_EQ(pctout_[0], -4);
  EXPECT_NEAR(pctout_[1], 0, 0.3);   // the envelope is symmetric up to its refinements
  EXPECT_NEAR(pctout_[2], 4, 1e-12);
}

// The tail check: a bound whose log density is not 25 below the largest at the abscissae moves
// out by its step (or factor) until it is, or until no step is left (tailCut); a bound outside
// the support, or already far enough, stays where it is. The steps the last draw took only
// decide which positions are evaluated together: the bounds are the same from any guess.
TEST_F(Ars, TailCheckMovesBoundsOut) {
  Fn normal = [](double x) { return -0.5 * x * x; };
  Fn gamma3 = [](double x) { return x > 0 ? 2 * std::log(x) - x : -9007199254740992.0; };
  struct Case {
    const char *name;
    Fn *f;
    double lo, hi, step;
    int32_t ratio, limit;
    double wantlo, wanthi;
    int32_t cut;
  } cases[] = {
      // -x^2/2 <= -25 from |x| = 7.07: five steps of 1 on each side.
      {"normal, steps of 1", &normal, -3, 3, 1, 0, 50, -8, 8, 0},
      {"normal, two steps allowed", &normal, -3, 3, 1, 0, 2, -5, 5, 3},
      {"normal, bounds far enough", &normal, -9, 9.5, 1, 0, 50, -9, 9.5, 0},
      {"normal, a step of 0", &normal, -3, 9, 0, 0, 50, -3, 9, 1},
      // The mode 2 has log density 2 ln 2 - 2 = -0.61: the upper bound doubles from 8 to 64
      // (2 ln 32 - 32 = -25.07 is not yet far enough); the lower bound 0 is outside the support,
      // 0.4 is halved 18 times (2 ln x - x <= -25.61 from x = 2.7e-6).
      {"gamma(3), factor 2", &gamma3, 0, 8, 2, 1, 50, 0, 64, 0},
      {"gamma(3), lower bound inside", &gamma3, 0.4, 8, 2, 1, 50, 0.4 / 262144, 64, 0},
  };
  for (auto &c : cases)
    for (int32_t guess : {0, 3, 40}) {
      SCOPED_TRACE(std::string(c.name) + ", guess " + std::to_string(guess));
      ZArsState s{};
      s.tailGap = 25;
      s.tailStep = c.step;
      s.tailRatio = c.ratio;
      s.tailLimit = c.limit;
      s.tailMoved[0] = s.tailMoved[1] = guess;
      s.tailFloor = -9007199254740992.0;
      std::vector<double> abs =
          c.ratio ? std::vector<double>{1, 2, 4} : std::vector<double>{-1, 0, 1};
      double out;
      ASSERT_EQ(draw(s, *c.f, abs, c.lo, c.hi, &out, 1, 2.0 * c.ratio), 0);
      EXPECT_DOUBLE_EQ(s.lowerBound, c.wantlo);
      EXPECT_DOUBLE_EQ(s.upperBound, c.wanthi);
      EXPECT_EQ(s.tailCut, c.cut);
      if (c.step > 0) {
        EXPECT_EQ(s.tailMoved[0],
                  int32_t(std::lround(c.ratio ? std::log2(c.lo / c.wantlo) : c.lo - c.wantlo)));
        EXPECT_EQ(s.tailMoved[1],
                  int32_t(std::lround(c.ratio ? std::log2(c.wanthi / c.hi) : c.wanthi - c.hi)));
      }
      EXPECT_GE(out, s.lowerBound);
      EXPECT_LE(out, s.upperBound);
    }
}

// A Metropolis step's current value left beyond where this full conditional's density has
// fallen 25 below its top (the draw before came from another conditional, whose tail reached
// farther): the walk does not end short of it, and the step moves from it; only a walk that
// cannot reach it (its step limit) leaves it outside the bounds.
TEST_F(Ars, TailCheckKeepsTheCurrentValueWithinItsBounds) {
  Fn normal = [](double x) { return -0.5 * x * x; };
  const struct {
    double current;
    int32_t limit, concave;
    int32_t rc;
    double wantlo, wanthi;
  } cases[] = {
      {12, 50, 0, 0, -8, 12},     // upper walk of 1s from 3 ends at 12, not at 8
      {12, 50, 1, 0, -8, 12},     // the concave walk alike
      {-11.5, 50, 0, 0, -12, 8},  // below: the first position at or beyond it
      {12, 5, 0, ZARS_OUTSIDE, -8, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " limit " + std::to_string(c.limit) + " concave " +
                 std::to_string(c.concave));
    ZArsState s{};
    s.tailGap = 25;
    s.tailStep = 1;
    s.tailLimit = c.limit;
    s.tailFloor = -9007199254740992.0;
    s.concave = c.concave;
    double out = 0;
    ASSERT_EQ(draw(s, normal, {-1, 0, 1}, -3, 3, &out, 1, c.current), c.rc);
    if (c.rc != 0) continue;
    EXPECT_DOUBLE_EQ(s.lowerBound, c.wantlo);
    EXPECT_DOUBLE_EQ(s.upperBound, c.wanthi);
    EXPECT_GE(out, s.lowerBound);
    EXPECT_LE(out, s.upperBound);
  }
}

// A range of +-2 around a normal target cuts 4.6% of its mass; with the tail check the draws
// follow the whole distribution (the Metropolis step on, as the sampler runs it).
TEST_F(Ars, TailCheckDrawsTheWholeDistribution) {
  Fn f = [](double x) { return -0.5 * x * x; };
  const int n = 20000;
  std::vector<double> x;
  double cur = 0;
  int32_t moved[2] = {0, 0};
  for (int i = 0; i < n; i++) {
    ZArsState s{};
    s.tailGap = 25;
    s.tailStep = 0.5;
    s.tailLimit = 200;
    s.tailMoved[0] = moved[0];
    s.tailMoved[1] = moved[1];
    s.tailFloor = -9007199254740992.0;
    double out;
    ASSERT_EQ(draw(s, f, {-1, -0.5, 0, 0.5, 1}, -2, 2, &out, 1, cur), 0);
    moved[0] = s.tailMoved[0];
    moved[1] = s.tailMoved[1];
    cur = out;
    x.push_back(out);
  }
  double d = ks(x, phi), beyond = 0;
  for (double v : x) beyond += std::fabs(v) > 2;
  EXPECT_LT(d, 1.95 / std::sqrt(double(n))) << "KS distance " << d;
  EXPECT_GT(beyond / n, 0.03) << "draws beyond +-2";
}

// With bounds already far enough the tail check changes no draw: the same stream gives the
// same values with the check on and off (it only evaluates the bounds), and the same
// evaluation counts (the bounds' evaluations are not counted).
TEST_F(Ars, TailCheckLeavesDrawsWithFarBounds) {
  Fn f = [](double x) { return -0.5 * (x - 1) * (x - 1) / 4; };
  std::vector<double> with, without;
  std::vector<int32_t> counts[2];
  for (int on = 0; on < 2; on++) {
    stream_ = zrngstreamnew(777);
    double cur = 1;
    for (int i = 0; i < 500; i++) {
      ZArsState s{};
      if (on) {
        s.tailGap = 25;
        s.tailStep = 1;
        s.tailLimit = 50;
        s.tailFloor = -9007199254740992.0;
      }
      double out;
      ASSERT_EQ(draw(s, f, {-3, -1, 1, 3, 5}, -20, 22, &out, 1, cur), 0);
      EXPECT_EQ(s.tailCut, 0);
      cur = out;
      (on ? with : without).push_back(out);
      counts[on].push_back(evals_);
    }
  }
  EXPECT_EQ(with, without);
  EXPECT_EQ(counts[0], counts[1]);
}

// The log density a draw leaves (its value's, when the draw evaluated it) given back as the
// current value's: the same draws, one call of the target fewer a draw; what is left is the
// target's value at the draw. The evaluation count takes the current value's either way.
TEST_F(Ars, KnownCurrentLogDensityIsNotEvaluatedAgain) {
  int64_t calls = 0;
  Fn f = [&calls](double x) {
    ++calls;
    return -0.5 * x * x + (x > 0 ? 0.3 * x : 0.0);  // not log-concave
  };
  std::vector<double> draws[2];
  int32_t evals[2] = {0, 0};
  int64_t made[2] = {0, 0};
  for (int known = 0; known < 2; known++) {
    stream_ = zrngstreamnew(4242);
    double cur = 0.5, ycur = f(0.5);
    int32_t have = 0;
    for (int i = 0; i < 300; i++) {
      ZArsState s{};
      s.currentKnown = known && have;
      s.currentLogDensity = ycur;
      double out;
      const int64_t before = calls;
      ASSERT_EQ(draw(s, f, {-2, -1, 0, 1, 2}, -6, 6, &out, 1, cur), 0);
      evals[known] += evals_;
      made[known] += calls - before;
      if (s.drawKnown) {
        EXPECT_EQ(s.drawLogDensity, f(out));
      }
      have = s.drawKnown;
      ycur = s.drawLogDensity;
      cur = out;
      draws[known].push_back(out);
    }
  }
  EXPECT_EQ(draws[0], draws[1]);
  EXPECT_EQ(made[0] - made[1], 299);  // every draw after the first
  EXPECT_EQ(evals[0], evals[1]);
  EXPECT_EQ(evals[0], made[0]);  // without reuse every evaluation is a call
}

// A concave log density's tail check evaluates only the last walk's last two positions (and walks
// from there): over a chain, the same draws, bounds and steps as the walk one step at a time
// from the bound, with fewer evaluations, where the walk moves the bounds by several steps,
// stays at a bound far enough, climbs past a bound below the mode, halves a bound towards the
// end of the support, or cannot move a bound whose steps are lost in rounding; each chain starts
// as if the last walk had taken three steps (walking back where fewer are needed).
TEST_F(Ars, ConcaveTailCheckFindsTheWalksBounds) {
  Fn normal = [](double x) { return -0.5 * x * x; };
  Fn shifted = [](double x) { return -0.5 * (x - 4) * (x - 4); };
  Fn gamma3 = [](double x) { return x > 0 ? 2 * std::log(x) - x : -9007199254740992.0; };
  Fn far = [](double x) { return -0.5 * (x - 1e17) * (x - 1e17) / 1e32; };
  struct Case {
    const char *name;
    Fn *f;
    std::vector<double> abs;
    double lo, hi, step;
    int32_t ratio, grow;
    bool fewer;  // the concave check saves evaluations over the chain
  } cases[] = {
      {"normal, steps of 1", &normal, {-1, 0, 1}, -3, 3, 1, 0, 0, true},
      {"normal, steps growing", &normal, {-1, 0, 1}, -2, 2, 0.5, 0, 3, true},
      {"normal, steps growing below", &normal, {-1, 0, 1}, -2, 2, 0.5, 0, 1, true},
      {"normal, bounds far enough", &normal, {-1, 0, 1}, -9, 9.5, 1, 0, 0, false},
      {"mode beyond the upper bound", &shifted, {-1, 0, 1}, -3, 3, 1, 0, 0, true},
      {"gamma(3), factor 2", &gamma3, {1, 2, 4}, 0.4, 8, 2, 1, 0, true},
      {"steps lost in rounding", &far, {0.9e17, 1e17, 1.1e17}, 0.7e17, 1.3e17, 1, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> draws[2], bounds[2];
    std::vector<int32_t> steps[2];
    int64_t tails[2] = {0, 0};
    for (int concave = 0; concave < 2; concave++) {
      stream_ = zrngstreamnew(99);
      double cur = c.abs[1];
      int32_t moved[2] = {3, 3};
      for (int i = 0; i < 200; i++) {
        ZArsState s{};
        s.tailGap = 25;
        s.tailStep = c.step;
        s.tailRatio = c.ratio;
        s.tailGrow = c.grow;
        s.tailLimit = 50;
        s.tailMoved[0] = moved[0];
        s.tailMoved[1] = moved[1];
        s.tailFloor = -9007199254740992.0;
        s.concave = concave;
        double out;
        ASSERT_EQ(draw(s, *c.f, c.abs, c.lo, c.hi, &out, 1, cur), 0);
        moved[0] = s.tailMoved[0];
        moved[1] = s.tailMoved[1];
        cur = out;
        draws[concave].push_back(out);
        bounds[concave].insert(bounds[concave].end(), {s.lowerBound, s.upperBound});
        steps[concave].insert(steps[concave].end(), {moved[0], moved[1]});
        tails[concave] += s.uncountedEvals;
      }
    }
    EXPECT_EQ(draws[1], draws[0]);
    EXPECT_EQ(bounds[1], bounds[0]);
    EXPECT_EQ(steps[1], steps[0]);
    // Where the walks take no step the first draw's walk back from three steps costs what the
    // check saves.
    if (c.fewer) {
      EXPECT_LT(tails[1], tails[0]);
    }
  }
}
