// The convergence step on a hand-built fit (printing off): outcome by optimiser return code and
// criterion (Status, messages, status text), the covariance, standard errors and limits, a
// singular pivot, and the scale's log-scale limits when exp(w) overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zresults.h"
#include "tests/support/fakes.h"

namespace {

// Catalogued texts stand in as "T<number>".
int msgfill(char *buf, int len, int, int number, ...) {
  char t[16];
  int n = std::snprintf(t, sizeof t, "T%d", number);
  std::memset(buf, ' ', size_t(len));
  std::memcpy(buf, t, size_t(std::min(n, len)));
  return std::min(n, len);
}

// A survival fit with parameters (b0, b1, sigma) and the Hessian H of -log L.
struct Fit {
  TestHost host;
  ZProcContext ctx{};
  ZFitState fs{};
  std::vector<double> x, g, H, info;
  std::string mask = "111", status = "111";
  int32_t colparam[2] = {0, 1};

  Fit(std::vector<double> hess, std::vector<double> grad, std::vector<double> est, double ll, int code) {
    fakes::install_messages(host);
    host.set(vxMessageTextFill_V, vxMessageTextFill_S, reinterpret_cast<void *>(&msgfill));
    fakes::install_sweep(host);
    fakes::install_no_memory(host);
    zhostctx = host.ctx();
    fakes::reset();
    x = est;
    g = grad;
    info = hess;
    H = hess;
    fs.p = 3;
    fs.ncols = 2;
    fs.nkept = 2;
    fs.nanc = 1;
    fs.hasint = 1;
    fs.colparam = colparam;
    fs.mask = mask.data();
    fs.status = status.data();
    fs.x = x.data();
    fs.g = g.data();
    fs.H = H.data();
    fs.info = info.data();
    fs.ll = ll;
    fs.convstatus = code;
    fs.ridge = 0.5;
    ctx.fit = &fs;
    ctx.fitcov = H.data();
    ctx.fitest = x.data();
    ctx.workpool = zmainpool();
    ctx.alpha = 0.05;
    ctx.convg = 1e-4;
    ctx.singular = 1e-12;
    ctx.maxiter = 50;
    ctx.usable = code == 0;
    ctx.mode = 0;
  }
  ZResults *run() {
    zconvstattab(&ctx);
    return ctx.results;
  }
};

// H = [[4,2,0],[2,5,0],[0,0,16]] (packed lower), estimates (1, -2, 0.5).
const std::vector<double> kH = {4, 2, 5, 0, 0, 16};
const std::vector<double> kB = {1, -2, 0.5};

TEST(ConvStat, OutcomeByReturnCodeAndCriterion) {
  const struct {
    int code;
    double grad;          // gradient of b0 (criterion g'H^-1 g / |LL| with LL = -10)
    int status;
    std::vector<int> msgs;
    const char *text;
    int nby = 0;  // with BY groups the results "of this BY group" (51), else "of this step"
  } cases[] = {
      {0, 1e-4, 0, {3250415}, "T470"},
      {0, 1.0, 2, {3250116, 3259521}, "T490"},
      {0, 1.0, 2, {3250116, 3250051}, "T490", 1},
      {1, 0, 2, {3250016, 3259521}, "T490"},
      {3, 0, 1, {3250017, 3259521}, "T480"},
      {4, 0, 1, {3250018, 3259521}, "T480"},
      {5, 0, 3, {3250074, 3259521}, "T495"},
      {5, 0, 3, {3250074, 3250051}, "T495", 2},
      {6, 0, 3, {3250440, 3259521}, "T495"},
      {2, 0, 3, {3250019, 3259521}, "T495"},
      {9, 0, 3, {3250019, 3259521}, "T495"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    Fit f(kH, {c.grad, 0, 0}, kB, -10, c.code);
    f.ctx.nby = c.nby;
    ZResults *r = f.run();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(fakes::codes(), c.msgs);
    EXPECT_EQ(std::string(r->statustext, 12), std::string(c.text) + std::string(12 - std::strlen(c.text), ' '));
    // Criterion: g0^2 [H^-1]_00 / |LL|, [H^-1]_00 = 5/16.
    EXPECT_NEAR(r->crit, c.grad * c.grad * 5.0 / 16.0 / 10.0, 1e-15);
  }
}

TEST(ConvStat, CovarianceErrorsAndLimits) {
  Fit f(kH, {0, 0, 0}, kB, 0, 0);   // LL = 0: the criterion divides by 1
  ZResults *r = f.run();
  const double z = znorminv(0.975);
  // V = H^-1: [[5/16, -1/8], [-1/8, 1/4]] and 1/16.
  EXPECT_NEAR(f.H[0], 5.0 / 16, 1e-15);
  EXPECT_NEAR(f.H[1], -1.0 / 8, 1e-15);
  EXPECT_NEAR(f.H[2], 1.0 / 4, 1e-15);
  EXPECT_NEAR(f.H[5], 1.0 / 16, 1e-15);
  EXPECT_NEAR(r->stderrs[0], std::sqrt(5.0 / 16), 1e-15);
  EXPECT_NEAR(r->lower[1], -2 - z * 0.5, 1e-14);
  EXPECT_NEAR(r->upper[1], -2 + z * 0.5, 1e-14);
  // The scale on the log scale: sigma exp(-+ z s / sigma), s = 1/4, sigma = 1/2.
  EXPECT_NEAR(r->lower[2], 0.5 * std::exp(-z * 0.5), 1e-14);
  EXPECT_NEAR(r->upper[2], 0.5 * std::exp(z * 0.5), 1e-14);
  EXPECT_EQ(r->critval, z);
}

// A parameter the optimiser holds at a bound ('B', here the scale at 0.5): its gradient, not 0
// there, stays out of the criterion; it has no standard error and no limits (the scale's
// log-scale limits included), its row of V is 0, and the others' covariance is the inverse of
// their own block of H; note 325/9520 comes before the outcome.
TEST(ConvStat, ParameterHeldAtABound) {
  Fit f(kH, {0, 0, 5.0}, kB, -10, 0);
  f.mask = f.status = "11B";
  f.fs.mask = f.mask.data();
  f.fs.status = f.status.data();
  int8_t atbound[3] = {0, 0, -1};
  f.fs.atbound = atbound;
  f.fs.nheld = 1;
  ZResults *r = f.run();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->crit, 0.0);
  EXPECT_EQ(fakes::codes(), (std::vector<int>{3259520, 3250415}));
  EXPECT_NEAR(f.H[0], 5.0 / 16, 1e-15);
  EXPECT_NEAR(f.H[2], 1.0 / 4, 1e-15);
  for (int k : {3, 4, 5}) EXPECT_EQ(f.H[k], 0.0) << k;
  EXPECT_TRUE(zismissing(r->stderrs[2]));
  EXPECT_TRUE(zismissing(r->lower[2]));
  EXPECT_TRUE(zismissing(r->upper[2]));
  EXPECT_NEAR(r->stderrs[1], 0.5, 1e-15);
}

// A singular pivot: standard error 0, limits at the estimate, its row and column of V zero.
TEST(ConvStat, SingularPivot) {
  Fit f({4, 2, 1, 0, 0, 16}, {0, 0, 0}, kB, -10, 0);   // b1's pivot 1 - 4/4 = 0 after b0
  ZResults *r = f.run();
  EXPECT_EQ(r->stderrs[1], 0.0);
  EXPECT_EQ(r->lower[1], -2.0);
  EXPECT_EQ(r->upper[1], -2.0);
  EXPECT_EQ(f.H[1], 0.0);
  EXPECT_EQ(f.H[2], 0.0);
  EXPECT_GT(r->stderrs[0], 0.0);
}

// exp(w) beyond the double range: the lower limit sigma e^-w, the upper limit missing (not a
// zero-width interval at sigma).
TEST(ConvStat, ScaleLimitsWhenExpOverflows) {
  Fit f({4, 2, 5, 0, 0, 1e-4}, {0, 0, 0}, {1, -2, 1e-3}, -10, 0);   // s = 100, w = 1.96e5
  ZResults *r = f.run();
  EXPECT_EQ(r->lower[2], 1e-3 * std::exp(-znorminv(0.975) * 100 / 1e-3));
  EXPECT_TRUE(zismissing(r->upper[2]));
}

}  // namespace
