// Whole runs of stathost with a BAYES statement: the posterior sample written to OUTPOST=,
// retention, reproducibility, DIC and pD against the written sample, BY groups (their designs
// may differ, and a group whose analysis stops loses no other group's output), every
// distribution, posteriors that do not integrate, and the prior combinations that end the step
// without writing OUTPOST=.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;

namespace {

using Outcome = hostrun::Result;

class BayesRun : public ::testing::Test {
protected:
  hostrun::Scratch scratch{"bayesrun", {"bayes/data/lung.csv", "bayes/data/rats.csv"}};
  const fs::path &dir = scratch.dir();

  Outcome run(const std::string &program) { return scratch.run(program); }
  // The cells of a written data set (header first).
  std::vector<std::vector<std::string>> csv(const char *name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(slurp(dir / name));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::stringstream ls(line);
      for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
      rows.push_back(cells);
    }
    return rows;
  }
};

const char *kLung = "velmora data=lung;\n  model time*status(0) = age sex / dist=weibull;\n";

// Of the draws of the posterior data set POST (header first) in column NAME, the largest gap
// between the share at or below each exact quantile of log10 of the parameter (LOG10Q, at the
// probabilities 0.05, 0.25, 0.5, 0.75, 0.95) and its probability; -1 where there is no column.
double worstlog10share(const std::vector<std::vector<std::string>> &post, const std::string &name,
                       const std::vector<double> &log10q) {
  const size_t col = std::find(post[0].begin(), post[0].end(), name) - post[0].begin();
  if (col >= post[0].size() || log10q.size() != 5) return -1;
  const double probs[] = {0.05, 0.25, 0.5, 0.75, 0.95};
  double worst = 0;
  for (size_t j = 0; j < 5; j++) {
    double below = 0;
    for (size_t i = 1; i < post.size(); i++)
      below += std::log10(std::stod(post[i][col])) <= log10q[j];
    worst = std::fmax(worst, std::fabs(below / double(post.size() - 1) - probs[j]));
  }
  return worst;
}

}  // namespace

TEST_F(BayesRun, PosteriorSampleRetentionAndDic) {
  Outcome o = run(std::string(kLung) + "  bayes seed=1 nbi=100 nmc=1000 thin=3 outpost=post;\nrun;\n");
  ASSERT_EQ(o.status, 0) << o.log;
  auto rows = csv("post.csv");
  ASSERT_EQ(rows.size(), size_t(1 + 334));   // ceil(1000 / 3) retained draws
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Iteration", "Intercept", "age", "sex", "Scale", "LogLike", "LogPost"}));
  EXPECT_EQ(rows[1][0], "101");
  EXPECT_EQ(rows.back()[0], "434");
  // DIC - pD = -2 L, L the mean LogLike of the sample.
  double L = 0;
  for (size_t i = 1; i < rows.size(); i++) L += std::stod(rows[i][5]) / double(rows.size() - 1);
  const nlohmann::json *fit = o.table("FitStatistics");
  ASSERT_NE(fit, nullptr);
  const double dic = (*fit)["rows"][0][1].get<double>(), pd = (*fit)["rows"][1][1].get<double>();
  EXPECT_NEAR(dic - pd, -2 * L, 1e-9 * std::fabs(L));
  EXPECT_GT(pd, 2.0);
  EXPECT_LT(pd, 6.0);
  for (const char *t : {"CoeffPrior", "ParmPrior", "InitialValues"})
    EXPECT_NE(o.table(t), nullptr) << t;
}

TEST_F(BayesRun, SameSeedSameSampleAndEveryDistribution) {
  const char *dists[] = {"weibull", "exponential", "lognormal", "llogistic", "gamma"};
  for (const char *d : dists) {
    SCOPED_TRACE(d);
    std::string prg = std::string("velmora data=lung;\n  model time*status(0) = age sex / dist=") + d +
                      ";\n  bayes seed=7 nbi=50 nmc=300 outpost=post;\nrun;\n";
    Outcome a = run(prg);
    ASSERT_EQ(a.status, 0) << a.log;
    std::string first = slurp(dir / "post.csv");
    Outcome b = run(prg);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(first, slurp(dir / "post.csv"));
    auto rows = csv("post.csv");
    EXPECT_EQ(rows.size(), size_t(301));
    // No missing values in the parameter columns.
    for (size_t i = 1; i < rows.size(); i++)
      for (size_t j = 1; j < rows[i].size(); j++) ASSERT_FALSE(rows[i][j].empty() || rows[i][j] == ".");
  }
}

// The generator the environment names (MYR_RNG_METHOD) serves the sampler or is refused: the
// subtract-key methods, whose key stream 0 leaves at 0, would repeat one value (a "sample" of
// one point), so the analysis says so and is not done (OUTPOST= has no rows); RDRAND takes no
// seed, and a SEED= given is said not to be used.
TEST_F(BayesRun, GeneratorsTheEnvironmentNames) {
  const std::string prg =
      std::string(kLung) + "  bayes seed=7 nbi=50 nmc=300 outpost=post;\nrun;\n";
  for (const char *method : {"SUBKEY32", "SUBKEY64"}) {
    fs::remove(dir / "post.csv");
    Outcome r = scratch.run_wrapped(std::string("env MYR_RNG_METHOD=") + method, prg);
    EXPECT_EQ(r.status, 1) << method;
    EXPECT_NE(r.log.find(std::string("ERROR: The random-number method ") + method +
                         " cannot give the draws of the Bayesian analysis"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("Geweke"), std::string::npos) << r.log;
    EXPECT_EQ(csv("post.csv").size(), 1u) << method;  // the columns, no draws
  }
  const bool rdrand = slurp("/proc/cpuinfo").find(" rdrand") != std::string::npos;
  if (!rdrand) GTEST_SKIP() << "the processor has no RDRAND instruction";
  Outcome r = scratch.run_wrapped("env MYR_RNG_METHOD=RDRAND", prg);
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(
      r.log.find(
          "NOTE: The SEED= value 7 is not used: the random-number method RDRAND takes no seed"),
      std::string::npos)
      << r.log;
  EXPECT_EQ(csv("post.csv").size(), size_t(301));
}

TEST_F(BayesRun, ByGroupsAndNoprint) {
  // Lung rows sorted by sex (the fourth field).
  std::istringstream in(slurp(dir / "lung.csv"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto sex = [](const std::string &l) {
    size_t p = 0;
    for (int k = 0; k < 3; k++) p = l.find(',', p) + 1;
    return l.substr(p, l.find(',', p) - p);
  };
  std::stable_sort(lines.begin() + 1, lines.end(), [&](auto &a, auto &b) { return sex(a) < sex(b); });
  std::ofstream out(dir / "bysex.csv");
  for (auto &l : lines) out << l << "\n";
  out.close();
  Outcome o = run("velmora data=bysex noprint;\n  by sex;\n  model time*status(0) = age / dist=weibull;\n"
                  "  bayes seed=3 nbi=50 nmc=200 outpost=post;\nrun;\n");
  ASSERT_EQ(o.status, 0) << o.log;
  EXPECT_EQ(csv("post.csv").size(), size_t(1 + 2 * 200));
  EXPECT_EQ(o.table("FitStatistics"), nullptr);
}

TEST_F(BayesRun, PriorCombinationsEndTheStepWithoutOutpost) {
  struct Case { const char *model, *bayes, *message; } cases[] = {
      {"age / dist=weibull", "weibullscaleprior=gamma", "intercept alone"},
      {"/ dist=lognormal", "weibullshapeprior=gamma", "need the Weibull distribution"},
      {"/ dist=weibull", "expscaleprior=gamma", "needs the exponential distribution"},
      {"age / dist=weibull", "coeffprior=normal weibullscaleprior=gamma", "intercept alone"},
      {"/ dist=weibull", "abscissa=(-1 0 0 1)", "ABSCISSA="},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bayes);
    fs::remove(dir / "post.csv");
    Outcome o = run(std::string("velmora data=lung;\n  model time*status(0) = ") + c.model + ";\n  bayes " +
                    c.bayes + " nmc=50 outpost=post;\nrun;\n"
                    "velmora data=lung noprint;\n  model time*status(0) = / dist=weibull;\n  bayes nmc=20 nbi=0 outpost=later;\nrun;\n");
    EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("ended with return code 2000"), std::string::npos) << o.log;
    EXPECT_FALSE(fs::exists(dir / "post.csv"));
    EXPECT_TRUE(fs::exists(dir / "later.csv"));   // the next step runs
  }
}

// Five times, one of them a death: the data say almost nothing of the intercept, whose
// posterior reaches beyond the widest sampling range allowed. The sampling goes on; a warning
// names the parameter once.
TEST_F(BayesRun, TailBeyondTheWidestRangeIsReported) {
  std::ofstream(dir / "few.csv") << "t,s\n5,1\n8,0\n12,0\n3,0\n20,0\n";
  // Current-status rows under a Weibull-shape prior: the shape's draws lie far below its start,
  // where its range's lower end is 0 (the range actually sampled then ends at the lowest draw).
  std::ofstream(dir / "cs.csv") << "lo,hi\n,2\n3,\n";
  struct Case {
    const char *program, *name;
  } cases[] = {
      {"velmora data=few;\n  model t*s(0) = / dist=weibull;\n"
       "  bayes seed=3 nbi=100 nmc=1000 outpost=post;\nrun;\n",
       "Intercept"},
      {"velmora data=cs;\n  model (lo, hi) = / dist=weibull;\n"
       "  bayes seed=1 nbi=100 nmc=1000 weibullshapeprior=gamma outpost=post;\nrun;\n",
       "WEIBULLSHAPE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(c.program);
    const std::string warning = std::string("WARNING: The posterior of ") + c.name +
                                " has mass beyond the widest sampling range";
    const size_t at = o.log.find(warning);
    ASSERT_NE(at, std::string::npos) << o.log;
    EXPECT_EQ(o.log.find(warning, at + 1), std::string::npos) << o.log;
    // How far the range reached, the share of the draws in its outermost tenth at the cut end
    // and where that tenth begins; the step ends with return code 4, its output written.
    const std::string text = o.log.substr(at, o.log.find("\n\n", at) - at);
    std::string flat;
    for (char ch : text) flat += ch == '\n' ? ' ' : ch;
    flat = std::regex_replace(flat, std::regex(" +"), " ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        flat, m,
        std::regex(
            "its intervals may be too narrow\\. The range reached ([0-9.e+]+) approximate "
            "posterior standard deviations (above|below|on either side of) the start, and "
            "([0-9.]+)% of the draws lay within the outermost tenth of it (at that end|at "
            "either end) \\((at or below ([-0-9.e+]+))?(, )?(at or above ([-0-9.e+]+))?\\)\\.")))
        << flat;
    EXPECT_GT(std::stod(m[1]), 5.0) << flat;  // beyond the five spreads of the range as laid
    EXPECT_TRUE(std::isfinite(std::stod(m[1]))) << flat;
    // The share, counted again from the draws against the tenth's bounds the warning gives.
    const auto post = csv("post.csv");
    ASSERT_EQ(post.size(), size_t(1001));
    const size_t col = std::find(post[0].begin(), post[0].end(), c.name) - post[0].begin();
    ASSERT_LT(col, post[0].size());
    const bool below = m[6].matched, above = m[9].matched;
    ASSERT_TRUE(below || above) << flat;
    int in = 0;
    for (size_t i = 1; i < post.size(); i++) {
      const double x = std::stod(post[i][col]);
      in += (below && x <= std::stod(m[6])) || (above && x >= std::stod(m[9]));
    }
    EXPECT_NEAR(std::stod(m[3]), in / 10.0, 0.1 + 1e-9) << flat;
    // A warning's 4, or the 1 of a fit that stopped at its iteration limit, which ranks above it
    // (unless the fit's estimates were found not to exist, which its stop follows from: 4).
    const bool fitstopped =
        o.log.find("The iteration limit of") != std::string::npos &&
        o.log.find("no finite maximum-likelihood estimate") == std::string::npos;
    EXPECT_NE(o.log.find(fitstopped ? "ended with return code 1."
                                    : "ended with return code 4: it finished, with warnings."),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.status, 1);
  }
}

// Tails cut in models with a covariate far from 0 (x from 101 to 109, sampled centred at its
// mid-range and scaled by its half-range), a CLASS effect, and both: every warning's share and
// bounds are those of the parameter's own draws in OUTPOST= (before, they were the sampler's:
// the intercept's "3.4 %" stood for 66.9 % of its written draws beyond the bounds printed).
// One event under a normal coefficient prior leaves the scale near 0, where the coefficients'
// draws differ only past their 6th digit: the bounds are printed with the digits that divide
// the draws as the share counts them (at 6 digits both bounds read 1.88145, beyond which lay
// every draw, not the 5.9 % printed).
TEST_F(BayesRun, TailShareAndBoundsAreThoseOfTheWrittenDraws) {
  std::ofstream(dir / "tl.csv")
      << "t,s,x,g\n5,1,101,a\n8,1,102,b\n12,1,109,a\n3,0,104,b\n20,0,105,a\n7,0,106,b\n";
  std::ofstream(dir / "tl1.csv")
      << "t,s,x,g\n11.327,1,102.893,a\n33.981,0,102.048,b\n1.815,0,108.937,"
         "c\n9.241,0,101.457,a\n3.710,0,100.034,b\n6.563,0,108.185,c\n";
  struct Case {
    const char *data, *effects, *dist, *prior;
  } cases[] = {
      {"tl", "x", "weibull", ""},
      {"tl", "g", "weibull", ""},
      {"tl", "x g", "weibull", ""},
      {"tl", "x g", "lognormal", "coeffprior=normal(var=1e6)"},
      {"tl1", "g", "llogistic", "coeffprior=normal(var=1e6)"},
      {"tl1", "x g", "llogistic", "coeffprior=normal(var=1e6)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.data) + ": " + c.effects + " / " + c.dist + " " + c.prior);
    Outcome o = run(std::string("velmora data=") + c.data +
                    ";\n  class g;\n  model t*s(0) = " + c.effects + " / dist=" + c.dist +
                    ";\n  bayes seed=3 nbi=100 nmc=1000 " + c.prior + " outpost=tlpost;\nrun;\n");
    std::string flat;
    for (char ch : o.log) flat += ch == '\n' ? ' ' : ch;
    flat = std::regex_replace(flat, std::regex(" +"), " ");
    const auto post = csv("tlpost.csv");
    ASSERT_EQ(post.size(), 1001u) << o.log;
    const std::regex warning(
        "The posterior of (\\S+) has mass beyond .*?([0-9.]+)% of the draws lay within the "
        "outermost tenth of it (at that end|at either end) \\((at or below ([-0-9.e+]+))?(, "
        ")?(at or above ([-0-9.e+]+))?\\)\\.");
    int coefficients = 0;
    for (std::sregex_iterator it(flat.begin(), flat.end(), warning), end; it != end; ++it) {
      const std::smatch &m = *it;
      const std::string name = m[1];
      coefficients += name != "Scale";
      const size_t col = std::find(post[0].begin(), post[0].end(), name) - post[0].begin();
      ASSERT_LT(col, post[0].size()) << name;
      const bool below = m[5].matched, above = m[8].matched;
      int in = 0;
      for (size_t i = 1; i < post.size(); i++) {
        const double v = std::stod(post[i][col]);
        in += (below && v <= std::stod(m[5])) || (above && v >= std::stod(m[8]));
      }
      EXPECT_NEAR(std::stod(m[2]), in / 10.0, 0.005 + 1e-9) << name << ": " << m[0];
    }
    EXPECT_GT(coefficients, 0) << flat;
  }
}

// A chain whose start lies at its range's edge (an INITIAL= scale of 1.1, beyond the lung
// Weibull scale's range of about 0.76 e^(+-0.3)): the range is widened with a warning, and the
// step does not end 0; a start inside it (0.9) ends normally.
TEST_F(BayesRun, StartAtTheRangesEdgeDoesNotEndZero) {
  for (const char *scale : {"1.1", "0.9"}) {
    SCOPED_TRACE(scale);
    std::ofstream(dir / "init.csv")
        << "Intercept,age,sex,_Scale_\n6.3,-0.013,0.38," << scale << "\n";
    Outcome o = run(std::string(kLung) + "  bayes seed=1 nbi=100 nmc=300 initial=init;\nrun;\n");
    const bool widened =
        o.log.find("WARNING: The sampling range of the parameter with start value "
                   "0.0953102 (log scale), Scale, was widened") != std::string::npos;
    EXPECT_EQ(widened, std::string(scale) == "1.1") << o.log;
    EXPECT_NE(o.log.find(widened ? "ended with return code 4: it finished, with warnings."
                                 : "ended normally."),
              std::string::npos)
        << o.log;
  }
}

// Every x = 1 row censored: with the default flat prior the likelihood does not fall off as the
// coefficient of x grows, and the posterior does not integrate. The run stops before sampling
// with an error naming the parameter, the direction and a remedy, whatever the distribution;
// nothing is presented as the posterior, and OUTPOST= has no rows.
TEST_F(BayesRun, PosteriorThatDoesNotIntegrateStops) {
  std::ofstream(dir / "fb.csv")
      << "time,status,x\n5,1,0\n8,1,0\n12,0,0\n20,1,0\n25,0,1\n30,0,1\n40,0,1\n";
  for (const char *d : {"weibull", "lognormal", "llogistic"}) {
    SCOPED_TRACE(d);
    fs::remove(dir / "fbpost.csv");
    Outcome o = run(std::string("velmora data=fb;\n  model time*status(0) = x / dist=") + d +
                    ";\n  bayes seed=1 nbi=500 nmc=2000 outpost=fbpost;\nrun;\n");
    EXPECT_NE(
        o.log.find("ERROR: The posterior does not integrate over x: its prior is flat and the "
                   "likelihood does not fall off as x increases"),
        std::string::npos)
        << o.log;
    EXPECT_NE(
        o.log.find("Give it a proper prior, such as COEFFPRIOR=NORMAL(VAR=1000); the Bayesian "
                   "analysis of this BY group stops."),
        std::string::npos);
    EXPECT_NE(o.log.find("NOTE: The OUTPOST= data set has no rows: the Bayesian analysis stopped."),
              std::string::npos);
    EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
    EXPECT_EQ(o.table("PostSummaries"), nullptr);
    EXPECT_EQ(o.table("FitStatistics"), nullptr);
    EXPECT_EQ(csv("fbpost.csv").size(), 1u);            // the columns alone
    EXPECT_NE(o.table("ParameterEstimates"), nullptr);  // the fit's tables stay
  }
}

// The remedy the error gives: with a normal prior (variance 1e6) the posterior is proper, its
// coefficient of x nearly the prior's half beyond the data (mean 1000 sqrt(2/pi), about 798) and
// strongly tied to the intercept; the sampler moves along that ridge with no error (the step
// ends 4 for the maximum-likelihood fit, whose estimate of x does not exist).
TEST_F(BayesRun, ProperPriorIsTheRemedy) {
  std::ofstream(dir / "fb.csv")
      << "time,status,x\n5,1,0\n8,1,0\n12,0,0\n20,1,0\n25,0,1\n30,0,1\n40,0,1\n";
  for (const char *d : {"weibull", "lognormal"}) {
    SCOPED_TRACE(d);
    Outcome o = run(std::string("velmora data=fb;\n  model time*status(0) = x / dist=") + d +
                    ";\n  bayes seed=1 nbi=500 nmc=2000 coeffprior=normal outpost=fbpost;\nrun;\n");
    EXPECT_NE(o.log.find("WARNING: x has no finite maximum-likelihood estimate"), std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find("ended with return code 4"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("ERROR"), std::string::npos) << o.log;
    auto post = csv("fbpost.csv");
    ASSERT_EQ(post.size(), size_t(2001));
    ASSERT_EQ(post[0][2], "x");
    double sum = 0;
    for (size_t i = 1; i < post.size(); i++) sum += std::stod(post[i][2]);
    const double mean = sum / 2000;
    EXPECT_GT(mean, 650) << "posterior mean of x";
    EXPECT_LT(mean, 950) << "posterior mean of x";
  }
}

// R's rats by sex: the males have no event at rx = 1. The females' analysis is printed and
// written in full; the males' stops with the error naming rx. The step ends with 1, and every
// output data set keeps the rows of the group that finished, OUTPOST= with the BY variable.
TEST_F(BayesRun, GroupThatStopsLosesNoOtherGroupsOutput) {
  Outcome o =
      run("velmora data=rats outest=est;\n  by sex;\n  model time*status(0) = rx / dist=weibull;\n"
          "  bayes seed=1 nbi=100 nmc=300 outpost=post;\nrun;\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.log.find("ERROR: The posterior does not integrate over rx"), std::string::npos)
      << o.log;
  EXPECT_NE(
      o.log.find("NOTE: The OUTPOST= data set has no rows of the BY group sex=m: its Bayesian "
                 "analysis stopped."),
      std::string::npos);
  // The note of the rows lost is in the report too, beside the error.
  EXPECT_NE(o.html.find("<p class=\"note\">NOTE: The OUTPOST= data set has no rows of the BY "
                        "group sex=m"),
            std::string::npos);
  EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("is not written"), std::string::npos) << o.log;
  EXPECT_EQ(o.named("PostSummaries").size(), 1u);
  auto post = csv("post.csv");
  ASSERT_EQ(post.size(), size_t(1 + 300));
  EXPECT_EQ(post[0], (std::vector<std::string>{"sex", "Iteration", "Intercept", "rx", "Scale",
                                               "LogLike", "LogPost"}));
  for (size_t i = 1; i < post.size(); i++) ASSERT_EQ(post[i][0], "f") << i;
  auto est = csv("est.csv");
  ASSERT_EQ(est.size(), size_t(3));
  EXPECT_EQ(est[1].back(), "f");
  EXPECT_EQ(est[2].back(), "m");
}

// Posteriors with flat coefficient priors, each case's answer worked out by hand from the rows'
// constraints on a direction d of the coefficients: an event (or a finite interval) keeps x'd =
// 0, a right-censored row x'd >= 0, a left-censored row x'd <= 0. Where some d != 0 keeps them
// all, the run stops before sampling with the error naming the coefficients of d and the way
// each moves, OUTPOST= is written with no rows and nothing of the posterior is printed; where
// none does, it samples. CLASS x has the levels 0 and 1, 1 the reference (estimate 0).
TEST_F(BayesRun, FlatPriorPosteriorIntegratesExactlyWhenNoDirectionEscapes) {
  struct Case {
    const char *name, *data, *model;
    const char
        *error;  // the error's start from "The posterior does not integrate over", or null: proper
  } cases[] = {
      // x = 1 (the reference) has no event: the intercept rises while x0 falls as much, which
      // leaves the x = 0 rows' predictor where it is and raises the x = 1 rows'.
      {"reference level without events",
       "t,s,x\n5,1,0\n8,0,1\n12,1,0\n3,0,1\n20,1,0\n7,0,1\n9,1,0\n", "class x;\n  model t*s(0) = x",
       "Intercept and x0: their prior is flat and the likelihood does not "
       "fall off as Intercept increases and x0 decreases together, so the data do not bound it"},
      // The same data with x coded +1 / -1 as a covariate e (effect coding): d = (1, -1) again.
      {"reference level without events, effect coding",
       "t,s,e\n5,1,1\n8,0,-1\n12,1,1\n3,0,-1\n20,1,1\n7,0,-1\n9,1,1\n", "model t*s(0) = e",
       "Intercept and e: their prior is flat and the likelihood does not fall "
       "off as Intercept increases and e decreases together"},
      {"other level without events", "t,s,x\n5,0,0\n8,1,1\n12,0,0\n3,1,1\n20,0,0\n7,1,1\n9,0,0\n",
       "class x;\n  model t*s(0) = x",
       "x0: its prior is flat and the likelihood does not fall off as x0 "
       "increases, so"},
      // Both events at z = 3, the censored rows above: the predictor turns about z = 3.
      {"a covariate separates the censored rows", "t,s,z\n5,1,3\n8,1,3\n12,0,4\n15,0,5\n20,0,6\n",
       "model t*s(0) = z",
       "Intercept and z: their prior is flat and the likelihood does not fall "
       "off as Intercept decreases and z increases together"},
      // Events where x1 = x2, censored rows where x1 > x2: d = (0, 1, -1).
      {"two covariates run off together",
       "t,s,x1,x2\n5,1,1,1\n8,1,2,2\n6,1,3,3\n12,0,3,1\n20,0,4,2\n15,0,2,1\n",
       "model t*s(0) = x1 x2",
       "x1 and x2: their prior is flat and the likelihood does not fall off "
       "as x1 increases and x2 decreases together"},
      // x = 1 rows left-censored, x = 0 exact: the intercept falls, x0 rises as much.
      {"left-censored level", "lo,hi,x\n5,5,0\n,8,1\n12,12,0\n,3,1\n20,20,0\n,7,1\n",
       "class x;\n  model (lo, hi) = x",
       "Intercept and x0: their prior is flat and the likelihood does not "
       "fall off as Intercept decreases and x0 increases together"},
      // Finite intervals hold the predictor as events do.
      {"interval-censored level", "lo,hi,x\n5,5,0\n6,8,1\n12,12,0\n2,3,1\n20,20,0\n7,9,1\n",
       "class x;\n  model (lo, hi) = x", nullptr},
      {"every row an event", "t,s,x\n5,1,0\n8,1,1\n12,1,0\n3,1,1\n20,1,0\n7,1,1\n",
       "class x;\n  model t*s(0) = x", nullptr},
      {"one event in each level", "t,s,x\n5,1,0\n8,0,1\n12,0,0\n3,1,1\n20,0,0\n7,0,1\n",
       "class x;\n  model t*s(0) = x", nullptr},
      // The censored rows on both sides of the events: no direction raises them all.
      {"the covariate's censored rows on both sides",
       "t,s,z\n5,1,3\n8,1,4\n12,0,1\n15,0,5\n20,0,6\n", "model t*s(0) = z", nullptr},
  };
  for (const Case &c : cases) {
    for (const char *dist : {"weibull", "lognormal", "llogistic"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + dist);
      std::ofstream(dir / "fl.csv") << c.data;
      std::ofstream(dir / "flpost.csv") << "left,by,an,earlier,run\n1,2,3,4,5\n";
      Outcome o = run(std::string("velmora data=fl;\n  ") + c.model + " / dist=" + dist +
                      ";\n  bayes seed=1 nbi=100 nmc=300 outpost=flpost;\nrun;\n");
      const auto post = csv("flpost.csv");
      if (c.error) {
        EXPECT_NE(
            o.log.find(std::string("ERROR: The posterior does not integrate over ") + c.error),
            std::string::npos)
            << o.log;
        EXPECT_NE(
            o.log.find("NOTE: The OUTPOST= data set has no rows: the Bayesian analysis stopped."),
            std::string::npos)
            << o.log;
        EXPECT_EQ(o.table("PostSummaries"), nullptr);
        ASSERT_EQ(post.size(), 1u) << "OUTPOST= holds rows";
        EXPECT_EQ(post[0][0], "Iteration");
      } else {
        // Sampled: at worst a warning that the sampler's range cuts a heavy tail of so few rows.
        EXPECT_EQ(o.log.find("does not integrate"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("ERROR"), std::string::npos) << o.log;
        EXPECT_NE(o.table("PostSummaries"), nullptr);
        EXPECT_EQ(post.size(), 301u);
      }
    }
  }
}

// x1 is 0 on every event but one, where it is eps, and 1 on the censored rows: the posterior is
// proper for every eps > 0, but at 1e-9 (and 1e-12, still far above rounding) only that one event
// holds x1 from rising by an amount within the check's tolerance: never refused. Below a dot
// product's rounding (1e-14) the rows' exact values decide, and they still hold x1, down to
// 1e-200 and the least double above 0; those need x1's values stored exactly, as they are with
// a left-censored row at -1 beside the right-censored ones at 1 (a column centred at 0: at 1e-200
// of the range from a centre of 0.5 a value is stored as the centre's neighbour, 0). The
// decision is the same with x1 a million times larger: a warning naming x1 as nearly unbounded,
// with the direction's breach of the rows (eps, as the columns are scaled), and the sampling goes
// on (down to 1e-14 it draws and the step ends 4); at 1e-3 nothing is said. Below, the tail
// along x1 (about 1 / eps times the scale) reaches linear predictors that double precision
// cannot hold to the scale's size: the sampler's error says so, with that length. The fit
// before it says nothing of estimates that do not exist.
TEST_F(BayesRun, NearlyUnboundedTheSameInAnyUnits) {
  struct Case {
    double eps;
    bool left;  // a left-censored row at x1 = -1
  } const cases[] = {{1e-3, false},  {1e-9, false},  {1e-12, false},
                     {1e-14, false}, {1e-200, true}, {0x1p-1074, true}};
  for (const Case &c : cases)
    for (const double unit : {1.0, 1e6}) {
      SCOPED_TRACE(std::to_string(c.eps) + " in units " + std::to_string(unit));
      std::ostringstream data;
      data.precision(17);
      data << "lo,hi,x1\n";
      const int events[] = {3, 5, 6, 8, 9, 11, 13, 14, 17, 19};
      for (int i = 0; i < 10; i++)
        data << events[i] << "," << events[i] << "," << (i == 4 ? c.eps * unit : 0.0) << "\n";
      for (const int t : {4, 7, 10, 12, 15, 20}) data << t << ",," << unit << "\n";
      if (c.left) data << ",2," << -unit << "\n";
      std::ofstream(dir / "ne.csv") << data.str();
      Outcome o = run("velmora data=ne;\n  model (lo, hi) = x1 / dist=weibull;\n"
                      "  bayes seed=1 nbi=100 nmc=300;\nrun;\n");
      EXPECT_EQ(o.log.find("does not integrate"), std::string::npos) << o.log;
      // The maximum-likelihood estimate exists too, however far out.
      EXPECT_EQ(o.log.find("no finite maximum-likelihood estimate"), std::string::npos) << o.log;
      char breach[32];
      std::snprintf(breach, sizeof breach, "%.2g", c.eps);
      const size_t at =
          o.log.find(std::string("WARNING: The posterior is nearly unbounded in x1: its prior is "
                                 "flat and the likelihood hardly falls off as x1 increases (along "
                                 "that direction no row's linear predictor moves against it by "
                                 "more than ") +
                     breach + " of the row's size");
      if (c.eps > 1e-6) {
        EXPECT_EQ(o.log.find("nearly unbounded"), std::string::npos) << o.log;
        continue;
      }
      EXPECT_NE(at, std::string::npos) << o.log;
      if (c.eps < 1e-14) {
        const std::string flat = std::regex_replace(o.log, std::regex("\\s+"), " ");
        char length[32];
        std::snprintf(length, sizeof length, "%.2g", 1 / c.eps);
        EXPECT_NE(flat.find(std::string("ERROR: The adaptive rejection sampler cannot draw from "
                                        "the full conditional distribution of x1: ")),
                  std::string::npos)
            << flat;
        EXPECT_NE(flat.find(std::isfinite(1 / c.eps)
                                ? std::string("the linear predictors move by about ") + length +
                                      " times the scale"
                                : std::string("the posterior's tail there is longer than double "
                                              "precision can hold")),
                  std::string::npos)
            << flat;
        EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
        continue;
      }
      EXPECT_NE(o.log.find("ended with return code 4"), std::string::npos) << o.log;
      EXPECT_NE(o.table("PostSummaries"), nullptr);
    }
}

// A nonzero value that the column's mid-range would round away (1e-200, or the least subnormal,
// beside 0 in a column from 0 to 1, or 0 to 10, where the subnormal over the half-range is 0
// too) is still told from 0: the posterior, proper, is nearly unbounded (9128), and the
// maximum-likelihood estimate is not said not to exist. Its tail, some 1 / eps times the scale,
// is beyond what double precision can draw: the sampler says so (9148) rather than the check
// calling the posterior improper. An ordinary value in that column is no such warning.
TEST_F(BayesRun, LeastValueOfAColumnKeptFromZero) {
  for (const double eps : {0.25, 1e-200, 0x1p-1074})
    for (const double top : {1.0, 10.0}) {
      char what[64];
      std::snprintf(what, sizeof what, "%g in a column from 0 to %g", eps, top);
      SCOPED_TRACE(what);
      std::ostringstream data;
      data.precision(17);
      data << "lo,hi,x1\n";
      const int events[] = {3, 5, 6, 8, 9, 11, 13, 14, 17, 19};
      for (int i = 0; i < 10; i++)
        data << events[i] << "," << events[i] << "," << (i == 4 ? eps : 0.0) << "\n";
      for (const int t : {4, 7, 10, 12, 15, 20}) data << t << ",," << top << "\n";
      std::ofstream(dir / "lv.csv") << data.str();
      Outcome o = run("velmora data=lv;\n  model (lo, hi) = x1 / dist=weibull;\n"
                      "  bayes seed=1 nbi=100 nmc=300;\nrun;\n");
      EXPECT_EQ(o.log.find("does not integrate"), std::string::npos) << o.log;
      EXPECT_EQ(o.log.find("no finite maximum-likelihood estimate"), std::string::npos) << o.log;
      if (eps > 1e-6) {
        EXPECT_EQ(o.log.find("nearly unbounded"), std::string::npos) << o.log;
        EXPECT_EQ(o.status, 0) << o.log;
        continue;
      }
      EXPECT_NE(o.log.find("WARNING: The posterior is nearly unbounded in x1"), std::string::npos)
          << o.log;
      // The breach is the value over the column's largest magnitude (where a double holds it).
      if (eps / top > 0) {
        char breach[48];
        std::snprintf(breach, sizeof breach, "by more than %.2g of the row's size", eps / top);
        EXPECT_NE(o.log.find(breach), std::string::npos) << breach << "\n" << o.log;
      }
      EXPECT_NE(o.log.find("ERROR: The adaptive rejection sampler cannot draw from the full "
                           "conditional distribution of x1"),
                std::string::npos)
          << o.log;
      EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
    }
}

// Where the sampler cannot draw a parameter whose tail the checks before sampling found the data
// leave to the prior (one event against the intercept: the Weibull shape's posterior near 0 is
// its gamma prior's whole tail) or hardly bound (x1 held back by one event at 1e-15 of its
// size, a tail of about 1e15 times the scale), or narrows as that tail is drawn (the intercept
// beside a scale that only its prior bounds near 0, or a Weibull shape that only its prior bounds
// from above, where the shape's own draw may fail first), its error says so after the warning
// that gave the cause, in the shape's terms under a Weibull-shape prior (large, far out); the
// group's analysis stops with no rows written.
TEST_F(BayesRun, SamplerThatCannotDrawSaysWhy) {
  std::ostringstream near;
  near << "t,s,x1\n";
  const int events[] = {3, 5, 6, 8, 9, 11, 13, 14, 17, 19};
  for (int i = 0; i < 10; i++) near << events[i] << ",1," << (i == 4 ? "1e-15" : "0") << "\n";
  for (const int t : {4, 7, 10, 12, 15, 20}) near << t << ",0,1\n";
  struct Case {
    const char *name, *data, *model, *stmts, *bayes, *warning, *error;
    int seed = 1;
  } cases[] = {
      {"the shape's tail is its prior's", "t,s\n5,1\n8,0\n12,0\n3,0\n20,0\n", "", "",
       " nbi=100 nmc=300 weibullshapeprior=gamma",
       "WARNING: The data do not bound WEIBULLSHAPE near 0",
       "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution "
       "of WEIBULLSHAPE: near 0 its posterior is the whole tail of its prior, which the data do "
       "not bound there (the warning above says why, and what bounds it)"},
      // Those rows under the default Weibull-shape prior, the intercept's flat: the shape is
      // bounded neither near 0 nor from above; near 0, where the prior puts most of its mass, is
      // the cause named. The sampler stops in its first sweeps, before any draw measured how far
      // the shape's range reached toward 0.
      {"the shape's tails both its prior's", "t,s\n5,1\n3,0\n4,0\n", "", "",
       " nbi=100 nmc=300 weibullshapeprior=gamma",
       "WARNING: The data do not bound WEIBULLSHAPE near 0",
       "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution "
       "of WEIBULLSHAPE: near 0 its posterior is the whole tail of its prior, which the data do "
       "not bound there (the warning above says why, and what bounds it)"},
      {"a coefficient nearly unbounded", nullptr, "x1", "", " nbi=100 nmc=300",
       "WARNING: The posterior is nearly unbounded in x1",
       "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution "
       "of x1: the data hardly bound the posterior (the warning above names the direction along "
       "which it is nearly unbounded, and a prior that bounds it), and along it the posterior "
       "falls off by a factor e only as the linear predictors move by about 1e+15 times the "
       "scale"},
      // One event and two rows censored below it: only the scale's prior bounds it near 0, where
      // the default gamma prior puts most of its mass, and the intercept's full conditional, as
      // narrow as the scale, is the draw that fails.
      {"the scale's tail near 0 is its prior's", "t,s,w\n5,1,1\n3,0,1\n4,0,1\n", "",
       "  weight w;\n", "", "WARNING: The data do not bound Scale near 0",
       "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution "
       "of Intercept: the data do not bound Scale near 0 (the warning above says why), so that "
       "its draws go as small as its prior lets them, and the full conditional distribution of "
       "Intercept, whose width is the scale's, narrows with it beyond any sampling range the "
       "sampler can give it (and, below about 1e-16 of its value, beyond what double precision "
       "can hold). Only a prior on Scale that says how small it may be keeps the draws where "
       "Intercept can be drawn"},
      // The same rows under a Weibull-shape prior whose tail ends some 1e20 out, the intercept's
      // prior proper: the data bound the shape near 0 but not from above, and far out, where the
      // intercept's width (the scale's) falls below the spacing of the doubles about it, the
      // shape cannot be drawn. (Under the default prior, whose tail ends some 1e4 out, it can:
      // ShapeFarOutDrawsItsExactPosterior.)
      {"the shape's tail far out is its prior's", "t,s\n5,1\n3,0\n4,0\n", "", "",
       " nbi=100 nmc=300 coeffprior=normal weibullshapeprior=gamma(shape=0.001, iscale=1e-20)",
       "WARNING: The data do not bound WEIBULLSHAPE from above",
       "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution "
       "of WEIBULLSHAPE: far out its posterior is the whole tail of its prior, which the data do "
       "not bound there (the warning above says why, and what bounds it), and that tail reaches "
       "beyond any sampling range the sampler can give it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "sf.csv") << (c.data ? std::string(c.data) : near.str());
    const Outcome o =
        run(std::string("velmora data=sf;\n  model t*s(0) = ") + c.model + " / dist=weibull;\n" +
            c.stmts + "  bayes seed=" + std::to_string(c.seed) + " outpost=sfpost" + c.bayes +
            ";\nrun;\n");
    const std::string flat = std::regex_replace(o.log, std::regex("\\s+"), " ");
    const size_t warning = flat.find(c.warning), error = flat.find(c.error);
    EXPECT_NE(warning, std::string::npos) << flat;
    ASSERT_NE(error, std::string::npos) << flat;
    EXPECT_LT(warning, error) << flat;
    EXPECT_EQ(flat.find("cannot draw", error + std::strlen(c.error)), std::string::npos) << flat;
    // No figure in any message is one that was never measured.
    EXPECT_FALSE(std::regex_search(flat, std::regex("\\b(inf|-?nan)\\b"))) << flat;
    EXPECT_EQ(csv("sfpost.csv").size(), 1u);
    EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
  }
}

// One event and two rows censored below it, the intercept's prior normal: only the Weibull
// shape's prior bounds it from above, but that prior (gamma, shape and inverse scale 0.001)
// ends some 1e4 out, where the intercept's full conditional, as narrow as the scale, is still
// well within double precision. The posterior is proper, and the draws' quantiles of the shape
// agree with its exact integration (tools/reference/bayes_wshape_far.py): the share of the
// draws below each exact quantile is within Monte Carlo error of its probability.
TEST_F(BayesRun, ShapeFarOutDrawsItsExactPosterior) {
  std::ofstream(dir / "sf.csv") << "t,s\n5,1\n3,0\n4,0\n";
  std::map<double, std::vector<std::pair<double, double>>> ref;  // var -> (prob, quantile)
  const auto cells = refdata::cells("bayes/data/wshape_far_ref.csv", ',');
  for (size_t i = 1; i < cells.size(); i++)
    ref[refdata::number(cells[i][0])].emplace_back(refdata::number(cells[i][1]),
                                                   refdata::number(cells[i][2]));
  ASSERT_EQ(ref.size(), 2u);
  for (const auto &[var, quantiles] : ref)
    for (const int seed : {1, 2}) {
      SCOPED_TRACE("var " + std::to_string(var) + ", seed " + std::to_string(seed));
      char prior[64];
      std::snprintf(prior, sizeof prior, "normal(var=%g)", var);
      const Outcome o = run(std::string("velmora data=sf;\n  model t*s(0) = / dist=weibull;\n") +
                            "  bayes seed=" + std::to_string(seed) +
                            " nbi=200 nmc=20000 weibullshapeprior=gamma coeffprior=" + prior +
                            " outpost=sfpost;\nrun;\n");
      EXPECT_EQ(o.log.find("cannot draw"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find("The data do not bound WEIBULLSHAPE from above"), std::string::npos);
      const auto post = csv("sfpost.csv");
      ASSERT_EQ(post.size(), 20001u) << o.log;
      size_t col = 0;
      while (col < post[0].size() && post[0][col] != "WEIBULLSHAPE") col++;
      ASSERT_LT(col, post[0].size());
      double worst = 0, at = 0;
      for (const auto &[p, q] : quantiles) {
        double below = 0;
        for (size_t i = 1; i < post.size(); i++) below += std::stod(post[i][col]) <= q;
        const double err = std::fabs(below / double(post.size() - 1) - p);
        if (err > worst) worst = err, at = p;
      }
      // Draws of a Gibbs chain that crosses the shape's five decades slowly: some 500
      // independent ones, a standard error of a share about 0.02.
      EXPECT_LT(worst, 0.06) << "worst share off by " << worst << " at probability " << at;
    }
}

// One event holds x1 back by eps (the data of NearlyUnboundedTheSameInAnyUnits): the posterior
// of eps x1 has a tail of some scales, so that x1's reaches 1 / eps times that, beyond any range
// the curvature at the mode gives (its spread there is about 1 / sqrt(eps)). Drawn along the
// direction the check found, eps x1's mean and quartiles agree with exact integration
// (tools/reference/bayes_near_tail.py) within four Monte Carlo errors (batch means of the
// OUTPOST= draws): on sixteen rows in the limit of small eps, for every eps from 1e-11 to 1e-14;
// on seven rows (five events, one of them at x1 = eps, two censored at x1 = 1) at each eps,
// where the curvature at the mode is lost along x1 altogether, both where the check calls the
// posterior nearly unbounded and at 1e-6, where it does not (the direction then from the
// curvature, the tail as long).
TEST_F(BayesRun, NearlyUnboundedTailIsDrawn) {
  std::map<std::string, std::map<std::string, double>> refs;  // by eps ("" the limit)
  for (const auto &r : refdata::cells("bayes/data/near_tail.csv", ','))
    if (r.size() == 2 && r[0] != "stat") refs[""][r[0]] = std::stod(r[1]);
  ASSERT_EQ(refs[""].size(), 7u);
  for (const auto &r : refdata::cells("bayes/data/near_tail_small.csv", ','))
    if (r.size() == 3 && r[0] != "eps") refs[r[0]][r[1]] = std::stod(r[2]);
  struct Case {
    double eps;
    bool small;
    const char *ref;
  } const cases[] = {{1e-11, false, ""},    {1e-12, false, ""},    {1e-13, false, ""},
                     {1e-14, false, ""},    {1e-6, true, "1e-06"}, {1e-7, true, "1e-07"},
                     {1e-8, true, "1e-08"}, {1e-10, true, "1e-10"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.eps) + (c.small ? " on seven rows" : " on sixteen rows"));
    std::map<std::string, double> &ref = refs[c.ref];
    ASSERT_GE(ref.size(), 4u);
    std::ostringstream data;
    data.precision(17);
    data << "lo,hi,x1\n";
    if (c.small) {
      for (const int t : {5, 8, 6, 3}) data << t << "," << t << ",0\n";
      data << "7,7," << c.eps << "\n9,,1\n11,,1\n";
    } else {
      const int events[] = {3, 5, 6, 8, 9, 11, 13, 14, 17, 19};
      for (int i = 0; i < 10; i++)
        data << events[i] << "," << events[i] << "," << (i == 4 ? c.eps : 0.0) << "\n";
      for (const int t : {4, 7, 10, 12, 15, 20}) data << t << ",,1\n";
    }
    std::ofstream(dir / "nt.csv") << data.str();
    Outcome o = run("velmora data=nt;\n  model (lo, hi) = x1 / dist=weibull;\n"
                    "  bayes seed=7 nbi=200 nmc=4000 outpost=ntpost;\nrun;\n");
    // On seven rows the maximum-likelihood fit's own warnings end the step with 1.
    EXPECT_EQ(o.log.find(c.small ? "cannot draw" : "ERROR"), std::string::npos) << o.log;
    const auto post = csv("ntpost.csv");
    ASSERT_EQ(post.size(), 4001u) << o.log;
    ASSERT_EQ(post[0][2], "x1");
    std::vector<double> s;
    for (size_t i = 1; i < post.size(); i++) s.push_back(c.eps * std::stod(post[i][2]));
    // Batch means: 20 batches of 200 draws.
    double mean = 0, var = 0;
    for (const double v : s) mean += v / double(s.size());
    std::vector<double> batch(20, 0.0);
    for (size_t i = 0; i < s.size(); i++) batch[i / 200] += s[i] / 200;
    for (const double m : batch) var += (m - mean) * (m - mean) / 19;
    const double se = std::sqrt(var / 20);
    EXPECT_NEAR(mean, ref["mean"], 4 * se) << "Monte Carlo error " << se;
    // A quantile's error: that of the share of draws below the reference quantile, which the
    // draws' correlation inflates as it inflates the mean's (the batch means' over the iid).
    double sd = 0;
    for (const double v : s) sd += (v - mean) * (v - mean) / double(s.size() - 1);
    const double inflation = se / std::sqrt(sd / double(s.size()));
    for (const auto &[name, p] :
         {std::pair<const char *, double>{"q25", 0.25}, {"q50", 0.50}, {"q75", 0.75}}) {
      double below = 0;
      for (const double v : s) below += v < ref[name];
      below /= double(s.size());
      EXPECT_NEAR(below, p, 4 * inflation * std::sqrt(p * (1 - p) / double(s.size())))
          << name << " at " << ref[name];
    }
    if (!c.small) {
      EXPECT_NE(o.log.find("ended with return code 4"), std::string::npos) << o.log;
    }
  }
}

// A reference level without events among 80 levels: every coefficient moves, more than the log
// quotes whole, so the lists end with the count of the coefficients they leave out and the ways
// those move; the names given and the count make up all 80.
TEST_F(BayesRun, LongListOfWaysCountsTheRest) {
  std::ostringstream data;
  data << "t,s,g\n";
  for (int l = 1; l <= 80; l++)
    for (int r = 0; r < 2; r++)
      data << 3 + l % 7 + r << "," << (l < 80 && r == 0 ? 1 : 0) << ",lv" << (l < 10 ? "0" : "")
           << l << "\n";
  std::ofstream(dir / "ll.csv") << data.str();
  Outcome o = run("velmora data=ll;\n  class g;\n  model t*s(0) = g / dist=weibull;\n"
                  "  bayes seed=1 nbi=100 nmc=300;\nrun;\n");
  EXPECT_EQ(o.status, 1) << o.log;
  const std::regex err(
      "ERROR: The posterior does not integrate over (Intercept(, glv[0-9]+)*) and ([0-9]+) more "
      "coefficients: their prior is flat and the likelihood does not fall off as (Intercept "
      "increases(, glv[0-9]+ decreases)*) and ([0-9]+) more coefficients decrease together, so");
  std::smatch mt;
  ASSERT_TRUE(std::regex_search(o.log, mt, err)) << o.log;
  auto count = [](const std::string &s) { return 1 + std::count(s.begin(), s.end(), ','); };
  EXPECT_EQ(count(mt[1].str()) + std::stoi(mt[3].str()), 80);
  EXPECT_EQ(count(mt[4].str()) + std::stoi(mt[6].str()), 80);
  EXPECT_EQ(o.log.find("bytes not shown"), std::string::npos) << o.log;
}

// The remedy the error names suits the data's scale: ten times the log response's size (the
// mean of the logs of 5, 8, 12, 3, 20, 7 and 9, about 2.06), squared and rounded up to 500; with
// it the reference level's case samples (the fit's own warning, that its estimates are not
// reliable, still ends the step with 1).
TEST_F(BayesRun, RemedyOfAnImproperPosteriorSuitsTheData) {
  std::ofstream(dir / "rl.csv") << "t,s,x\n5,1,0\n8,0,1\n12,1,0\n3,0,1\n20,1,0\n7,0,1\n9,1,0\n";
  Outcome o = run("velmora data=rl;\n  class x;\n  model t*s(0) = x / dist=llogistic;\n"
                  "  bayes seed=1 nbi=300 nmc=2000 outpost=rlpost;\nrun;\n");
  EXPECT_NE(o.log.find("Give them a proper prior, such as COEFFPRIOR=NORMAL(VAR=500); the "
                       "Bayesian analysis of this BY group stops."),
            std::string::npos)
      << o.log;
  o = run("velmora data=rl;\n  class x;\n  model t*s(0) = x / dist=llogistic;\n"
          "  bayes seed=1 nbi=300 nmc=2000 coeffprior=normal(var=500) outpost=rlpost;\nrun;\n");
  EXPECT_EQ(o.log.find("ERROR: The posterior"), std::string::npos) << o.log;
  EXPECT_EQ(csv("rlpost.csv").size(), 2001u);
}

// R's rats: the males have no event at rx = 1 (the reference level of CLASS rx), so their
// intercept may rise while rx0 falls; under the lognormal distribution too the males' analysis
// stops, the females' is sampled.
TEST_F(BayesRun, RatsMalesByClassUnderLognormal) {
  Outcome o = run("velmora data=rats;\n  by sex;\n  class rx;\n"
                  "  model time*status(0) = rx / dist=lognormal;\n"
                  "  bayes seed=1 nbi=100 nmc=300 outpost=post;\nrun;\n");
  EXPECT_EQ(o.status, 1) << o.log;
  EXPECT_NE(
      o.log.find("ERROR: The posterior does not integrate over Intercept and rx0: their prior "
                 "is flat and the likelihood does not fall off as Intercept increases and "
                 "rx0 decreases together"),
      std::string::npos)
      << o.log;
  EXPECT_EQ(o.named("PostSummaries").size(), 1u);
  auto post = csv("post.csv");
  ASSERT_EQ(post.size(), size_t(1 + 300));
  for (size_t i = 1; i < post.size(); i++) ASSERT_EQ(post[i][0], "f") << i;
}

// Two BY groups that both stop before sampling, over an OUTPOST= file an earlier run left: each
// group gets its note, and OUTPOST= is written anew with its columns and no rows, as OUTEST= is.
TEST_F(BayesRun, EveryGroupStoppedStillReplacesOutpost) {
  std::ofstream(dir / "two.csv") << "g,t,s,x\na,5,1,0\na,8,0,1\na,12,1,0\na,3,0,1\n"
                                    "b,20,1,0\nb,7,0,1\nb,9,1,0\nb,4,0,1\n";
  std::ofstream(dir / "twopost.csv") << "g,Iteration,Intercept\na,1,2.5\n";
  Outcome o = run("velmora data=two outest=twoest;\n  by g;\n  class x;\n"
                  "  model t*s(0) = x / dist=weibull;\n"
                  "  bayes seed=1 nbi=100 nmc=300 outpost=twopost;\nrun;\n");
  EXPECT_EQ(o.status, 1) << o.log;
  for (const char *g : {"g=a", "g=b"})
    EXPECT_NE(
        o.log.find(std::string("NOTE: The OUTPOST= data set has no rows of the BY group ") + g),
        std::string::npos)
        << o.log;
  const auto post = csv("twopost.csv");
  ASSERT_EQ(post.size(), 1u) << slurp(dir / "twopost.csv");
  EXPECT_EQ(post[0], (std::vector<std::string>{"g", "Iteration", "Intercept", "x0", "x1", "Scale",
                                               "LogLike", "LogPost"}));
  EXPECT_EQ(csv("twoest.csv").size(), 3u);
}

// BY groups whose designs differ: group b lacks the level c = 1, so its design has the columns
// Intercept, c2 and c3 where the model has Intercept, c1, c2 and c3. Each name keeps its
// column: b's draws of c2 go to c2 (c1 stays missing), and the prior data set's values reach
// the coefficients by name. The BY variable leads every OUTPOST= row.
TEST_F(BayesRun, ByGroupsWhoseDesignsDiffer) {
  std::ofstream data(dir / "cg.csv");
  data << "g,c,t,s\n";
  const double times[] = {3, 9, 14, 22, 31, 6, 17, 25, 40, 12, 8, 27};
  for (int i = 0; i < 36; i++)
    data << "a," << 1 + i % 3 << "," << times[i % 12] + i << "," << (i % 5 != 4) << "\n";
  for (int i = 0; i < 24; i++)
    data << "b," << 2 + i % 2 << "," << times[i % 12] + 2 * i << "," << (i % 4 != 3) << "\n";
  data.close();
  std::ofstream(dir / "cprior.csv") << "_TYPE_,Intercept,c1,c2,c3\nPRECISION,0.01,0.02,0.03,0.04\n";
  Outcome o =
      run("velmora data=cg;\n  by g;\n  class c;\n  model t*s(0) = c / dist=weibull;\n"
          "  bayes seed=2 nbi=50 nmc=200 coeffprior=normal(input=cprior) outpost=post;\nrun;\n");
  ASSERT_EQ(o.status, 0) << o.log;
  auto post = csv("post.csv");
  ASSERT_EQ(post.size(), size_t(1 + 2 * 200));
  EXPECT_EQ(post[0], (std::vector<std::string>{"g", "Iteration", "Intercept", "c1", "c2", "c3",
                                               "Scale", "LogLike", "LogPost"}));
  for (size_t i = 1; i < post.size(); i++) {
    const bool a = i <= 200;
    ASSERT_EQ(post[i][0], a ? "a" : "b") << i;
    EXPECT_EQ(post[i][3].empty(), !a) << i;  // c1
    EXPECT_FALSE(post[i][4].empty()) << i;   // c2
    EXPECT_TRUE(post[i][5].empty()) << i;    // c3, the reference level
  }
  // CoeffPrior of each group: its sampled coefficients with their own precisions.
  const auto cp = o.named("CoeffPrior");
  ASSERT_EQ(cp.size(), 2u);
  auto prec = [](const nlohmann::json &t) {
    std::map<std::string, double> m;
    for (const auto &r : Outcome::rows(t))
      m[r.at("Parameter").get<std::string>()] = r.at("Precision").get<double>();
    return m;
  };
  EXPECT_EQ(prec(*cp[0]),
            (std::map<std::string, double>{{"Intercept", 0.01}, {"c1", 0.02}, {"c2", 0.03}}));
  EXPECT_EQ(prec(*cp[1]), (std::map<std::string, double>{{"Intercept", 0.01}, {"c2", 0.03}}));
}

TEST_F(BayesRun, ThirtyAbscissaeAndMetropolis) {
  std::string abs = "abscissa=(";
  for (int i = 0; i < 30; i++) abs += std::to_string(-4.5 + 0.3 * i) + " ";
  abs += ")";
  for (const char *metro : {"metropolis=yes", "metropolis=no"}) {
    Outcome o = run(std::string(kLung) + "  bayes seed=5 nbi=20 nmc=100 " + abs + " " + metro +
                    " outpost=post;\nrun;\n");
    ASSERT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(csv("post.csv").size(), size_t(101));
  }
}

TEST_F(BayesRun, PriorAndInitialDataSets) {
  struct Case {
    const char *what, *prior, *initial, *message;
    bool ok;
    const char *more = "";
  } cases[] = {
      {"covariance and mean",
       "_TYPE_,Intercept,age,sex\nMEAN,6,0,0.4\nCOV,1,0,0\nCOV,0,0.0001,0\nCOV,0,0,0.25\n", nullptr,
       "ended normally", true},
      {"precisions", "_TYPE_,Intercept,age,sex\nPRECISION,0.1,100,1\n", nullptr, "ended normally",
       true},
      {"no _TYPE_", "Intercept,age,sex\n1,2,3\n", nullptr, "_TYPE_ is not in the prior data set",
       false},
      {"a variable missing", "_TYPE_,Intercept,sex\nVAR,1,1\n", nullptr,
       "Variable age is not in the prior", false},
      {"a mean only", "_TYPE_,Intercept,age,sex\nMEAN,1,1,1\n", nullptr,
       "has no COV, PRECISION or VAR", false},
      {"precisions and variances", "_TYPE_,Intercept,age,sex\nVAR,1,1,1\nPRECISION,1,1,1\n",
       nullptr, "gives both precisions and variances", false},
      {"not positive definite", "_TYPE_,Intercept,age,sex\nCOV,1,1,0\nCOV,1,1,0\nCOV,0,0,1\n",
       nullptr, "is not positive definite", false},
      // The COV row of age gives its covariance with Intercept as 0, that of Intercept 0.5.
      {"not symmetric, rows named",
       "_TYPE_,_NAME_,Intercept,age,sex\nCOV,Intercept,1,0.5,0\nCOV,age,0,0.0001,0\n"
       "COV,sex,0,0,0.25\n",
       nullptr, "is not symmetric (column Intercept, row age).", false},
      {"not symmetric, rows in order",
       "_TYPE_,Intercept,age,sex\nCOV,1,0.5,0\nCOV,0,0.0001,0\nCOV,0,0,0.25\n", nullptr,
       "is not symmetric (column Intercept, row age).", false},
      {"initial values", nullptr, "Intercept,age,sex,_Scale_\n6,.,0.3,0.7\n6.2,-0.01,0.3,0.7\n",
       "ended normally", true},
      {"initial without a variable", nullptr, "Intercept,sex,_Scale_\n6,0.3,0.7\n",
       "Variable age is not in the INITIAL=", false},
      {"initial scale not positive", nullptr, "Intercept,age,sex,_Scale_\n6,0,0.3,0\n",
       "scale must be positive", false},
      // A later observation starts a chain only for the Gelman-Rubin diagnostic: its scale is
      // checked only then.
      {"a scale not positive where no chain starts", nullptr,
       "Intercept,age,sex,_Scale_\n6.2,-0.01,0.3,0.7\n6,0,0.3,0\n", "ended normally", true},
      {"a scale not positive where a further chain starts", nullptr,
       "Intercept,age,sex,_Scale_\n6.2,-0.01,0.3,0.7\n6,0,0.3,0\n", "scale must be positive", false,
       " diagnostics=all"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "post.csv");
    std::string opts;
    if (c.prior) {
      std::ofstream(dir / "prior.csv") << c.prior;
      opts += " coeffprior=normal(input=prior)";
    }
    if (c.initial) {
      std::ofstream(dir / "init.csv") << c.initial;
      opts += " initial=init";
    }
    Outcome o = run(std::string(kLung) + "  bayes seed=2 nbi=20 nmc=100" + opts + c.more +
                    " outpost=post;\nrun;\n");
    EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
    EXPECT_EQ(fs::exists(dir / "post.csv"), c.ok) << o.log;
  }
}

// A CLASS effect whose reference column is dropped: one column per name, the dropped one
// missing in every row, the others drawn.
TEST_F(BayesRun, ClassWithADroppedColumn) {
  Outcome o = run("velmora data=lung;\n  class ecog;\n  model time*status(0) = age ecog / dist=weibull;\n"
                  "  bayes seed=1 nbi=50 nmc=200 outpost=post;\nrun;\n");
  ASSERT_EQ(o.status, 0) << o.log;
  auto rows = csv("post.csv");
  ASSERT_EQ(rows.size(), size_t(201));
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Iteration", "Intercept", "age", "ecog0", "ecog1", "ecog2", "ecog3",
                                                "Scale", "LogLike", "LogPost"}));
  for (size_t i = 1; i < rows.size(); i++) {
    EXPECT_EQ(rows[i][6], "");   // a missing value is an empty field
    EXPECT_NE(rows[i][5], "");
    EXPECT_GT(std::stod(rows[i][7]), 0.0);
  }
}

// With the Gelman-Rubin diagnostic asked for, every complete INITIAL= observation starts a
// chain (an incomplete one is skipped); without it only the first; without INITIAL= NCHAIN
// chains start around the mode. Each chain has its InitialValues row; ALLCHAINS writes them all.
TEST_F(BayesRun, FurtherChains) {
  std::ofstream(dir / "init.csv") << "Intercept,age,sex,_Scale_\n6,.,0.3,0.7\n6.3,-0.012,0.38,0.75\n"
                                     "6.25,-0.0125,0.39,0.76\n6.28,-0.0118,0.37,0.74\n";
  struct Case { const char *opts; size_t chains, rows; } cases[] = {
      {"initial=init diagnostics=all", 3, 100},
      {"initial=init", 1, 100},
      {"diagnostics=(gelman(nchain=4)) allchains", 4, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opts);
    Outcome o = run(std::string(kLung) + "  bayes seed=2 nbi=20 nmc=100 " + c.opts + " outpost=post;\nrun;\n");
    ASSERT_EQ(o.status, 0) << o.log;
    const nlohmann::json *iv = o.table("InitialValues");
    ASSERT_NE(iv, nullptr);
    EXPECT_EQ((*iv)["rows"].size(), c.chains);
    EXPECT_EQ(csv("post.csv").size(), 1 + c.rows);
  }
}

// The evaluations the sampler took, in the log under DEBUG: per distribution the way its rows
// are summed, the draws (NBI sweeps, then sweeps up to the last retained one, 1 + 99 x 3, of the
// four parameters, five with the generalized gamma's shape),
// the target's points a draw split into the envelopes', the tail checks' and the retained draws'
// (one a retained draw), the passes over the rows at most the points.
TEST_F(BayesRun, EvaluationCountsUnderDebug) {
  struct Case {
    const char *dist, *rows;
  } cases[] = {
      {"weibull", "vector sums of the extreme-value family"},
      {"lognormal", "vector sums of the normal family"},
      {"llogistic", "vector sums of the logistic family"},
      {"gamma", "the generalized gamma's block forms, its censored rows through pieces in z at the "
                "sweep's shape"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dist);
    const int npar = std::string(c.dist) == "gamma" ? 5 : 4;
    Outcome o = run(std::string("velmora data=lung;\n  model time*status(0) = age sex / dist=") +
                    c.dist + " debug;\n  bayes seed=3 nbi=50 nmc=300 thin=3;\nrun;\n");
    ASSERT_EQ(o.status, 0) << o.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        o.log, m,
        std::regex("bayes evaluations: ([0-9]+) draws, ([0-9.]+) log-likelihood points a draw "
                   "\\(([0-9.]+) of the envelopes, ([0-9.]+) of the tail checks and current "
                   "values, ([0-9.]+) of the retained draws' log posterior, points outside the "
                   "support among them\\) in ([0-9.]+) passes over the rows; rows by (.*)")))
        << o.log;
    const double draws = std::stod(m[1]), points = std::stod(m[2]);
    EXPECT_EQ(draws, 348.0 * npar);
    // The target's points: the log-likelihood's, but for those outside the support (the scale's
    // lower tail check reaching 0 once a sweep), which take no pass over the rows.
    const double parts = std::stod(m[3]) + std::stod(m[4]) + std::stod(m[5]);
    EXPECT_GE(parts, points - 0.016);
    EXPECT_LE(parts, points + 1.0 / npar + 0.016);
    EXPECT_NEAR(std::stod(m[5]), 100.0 / draws, 0.006);
    EXPECT_GT(std::stod(m[3]), 5.0);  // five abscissae at least
    EXPECT_LE(std::stod(m[6]), points);
    EXPECT_EQ(m[7].str(), c.rows);
  }
}

// Two covariates correlated from 0.88 to 0.99987 (variance inflation 4 to 4600) in four BY
// groups, exponential regressions under normal priors: whether drawn one at a time or along
// directions, every group's posterior means and standard deviations agree with the exact ones
// of a grid integration (tools/reference/bayes_collinear.R) for every seed, and no draw fails.
TEST_F(BayesRun, CorrelatedCovariatesAcrossTheJointDraw) {
  hostrun::Scratch sc{"bayescollinear", {"bayes/data/collinear.csv"}};
  // Row g: group, correlation, variance inflation, the means and the standard deviations.
  const auto ref = refdata::numbers(refdata::cells("bayes/data/collinear_ref.csv", ','));
  ASSERT_EQ(ref.size(), 5u);
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    Outcome o =
        sc.run("velmora data=collinear noprint;\n  by g;\n"
               "  model time*status(0) = x1 x2 / dist=exponential debug;\n  bayes seed=" +
               std::to_string(seed) + " nbi=500 nmc=10000 coeffprior=normal outpost=post;\nrun;\n");
    ASSERT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.log.find("cannot draw"), std::string::npos) << o.log;
    // The path each group took, from its plan (DEBUG): along directions exactly where x1's
    // variance inflation is above 10 (groups 2 to 4), one coefficient at a time in group 1.
    std::vector<std::string> plans;
    for (size_t at = o.log.find("bayes plan: "); at != std::string::npos;
         at = o.log.find("bayes plan: ", at + 1))
      plans.push_back(o.log.substr(at, o.log.find('\n', at) - at));
    ASSERT_EQ(plans.size(), 4u) << o.log;
    for (int g = 1; g <= 4; g++) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          plans[g - 1], m,
          std::regex("draws along directions (yes|no \\(no variance inflation is above 10:) "
                     "\\(?largest variance inflation ([0-9.e+]+)\\)$")))
          << plans[g - 1];
      EXPECT_EQ(m[1] == "yes", ref[g][2] > 10) << plans[g - 1];
      // The largest over the coefficients, the intercept's among them: at least x1's.
      EXPECT_GT(std::stod(m[2]), 0.75 * ref[g][2]) << plans[g - 1];
    }
    std::ifstream in(sc.dir() / "post.csv");
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line.substr(0, 25), "g,Iteration,Intercept,x1,");
    double sum[5][3] = {}, sq[5][3] = {};
    int count[5] = {};
    while (std::getline(in, line)) {
      std::stringstream ls(line);
      std::string cell;
      std::vector<double> v;
      while (std::getline(ls, cell, ',')) v.push_back(std::stod(cell));
      const int g = static_cast<int>(v[0]);
      ASSERT_TRUE(g >= 1 && g <= 4) << line;
      count[g]++;
      for (int j = 0; j < 3; j++) {
        sum[g][j] += v[2 + j];
        sq[g][j] += v[2 + j] * v[2 + j];
      }
    }
    double worstmean = 0, worstsd = 0;
    std::string atmean, atsd;
    for (int g = 1; g <= 4; g++) {
      ASSERT_EQ(count[g], 10000) << g;
      const auto &r = ref[g];
      for (int j = 0; j < 3; j++) {
        const double mean = sum[g][j] / count[g];
        const double sd = std::sqrt((sq[g][j] - count[g] * mean * mean) / (count[g] - 1));
        const double em = std::fabs(mean - r[3 + j]) / r[6 + j], es = std::fabs(sd / r[6 + j] - 1);
        const std::string here = "group " + std::to_string(g) + " parameter " + std::to_string(j);
        if (em > worstmean) worstmean = em, atmean = here;
        if (es > worstsd) worstsd = es, atsd = here;
      }
    }
    // Within 0.1 exact standard deviations in the mean and 8% in the standard deviation.
    EXPECT_LE(worstmean, 0.1) << atmean;
    EXPECT_LE(worstsd, 0.08) << atsd;
  }
}

// The prior combinations refused before sampling and the intercepts that a Weibull- or
// exponential-scale prior cannot take: each its message, whole, and the step's return code.
TEST_F(BayesRun, PriorsRefusedWithTheirMessages) {
  std::ofstream(dir / "et.csv") << "r,n,x\n1,10,0\n3,10,1\n6,10,2\n9,10,3\n";
  std::ofstream(dir / "off.csv") << "t,s,up,down\n5,1,1000,-1000\n8,1,1000,-1000\n12,0,1000,-1000\n"
                                    "3,1,1000,-1000\n20,1,1000,-1000\n";
  struct Case {
    const char *program, *message, *rc;
  } cases[] = {
      {"velmora data=lung;\n  model time*status(0) = age / dist=weibull;\n"
       "  bayes scaleprior=gamma weibullshapeprior=gamma nmc=50 outpost=post;\nrun;\n",
       "ERROR: SCALEPRIOR= and WEIBULLSHAPEPRIOR= cannot both be given.", "2000"},
      {"velmora data=et;\n  model r/n = x / dist=weibull;\n"
       "  bayes scaleprior=gamma nmc=50 outpost=post;\nrun;\n",
       "ERROR: Priors on the scale or shape cannot be given for an events/trials response.",
       "2000"},
      {"velmora data=off;\n  model t*s(0) = / dist=weibull offset=down;\n"
       "  bayes weibullscaleprior=gamma nmc=50 outpost=post;\nrun;\n",
       "ERROR: The intercept estimate is too large (too small, for a relative prior) for a prior "
       "on the exponential or Weibull scale.",
       "1"},
      {"velmora data=off;\n  model t*s(0) = / dist=exponential offset=up;\n"
       "  bayes expscaleprior=gamma(relshape=0.5) nmc=50 outpost=post;\nrun;\n",
       "ERROR: The intercept estimate is too large (too small, for a relative prior) for a prior "
       "on the exponential or Weibull scale.",
       "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove(dir / "post.csv");
    Outcome o = run(c.program);
    std::string flat;
    for (char ch : o.log) flat += ch == '\n' ? ' ' : ch;
    EXPECT_NE(std::regex_replace(flat, std::regex(" +"), " ").find(c.message), std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find(std::string("ended with return code ") + c.rc + "."), std::string::npos)
        << o.log;
    // A statement error writes nothing; a group that stops leaves OUTPOST= with no draws.
    if (fs::exists(dir / "post.csv")) {
      EXPECT_EQ(csv("post.csv").size(), 1u) << slurp(dir / "post.csv");
    }
    if (std::string(c.rc) == "2000") {
      EXPECT_FALSE(fs::exists(dir / "post.csv"));
    }
  }
}

// Current-status data of two subjects, one with the event before time 2 and one without it at
// time 3, under a flat intercept prior: the intercept's full conditional widens with the scale
// beyond any range, and the large scales that go with its cut tail are missing from the draws.
// Both parameters are named, and the step does not end as if all were well: with 4, as the
// maximum-likelihood fit's scale has no finite estimate (the sides cross: T <= 2 and T > 3).
TEST_F(BayesRun, CurrentStatusScaleBeyondTheRangeIsNamed) {
  std::ofstream(dir / "cs.csv") << "lo,hi\n,2\n3,\n";
  Outcome o = run("velmora data=cs;\n  model (lo, hi) = / dist=weibull;\n"
                  "  bayes seed=1 nbi=100 nmc=500 outpost=post;\nrun;\n");
  for (const char *name : {"Intercept", "Scale"}) {
    const std::string w = std::string("WARNING: The posterior of ") + name +
                          " has mass beyond the widest sampling range";
    const size_t at = o.log.find(w);
    EXPECT_NE(at, std::string::npos) << name << "\n" << o.log;
    EXPECT_EQ(o.log.find(w, at + 1), std::string::npos) << name;
  }
  EXPECT_NE(o.log.find("Scale has no finite maximum-likelihood estimate"), std::string::npos)
      << o.log;
  EXPECT_NE(o.log.find("ended with return code 4: it finished, with warnings."), std::string::npos)
      << o.log;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(csv("post.csv").size(), size_t(501));
}

// A scale the data do not bound, against the exact posterior (tools/reference/bayes_scale_tail.py
// integrates the likelihood over the flat coefficients on a grid of the scale): with k rows that
// have an exact value or a finite interval and p flat coefficients, the marginal falls far out as
// Scale^(p - k); as the prior's tail recedes a thousandfold twice, the scale's mean keeps growing
// (its second growth at least half its first) exactly where k <= p + 1, its 97.5% point with it
// (more than doubled) exactly where k <= p, and its standard deviation (whose variance needs k >
// p + 2) by more than a tenth where k <= p + 2 (every case here; 1.15 to 1.49 times at k = p +
// 2, some 30 times at k = p + 1, a thousand at k <= p). Those runs warn
// before sampling, with the counts, the power and what the prior sets, and end 4; the runs from
// k = p + 2 on have the exact median in their draws. Under a Weibull-shape prior the shape's mass
// near 0 follows its prior where k <= p (a prior shape parameter ten times smaller leaves less
// than half the mass above 0.001): warned there, not from k = p + 1.
TEST_F(BayesRun, ScaleTheDataDoNotBoundIsWarnedBeforeSampling) {
  const std::string cs = slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/bayes/data/currentstatus.csv");
  const std::string exact3 = "2,2,0.2\n3,3,0.5\n5,5,0.8\n";
  struct Case {
    const char *name;  // the reference's case
    std::string data, model;
  } cases[] = {
      {"current status weibull", cs, "model (lo, hi) = x / dist=weibull"},
      {"current status llogistic", cs, "model (lo, hi) = x / dist=llogistic"},
      {"current status and 3 exact rows", cs + exact3, "model (lo, hi) = x / dist=weibull"},
      {"current status and 4 exact rows", cs + exact3 + "4,4,0.3\n",
       "model (lo, hi) = x / dist=weibull"},
      {"two subjects", "t,s\n2,1\n3,0\n", "model t*s(0) = / dist=weibull"},
      {"two events and one censored", "t,s\n2,1\n5,1\n3,0\n", "model t*s(0) = / dist=weibull"},
      {"three events and one censored", "t,s\n2,1\n5,1\n4,1\n3,0\n",
       "model t*s(0) = / dist=weibull"},
      {"two subjects llogistic", "t,s\n2,1\n3,0\n", "model t*s(0) = / dist=llogistic"},
      {"three events and one censored llogistic", "t,s\n2,1\n5,1\n4,1\n3,0\n",
       "model t*s(0) = / dist=llogistic"},
  };
  const auto ref = refdata::cells("bayes/data/scale_tail_ref.csv", ',');
  ASSERT_EQ(ref.size(), std::size(cases) + 1);
  ASSERT_EQ(ref[0][10], "meangrowth");
  ASSERT_EQ(ref[0][13], "shapeaboveratio");
  ASSERT_EQ(ref[0][15], "sdratio");
  auto flatten = [](const std::string &log) {
    std::string flat;
    for (char ch : log) flat += ch == '\n' ? ' ' : ch;
    return std::regex_replace(flat, std::regex(" +"), " ");
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    const auto &r = ref[i + 1];
    ASSERT_EQ(r[0], c.name);
    SCOPED_TRACE(c.name);
    const double k = std::stod(r[2]), p = std::stod(r[3]), slope = std::stod(r[4]);
    const double median = std::stod(r[6]), growth = std::stod(r[10]);
    const double q975ratio = std::stod(r[11]), sdratio = std::stod(r[15]);
    // The shape's mass above 0.001 under a prior of shape 1e-4 over that under 1e-3.
    const double shaperatio = std::stod(r[13]);
    // The rule and the exact integration agree: the power far out, and where the prior rules.
    EXPECT_NEAR(slope, p - k, 0.02);
    const bool meanset = growth > 0.5, quantset = q975ratio > 2, sdset = sdratio > 1.1;
    EXPECT_EQ(meanset, k <= p + 1) << growth;
    EXPECT_EQ(quantset, k <= p) << q975ratio;
    EXPECT_EQ(sdset, k <= p + 2) << sdratio;
    std::ofstream(dir / "st.csv") << c.data;
    Outcome o = run("velmora data=st;\n  " + c.model +
                    ";\n  bayes seed=1 nbi=500 nmc=4000 outpost=stpost;\nrun;\n");
    const std::string flat = flatten(o.log);
    std::smatch m;
    const bool warned = std::regex_search(
        flat, m,
        std::regex(
            "WARNING: The data do not bound Scale: the observations with an exact value or "
            "a finite interval \\(k = ([0-9.]+)\\) are too few against the coefficients "
            "with a flat prior \\(p = ([0-9]+)\\)\\. Far out its posterior falls only as its "
            "prior times Scale\\^\\(p - k\\) = Scale\\^(-?[0-9.]+), so that (its mean "
            "and upper quantiles are|its mean and, in part, its upper quantiles are|its "
            "standard deviation is) set by the tail of its prior"));
    EXPECT_EQ(warned, sdset) << flat;
    if (warned) {
      EXPECT_EQ(std::stod(m[1]), k);
      EXPECT_EQ(std::stod(m[2]), p);
      EXPECT_NEAR(std::stod(m[3]), slope, 0.02);
      EXPECT_EQ(m[4], quantset  ? "its mean and upper quantiles are"
                      : meanset ? "its mean and, in part, its upper quantiles are"
                                : "its standard deviation is");
      // The remedy: a proper coefficient prior where it bounds what the warning names (k above
      // 1 for the mean, 2 for the standard deviation), else a prior on the scale itself.
      const bool coeff = p > 0 && k > (meanset ? 1 : 2);
      EXPECT_NE(flat.find(coeff ? "Give the coefficients a proper prior, such as "
                                  "COEFFPRIOR=NORMAL(VAR="
                                : "only a prior on Scale that says how large it may be can."),
                std::string::npos)
          << flat;
      EXPECT_EQ(o.log.find("ended normally"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find("return code"), std::string::npos) << o.log;
    }
    if (!meanset) {
      const auto post = csv("stpost.csv");
      ASSERT_EQ(post.size(), 4001u) << o.log;
      const size_t col = std::find(post[0].begin(), post[0].end(), "Scale") - post[0].begin();
      ASSERT_LT(col, post[0].size());
      std::vector<double> v;
      for (size_t j = 1; j < post.size(); j++) v.push_back(std::stod(post[j][col]));
      std::nth_element(v.begin(), v.begin() + 2000, v.end());
      EXPECT_NEAR(v[2000] / median, 1.0, 0.1) << "sampled median " << v[2000];
    }
    // The Weibull shape 1/Scale under its gamma prior, for the models with an intercept alone.
    if (p != 1 || c.model.find("weibull") == std::string::npos) continue;
    o = run("velmora data=st;\n  " + c.model +
            ";\n  bayes seed=1 nbi=100 nmc=200 weibullshapeprior=gamma;\nrun;\n");
    const bool shapewarned =
        flatten(o.log).find("WARNING: The data do not bound WEIBULLSHAPE near 0: the observations "
                            "with an exact value or a finite interval (k = " +
                            r[2] + ")") != std::string::npos;
    EXPECT_EQ(shaperatio < 0.5, k <= p) << shaperatio;
    EXPECT_EQ(shapewarned, shaperatio < 0.5) << o.log;
  }
}

// A scale that tends to 0: where a linear predictor meets every row at once, the likelihood
// integrated over the coefficients behaves as Scale^(r - k) near 0 (r the exact rows' rank, k
// their weights' sum), as integration (tools/reference/bayes_scale_zero.py) finds it. Under the
// default scale prior (gamma of shape 0.001, as Scale^-0.999 near 0) the posterior does not
// integrate for r - k <= -1: refused before sampling, as a flat direction is; at r - k = 0 it
// integrates only through the prior: a warning, and the sampling goes on (the step ends 4 at
// least); a Weibull-shape prior's tail bounds it too. Data that no predictor meets draw neither.
TEST_F(BayesRun, ScaleThatFallsToZeroIsDecidedBeforeSampling) {
  const auto cases = refdata::cells("bayes/data/scale_zero/answers.csv", '|');
  ASSERT_GE(cases.size(), 8u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 6u);
    for (const char *prior : {"", " weibullshapeprior=gamma"}) {
      if (*prior && c[4] != "weibull") continue;
      SCOPED_TRACE(c[0] + ", " + c[4] + prior);
      std::ofstream(dir / "sz.csv")
          << slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/bayes/data/scale_zero" / (c[1] + ".csv"));
      const std::string cls = c[2].empty() ? "" : "class " + c[2] + ";\n  ";
      const Outcome o = run("velmora data=sz;\n  " + cls + "model t*s(0) = " + c[2] +
                            " / dist=" + c[4] + ";\n" + (c[3] == "1" ? "  weight w;\n" : "") +
                            "  bayes seed=1 nbi=100 nmc=300" + prior + ";\nrun;\n");
      const bool fast = c[5] == "fast";
      const double slope = fast ? 0 : std::stod(c[5]);
      const bool refused = !fast && !*prior && 0.001 + slope <= 0;
      std::smatch m;
      std::string flat = std::regex_replace(o.log, std::regex("\\s+"), " ");
      const bool error = std::regex_search(
          flat, m,
          std::regex("ERROR: The posterior does not integrate as Scale falls to 0: a linear "
                     "predictor meets every observation at once \\(on the log scale, each "
                     "uncensored value equal to it and each right-censored value at or below "
                     "it\\), so that near 0 the likelihood integrated over the coefficients "
                     "behaves as Scale\\^\\(r - k\\) = Scale\\^(-?[0-9.]+) \\(r = ([0-9]+),"));
      EXPECT_EQ(error, refused) << flat;
      if (error) {
        EXPECT_NEAR(std::stod(m[1]), slope, 1e-9) << flat;
      }
      const bool warned = std::regex_search(
          flat, m,
          std::regex("WARNING: The data do not bound ([A-Za-z ]+?) (near 0|from above): a linear "
                     "predictor meets every observation at once .*? behaves as [A-Za-z ]+\\^"
                     "(-?[0-9.]+) \\(r = "));
      EXPECT_EQ(warned, !fast && !refused) << flat;
      if (warned) {
        EXPECT_NEAR(std::stod(m[3]), *prior ? -slope : slope, 1e-9) << flat;
      }
      if (refused) {
        EXPECT_EQ(o.table("PostSummaries"), nullptr);
        EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
      } else {
        // Sampled (where the sampler can draw a posterior that piles up at 0 under its prior).
        EXPECT_EQ(o.log.find("does not integrate"), std::string::npos) << o.log;
        if (fast) {
          EXPECT_NE(o.table("PostSummaries"), nullptr) << o.log;
        }
      }
    }
  }
}

// The same under the priors that change what the coefficients contribute near a scale of 0, as
// integration (tools/reference/bayes_scale_zero_priors.py) finds the posterior's mass there. A
// Weibull-scale prior (lambda = e^b0) keeps the power r - k, and the Weibull-shape prior's tail
// bounds the shape far out: a warning. A coefficient prior given the scale whose mean meets every
// row makes it Scale^-k: refused where the scale's prior (the default, or a gamma of shape 3)
// does not make up for it, else a warning; a mean that misses some row leaves a posterior that
// falls faster than any power, bounded by that prior alone where the data meet elsewhere with
// r - k <= 0 (the flat prior's slope): a warning; else nothing is said.
TEST_F(BayesRun, ScaleThatFallsToZeroUnderOtherPriors) {
  const auto cases = refdata::cells("bayes/data/scale_zero/priors.csv", '|');
  ASSERT_GE(cases.size(), 10u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 8u);
    const bool lambda = c[5].find("weibullscaleprior") != std::string::npos;
    for (const double shape : {0.001, 3.0}) {
      if (lambda && shape != 0.001) continue;
      SCOPED_TRACE(c[0] + ", " + c[4] + ", " + c[5] + ", scale prior shape " +
                   std::to_string(shape));
      std::ofstream(dir / "sz.csv")
          << slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/bayes/data/scale_zero" / (c[1] + ".csv"));
      const std::string cls = c[2].empty() ? "" : "class " + c[2] + ";\n  ";
      const std::string scale = shape == 0.001 ? "" : " scaleprior=gamma(shape=3)";
      const Outcome o = run("velmora data=sz;\n  " + cls + "model t*s(0) = " + c[2] +
                            " / dist=" + c[4] + ";\n" + (c[3] == "1" ? "  weight w;\n" : "") +
                            "  bayes seed=1 nbi=100 nmc=300 " + c[5] + scale + ";\nrun;\n");
      const bool fast = c[6] == "fast", flatfast = c[7] == "fast";
      const double slope = fast ? 0 : std::stod(c[6]), flat = flatfast ? 0 : std::stod(c[7]);
      const std::string log = std::regex_replace(o.log, std::regex("\\s+"), " ");
      std::smatch m;
      const bool refused = !fast && !lambda && shape + slope <= 0;
      const bool error = std::regex_search(
          log, m,
          std::regex("ERROR: The posterior does not integrate as Scale falls to 0: the mean of "
                     "the coefficients' prior given Scale \\(CONDITIONAL\\) is a linear predictor "
                     "that meets every observation at once .*? behaves as Scale\\^-k = "
                     "Scale\\^(-?[0-9.]+) \\(k = ([0-9.]+),"));
      EXPECT_EQ(error, refused) << log;
      if (error) {
        EXPECT_NEAR(std::stod(m[1]), slope, 1e-3);
        EXPECT_NEAR(std::stod(m[2]), -slope, 1e-3);
        EXPECT_EQ(o.table("PostSummaries"), nullptr);
        EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
        continue;
      }
      const bool meanwarned = std::regex_search(
          log, m,
          std::regex("WARNING: The data do not bound Scale near 0: the mean of the coefficients' "
                     "prior given Scale \\(CONDITIONAL\\) .*? behaves as Scale\\^(-?[0-9.]+) "
                     "\\(k = "));
      EXPECT_EQ(meanwarned, !fast && !lambda) << log;
      if (meanwarned) {
        EXPECT_NEAR(std::stod(m[1]), slope, 1e-3);
      }
      const bool shapewarned = std::regex_search(
          log, m,
          std::regex("WARNING: The data do not bound WEIBULLSHAPE from above: a linear predictor "
                     "meets every observation at once .*? behaves as WEIBULLSHAPE\\^(-?[0-9.]+) "
                     "\\(r = "));
      EXPECT_EQ(shapewarned, lambda && !fast && slope < 0.5) << log;
      if (shapewarned) {
        EXPECT_NEAR(std::stod(m[1]), -slope, 1e-3);
      }
      const bool priorwarned = std::regex_search(
          log, m,
          std::regex("WARNING: The data do not bound Scale near 0: a linear predictor meets every "
                     "observation at once .*? behaves as Scale\\^(-?[0-9.]+) \\(r = [0-9]+, .*? "
                     "only the coefficients' prior given Scale \\(CONDITIONAL\\), whose mean "
                     "misses some observation"));
      EXPECT_EQ(priorwarned, !lambda && fast && !flatfast && flat < 0.5) << log;
      if (priorwarned) {
        EXPECT_NEAR(std::stod(m[1]), flat, 1e-3);
      }
      EXPECT_EQ(o.log.find("does not integrate"), std::string::npos) << o.log;
      // Sampled (where the sampler can draw a shape whose posterior far out is its prior's
      // long tail).
      if (fast) {
        EXPECT_NE(o.table("PostSummaries"), nullptr) << o.log;
      }
      if (meanwarned || shapewarned || priorwarned) {
        EXPECT_EQ(o.log.find("ended normally"), std::string::npos) << o.log;
      }
    }
  }
}

// A scale that only its prior bounds near 0, with no coefficient sampled (three events at t = 1
// and two rows censored before it: the posterior behaves as Scale^(a - 4) near 0 under a gamma
// prior of shape a), against its exact integration (tools/reference/bayes_scale_zero_exact.py).
// Where much of the mass lies below the least scale at which the likelihood can be evaluated,
// sampling is refused and the share printed is the exact one below the printed reach (the
// density there a pure power: share(x) = share(2.23e-308) (x / 2.23e-308)^(a - 3)); where it
// does not, the draws' shares below the exact quantiles are their probabilities within Monte
// Carlo error, with no warning that a tail was cut.
TEST_F(BayesRun, ScaleThatOnlyItsPriorBoundsIsDrawnOrRefusedWithItsShare) {
  const auto cases = refdata::cells("bayes/data/scale_zero/exact.csv", '|');
  ASSERT_GE(cases.size(), 5u);
  std::ofstream(dir / "sx.csv") << slurp(fs::path(VELMORA_SOURCE_DIR) /
                                         "tests/bayes/data/scale_zero/exact01.csv");
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 5u);
    SCOPED_TRACE("gamma prior of shape " + c[1]);
    // (strtod: a share below the least normal double is read as it is)
    const double a = std::stod(c[1]), normal = std::strtod(c[3].c_str(), nullptr);
    const Outcome o =
        run("velmora data=sx;\n  model t*s(0) = / noint dist=weibull;\n  bayes seed=1 nbi=200 "
            "nmc=4000 scaleprior=gamma(shape=" +
            c[1] + ") outpost=sxpost;\nrun;\n");
    const std::string flat = std::regex_replace(o.log, std::regex("\\s+"), " ");
    std::smatch m;
    const bool refused = std::regex_search(
        flat, m,
        std::regex("ERROR: The posterior of Scale cannot be drawn in double precision: "
                   "([0-9.e+-]+)% of its mass lies below ([0-9.e+-]+), the least value of Scale"));
    if (refused) {
      const double reach = std::stod(m[2]);
      const double share = normal * std::pow(reach / 2.2250738585072014e-308, a - 3);
      EXPECT_NEAR(std::stod(m[1]) / 100 / share, 1.0, 0.006) << "exact share " << share;
      EXPECT_GT(share, 1e-4);
      EXPECT_EQ(o.table("PostSummaries"), nullptr);
      EXPECT_NE(o.log.find("ended with return code 1."), std::string::npos) << o.log;
      continue;
    }
    EXPECT_LT(normal * std::pow(1e-150 / 2.2250738585072014e-308, a - 3), 1e-4);
    const auto post = csv("sxpost.csv");
    ASSERT_EQ(post.size(), 4001u) << o.log;
    EXPECT_EQ(o.log.find("beyond the widest sampling range"), std::string::npos) << o.log;
    std::istringstream q(c[4]);
    // Where the density near 0 is a steep power (a = 3.1: Scale^-0.9, its 5 % point 1e-12.8)
    // the draws reach that tail too.
    const double worst = worstlog10share(post, "Scale", {std::istream_iterator<double>(q), {}});
    EXPECT_GE(worst, 0);
    EXPECT_LT(worst, 0.04) << "worst error of the shares below the exact quantiles " << worst;
  }
}

// A scale that only its prior bounds near 0 beside coefficients whose prior is normal: the
// same data with an intercept (it meets every row at 0; near 0 the posterior behaves as
// Scale^(a - 3)), and interval-censored rows with an intercept and a slope, drawn along
// directions (intervals that share points and a row censored on either side: as Scale^(a - 1)).
// Far out, where the rows' density falls only as a power of the scale, the coefficients' full
// conditionals lie hundreds of units from where the sampler started (at a scale near 0), so that
// ranges laid about that start hold neither them nor the scale's (before, the first data set's
// draws had a median of 10^-0.2 where the exact one is 10^2.7, under warnings that tails were
// cut, and the interval rows stopped with the error that the intercept could not be drawn).
// Near 0, where the intercept's full conditional is as narrow as the scale, the chain reaches
// the decades below the bulk (a = 2.1: Scale^-0.9, its 5 % point 1e-12.6) by moves of the scale
// and the coefficients together (drawn one at a time, the shares below the exact quantiles were
// off by up to 0.12 from seed to seed). Against exact integration over the coefficients
// (tools/reference/bayes_scale_zero_icpt.py, bayes_scale_zero_interval.py): shares below the
// exact quantiles within Monte Carlo error, two seeds, and no warning that a tail was cut.
TEST_F(BayesRun, ScaleNearZeroBesideCoefficientsIsDrawnFromItsExactPosterior) {
  std::ofstream(dir / "sx.csv") << slurp(fs::path(VELMORA_SOURCE_DIR) /
                                         "tests/bayes/data/scale_zero/exact01.csv");
  std::ofstream(dir / "sv.csv") << "lo,hi,x\n3,4,0\n3.5,3.7,1\n,5,0\n2,,1\n3.2,3.9,0.5\n";
  struct Case {
    const char *ref, *model, *prior;
  } const cases[] = {
      {"icpt", "data=sx;\n  model t*s(0) = / dist=weibull;\n", "normal"},
      {"interval", "data=sv;\n  model (lo, hi) = x / dist=weibull;\n", "normal(var=100)"},
  };
  for (const Case &k : cases) {
    const auto refs = refdata::cells(std::string("bayes/data/scale_zero/") + k.ref + ".csv", '|');
    ASSERT_FALSE(refs.empty()) << k.ref;
    for (const auto &c : refs)
      for (const int seed : {1, 2}) {
        ASSERT_EQ(c.size(), 2u);
        SCOPED_TRACE(std::string(k.ref) + ": gamma prior of shape " + c[0] + ", seed " +
                     std::to_string(seed));
        const Outcome o =
            run(std::string("velmora ") + k.model + "  bayes seed=" + std::to_string(seed) +
                " nbi=200 nmc=4000 coeffprior=" + k.prior + " scaleprior=gamma(shape=" + c[0] +
                ") outpost=sxpost;\nrun;\n");
        EXPECT_NE(o.log.find("The data do not bound Scale near 0"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("beyond the widest sampling range"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("cannot draw"), std::string::npos) << o.log;
        const auto post = csv("sxpost.csv");
        ASSERT_EQ(post.size(), 4001u) << o.log;
        std::istringstream q(c[1]);
        const double worst = worstlog10share(post, "Scale", {std::istream_iterator<double>(q), {}});
        EXPECT_GE(worst, 0);
        EXPECT_LT(worst, 0.06) << "worst error of the shares below the exact quantiles " << worst;
      }
  }
}
