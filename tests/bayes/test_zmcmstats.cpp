// Per-parameter statistics against coda (tools/reference/bayes_mcmc_summary.R), the small
// worked examples of the summaries, the once-only message rules and the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "tests/bayes/mcmcfix.h"

using namespace mcmctest;

namespace {

const std::map<std::string, std::vector<double>> &refs() {
  static const auto m = refdata::named("bayes/data/mcmc_summary.txt");
  return m;
}
const std::vector<double> &refv(const std::string &key) {
  auto it = refs().find(key);
  EXPECT_NE(it, refs().end()) << key;
  static const std::vector<double> none;
  return it == refs().end() ? none : it->second;
}

// The chain named KEY of the reference script.
std::vector<double> chain(const std::string &key) {
  static const std::vector<double> big05 = ar1(100000, 0.5, 12345);
  static const std::vector<double> big95 = ar1(100000, 0.95, 54321);
  if (key == "wn_1000") return ar1(1000, 0.0, 777);
  if (key == "trend_1000") {
    std::vector<double> x = innov(1000, 999);
    for (int t = 0; t < 1000; t++) x[t] = x[t] + 0.004 * (t + 1);
    return x;
  }
  int n = std::stoi(key.substr(5));
  const std::vector<double> &b = key.compare(0, 4, "ar05") == 0 ? big05 : big95;
  return std::vector<double>(b.begin(), b.begin() + n);
}

class McmcStats : public McmcHost {};
}  // namespace

// Every statistic of every reference chain; summaries, intervals, autocorrelations and the
// Gelman-Rubin factor to 1e-12, the fitted spectral estimates and what rests on them to 1e-6
// relative, and coda's own diagnostics as loose checks.
TEST_F(McmcStats, ChainsAgainstCoda) {
  const char *keys[] = {"ar05_150", "ar95_150", "ar05_1000", "ar95_1000", "ar05_10000",
                        "ar95_10000", "ar05_100000", "ar95_100000", "wn_1000", "trend_1000"};
  Worst exact, spec, fit, coda, rl;
  for (const char *key : keys) {
    const std::string k = key;
    std::vector<double> x = chain(k);
    const int n = static_cast<int>(x.size());
    Args su;
    su.n = n;
    su.perc = {0.025, 0.05, 0.25, 0.5, 0.75, 0.95, 0.975};
    su.eqt = {0.1, 0.05};
    su.hpdalpha = {0.1, 0.05};
    ZMcmcSummary *s = nullptr;
    ASSERT_EQ(su.run(&s), 0);
    stats(s, x);

    const auto &ms = refv(k + ".meansd");
    exact.see(mixederr(s->meansd->mean, ms[0]), k + " mean");
    exact.see(mixederr(s->meansd->sd, ms[1]), k + " sd");
    const auto &q = refv(k + ".quant");
    for (int i = 0; i < 7; i++) exact.see(mixederr(s->quant->pctl[i], q[i]), k + " percentile");
    // Interval 0 belongs to alpha 0.05, interval 1 to alpha 0.1.
    exact.see(mixederr(s->quant->intervals[0], q[0]), k + " eqt");
    exact.see(mixederr(s->quant->intervals[1], q[6]), k + " eqt");
    exact.see(mixederr(s->quant->intervals[2], q[1]), k + " eqt");
    exact.see(mixederr(s->quant->intervals[3], q[5]), k + " eqt");
    for (int a = 0; a < 2; a++) {
      auto it = refs().find(k + (a ? ".hpd0.1" : ".hpd0.05"));
      if (it == refs().end()) continue;   // n (1 - alpha) ends in .5: R rounds half to even
      exact.see(mixederr(s->hpd->intervals[2 * a], it->second[0]), k + " hpd");
      exact.see(mixederr(s->hpd->intervals[2 * a + 1], it->second[1]), k + " hpd");
    }
    const auto &ac = refv(k + ".acf");
    for (size_t i = 0; i < ac.size(); i++) exact.see(mixederr(s->acf->result[i], ac[i]), k + " acf");

    // ESS with the cut-off, MCSE from it.
    const auto &es = refv(k + ".ess");
    exact.see(mixederr(s->ess->ess, es[0]), k + " ess");
    exact.see(mixederr(s->mcse->mcse, refv(k + ".mcse")[0]), k + " mcse");
    EXPECT_EQ(s->ess->reached, es[0] >= 1000 ? 1 : 0) << k;

    // The spectral estimate of the whole chain; Geweke and Heidelberger-Welch rest on it.
    {
      std::vector<double> w1(n), w2(n);
      double est;
      EXPECT_EQ(zmcmspec0(x.data(), n, w1.data(), w2.data(), &est), 0) << k;
      spec.see(std::fabs(est / refv(k + ".spec0")[0] - 1.0), k + " spectrum0");
      coda.see(std::fabs(est / refv(k + ".coda_spec0")[0] - 1.0), k + " coda spectrum0");
    }
    const auto &gw = refv(k + ".geweke");
    fit.see(mixederr(s->geweke->z, gw[0]), k + " geweke z");
    fit.see(mixederr(s->geweke->p, gw[1]), k + " geweke p");
    const auto &hw = refv(k + ".heidel");
    EXPECT_EQ(s->heidel->stest, static_cast<int>(hw[0])) << k;
    if (hw[0] == 1) {
      EXPECT_EQ(s->heidel->discard, hw[1]) << k;
      fit.see(mixederr(s->heidel->cvm, hw[2]), k + " cvm");
      fit.see(mixederr(s->heidel->p, hw[3]), k + " heidel p");
      fit.see(std::fabs(s->heidel->hw / hw[4] - 1.0), k + " halfwidth");
      exact.see(mixederr(s->heidel->mean, hw[6]), k + " heidel mean");
      EXPECT_EQ(s->heidel->htest, std::fabs(hw[5]) <= 0.1 ? 1 : 0) << k;
    } else {
      EXPECT_TRUE(zismissing(s->heidel->cvm)) << k;
      EXPECT_EQ(s->heidel->htest, -1) << k;
    }

    const auto &ra = refv(k + ".raftery");
    EXPECT_EQ(s->raftery->outcome, static_cast<int>(ra[0])) << k;
    EXPECT_EQ(s->raftery->nmin, 3746.0) << k;
    if (ra[0] == 0) {
      rl.see(std::fabs(s->raftery->burnin - ra[1]), k + " M");
      rl.see(std::fabs(s->raftery->total - ra[2]), k + " N");
      // coda's own run length (its quantile and pair counts) lies within 0.1%.
      const auto &cr = refv(k + ".coda_raftery");
      EXPECT_EQ(s->raftery->burnin, cr[0]) << k;
      EXPECT_NEAR(s->raftery->total, cr[1], 0.001 * cr[1]) << k;
    }

    // coda's Geweke (spectrum0.ar windows) and effective size (spectrum0.ar): same verdict, and
    // within a band that the two spectral estimators leave between them.
    const double cg = refv(k + ".coda_geweke")[0];
    const bool settled = n >= 1000 && (k.compare(0, 4, "ar95") != 0 || n >= 10000);
    if (settled && (std::fabs(cg) < 1.5 || std::fabs(cg) > 2.5)) {
      EXPECT_EQ(s->geweke->passed, std::fabs(cg) < 1.959963984540054 ? 1 : 0) << k;
    }
    const double ce = refv(k + ".coda_ess")[0];
    const auto &ch = refv(k + ".coda_heidel");
    if (settled) {
      EXPECT_NEAR(s->ess->ess / ce, 1.0, 0.35) << k;
      EXPECT_EQ(s->heidel->stest, static_cast<int>(ch[0])) << k;
    }
  }
  EXPECT_LE(exact.err, 1e-12) << "worst at " << exact.where;
  // The module's Newton fit against the GLM iterated to convergence; coda's own spectrum0 stops
  // its GLM at a relative deviance change of 1e-8, which leaves about 1e-4.
  EXPECT_LE(spec.err, 1e-6) << "worst at " << spec.where;
  EXPECT_LE(fit.err, 1e-6) << "worst at " << fit.where;
  EXPECT_LE(coda.err, 5e-4) << "worst at " << coda.where;
  EXPECT_EQ(rl.err, 0.0) << "worst at " << rl.where;
}

TEST_F(McmcStats, GelmanRubinOnTheSecondHalves) {
  Args su;
  su.n = 1000;
  su.gelman = 1;
  ZMcmcSummary *s = nullptr;
  ASSERT_EQ(su.run(&s), 0);
  double sums[3], sumsq[3];
  for (int j = 0; j < 3; j++) {
    std::vector<double> x = ar1(2000, 0.5, j + 1);
    sums[j] = sumsq[j] = 0.0;
    for (int t = 1000; t < 2000; t++) {
      double v = j == 2 ? x[t] + 0.3 : x[t];
      sums[j] += v;
      sumsq[j] += v * v;
    }
  }
  s->name->text = "beta";
  s->name->len = 4;
  ZMcmcGelman *g = s->gelman;
  g->n = 1000;
  g->m = 3;
  g->sums = sums;
  g->sumsq = sumsq;
  g->alpha = 0.05;
  EXPECT_EQ(zmcmgelman(g), 0);
  const auto &r = refv("gelman3.psrf");
  EXPECT_LE(mixederr(g->psrfc, r[0]), 1e-12) << g->psrfc << " vs " << r[0];
  EXPECT_LE(mixederr(g->upper, r[1]), 1e-12) << g->upper << " vs " << r[1];
  EXPECT_GT(g->psrfc, g->psrf);

  // One chain, one draw per chain, identical chains: each its message and status 4.
  struct Case { int m, n; bool same; int msg; } cases[] = {
      {1, 1000, false, 5967}, {3, 1, false, 5968}, {3, 1000, true, 5969}};
  for (const auto &c : cases) {
    double su1[3] = {5.0, 5.0, c.same ? 5.0 : 6.0}, sq1[3] = {30.0, 30.0, c.same ? 30.0 : 40.0};
    g->m = c.m;
    g->n = c.n;
    g->sums = su1;
    g->sumsq = sq1;
    EXPECT_EQ(zmcmgelman(g), 4) << c.msg;
    EXPECT_EQ(msgs(c.msg).size(), 1u) << c.msg;
    EXPECT_TRUE(zismissing(g->psrf) && zismissing(g->psrfc) && zismissing(g->upper));
  }
  EXPECT_EQ(msgs(5969)[0], "beta: the 3 chains are identical; the Gelman-Rubin diagnostic is "
                           "missing.");
  // Chains constant within (W = 0) but apart: no finite ratio, status 4 without a message.
  double cs[3] = {50.0, 60.0, 70.0}, cq[3] = {250.0, 360.0, 490.0};
  g->m = 3;
  g->n = 10;
  g->sums = cs;
  g->sumsq = cq;
  size_t before = log_.entries().size();
  EXPECT_EQ(zmcmgelman(g), 4);
  EXPECT_EQ(log_.entries().size(), before);
  EXPECT_TRUE(zismissing(g->psrf) && zismissing(g->psrfc) && zismissing(g->upper));
}

// Definition 5 on 1, 2, 3, 4; intervals by ascending alpha; one draw; a constant chain.
TEST_F(McmcStats, SmallSummaries) {
  Args su;
  su.n = 4;
  su.perc = {0.5, 0.25, 0.3};
  su.eqt = {0.5, 0.2};
  su.hpdalpha = {0.5};
  su.geweke = su.heidel = su.raftery = su.ess = 0;
  ZMcmcSummary *s = nullptr;
  ASSERT_EQ(su.run(&s), 0);
  EXPECT_EQ(stats(s, {3, 1, 4, 2}), 0);
  ZMcmcQuantiles *q = s->quant;
  ASSERT_EQ(q->qlen, 3);
  EXPECT_EQ(std::vector<double>(q->probs, q->probs + 3), (std::vector<double>{0.25, 0.3, 0.5}));
  EXPECT_EQ(std::vector<double>(q->pctl, q->pctl + 3), (std::vector<double>{1.5, 2, 2.5}));
  // alpha 0.2: (0.1, 0.9) -> 1, 4; alpha 0.5: (0.25, 0.75) -> 1.5, 3.5.
  EXPECT_EQ(q->alphas[0], 0.2);
  EXPECT_EQ(std::vector<double>(q->intervals, q->intervals + 4),
            (std::vector<double>{1, 4, 1.5, 3.5}));
  EXPECT_EQ(q->iprobs[0], 0.1);
  EXPECT_EQ(q->iprobs[3], 0.75);
  // HPD alpha 0.5: two windows of three draws, [1, 3] and [2, 4], equally wide: the first.
  EXPECT_EQ(s->hpd->intervals[0], 1.0);
  EXPECT_EQ(s->hpd->intervals[1], 3.0);
  EXPECT_EQ(s->meansd->mean, 2.5);
  EXPECT_DOUBLE_EQ(s->meansd->var, 5.0 / 3.0);

  // One draw: mean, percentiles and interval ends all the draw; SD 0; MCSE 0 without a ratio.
  Args one = su;
  one.n = 1;
  ZMcmcSummary *o = nullptr;
  ASSERT_EQ(one.run(&o), 0);
  stats(o, {7.25});
  EXPECT_EQ(o->meansd->mean, 7.25);
  EXPECT_EQ(o->meansd->sd, 0.0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(o->quant->pctl[i], 7.25);
  for (int i = 0; i < 4; i++) EXPECT_EQ(o->quant->intervals[i], 7.25);
  EXPECT_EQ(o->hpd->intervals[0], 7.25);
  EXPECT_EQ(o->mcse->mcse, 0.0);
  EXPECT_TRUE(zismissing(o->mcse->ratio));
  EXPECT_TRUE(zismissing(o->acf->result[0]));
}

// A constant chain of 4000 draws: ESS 1, Geweke 5965, Heidelberger-Welch 5966, Raftery-Lewis
// 5964 (no crossing), each status 4; SD 0 and a missing MCSE ratio.
TEST_F(McmcStats, ConstantChain) {
  Args su;
  su.n = 4000;
  ZMcmcSummary *s = nullptr;
  ASSERT_EQ(su.run(&s), 0);
  EXPECT_EQ(stats(s, std::vector<double>(4000, 1.5)), 4);
  EXPECT_EQ(s->ess->ess, 1.0);
  EXPECT_EQ(s->ess->time, 4000.0);
  EXPECT_EQ(s->ess->eff, 1.0 / 4000);
  EXPECT_EQ(s->meansd->sd, 0.0);
  EXPECT_EQ(s->mcse->mcse, 0.0);
  EXPECT_TRUE(zismissing(s->mcse->ratio));
  EXPECT_EQ(s->hpd->intervals[0], 1.5);
  for (int m : {5964, 5965, 5966}) EXPECT_EQ(msgs(m).size(), 1u) << m;
  EXPECT_EQ(s->raftery->outcome, 4);
  EXPECT_EQ(s->heidel->stest, 0);
  EXPECT_EQ(s->heidel->htest, -1);
  EXPECT_TRUE(zismissing(s->geweke->z));
}

// Missing draws: some dropped (5110), all missing (5111, status 4, results missing), and no
// message without a name; the Raftery-Lewis short-chain message once per run; too few draws
// for the spectral diagnostics once per run.
TEST_F(McmcStats, MessagesAcrossParameters) {
  Args su;
  su.n = 1000;
  ZMcmcSummary *s = nullptr;
  ASSERT_EQ(su.run(&s), 0);
  std::vector<double> x = chain("ar05_1000");
  std::vector<double> y = x;
  y[9] = y[499] = y[999] = ZMISSING;
  EXPECT_EQ(stats(s, y, "Intercept"), 0);
  ASSERT_EQ(msgs(5110).size(), 1u);
  EXPECT_EQ(msgs(5110)[0],
            "Intercept: 3 missing draws were dropped; the summary statistics use the 997 draws "
            "kept.");
  EXPECT_EQ(s->count, 997);
  std::vector<double> kept;
  for (double v : y)
    if (!zismissing(v)) kept.push_back(v);
  double mean = 0.0;
  for (double v : kept) mean += v;
  EXPECT_NEAR(s->meansd->mean, mean / 997, 1e-15);
  // 5959 once, with the draws and Nmin.
  ASSERT_EQ(msgs(5959).size(), 1u);
  EXPECT_NE(msgs(5959)[0].find("997 draws"), std::string::npos);
  EXPECT_NE(msgs(5959)[0].find("3746"), std::string::npos);
  EXPECT_EQ(stats(s, x, "Scale"), 0);
  EXPECT_EQ(msgs(5959).size(), 1u);
  EXPECT_EQ(s->raftery->outcome, 1);

  // Every draw missing: 5111 and every result missing; without a name, no message.
  EXPECT_EQ(stats(s, std::vector<double>(1000, ZMISSING), "Shape"), 4);
  EXPECT_EQ(msgs(5111).size(), 1u);
  EXPECT_TRUE(zismissing(s->meansd->mean) && zismissing(s->quant->pctl[0]) &&
              zismissing(s->ess->ess) && zismissing(s->geweke->z) &&
              zismissing(s->heidel->cvm) && zismissing(s->raftery->burnin));
  EXPECT_EQ(stats(s, std::vector<double>(1000, ZMISSING), ""), 4);
  EXPECT_EQ(msgs(5111).size(), 1u);

  // Five draws: 5972 once for the run, the spectral diagnostics skipped without messages.
  std::vector<double> few{0.5, 1.5, 1.0, 2.5, 2.0};
  stats(s, few, "Short");
  EXPECT_EQ(msgs(5972).size(), 1u);
  stats(s, few, "Short2");
  EXPECT_EQ(msgs(5972).size(), 1u);
  for (int m : {5977, 5978, 5989}) EXPECT_TRUE(msgs(m).empty()) << m;
  EXPECT_EQ(s->heidel->stest, 0);
  EXPECT_TRUE(zismissing(s->geweke->z));
  EXPECT_EQ(s->meansd->mean, 1.5);
}

// Raftery-Lewis faults: fewer than three thinned values before the criterion holds, and a thinned
// chain that alternates at every step (alpha + beta = 2); both end with outcome 4 and status 4.
TEST_F(McmcStats, RafteryEndsWithoutTransitions) {
  struct Case { std::vector<double> x; } cases[] = {
      {{5, 1, 2, 6, 3}},                // indicator 0 1 1 0 1: G2 too large at k = 1, m = 2 at k = 2
      {{0, 1, 0, 1, 0, 1, 0, 1}}};      // indicator alternates
  for (const auto &c : cases) {
    Args su;
    su.n = static_cast<int32_t>(c.x.size());
    su.geweke = su.heidel = 0;
    su.rq = 0.5;
    su.rr = 0.5;
    su.rs = 0.5;
    ZMcmcSummary *s = nullptr;
    ASSERT_EQ(su.run(&s), 0);
    EXPECT_EQ(stats(s, c.x), 4);
    EXPECT_EQ(s->raftery->outcome, 4);
    EXPECT_EQ(s->raftery->nmin, 1.0);
    EXPECT_TRUE(zismissing(s->raftery->burnin) && zismissing(s->raftery->total) &&
                zismissing(s->raftery->factor));
  }
}

// Geweke segments and the run-time check of its fractions.
TEST_F(McmcStats, GewekeSegmentsAndFractions) {
  Args su;
  su.n = 1000;
  su.gfirst = 0.5;
  su.glast = 0.5;
  ZMcmcSummary *s = nullptr;
  ASSERT_EQ(su.run(&s), 0);   // the set-up rejects only sums above 1
  std::vector<double> x = chain("ar05_1000");
  EXPECT_EQ(stats(s, x), 3000);
  ASSERT_EQ(msgs(5952).size(), 1u);
  EXPECT_EQ(msgs(5952)[0], "The Geweke fractions 0.5 and 0.5 must add up to less than 1 "
                           "(defaults 0.1 and 0.5).");
  s->geweke->first = 0.1;
  EXPECT_EQ(stats(s, x), 0);
  EXPECT_EQ(s->geweke->start[0], 0);
  EXPECT_EQ(s->geweke->end[0], 99);
  EXPECT_EQ(s->geweke->start[1], 500);
  EXPECT_EQ(s->geweke->end[1], 999);
  // Heidelberger-Welch start points of 1000 draws.
  EXPECT_EQ(s->heidel->nstart, 5);
  EXPECT_EQ(std::vector<double>(s->heidel->starts, s->heidel->starts + 5),
            (std::vector<double>{0, 100, 200, 300, 400}));
}

// Awkward chains of every short length, with every statistic on: each run ends with a status of
// 0 or 4, and whatever is computed is a number or missing (never an infinity from overflow).
TEST_F(McmcStats, AwkwardChainsEndCleanly) {
  const std::vector<double> pattern{1e300, -1e300, 0.0, 1e-300, 2.0, -2.0, 1e300, 7.0, 7.0, -1e-300};
  for (int n = 1; n <= 12; n++)
    for (int kind = 0; kind < 3; kind++) {
      Args su;
      su.n = n;
      su.gelman = 1;
      su.rq = 0.5;
      su.rr = 0.5;
      su.rs = 0.5;
      ZMcmcSummary *s = nullptr;
      ASSERT_EQ(su.run(&s), 0);
      std::vector<double> x(n);
      for (int i = 0; i < n; i++)
        x[i] = kind == 0 ? pattern[i % pattern.size()] : kind == 1 ? (i % 2) : (i == 3 ? ZMISSING : i * i);
      double sums[2] = {1.0, 2.0}, sq[2] = {3.0, 5.0};
      s->gelman->n = n;
      s->gelman->m = 2;
      s->gelman->sums = sums;
      s->gelman->sumsq = sq;
      int r = stats(s, x);
      EXPECT_TRUE(r == 0 || r == 4) << n << " " << kind << " " << r;
      for (double v : {s->meansd->mean, s->quant->pctl[0], s->hpd->intervals[0], s->ess->ess,
                       s->mcse->mcse, s->geweke->z, s->heidel->cvm, s->raftery->total})
        EXPECT_TRUE(zismissing(v) || std::isfinite(v)) << n << " " << kind;
    }
}

// A diagnostic of a chain does not depend on the units of the parameter: the same chain scaled
// by 10^-8 ... 10^8 (a power of two as well, which scales without rounding) gives the same
// status, Geweke z and p, ESS, Heidelberger-Welch outcome, Raftery-Lewis run lengths and
// autocorrelations, and a Monte Carlo standard error, spectral estimate and half-width in
// proportion; no diagnostic is lost to a message.
TEST_F(McmcStats, DiagnosticsDoNotDependOnUnits) {
  struct Case {
    const char *key;
  } cases[] = {{"ar05_1000"}, {"ar95_10000"}, {"ar05_10000"}, {"wn_1000"}};
  const double scales[] = {1e-8, 1e-6, 1e-5, 1e-3, 0x1p-20, 1e3, 1e5, 1e8};
  Worst rel;
  for (const auto &c : cases) {
    const std::vector<double> x = chain(c.key);
    const int n = static_cast<int>(x.size());
    Args su;
    su.n = n;
    ZMcmcSummary *s = nullptr;
    ASSERT_EQ(su.run(&s), 0);
    const int rc1 = stats(s, x);
    const double z = s->geweke->z, p = s->geweke->p, ess = s->ess->ess, mcse = s->mcse->mcse;
    const double cvm = s->heidel->cvm, hw = s->heidel->hw, acf1 = s->acf->result[0];
    const int stest = s->heidel->stest, htest = s->heidel->htest;
    const double m = s->raftery->burnin, tot = s->raftery->total;
    std::vector<double> w1(n), w2(n);
    double spec = 0.0;
    ASSERT_EQ(zmcmspec0(x.data(), n, w1.data(), w2.data(), &spec), 0);
    ASSERT_FALSE(zismissing(z));
    ASSERT_FALSE(zismissing(hw));
    const size_t logged = log_.entries().size();
    for (double f : scales) {
      const std::string at = std::string(c.key) + " x " + std::to_string(f);
      std::vector<double> y(x);
      for (double &v : y) v *= f;
      EXPECT_EQ(stats(s, y), rc1) << at;
      rel.see(std::fabs(s->geweke->z / z - 1.0), at + " geweke z");
      rel.see(std::fabs(s->geweke->p / p - 1.0), at + " geweke p");
      rel.see(std::fabs(s->ess->ess / ess - 1.0), at + " ess");
      rel.see(std::fabs(s->mcse->mcse / (mcse * f) - 1.0), at + " mcse");
      rel.see(std::fabs(s->acf->result[0] - acf1), at + " acf");
      rel.see(std::fabs(s->heidel->cvm / cvm - 1.0), at + " cvm");
      rel.see(std::fabs(s->heidel->hw / (hw * f) - 1.0), at + " halfwidth");
      double sy = 0.0;
      ASSERT_EQ(zmcmspec0(y.data(), n, w1.data(), w2.data(), &sy), 0) << at;
      rel.see(std::fabs(sy / (spec * f * f) - 1.0), at + " spectrum0");
      EXPECT_EQ(s->heidel->stest, stest) << at;
      EXPECT_EQ(s->heidel->htest, htest) << at;
      // Missing alike (a chain shorter than the run length it needs) or equal.
      EXPECT_EQ(zismissing(s->raftery->burnin) ? -1.0 : s->raftery->burnin,
                zismissing(m) ? -1.0 : m)
          << at;
      EXPECT_EQ(zismissing(s->raftery->total) ? -1.0 : s->raftery->total,
                zismissing(tot) ? -1.0 : tot)
          << at;
    }
    EXPECT_EQ(log_.entries().size(), logged) << c.key << ": " << log_.entries().back().text;
  }
  EXPECT_LE(rel.err, 1e-9) << "worst at " << rel.where;
}
