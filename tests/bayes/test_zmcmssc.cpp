// Set-up of the summary object: the lag, percentile, interval and HPD tables, the defaults, the
// argument checks (their exact log lines and 1012), options out of range (3000 after their
// messages) and the pool failure (5987, 1016).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/bayes/mcmcfix.h"

using namespace mcmctest;

namespace {
class McmcSetup : public McmcHost {
protected:
  // The object of ARGS, asserting a good set-up.
  ZMcmcSummary *make(Args a) {
    ZMcmcSummary *s = nullptr;
    EXPECT_EQ(a.run(&s), 0);
    return s;
  }
  // Texts of the log lines that are not catalogued messages.
  std::vector<std::string> lines() const {
    std::vector<std::string> r;
    for (const auto &e : log_.entries())
      if (e.set < 0) r.push_back(e.text);
    return r;
  }
};
}  // namespace

TEST_F(McmcSetup, LagTables) {
  struct Case { int32_t n; bool nolags; std::vector<int32_t> lags; int32_t maxlag;
                std::vector<int32_t> want; } cases[] = {
      {26, true, {}, 25, {1, 2, 10}},
      {500, true, {}, 500, {1, 2, 10, 25, 50}},
      {3, true, {}, 2, {1}},
      {2, true, {}, 1, {}},
      {1000, false, {10, 5, 10, 1}, 10, {1, 5, 10}},
      {1000, false, {7}, 7, {7}},
  };
  for (const auto &c : cases) {
    Args a;
    a.n = c.n;
    a.nolags = c.nolags;
    a.lags = c.lags;
    ZMcmcSummary *s = make(a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->acf->maxlag, c.maxlag) << c.n;
    EXPECT_EQ(std::vector<int32_t>(s->acf->lags, s->acf->lags + s->acf->nlags), c.want) << c.n;
  }
}

TEST_F(McmcSetup, ListsAndDefaults) {
  Args a;
  a.perc = {0.5, 0.25, 0.5};
  a.eqt = {0.1, 0.05, 0.1};
  a.nohpd = true;
  a.def = 9;
  ZMcmcSummary *s = make(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->quant->qlen, 2);
  EXPECT_EQ(std::vector<double>(s->quant->probs, s->quant->probs + 2),
            (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(s->quant->eqtlen, 2);
  EXPECT_EQ(s->quant->alphas[0], 0.05);
  EXPECT_EQ(s->quant->def, 5);
  // No HPD list: one 95% interval.
  EXPECT_EQ(s->hpd->hpdlen, 1);
  EXPECT_EQ(s->hpd->alphas[0], 0.05);
  EXPECT_EQ(s->hpd->wcap, 50);
  // Missing option values take their defaults; MINESS 0 is 1000; ESS lags n - 1 up to 500.
  EXPECT_EQ(s->ess->miness, 1000);
  EXPECT_EQ(s->ess->maxlag, 500);
  EXPECT_EQ(s->geweke->first, 0.1);
  EXPECT_EQ(s->geweke->last, 0.5);
  EXPECT_EQ(s->geweke->alpha, 0.05);
  EXPECT_EQ(s->geweke->seglen, 500);
  EXPECT_EQ(s->heidel->salpha, 0.05);
  EXPECT_EQ(s->heidel->eps, 0.1);
  EXPECT_EQ(s->heidel->halpha, 0.05);
  EXPECT_EQ(s->raftery->q, 0.025);
  EXPECT_EQ(s->raftery->r, 0.005);
  EXPECT_EQ(s->raftery->s, 0.95);
  EXPECT_EQ(s->raftery->eps, 0.001);
  EXPECT_EQ(s->compact, 1);
  EXPECT_NE(s->bufa, nullptr);
  EXPECT_NE(s->bufb, nullptr);

  // No percentile list: the quartiles; no interval list: alpha 0.05.
  Args d;
  d.noperc = true;
  d.noeqt = true;
  d.n = 300;
  d.miness = 250;
  ZMcmcSummary *t = make(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->quant->qlen, 3);
  EXPECT_EQ(std::vector<double>(t->quant->probs, t->quant->probs + 3),
            (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_EQ(t->quant->eqtlen, 1);
  EXPECT_EQ(t->quant->alphas[0], 0.05);
  EXPECT_EQ(t->ess->miness, 250);
  EXPECT_EQ(t->ess->maxlag, 299);
  // Without Heidelberger-Welch and Raftery-Lewis there are no buffers.
  Args e;
  e.heidel = e.raftery = 0;
  ZMcmcSummary *u = make(e);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->bufa, nullptr);
  EXPECT_EQ(u->bufb, nullptr);
}

// Each inconsistent argument pair: its exact log line and 1012.
TEST_F(McmcSetup, ArgumentChecks) {
  struct Case { std::function<void(Args &)> set; const char *line; } cases[] = {
      {[](Args &a) { a.nolags = true; a.aclen = 2; },
       "zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. "},
      {[](Args &a) { a.aclen = 0; },
       "zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0."},
      {[](Args &a) { a.noperc = true; a.qlen = 3; },
       "zmcmssc: cannot have NULL PERC pointer and QLEN > 0. "},
      {[](Args &a) { a.qlen = 0; },
       "zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0."},
      {[](Args &a) { a.noeqt = true; a.eqtlen = 1; },
       "zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. "},
      {[](Args &a) { a.eqtlen = 0; },
       "zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0."},
      {[](Args &a) { a.hpdlen = 0; },
       "zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0."},
      {[](Args &a) { a.nohpd = true; a.hpdlen = 1; },
       "zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. "},
      {[](Args &a) { a.miness = -1; }, "zmcmssc: cannot have negative MINESS."},
      {[](Args &a) { a.n = 0; }, "zmcmssc: cannot have N < 1."},
  };
  for (const auto &c : cases) {
    log_.clear();
    Args a;
    c.set(a);
    ZMcmcSummary *s = nullptr;
    EXPECT_EQ(a.run(&s), 1012) << c.line;
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(s, nullptr) << c.line;
  }
  // A negative MINESS without the ESS statistic is no error.
  Args a;
  a.ess = 0;
  a.miness = -1;
  ZMcmcSummary *s = nullptr;
  EXPECT_EQ(a.run(&s), 0);
}

// Option values out of range: their message with the value (or the default) and 3000.
TEST_F(McmcSetup, OptionRanges) {
  struct Case { std::function<void(Args &)> set; int msg; const char *text; } cases[] = {
      {[](Args &a) { a.gfirst = 0.0; }, 5950,
       "The first Geweke fraction must lie strictly between 0 and 1 (default 0.1)."},
      {[](Args &a) { a.glast = 1.0; }, 5951,
       "The last Geweke fraction must lie strictly between 0 and 1 (default 0.5)."},
      {[](Args &a) { a.gfirst = 0.6; }, 5952,
       "The Geweke fractions 0.6 and 0.5 must add up to less than 1 (defaults 0.1 and 0.5)."},
      {[](Args &a) { a.salpha = 1.5; }, 5953,
       "The Heidelberger-Welch stationarity alpha 1.5 must lie strictly between 0 and 1."},
      {[](Args &a) { a.halpha = -0.1; }, 5954,
       "The Heidelberger-Welch half-width alpha -0.1 must lie strictly between 0 and 1."},
      {[](Args &a) { a.heps = 0.0; }, 5955,
       "The Heidelberger-Welch half-width epsilon 0 must be positive."},
      {[](Args &a) { a.rq = 1.0; }, 5990,
       "The Raftery-Lewis quantile 1 must lie strictly between 0 and 1."},
      {[](Args &a) { a.rr = -0.005; }, 5991, "The Raftery-Lewis accuracy -0.005 must be positive."},
      {[](Args &a) { a.rs = 0.0; }, 5992,
       "The Raftery-Lewis probability 0 must lie strictly between 0 and 1."},
      {[](Args &a) { a.reps = 2.0; }, 5993,
       "The Raftery-Lewis tolerance 2 must lie strictly between 0 and 1."},
      {[](Args &a) { a.galpha = 1.0; }, 5994, "The Geweke alpha 1 must lie strictly between 0 and 1."},
  };
  for (const auto &c : cases) {
    Args a;
    c.set(a);
    ZMcmcSummary *s = nullptr;
    EXPECT_EQ(a.run(&s), 3000) << c.msg;
    ASSERT_EQ(msgs(c.msg).size(), 1u) << c.msg;
    EXPECT_EQ(msgs(c.msg)[0], c.text);
  }
  // Fractions adding up to exactly 1 pass the set-up (the statistic rejects them).
  Args a;
  a.gfirst = 0.5;
  a.glast = 0.5;
  ZMcmcSummary *s = nullptr;
  EXPECT_EQ(a.run(&s), 0);
}

// Out of memory: the pool or the header fails with 5987 and 1016; a later block with 1016 alone.
TEST_F(McmcSetup, PoolFailure) {
  host_.pools().set_budget(0);
  ZMcmcSummary *s = nullptr;
  Args a;
  EXPECT_EQ(a.run(&s), 1016);
  EXPECT_EQ(msgs(5987).size(), 1u);
  EXPECT_EQ(s, nullptr);
  host_.pools().set_budget(4096);
  EXPECT_EQ(a.run(&s), 1016);
  EXPECT_EQ(msgs(5987).size(), 1u);
  ASSERT_NE(s, nullptr);
  // The object made part of the way computes nothing.
  s->filled = 0;
  EXPECT_EQ(zmcmstats(s), 4);
  host_.pools().set_budget(-1);
  // The same handle set up again once memory is there.
  EXPECT_EQ(a.run(&s), 0);
  EXPECT_NE(s->raftery, nullptr);
}
