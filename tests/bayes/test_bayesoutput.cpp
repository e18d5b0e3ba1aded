// What a user sees of a BAYES run besides the posterior tables' numbers: the section title, the
// parameters' labels in the prior tables and the posterior sample, the columns of ParmPrior,
// CoeffPrior and OUTPOST=, the Gelman-Rubin table fed by every chain that ran, and what the
// stand-in post-fitting bridge receives (its BridgeRecord in the JSON lines).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "bayes/mcmc/zmcmsumm.h"
#include "tests/support/csvtable.h"
#include "tests/support/hostrun.h"
#include "tests/support/realhost.h"

namespace {

using nlohmann::json;

const char *kLung = "velmora data=lung;\n  model time*status(0) = age sex / dist=weibull;\n";

std::vector<std::string> column(const json &t, const char *key) {
  std::vector<std::string> v;
  for (const auto &c : t["columns"]) v.push_back(c[key].get<std::string>());
  return v;
}

// The JSON cell of row R, column NAME of table T.
const json &cell(const json &t, size_t r, const std::string &name) {
  const auto names = column(t, "name");
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return t["rows"][r][k];
  static const json none;
  ADD_FAILURE() << "no column " << name;
  return none;
}

double num(const json &c) { return c.is_number() ? c.get<double>() : std::nan(""); }

}  // namespace

// A BAYES run's output stands under the section title "Bayesian Analysis" (listing, report and
// JSON lines), given once under the procedure's title. The prior table shows the other
// parameters by their labels, in a Parameter column as wide as the longest label; the posterior
// sample keeps their names and carries the labels.
TEST(BayesOutput, SectionTitleAndParameterLabels) {
  hostrun::Scratch s("bayesout-labels", {"bayes/data/lung.csv"});
  hostrun::Result r = s.run("velmora data=lung;\n  model time*status(0) = / dist=weibull;\n"
                            "  bayes seed=3 nbi=20 nmc=100 weibullscaleprior=gamma outpost=post;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  size_t title = r.items.size(), parmprior = r.items.size();
  int titles = 0;
  for (size_t i = 0; i < r.items.size(); ++i) {
    const json &j = r.items[i];
    if (j.value("item", "") == "title" && j.value("text", "") == "Bayesian Analysis") {
      ++titles;
      title = i;
      EXPECT_EQ(j.value("kind", ""), "section");
    }
    if (j.value("name", "") == "ParmPrior") parmprior = i;
  }
  EXPECT_EQ(titles, 1);
  EXPECT_LT(title, parmprior);
  EXPECT_NE(r.listing.find("Bayesian Analysis"), std::string::npos);
  EXPECT_NE(r.html.find("Bayesian Analysis"), std::string::npos);

  const auto pp = r.named("ParmPrior");
  ASSERT_EQ(pp.size(), 1u);
  const json &t = *pp[0];
  EXPECT_EQ(t["label"], "Prior Distributions of the Other Parameters");
  ASSERT_EQ(t["rows"].size(), 2u);
  EXPECT_EQ(cell(t, 0, "Parameter"), "Weibull Scale");
  EXPECT_EQ(cell(t, 1, "Parameter"), "Weibull Shape");
  EXPECT_EQ(cell(t, 0, "PriorDist"), "Gamma");
  EXPECT_EQ(t["columns"][0]["length"], 13);   // the longest label
  EXPECT_NE(r.listing.find("Weibull Shape  Gamma"), std::string::npos);

  // The sample's columns keep the names and carry the labels.
  const auto post = r.named("PosteriorSample");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(column(*post[0], "name"),
            (std::vector<std::string>{"Iteration", "WEIBULLSCALE", "WEIBULLSHAPE", "LogLike", "LogPost"}));
  EXPECT_EQ(column(*post[0], "label")[1], "Weibull Scale");
  EXPECT_EQ(column(*post[0], "template_column")[3], "GenericVariable");
  EXPECT_EQ(csvtable::read(s.dir() / "post.csv").header,
            (std::vector<std::string>{"Iteration", "WEIBULLSCALE", "WEIBULLSHAPE", "LogLike", "LogPost"}));
}

// EXPSCALEPRIOR=IMPROPER: ParmPrior has only Parameter and PriorDist.
TEST(BayesOutput, ImproperExponentialScalePrior) {
  hostrun::Scratch s("bayesout-improper", {"bayes/data/lung.csv"});
  hostrun::Result r = s.run("velmora data=lung;\n  model time*status(0) = / dist=exponential;\n"
                            "  bayes seed=3 nbi=20 nmc=100 expscaleprior=improper;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto pp = r.named("ParmPrior");
  ASSERT_EQ(pp.size(), 1u);
  EXPECT_EQ(column(*pp[0], "name"), (std::vector<std::string>{"Parameter", "PriorDist"}));
  ASSERT_EQ((*pp[0])["rows"].size(), 1u);
  EXPECT_EQ(cell(*pp[0], 0, "Parameter"), "Exponential Scale");
  EXPECT_EQ(cell(*pp[0], 0, "PriorDist"), "Improper");
  EXPECT_TRUE(r.named("CoeffPrior").empty());
}

// Without an intercept (NOINT) there is no scale e^b0: WEIBULLSCALEPRIOR= and EXPSCALEPRIOR=
// are dropped (COEFFPRIOR= beside them is then no conflict), the Weibull-shape prior that
// WEIBULLSCALEPRIOR= brings stays, and the coefficients keep their names and their CoeffPrior.
TEST(BayesOutput, ScalePriorsAndNoint) {
  hostrun::Scratch s("bayesout-noint", {"bayes/data/lung.csv"});
  struct Case {
    const char *model, *bayes;
    std::vector<std::string> sample, parmprior, coeffprior;
  } cases[] = {
      {"/ dist=weibull",
       "weibullscaleprior=gamma",
       {"WEIBULLSCALE", "WEIBULLSHAPE"},
       {"Weibull Scale", "Weibull Shape"},
       {}},
      {"age / dist=weibull noint",
       "weibullscaleprior=gamma",
       {"Intercept", "age", "WEIBULLSHAPE"},
       {"Weibull Shape"},
       {"age"}},
      {"age / dist=weibull noint",
       "coeffprior=normal weibullscaleprior=gamma",
       {"Intercept", "age", "WEIBULLSHAPE"},
       {"Weibull Shape"},
       {"age"}},
      {"age / dist=exponential noint",
       "expscaleprior=gamma",
       {"Intercept", "age", "Scale"},
       {},
       {"age"}},
      {"age / dist=exponential noint",
       "expscaleprior=improper",
       {"Intercept", "age", "Scale"},
       {},
       {"age"}},
  };
  auto first = [](const std::vector<const json *> &t) {
    std::vector<std::string> v;
    for (const json *x : t)
      for (const auto &r : (*x)["rows"]) v.push_back(r[0].get<std::string>());
    return v;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.bayes);
    hostrun::Result r =
        s.run(std::string("velmora data=lung;\n  model time*status(0) = ") + c.model +
              ";\n  bayes seed=3 nbi=20 nmc=100 " + c.bayes + " outpost=post;\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<std::string> header{"Iteration"};
    header.insert(header.end(), c.sample.begin(), c.sample.end());
    header.insert(header.end(), {"LogLike", "LogPost"});
    EXPECT_EQ(csvtable::read(s.dir() / "post.csv").header, header);
    EXPECT_EQ(first(r.named("ParmPrior")), c.parmprior);
    EXPECT_EQ(first(r.named("CoeffPrior")), c.coeffprior);
  }
}

// A gamma scale prior and a normal shape prior in one table: each row names its own
// hyperparameters beside their values (Shape and Inverse Scale, Mean and Precision), and no
// heading over the values claims them for one kind (the report showed the normal prior's mean
// and precision under "Shape" and "Scale"). The correlation matrix's title stands over its
// columns, not as a second caption.
TEST(BayesOutput, PriorTableAndMatrixHeadings) {
  hostrun::Scratch s("bayesout-headings", {"bayes/data/lung.csv"});
  hostrun::Result r =
      s.run("velmora data=lung;\n  model time*status(0) = age / dist=gamma;\n"
            "  bayes seed=3 nbi=20 nmc=100 gammashapeprior=normal(var=4) stats=corr;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const json *pp = r.table("ParmPrior");
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(cell(*pp, 0, "Hyperparameter1"), "Shape");
  EXPECT_EQ(cell(*pp, 0, "Hyperparameter2"), "Inverse Scale");
  EXPECT_EQ(cell(*pp, 1, "PriorDist"), "Normal");
  EXPECT_EQ(cell(*pp, 1, "Hyperparameter1"), "Mean");
  EXPECT_EQ(cell(*pp, 1, "Hyperparameter2"), "Precision");
  EXPECT_DOUBLE_EQ(num(cell(*pp, 1, "Scale")), 0.25);
  const size_t at = r.html.find("data-name=\"ParmPrior\"");
  ASSERT_NE(at, std::string::npos);
  const std::string head = r.html.substr(at, r.html.find("</thead>", at) - at);
  EXPECT_EQ(head.find(">Shape<"), std::string::npos) << head;
  EXPECT_EQ(head.find(">Scale<"), std::string::npos) << head;
  EXPECT_NE(r.html.find("<caption>Posterior Correlation Matrix</caption>\n<thead><tr><th>&#160;"
                        "</th><th colspan=\"4\">Parameter</th></tr>"),
            std::string::npos)
      << r.html.substr(r.html.find("data-name=\"Corr\""), 400);
  EXPECT_NE(r.listing.find("Posterior Correlation Matrix\n\n"), std::string::npos) << r.listing;
}

// OUTPOST= columns: Chain (an integer, with ALLCHAINS), Iteration, the parameters, LogLike,
// LogPost, then the evaluation counts (NEVAL). CoeffPrior with INPUT= puts the prior matrix
// columns between Parameter and Mean.
TEST(BayesOutput, PosteriorSampleAndCoefficientPriorColumns) {
  hostrun::Scratch s("bayesout-columns", {"bayes/data/lung.csv"});
  std::ofstream(s.dir() / "prior.csv") << "_TYPE_,Intercept,age,sex\nMEAN,6,0,0.4\nCOV,1,0,0\nCOV,0,0.0001,0\n"
                                          "COV,0,0,0.25\n";
  hostrun::Result r = s.run(std::string(kLung) + "  bayes seed=2 nbi=20 nmc=50 neval allchains "
                                                 "coeffprior=normal(input=prior) outpost=post;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const csvtable::Csv sample = csvtable::read(s.dir() / "post.csv");
  ASSERT_FALSE(sample.rows.empty());
  EXPECT_EQ(sample.header, (std::vector<std::string>{"Chain", "Iteration", "Intercept", "age", "sex", "Scale",
                                                     "LogLike", "LogPost", "nEval_Intercept", "nEval_age",
                                                     "nEval_sex", "nEval_Scale"}));
  EXPECT_EQ(sample.at(0, "Chain"), "1");
  EXPECT_GE(std::stod(sample.at(0, "nEval_age")), 1.0);   // target evaluations of the last draw
  const auto post = r.named("PosteriorSample");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ((*post[0])["columns"][0]["type"], 3);
  const auto iv = r.named("InitialValues");
  ASSERT_EQ(iv.size(), 1u);
  EXPECT_EQ((*iv[0])["columns"][0]["type"], 3);
  EXPECT_EQ(cell(*iv[0], 0, "Chain"), 1);

  const auto cp = r.named("CoeffPrior");
  ASSERT_EQ(cp.size(), 1u);
  EXPECT_EQ((*cp[0])["label"], "Normal Prior for Regression Coefficients");
  EXPECT_EQ((*cp[0])["template"], "Stat.Velmora.NormalPrior");
  EXPECT_EQ(column(*cp[0], "name"),
            (std::vector<std::string>{"Parameter", "Intercept", "age", "sex", "Mean", "Precision"}));
  EXPECT_DOUBLE_EQ(num(cell(*cp[0], 2, "sex")), 0.25);
  EXPECT_TRUE(cell(*cp[0], 0, "Precision").is_object());   // missing with a covariance matrix
  const auto fit = r.named("FitStatistics");
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_EQ((*fit[0])["columns"][0]["length"], 35);
}

// With INITIAL= every complete observation starts a chain, whatever NCHAIN is: five chains run
// with NCHAIN=3, and the Gelman-Rubin table is computed from all five (the second halves of
// the chains in OUTPOST=, ALLCHAINS).
TEST(BayesOutput, GelmanTableReadsEveryChain) {
  hostrun::Scratch s("bayesout-gelman", {"bayes/data/lung.csv"});
  std::ofstream(s.dir() / "init.csv") << "Intercept,age,sex,_Scale_\n6.3,-0.012,0.38,0.75\n6.25,-0.0125,0.39,0.76\n"
                                         "6.28,-0.0118,0.37,0.74\n6.2,-0.011,0.4,0.8\n6.35,-0.013,0.36,0.72\n";
  const int nbi = 20, nmc = 200;
  hostrun::Result r =
      s.run(std::string(kLung) + "  bayes seed=4 nbi=20 nmc=200 initial=init allchains outpost=post\n"
                                 "        diagnostics=gelman(nchain=3) stats=none;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto iv = r.named("InitialValues");
  ASSERT_EQ(iv.size(), 1u);
  EXPECT_EQ((*iv[0])["rows"].size(), 5u);
  const auto gel = r.named("Gelman");
  ASSERT_EQ(gel.size(), 1u);
  ASSERT_EQ((*gel[0])["rows"].size(), 4u);

  // The chains' second halves from OUTPOST=: the factor of each parameter from all five chains
  // (and, to show that the number of chains matters, from the first three).
  const csvtable::Csv sample = csvtable::read(s.dir() / "post.csv");
  ASSERT_EQ(sample.rows.size(), size_t(5 * nmc));
  hosttest::RealHost real;
  const char *parms[] = {"Intercept", "age", "sex", "Scale"};
  for (int p = 0; p < 4; ++p) {
    double sums[5] = {}, sumsq[5] = {};
    for (size_t i = 0; i < sample.rows.size(); ++i) {
      const int chain = std::stoi(sample.at(i, "Chain")), iter = std::stoi(sample.at(i, "Iteration"));
      if (iter <= nbi + nmc / 2) continue;
      const double x = std::stod(sample.at(i, parms[p]));
      sums[chain - 1] += x;
      sumsq[chain - 1] += x * x;
    }
    auto factor = [&](int m) {
      double su[5], sq[5];
      std::copy(sums, sums + 5, su);
      std::copy(sumsq, sumsq + 5, sq);
      ZMcmcGelman g{};
      g.enabled = 1;
      g.n = nmc - nmc / 2;
      g.m = m;
      g.sums = su;
      g.sumsq = sq;
      g.alpha = 0.05;
      EXPECT_EQ(zmcmgelman(&g), 0);
      return g.psrfc;
    };
    const double estimate = num(cell(*gel[0], size_t(p), "Estimate"));
    EXPECT_NEAR(estimate, factor(5), 1e-9 * factor(5)) << parms[p];
    EXPECT_GT(std::fabs(estimate - factor(3)), 1e-9) << parms[p];
  }
}

// What the post-fitting bridge receives, as the stand-in bridge writes it back: the model
// information (log-likelihood, AIC and BIC without BAYES, observation counts, sum of weights),
// the set-up mark, the items handed over, and with BAYES DIC and pD in place of AIC and BIC.
TEST(BayesOutput, BridgeRecordsReadBack) {
  hostrun::Scratch s("bayesout-bridge", {"bayes/data/lung.csv"});
  hostrun::Result ml = s.run("velmora data=lung;\n  weight ecog;\n  model time*status(0) = age sex / dist=weibull;\n"
                             "  test age;\nrun;\n");
  ASSERT_EQ(ml.status, 0) << ml.log;
  auto rec = ml.named("BridgeRecord");
  ASSERT_EQ(rec.size(), 1u) << ml.json;
  const json &b = *rec[0];
  EXPECT_EQ(ml.listing.find("Post-Fitting Hand-Over"), std::string::npos);   // JSON lines only
  EXPECT_EQ(ml.html.find("Post-Fitting Hand-Over"), std::string::npos);
  const auto fit = ml.named("FitStatistics");
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_DOUBLE_EQ(num(cell(b, 0, "LogLike")), -0.5 * num(cell(*fit[0], 0, "Value")));
  EXPECT_DOUBLE_EQ(num(cell(b, 0, "AIC")), num(cell(*fit[0], 1, "Value")));
  EXPECT_DOUBLE_EQ(num(cell(b, 0, "BIC")), num(cell(*fit[0], 3, "Value")));
  EXPECT_EQ(num(cell(b, 0, "NObsRead")), 228);
  EXPECT_GT(num(cell(b, 0, "SumWgts")), 0);
  EXPECT_EQ(num(cell(b, 0, "SetUp")), 1);
  EXPECT_EQ(cell(b, 0, "Items"), "3 6 15 14 9 13 22");
  EXPECT_TRUE(cell(b, 0, "DIC").is_object());

  hostrun::Result by = s.run(std::string(kLung) + "  test age;\n  bayes seed=1 nbi=20 nmc=100;\nrun;\n");
  ASSERT_EQ(by.status, 0) << by.log;
  rec = by.named("BridgeRecord");
  ASSERT_EQ(rec.size(), 1u);
  const auto bfit = by.named("FitStatistics");
  ASSERT_EQ(bfit.size(), 1u);
  EXPECT_DOUBLE_EQ(num(cell(*rec[0], 0, "DIC")), num(cell(*bfit[0], 0, "Value")));
  EXPECT_DOUBLE_EQ(num(cell(*rec[0], 0, "PD")), num(cell(*bfit[0], 1, "Value")));
  EXPECT_TRUE(cell(*rec[0], 0, "AIC").is_object());   // no AIC or BIC with BAYES
  EXPECT_TRUE(std::isfinite(num(cell(*rec[0], 0, "LogLike"))));
}
