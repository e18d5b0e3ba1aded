// Quantile root finder on laws with closed-form quantiles: the logistic law on the probability
// scale and the log lower-tail scale, the exponential law on the log upper-tail scale with
// steps in ln x; bracketing, secant stopping and the failure statuses.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/zmissing.h"
#include "numeric/zroot.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

struct Law {
  double value = 0.0;           // the slot
  std::vector<double> points;   // where the callback evaluated
  double start = 1.0, up = 2.0, down = 0.5;
};

// Logistic law: F(x) = 1/(1 + e^-x).
int logistic(ZRootRequest *r) {
  Law *l = static_cast<Law *>(r->user);
  l->points.push_back(r->x);
  const double F = 1.0 / (1.0 + std::exp(-r->x));
  *r->slot = r->scale == ZROOT_LOGLOWER ? std::log(F) : F;
  return 0;
}
// Exponential law: ln Q(x) = -x.
int exponential(ZRootRequest *r) {
  Law *l = static_cast<Law *>(r->user);
  l->points.push_back(r->x);
  *r->slot = -r->x;
  return 0;
}
int startcb(ZRootRequest *r) {
  Law *l = static_cast<Law *>(r->user);
  r->start = l->start;
  r->factorup = l->up;
  r->factordown = l->down;
  return 0;
}

ZRootRequest request(Law *l, int scale, int kind, double target, ZRootCallback eval) {
  ZRootRequest r;
  std::memset(&r, 0, sizeof r);
  r.scale = scale;
  r.stepkind = kind;
  r.tolerance = 1e-12;
  r.stoptol = 1e-13;
  l->value = target;
  r.slot = &l->value;
  r.user = l;
  r.startcb = startcb;
  r.evalcb = eval;
  r.lowerbound = -1e300;
  return r;
}

TEST(ZRootFind, ClosedFormQuantiles) {
  for (double p : {1e-10, 0.01, 0.3, 0.5, 0.9, 0.999999}) {
    Law l;
    ZRootRequest r = request(&l, ZROOT_PROB, ZROOT_LINEAR, p, logistic);
    ASSERT_EQ(zrootfind(&r), 0) << p;
    // The tolerance is raised to 1.053671212772351e-8: on the probability scale |F - p| is
    // held to that relative to p (an error in x of 1.05e-8/(1 - p) for the logistic law), on
    // the log scales the log-odds, which for the logistic law are x itself, to that relative
    // (at least absolute); a secant step below that tolerance ends the search unevaluated.
    const double want = std::log(p / (1.0 - p));
    EXPECT_NEAR(r.x, want, 1.1e-8 / (1.0 - p)) << p;
    Law m;
    ZRootRequest s = request(&m, ZROOT_LOGLOWER, ZROOT_LINEAR, std::log(p), logistic);
    ASSERT_EQ(zrootfind(&s), 0) << p;
    EXPECT_NEAR(s.x, want, 2.2e-8 * std::fmax(1.0, std::fabs(want))) << p;
  }
  for (double lq : {-700.0, -20.0, -1.0, -1e-3, -1e-9}) {
    Law l;
    l.start = 3.0;
    ZRootRequest r = request(&l, ZROOT_LOGUPPER, ZROOT_LOGX, lq, exponential);
    ASSERT_EQ(zrootfind(&r), 0) << lq;
    // Log-odds ln(e^x - 1) held to 1.05e-8 relative (absolute below 1): x to about that.
    EXPECT_NEAR(r.x, -lq, 2.2e-8 * std::fmax(-lq, 1.0) * std::fmax(1.0, 1.0 / std::sqrt(-lq)))
        << lq;
  }
}

TEST(ZRootFind, StartThatMeetsTheTest) {
  Law l;
  l.start = 0.8;
  ZRootRequest r = request(&l, ZROOT_LOGUPPER, ZROOT_LOGX, -0.8, exponential);
  ASSERT_EQ(zrootfind(&r), 0);
  EXPECT_EQ(l.points.size(), 1u);
  EXPECT_EQ(r.x, 0.8);
  EXPECT_EQ(r.found, 1);
}

TEST(ZRootFind, ScaleTwoMovesUpWhenTheUpperTailIsTooLarge) {
  Law l;
  l.start = 1.0;
  l.up = 3.0;
  ZRootRequest r = request(&l, ZROOT_LOGUPPER, ZROOT_LOGX, -20.0, exponential);
  ASSERT_EQ(zrootfind(&r), 0);
  ASSERT_GE(l.points.size(), 3u);
  EXPECT_EQ(l.points[0], 1.0);
  EXPECT_EQ(l.points[1], 3.0);
  EXPECT_EQ(l.points[2], 9.0);
}

TEST(ZRootFind, Failures) {
  Law l;
  ZRootRequest r = request(&l, ZROOT_PROB, ZROOT_LINEAR, 0.5, logistic);
  r.slot = nullptr;
  EXPECT_EQ(zrootfind(&r), 1);
  r = request(&l, 7, ZROOT_LINEAR, 0.5, logistic);
  EXPECT_EQ(zrootfind(&r), 1);
  // A missing value in the slot when the bracket search starts.
  Law m;
  r = request(&m, ZROOT_LOGUPPER, ZROOT_LOGX, ZMISSING, exponential);
  EXPECT_EQ(zrootfind(&r), 1);
  EXPECT_EQ(r.status, ZROOT_BADSTART);
  // A start below the lower bound.
  Law n;
  n.start = -5.0;
  r = request(&n, ZROOT_LOGUPPER, ZROOT_LOGX, -2.0, exponential);
  r.lowerbound = 0.0;
  EXPECT_EQ(zrootfind(&r), 1);
  EXPECT_EQ(r.status, ZROOT_BADSTART);
  // No bracket in 69 steps: factors too close to 1.
  Law o;
  o.start = 1.0;
  o.up = 1.001;
  r = request(&o, ZROOT_LOGUPPER, ZROOT_LOGX, -500.0, exponential);
  EXPECT_EQ(zrootfind(&r), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(o.points.size(), 70u);  // the start and 69 steps
  // The callback's failure.
  Law f;
  r = request(&f, ZROOT_PROB, ZROOT_LINEAR, 0.7, [](ZRootRequest *) { return 1; });
  EXPECT_EQ(zrootfind(&r), 1);
}

TEST(ZRootFind, GivenBracketAndSafeguard) {
  Law l;
  ZRootRequest r = request(&l, ZROOT_PROB, ZROOT_LINEAR, 0.0, logistic);
  r.startcb = nullptr;
  r.bracketgiven = 1;
  r.current = 0.8;  // the target
  r.xbelow = -3.0;
  r.xabove = 5.0;
  r.safeguard = 1;
  ASSERT_EQ(zrootfind(&r), 0);
  EXPECT_NEAR(r.x, std::log(4.0), 1e-11);
}

}  // namespace
