// Normal mixtures: log distribution function, survival function and density against R's
// log-sum-exp of pnorm/dnorm (log.p), quantiles against uniroot, and the preparation rules.
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/zmissing.h"
#include "numeric/znmix.h"
#include "tests/support/numtest.h"

namespace {

struct Mix {
  std::vector<double> w, m, s;
  ZNormMix rec{};
  Mix(std::vector<double> w_, std::vector<double> m_, std::vector<double> s_)
      : w(std::move(w_)), m(std::move(m_)), s(std::move(s_)) {
    rec.count = static_cast<int32_t>(w.size());
    rec.weights = w.data();
    rec.means = m.data();
    rec.sds = s.data();
  }
  static Mix named(const std::string &nm) {
    static auto v = refdata::named("numeric/data/samples.txt");
    return Mix(v["mix_" + nm + "_w"], v["mix_" + nm + "_m"], v["mix_" + nm + "_s"]);
  }
};

double logerr(double got, double want) {
  return std::fabs(want) < 1.0 ? std::fabs(got - want) : relerr(got, want);
}

TEST(ZNormMix, EvaluationAgainstR) {
  auto c = refdata::cells("numeric/data/nmix.csv", ',');
  Worst w;
  for (size_t i = 1; i < c.size(); ++i) {
    Mix mx = Mix::named(c[i][0]);
    mx.rec.request = 0;
    mx.rec.x = refdata::number(c[i][1]);
    ASSERT_EQ(znmixreq(&mx.rec), 0);
    const std::string at = c[i][0] + " x=" + c[i][1];
    w.see(logerr(mx.rec.logcdf, refdata::number(c[i][2])), at + " logcdf");
    w.see(logerr(mx.rec.logsf, refdata::number(c[i][3])), at + " logsf");
    w.see(logerr(mx.rec.logpdf, refdata::number(c[i][4])), at + " logpdf");
  }
  EXPECT_LT(w.err, 1e-13) << "worst " << w.err << " at " << w.where;
}

TEST(ZNormMix, FarTailsAgainstMpmath) {
  auto c = refdata::cells("numeric/data/nmix_mp.csv", ',');
  Worst w;
  for (size_t i = 1; i < c.size(); ++i) {
    Mix mx = Mix::named(c[i][0]);
    mx.rec.x = refdata::number(c[i][1]);
    ASSERT_EQ(znmixreq(&mx.rec), 0);
    const std::string at = c[i][0] + " x=" + c[i][1];
    w.see(logerr(mx.rec.logcdf, refdata::number(c[i][2])), at + " logcdf");
    w.see(logerr(mx.rec.logsf, refdata::number(c[i][3])), at + " logsf");
    w.see(logerr(mx.rec.logpdf, refdata::number(c[i][4])), at + " logpdf");
  }
  EXPECT_LT(w.err, 1e-14) << "worst " << w.err << " at " << w.where;
}

TEST(ZNormMix, QuantilesAgainstUniroot) {
  auto c = refdata::cells("numeric/data/nmixq.csv", ',');
  Worst w;
  for (size_t i = 1; i < c.size(); ++i) {
    for (int upper = 0; upper < 2; ++upper) {
      Mix mx = Mix::named(c[i][0]);
      const double p = refdata::number(c[i][1]);
      mx.rec.request = upper ? 4 : 2;
      (upper ? mx.rec.q : mx.rec.p) = p;
      const std::string at = c[i][0] + " p=" + c[i][1] + (upper ? " upper" : " lower");
      ASSERT_EQ(znmixreq(&mx.rec), 0) << at;
      const double want = refdata::number(c[i][2 + upper]);
      w.see(std::fabs(mx.rec.x - want), at);
      // The outputs belong to the point returned.
      EXPECT_NEAR(upper ? mx.rec.logsf : mx.rec.logcdf, std::log(p), 1e-5) << at;
    }
  }
  // The search stops when the working value is within 1e-5 of the target and two successive
  // points agree within 1e-5.
  EXPECT_LT(w.err, 1e-4) << "worst " << w.err << " at " << w.where;
}

TEST(ZNormMix, SingleComponentExample) {
  Mix mx({5.0}, {0.0}, {1.0});
  mx.rec.x = 0.0;
  ASSERT_EQ(znmixreq(&mx.rec), 0);
  EXPECT_EQ(mx.w[0], 1.0);
  EXPECT_DOUBLE_EQ(mx.rec.logcdf, std::log(0.5));
  EXPECT_DOUBLE_EQ(mx.rec.logsf, std::log(0.5));
  EXPECT_DOUBLE_EQ(mx.rec.logpdf, -0.9189385332046728);
  Mix q({5.0}, {0.0}, {1.0});
  q.rec.request = 2;
  q.rec.p = 0.975;
  ASSERT_EQ(znmixreq(&q.rec), 0);
  EXPECT_EQ(q.rec.kind, 3);
  EXPECT_NEAR(q.rec.x, 1.959963984540054, 1e-5);
}

TEST(ZNormMix, ComponentsAndPreparation) {
  // A component with sd 0 is evaluated with sd 1.053671212772351e-8.
  Mix z({1.0}, {0.0}, {0.0});
  z.rec.x = 1.053671212772351e-8;
  ASSERT_EQ(znmixreq(&z.rec), 0);
  EXPECT_NEAR(z.rec.logsf, std::log(0.15865525393145707), 1e-14);
  // Two equal components: the ln 2 branch of log-sum-exp.
  Mix two({1.0, 1.0}, {0.0, 0.0}, {1.0, 1.0});
  two.rec.x = 0.7;
  Mix one({1.0}, {0.0}, {1.0});
  one.rec.x = 0.7;
  ASSERT_EQ(znmixreq(&two.rec), 0);
  ASSERT_EQ(znmixreq(&one.rec), 0);
  EXPECT_NEAR(two.rec.logcdf, one.rec.logcdf, 1e-15);
  EXPECT_NEAR(two.rec.logpdf, one.rec.logpdf, 1e-15);
  // Preparation errors: the codes, and the state bit left clear.
  Mix negw({1.0, -1.0}, {0, 1}, {1, 1});
  EXPECT_EQ(znmixreq(&negw.rec), 3);
  EXPECT_EQ(negw.rec.state & 1u, 0u);
  Mix negs({1.0, 1.0}, {0, 1}, {1, -1});
  EXPECT_EQ(znmixreq(&negs.rec), 5);
  Mix zero({0.0, 0.0}, {0, 1}, {1, 1});
  EXPECT_EQ(znmixreq(&zero.rec), 20);
  Mix nanw({1.0, NAN}, {0, 1}, {1, 1});
  EXPECT_EQ(znmixreq(&nanw.rec), 3);
  // Huge weights are scaled before summing.
  Mix huge({1.5e308, 1.5e308}, {0, 0}, {1, 1});
  huge.rec.x = 0.0;
  ASSERT_EQ(znmixreq(&huge.rec), 0);
  EXPECT_DOUBLE_EQ(huge.w[0], 0.5);
  // Quantile requests sort the components by mean; evaluations do not.
  Mix srt({1, 2, 3}, {5, -1, 2}, {1, 2, 3});
  srt.rec.request = 2;
  srt.rec.p = 0.5;
  ASSERT_EQ(znmixreq(&srt.rec), 0);
  EXPECT_EQ(srt.m, (std::vector<double>{-1, 2, 5}));
  EXPECT_EQ(srt.s, (std::vector<double>{2, 3, 1}));
  // Requests with another bit set fail.
  Mix bad({1.0}, {0.0}, {1.0});
  bad.rec.request = 6;
  bad.rec.p = 0.5;
  EXPECT_EQ(znmixreq(&bad.rec), 1);
}

TEST(ZNormMix, EmptyMixtureAndFarTails) {
  // No components: an evaluation gives the log of zero; a quantile fails with x missing.
  ZNormMix e{};
  e.x = 1.0;
  EXPECT_EQ(znmixreq(&e), 0);
  EXPECT_EQ(e.logcdf, ZNMIX_LOGZERO);
  EXPECT_EQ(e.logsf, ZNMIX_LOGZERO);
  EXPECT_EQ(e.logpdf, ZNMIX_LOGZERO);
  ZNormMix eq{};
  eq.request = 2;
  eq.p = 0.5;
  EXPECT_EQ(znmixreq(&eq), 1);
  EXPECT_TRUE(zismissing(eq.x));
  // Far tails stay finite on the log scale.
  Mix mx = Mix::named("b");
  mx.rec.x = -1e4;
  ASSERT_EQ(znmixreq(&mx.rec), 0);
  EXPECT_TRUE(std::isfinite(mx.rec.logcdf));
  // The widest component (mean 30, sd 4, weight 1/4) carries it: ln(1/4) + ln Phi(-2507.5).
  const double z = -10030.0 / 4.0;
  EXPECT_NEAR(mx.rec.logcdf, std::log(0.25) - 0.5 * z * z - std::log(-z) - 0.9189385332046728, 1e-6);
  EXPECT_EQ(mx.rec.logsf, 0.0);
  mx.rec.x = NAN;
  EXPECT_EQ(znmixreq(&mx.rec), 1);
  // Far-tail quantiles of a two-component mixture (left of the first mean, right of the last).
  for (double p : {1e-300, 1e-100}) {
    Mix a = Mix::named("a");
    a.rec.request = 2;
    a.rec.p = p;
    ASSERT_EQ(znmixreq(&a.rec), 0) << p;
    EXPECT_NEAR(a.rec.logcdf, std::log(p), 1e-5) << p;
    Mix b = Mix::named("a");
    b.rec.request = 4;
    b.rec.q = p;
    ASSERT_EQ(znmixreq(&b.rec), 0) << p;
    EXPECT_NEAR(b.rec.logsf, std::log(p), 1e-5) << p;
  }
}

}  // namespace
