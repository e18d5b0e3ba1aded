// The computations behind the PROBIT tables on hand-built inputs: the tolerance parameters and
// their delta-method covariance for either sign of the slope and a zero slope, the decimals
// rule, Fieller's roots, the default probabilities; and the goodness-of-fit step (printing off)
// on hand-built events/trials rows: grouping into subpopulations, the Pearson share, the
// deviance floor, heterogeneity scaling and critical value, the control group of OPTC, and an
// inconsistent AGGREGATE= grouping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/dist/zdistnorm.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zquantinv.h"
#include "output/zfitcurve.h"
#include "output/zprobit.h"
#include "output/zresults.h"
#include "tests/support/fakes.h"

namespace {

// ---- Tolerance parameters ----------------------------------------------------------------------

TEST(MuSigma, DeltaMethodEitherSignAndZeroSlope) {
  // V of (b0, b1, c), packed lower.
  const double V[6] = {0.5, 0.1, 0.2, 0.01, 0.02, 0.03};
  for (double b1 : {2.0, -2.0}) {
    SCOPED_TRACE(b1);
    const double b0 = 3.0;
    ZMuSigma ms;
    zmusigma(b0, b1, V, 3, &ms);
    EXPECT_DOUBLE_EQ(ms.mu, -b0 / b1);
    EXPECT_DOUBLE_EQ(ms.sigma, 0.5);
    // Gradients of Mu and Sigma in (b0, b1).
    const double gm[2] = {-1 / b1, b0 / (b1 * b1)}, gs[2] = {0, -(b1 > 0 ? 1 : -1) / (b1 * b1)};
    auto v = [&](int i, int j) { return V[zpk(i, j)]; };
    auto form = [&](const double *a, const double *b) {
      return a[0] * b[0] * v(0, 0) + (a[0] * b[1] + a[1] * b[0]) * v(0, 1) + a[1] * b[1] * v(1, 1);
    };
    EXPECT_NEAR(ms.cov[0], form(gm, gm), 1e-15);
    EXPECT_NEAR(ms.cov[1], form(gs, gm), 1e-15);
    EXPECT_NEAR(ms.cov[2], form(gs, gs), 1e-15);
    EXPECT_NEAR(ms.cov[3], gm[0] * v(2, 0) + gm[1] * v(2, 1), 1e-15);
    EXPECT_NEAR(ms.cov[4], gs[1] * v(2, 1), 1e-15);
    EXPECT_DOUBLE_EQ(ms.cov[5], v(2, 2));
  }
  ZMuSigma ms;
  zmusigma(3.0, 0.0, V, 3, &ms);
  EXPECT_EQ(ms.mu, 999);
  EXPECT_EQ(ms.sigma, 999);
  for (int i = 0; i < 5; i++) EXPECT_TRUE(zismissing(ms.cov[i])) << i;
  EXPECT_EQ(ms.cov[5], V[5]);
}

TEST(InverseLimits, DecimalsRule) {
  const struct {
    double eta, bk;
    bool back;
    int dec;
  } cases[] = {
      {0, 2, false, 5},       // ratio 5: e = 1
      {0, 20, false, 6},      // ratio 0.5: e = 0
      {0, 1e-3, false, 2},    // ratio 1e4: e = 4
      {0, 1e-6, false, 98},   // ratio 1e7: e = 7
      {0, 5e3, false, 6},     // ratio 2e-3: e = -2
      {0, 1e4, false, 98},    // ratio 1e-3: e = -3
      {0, 1e6, false, 98},    // ratio 1e-5: e = -5
      {0, 1e-320, false, 98}, // a tiny slope: the ratio is not finite
      {0, 2, true, 98},       // back-transformed, ratio 5 > 4
      {0, 4, true, 5},        // back-transformed, ratio 2.5: e = 1
  };
  for (const auto &c : cases) EXPECT_EQ(zinvdecimals(c.eta, c.bk, c.back), c.dec) << c.bk << " " << c.back;
}

TEST(InverseLimits, FiellerRoots) {
  // Real roots: both satisfy (eta + bk t - Q)^2 = w^2 (s + 2 q t + vkk t^2), lower < dose < upper.
  double d, lo, up;
  const double Q = 1.2, eta = -0.4, bk = 1.5, vkk = 0.04, q = -0.01, s = 0.05, w = 1.96;
  zfiduclimits(Q, eta, bk, vkk, q, s, w, &d, &lo, &up);
  EXPECT_DOUBLE_EQ(d, (Q - eta) / bk);
  for (double t : {lo, up}) {
    const double lhs = (eta + bk * t - Q) * (eta + bk * t - Q), rhs = w * w * (s + 2 * q * t + vkk * t * t);
    EXPECT_NEAR(lhs, rhs, 1e-12);
  }
  EXPECT_LT(lo, d);
  EXPECT_GT(up, d);
  // A slope not significant at the level (a <= 0): missing limits.
  zfiduclimits(Q, eta, 0.3, 0.04, q, s, w, &d, &lo, &up);
  EXPECT_TRUE(zismissing(lo) && zismissing(up));
  // Complex roots (a > 0, negative discriminant; here s < 0 is not a covariance but exercises it).
  zfiduclimits(Q, eta, bk, vkk, 0.0, -10.0, w, &d, &lo, &up);
  EXPECT_TRUE(zismissing(lo) && zismissing(up));
}

TEST(InverseLimits, DefaultProbabilities) {
  double p[40];
  ASSERT_EQ(zinvdefprobs(p), 35);
  EXPECT_EQ(p[0], 0.01);
  EXPECT_EQ(p[9], 0.10);
  EXPECT_EQ(p[10], 0.15);
  EXPECT_EQ(p[24], 0.85);
  EXPECT_EQ(p[25], 0.90);
  EXPECT_EQ(p[34], 0.99);
}

// ---- Goodness of fit -----------------------------------------------------------------------------

// Messages 200 and 201 keep their number arguments; 200 its p-value's text too (as name).
using Msg = fakes::Message;
using fakes::messages;
void numberargs(Msg &m, va_list ap) {
  if (m.number == 200) {
    m.args.push_back(va_arg(ap, double));
    m.name = va_arg(ap, const char *);
    m.args.push_back(va_arg(ap, double));
  } else if (m.number == 201) {
    for (int i = 0; i < 2; i++) m.args.push_back(va_arg(ap, double));
  }
}

// Events/trials rows of a normal model eta = b0 + b1 x: per observation the events row (code
// -1, count r) and the non-events row (code -2, count n - r); with AGG, one aggregation slot.
struct Gof {
  TestHost host;
  ZProcContext ctx{};
  ZFitState fs{};
  std::vector<ZRowSlot> rows;
  std::vector<double> x = {-1.0, 0.8, 0.1};
  std::vector<double> V = {0.5, 0.1, 0.2, 0, 0, 0.01};
  std::string mask = "11";
  int32_t colparam[2] = {0, 1};
  uint32_t efffirst[2] = {0, 1};
  uint8_t effcont[2] = {0, 1};
  double centre[2] = {0, 0}, scale[2] = {1, 1};
  bool agg;
  ZRowSlot *chunk = nullptr;   // the rows in memory, one chunk
  int64_t chunkfirst[2] = {0, 0};

  explicit Gof(bool aggslot = false) : agg(aggslot) {
    fakes::install_messages(host);
    fakes::install_no_memory(host);
    zhostctx = host.ctx();
    fakes::reset();
    fakes::message_args() = &numberargs;
    fs.resptype = ZRESP_EVENTS;
    fs.nlevels = 2;
    fs.neffects = 2;
    fs.ncols = 2;
    fs.nkept = 2;
    fs.p = 2;
    fs.hasint = 1;
    fs.colparam = colparam;
    fs.efffirst = efffirst;
    fs.effcont = effcont;
    fs.colmin = centre;
    fs.colmax = scale;
    fs.nfixed = 6;
    fs.nslots = agg ? 7 : 6;
    fs.slotweight = fs.slotoffset = -1;
    fs.inmemory = 1;
    fs.loglik = znormloglik;
    fs.mask = mask.data();
    fs.x = x.data();
    ctx.fit = &fs;
    ctx.fitcov = V.data();
    ctx.workpool = zmainpool();
    ctx.alpha = 0.05;
    ctx.hprob = 0.1;
    ctx.resptype = ZRESP_EVENTS;
    ctx.mode = 1;
  }
  void obs(double xv, double r, double n, double aggv = 0) {
    for (int code : {-1, -2}) {
      std::vector<ZRowSlot> row(size_t(fs.nslots));
      row[0] = {1.0, 0, 0};
      row[1] = {xv, 0, 0};
      row[2].ival = code;
      row[3].value = 0;
      row[4].value = n;
      row[5].value = code == -1 ? r : n - r;
      if (agg) row[6].value = aggv;
      rows.insert(rows.end(), row.begin(), row.end());
    }
  }
  ZResults *run(double ll) {
    fs.nrows = int64_t(rows.size()) / fs.nslots;
    chunk = rows.data();
    chunkfirst[1] = fs.nrows;
    fs.chunks = &chunk;
    fs.chunkfirst = chunkfirst;
    fs.nchunks = 1;
    fs.ll = ll;
    ZResults *r = zresultsget(&ctx);
    r->critval = znorminv(0.975);
    zgoodfittab(&ctx);
    return r;
  }
  // Pearson share and saturated log-likelihood of counts (r, n - r) at x.
  double pearson(double xv, double r, double n, double c = 0) const {
    const double P = c + (1 - c) * znormcdf(x[0] + x[1] * xv);
    return n > 0 ? (r - n * P) * (r - n * P) / (n * P * (1 - P)) : 0.0;
  }
};

const Msg *find(int number) {
  for (const Msg &m : messages())
    if (m.number == number) return &m;
  return nullptr;
}

TEST(GoodnessOfFit, SubpopulationsByRunsAndPairs) {
  // Observations at x = 0, 0, 1, 0 (the last a second run of the pattern x = 0), one with no
  // trials at all. Without AGGREGATE every observation is a subpopulation (S = 5, DF = 3); with
  // AGGREGATE the runs are: {0, 0}, {1}, {0, 2 (no trials)}... grouped by design row.
  for (bool aggregate : {false, true}) {
    SCOPED_TRACE(aggregate);
    Gof g;
    g.ctx.aggregateswitch = aggregate;
    g.ctx.hprob = 1.0;   // always adjust, so that message 200 carries h = X^2 / DF
    g.obs(0, 3, 10);
    g.obs(0, 4, 12);
    g.obs(1, 9, 11);
    g.obs(0, 5, 10);
    g.obs(2, 0, 0);
    g.run(-1e6);
    const Msg *m = find(200);
    ASSERT_NE(m, nullptr);
    double x2;
    int df;
    if (!aggregate) {
      x2 = g.pearson(0, 3, 10) + g.pearson(0, 4, 12) + g.pearson(1, 9, 11) + g.pearson(0, 5, 10);
      df = 5 - 2;
    } else {
      x2 = g.pearson(0, 7, 22) + g.pearson(1, 9, 11) + g.pearson(0, 5, 10);
      df = 4 - 2;
    }
    EXPECT_NEAR(m->args[0], x2 / df, 1e-12);
    double t;
    ztinv(0.975, df, &t);
    EXPECT_NEAR(m->args[1], t, 1e-12);
    // NOPRINT: V is scaled by h and t is the critical value.
    EXPECT_NEAR(g.V[0], 0.5 * x2 / df, 1e-12);
    EXPECT_NEAR(g.V[2], 0.2 * x2 / df, 1e-12);
    EXPECT_EQ(g.V[5], 0.01);   // beyond the two parameters
    EXPECT_EQ(g.ctx.results->critval, t);
  }
}

TEST(GoodnessOfFit, DevianceFloorPValueFloorAndNoHeterogeneity) {
  {
    // The fit's log-likelihood above the saturated one: D = 0, so h = 0 under SCALE=DEVIANCE;
    // a very poor fit gives the p-value as the table prints it, "<.0001", in the message.
    Gof g;
    g.ctx.scaledev = 1;
    g.x = {-3.0, 0.0};
    for (double xv : {0.0, 1.0, 2.0, 3.0}) g.obs(xv, 9, 10);
    g.run(0.0);
    const Msg *m = find(200);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->args[0], 0.0);
    EXPECT_EQ(m->name, "<.0001");
  }
  {
    // A good fit: 325/201 with HPROB= and the normal quantile; V and the critical value stay.
    Gof g;
    for (double xv : {0.0, 1.0, 2.0}) g.obs(xv, 10 * znormcdf(-1 + 0.8 * xv), 10);
    ZResults *r = g.run(-1e6);
    const Msg *m = find(201);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->args[0], 0.1);
    EXPECT_EQ(m->args[1], znorminv(0.975));
    EXPECT_EQ(r->critval, znorminv(0.975));
    EXPECT_EQ(g.V[0], 0.5);
  }
  {
    // DF <= 0 (two subpopulations, two parameters): nothing more happens.
    Gof g;
    g.obs(0, 3, 10);
    g.obs(1, 6, 10);
    g.run(-1e6);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(g.V[0], 0.5);
  }
}

TEST(GoodnessOfFit, ControlGroupOfOptc) {
  // OPTC: the estimated natural rate c = 0.1 (parameter 2) and a control group of 4 of 40.
  Gof g;
  g.fs.p = 3;
  g.mask = "111";
  g.fs.mask = g.mask.data();
  g.fs.ratemodel = 1;
  g.fs.nrates = 1;
  g.fs.rateest[1] = 1;
  g.fs.rate[0] = ZMISSING;
  g.fs.ctlevents = 4;
  g.fs.ctltrials = 40;
  g.ctx.hprob = 1.0;
  for (double xv : {0.0, 1.0, 2.0}) g.obs(xv, 2 + 3 * xv, 10);
  g.run(-1e6);
  const Msg *m = find(200);
  ASSERT_NE(m, nullptr);
  double x2 = (4 - 40 * 0.1) * (4 - 40 * 0.1) / (40 * 0.1 * 0.9);
  for (double xv : {0.0, 1.0, 2.0}) x2 += g.pearson(xv, 2 + 3 * xv, 10, 0.1);
  // S = 3 + 1 (control), k = 3: DF = 1.
  EXPECT_NEAR(m->args[0], x2 / 1, 1e-12);
}

TEST(GoodnessOfFit, InconsistentAggregateSwitchesGroupingOff) {
  Gof g(true);
  g.ctx.naggregate = 1;
  g.ctx.scaledev = 1;
  g.obs(0, 3, 10, 1.0);
  g.obs(1, 5, 10, 1.0);   // equal AGGREGATE= value, another covariate pattern
  g.obs(2, 8, 10, 2.0);
  g.obs(3, 9, 10, 3.0);
  g.run(-1e6);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].number, 376);
  EXPECT_EQ(g.ctx.naggregate, 0);
  EXPECT_EQ(g.ctx.scaledev, 0);
  EXPECT_EQ(g.V[0], 0.5);
}

}  // namespace

namespace {

// A work pool that gives nothing: 325/58, and V and the critical value stay.
void *noalloc(ZPool *, uint64_t, uint32_t) { return nullptr; }
void nofree(ZPool *, void *, int64_t, uint32_t) {}

TEST(GoodnessOfFit, NoMemory) {
  Gof g;
  g.ctx.hprob = 1.0;
  for (double xv : {0.0, 1.0, 2.0}) g.obs(xv, 3, 10);
  g.fs.nrows = int64_t(g.rows.size()) / g.fs.nslots;
  ZResults *r = zresultsget(&g.ctx);
  r->critval = 1.5;
  ZPool empty{};
  empty.alloc = noalloc;
  empty.free = nofree;
  g.ctx.workpool = &empty;
  zgoodfittab(&g.ctx);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].number, 58);
  EXPECT_EQ(g.V[0], 0.5);
  EXPECT_EQ(r->critval, 1.5);
}

}  // namespace
