// Shared pieces of the MCMC summary tests: the real host core with the message catalogue, the
// set-up's 34 arguments as one record with the options a BAYES statement gives by default, and
// the fixed chains of tools/reference/bayes_mcmc_summary.R.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zmissing.h"
#include "stathost/core/host.h"
#include "tests/support/numtest.h"
#include "tests/support/realhost.h"
#include "tests/support/refdata.h"

namespace mcmctest {

// The set-up's arguments; every statistic on, the lists of a default BAYES statement.
struct Args {
  int32_t n = 1000;
  int meansd = 1, mcse = 1, acf = 1;
  int32_t esslag = 0;
  std::vector<int32_t> lags{1, 5, 10, 50};
  bool nolags = false;
  int pctl = 1;
  std::vector<double> perc{0.25, 0.5, 0.75};
  bool noperc = false;
  std::vector<double> eqt{0.05};
  bool noeqt = false;
  int32_t def = 5;
  int hpd = 1;
  std::vector<double> hpdalpha{0.05};
  bool nohpd = false;
  int ess = 1;
  int32_t miness = 0;
  int geweke = 1;
  double galpha = ZMISSING, gfirst = ZMISSING, glast = ZMISSING;
  int heidel = 1;
  double salpha = ZMISSING, heps = ZMISSING, halpha = ZMISSING;
  int raftery = 1;
  double rq = ZMISSING, rr = ZMISSING, rs = ZMISSING, reps = ZMISSING;
  int gelman = 0;   // on only where a test fills the chain inputs
  // Lengths passed instead of the lists' own (for the argument checks), -1: the list's.
  int32_t aclen = -1, qlen = -1, eqtlen = -1, hpdlen = -1;

  int run(ZMcmcSummary **h) {
    auto len = [](int32_t given, size_t own) { return given >= 0 ? given : (int32_t)own; };
    return zmcmssc(h, nullptr, n, meansd, mcse, acf, esslag, nolags ? nullptr : lags.data(),
                   len(aclen, nolags ? 0 : lags.size()), pctl, noperc ? nullptr : perc.data(),
                   len(qlen, noperc ? 0 : perc.size()), noeqt ? nullptr : eqt.data(),
                   len(eqtlen, noeqt ? 0 : eqt.size()), def, hpd,
                   nohpd ? nullptr : hpdalpha.data(), len(hpdlen, nohpd ? 0 : hpdalpha.size()),
                   ess, miness, geweke, galpha, gfirst, glast, heidel, salpha, heps, halpha,
                   raftery, rq, rr, rs, reps, gelman);
  }
};

// The host core with its catalogue, installed as the module's host; the object of each test
// goes with the host's pools.
class McmcHost : public ::testing::Test {
protected:
  McmcHost() { real_.expect_catalogue_loads("summary.msg"); }

  // Texts of message NUMBER of set 943, in order.
  std::vector<std::string> msgs(int number) const {
    std::vector<std::string> r;
    for (const auto &e : log_.entries())
      if (e.set == ZMCM_MSGSET && e.number == number) r.push_back(e.text);
    return r;
  }
  // Puts the draws and the name into the object and runs every statistic.
  int stats(ZMcmcSummary *s, const std::vector<double> &x, const char *name = "beta") {
    for (size_t i = 0; i < x.size(); i++) s->draws[i] = x[i];
    s->filled = static_cast<int32_t>(x.size());
    s->name->text = name;
    s->name->len = static_cast<int32_t>(std::string(name).size());
    return zmcmstats(s);
  }

  hosttest::RealHost real_;
  stathost::Log &log_ = real_.log;
  stathost::Host &host_ = real_.host;
};

// The chains of the reference script, bit for bit: Park-Miller uniforms, innovations as twelve
// of them less 6, AR(1) recursions.
inline std::vector<double> innov(int n, double seed) {
  std::vector<double> e(n);
  double s = seed;
  for (int t = 0; t < n; t++) {
    double a = 0.0;
    for (int k = 0; k < 12; k++) {
      s = std::fmod(16807.0 * s, 2147483647.0);
      a = a + s / 2147483647.0;
    }
    e[t] = a - 6.0;
  }
  return e;
}
inline std::vector<double> ar1(int n, double rho, double seed) {
  std::vector<double> x = innov(n, seed);
  for (int t = 1; t < n; t++) x[t] = rho * x[t - 1] + x[t];
  return x;
}


} // namespace mcmctest
