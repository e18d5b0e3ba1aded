// Probit-mode plot ranges and axes on a hand-built design: dose axes linear and in decades,
// refused bounds, the probability axis and the linear-predictor range of an ordinal response.
#include <cmath>

#include "design/zdesign.h"
#include "design/zlevreq.h"
#include "tests/plots/plotrig.h"

namespace {
// Fixture that lays out a plot over a two-column design, an intercept and one continuous dose, and
// reads the axes back from the request. SetUp wires the shared arrays into the contexts, so a test
// changes its data by calling doses() and then runs a statement through layout(), which takes the
// options before the plot points.
class ProbitAxes : public plotrig::Rig {
protected:
  ZDesign des{};
  ZEffect eff[2]{};
  int32_t cont[1] = {0};
  double colmin[2] = {0, 0}, colmax[2] = {0, 0}, colmean[2] = {0, 0};
  int32_t colparam[2] = {0, 1};
  double x[4] = {0.5, -1.0, 0.75, 0};

  void SetUp() override {
    Rig::SetUp();
    ctx.mode = 1;
    ctx.resptype = fs.resptype = ZRESP_EVENTS;
    ctx.design = &des;
    des.neffects = 2;
    des.effects = eff;
    eff[0].firstcol = 0;
    eff[0].ncols = 1;
    eff[1].firstcol = 1;
    eff[1].ncols = 1;
    eff[1].ncont = 1;
    eff[1].cont = cont;
    fs.colmin = colmin;
    fs.colmax = colmax;
    fs.coldev = colmean;
    fs.colparam = colparam;
    fs.x = x;
    fs.hasint = 1;
    fs.nkept = 2;
  }
  // Doses LO .. HI in the dose column (centre and half-range, as the data pass leaves them).
  void doses(double lo, double hi) {
    // Despite their names, colmin takes the centre and colmax the half-range: doses(0.5, 9.5)
    // stores 5 and 4.5.
    colmin[1] = (lo + hi) / 2;
    colmax[1] = (hi - lo) / 2;
  }
  int layout(ZStmtNode *s) {
    if (int rc = zplotopts(&ctx, s)) return rc;
    // Column 1 is the one doses() fills, so the layout must be pointed at it first.
    ps()->dosecol = 1;
    return zprobitplotpts(&ctx, s);
  }
  std::vector<double> hticks() { return {ps()->req->hticks, ps()->req->hticks + ps()->req->hnticks}; }
};
}  // namespace

TEST_F(ProbitAxes, PredictedProbabilityOnALinearDose) {
  doses(0.5, 9.5);
  ZStmtNode *s = stmt("PREDPPLOT");
  sw(s, 2);
  ASSERT_EQ(layout(s), 0);
  const ZPlotRequest *rq = ps()->req;
  EXPECT_EQ(hticks(), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
  EXPECT_EQ(rq->vaxis.start, 0);
  EXPECT_EQ(rq->vaxis.end, 1);
  EXPECT_EQ(rq->vaxis.step, 0.25);
  EXPECT_TRUE(ps()->linearh);
  // The curves span the dose axis.
  EXPECT_EQ(rq->haxis.datamin, 0);
  EXPECT_EQ(rq->haxis.datamax, 10);
}

TEST_F(ProbitAxes, Log10DosesInDecades) {
  ctx.logscale = 2;
  struct Case {
    const char *what;
    double lo, hi;      // log10 doses
    // In dose units, unlike lo and hi: 5000 is about 3.7 in log10, above 2.7, so the layout fails.
    // 0 has no logarithm, and the axis starts at -3 instead.
    double hlower;      // NAN: none
    int rc;
    int msg;
    std::vector<double> ticks;
  } cases[] = {
      {"0.3 .. 2.7", 0.3, 2.7, NAN, 0, 0, {0, 1, 2, 3}},
      {"HLOWER=0", 0.3, 2.7, 0, 0, 220, {-3, -2, -1, 0, 1, 2, 3}},
      {"constant dose on a decade", 1, 1, NAN, 0, 0, {0, 1, 2}},
      {"HLOWER= above the doses", 0.3, 2.7, 5000, 1, 221, {}},
  };
  for (const auto &c : cases) {
    // Without this, issued() could pass on a message left by an earlier case.
    plotrig::messages().clear();
    doses(c.lo, c.hi);
    ZStmtNode *s = stmt("PREDPPLOT");
    sw(s, 2);
    // The slot stays unset for NAN, which keeps "not given" apart from a given 0.
    if (!std::isnan(c.hlower)) num(s, 3, c.hlower);
    EXPECT_EQ(layout(s), c.rc) << c.what;
    if (c.msg) {
      EXPECT_TRUE(issued(c.msg)) << c.what;
    }
    if (c.rc) continue;
    auto t = hticks();
    ASSERT_EQ(t.size(), c.ticks.size()) << c.what;
    for (size_t i = 0; i < t.size(); i++) EXPECT_NEAR(t[i], c.ticks[i], 1e-12) << c.what;
    EXPECT_TRUE(ps()->hlog) << c.what;
    EXPECT_FALSE(ps()->linearh) << c.what;
    EXPECT_EQ(ps()->req->haxis.datamin, c.ticks.front()) << c.what;
  }
}

TEST_F(ProbitAxes, CrossedBoundsAreDroppedByTheOptions) {
  doses(0.5, 9.5);
  ZStmtNode *s = stmt("PREDPPLOT");
  sw(s, 2);
  // Lower bound 5 above upper bound 2: the layout still succeeds, and the first tick is 0 as if no
  // bounds were given.
  num(s, 3, 5);
  num(s, 4, 2);
  EXPECT_EQ(layout(s), 0);
  EXPECT_TRUE(issued(165));
  EXPECT_EQ(hticks().front(), 0);
}

TEST_F(ProbitAxes, InversePredictedPutsTheDoseUp) {
  doses(0.5, 9.5);
  ZStmtNode *s = stmt("IPPPLOT");
  sw(s, 3);
  ASSERT_EQ(layout(s), 0);
  const ZPlotRequest *rq = ps()->req;
  EXPECT_EQ(hticks(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(rq->vaxis.start, 0);
  EXPECT_EQ(rq->vaxis.end, 10);
}

TEST_F(ProbitAxes, OrdinalLinearPredictorAddsTheLastCutPoint) {
  ctx.resptype = fs.resptype = ZRESP_ORDINAL;
  ctx.nresplevels = 3;
  doses(1, 3);
  ZStmtNode *s = stmt("LPREDPLOT");
  sw(s, 1);
  ASSERT_EQ(layout(s), 0);
  // Slope -1: 0.5 - 1 + 0.75 at the lowest dose, 0.5 - 3 at the highest.
  EXPECT_DOUBLE_EQ(ps()->lpy0, 0.25);
  EXPECT_DOUBLE_EQ(ps()->lpy1, -2.5);
  // lpy0 and lpy1 follow the dose, not size: with a negative slope the highest dose gives the
  // minimum.
  EXPECT_DOUBLE_EQ(ps()->req->vaxis.datamin, -2.5);
  EXPECT_DOUBLE_EQ(ps()->req->vaxis.datamax, 0.25);
  EXPECT_LE(ps()->req->vaxis.start, -2.5);
  EXPECT_GE(ps()->req->vaxis.end, 0.25);
}
