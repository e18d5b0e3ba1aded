// Whole runs of stathost on programs that fit models: the last row of each iteration-history
// table (JSON output) against the references of R (survreg, glm, polr), BY groups, and bad
// input that ends a step with the message and return code the text gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/csvtable.h"
#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"
#include "tests/support/numtest.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;

namespace {

// A run with its iteration histories at hand.
struct Outcome : hostrun::Result {
  std::vector<nlohmann::json> history;  // the IterHistory tables in order
};

class FitRun : public ::testing::Test {
protected:
  hostrun::Scratch scratch{"fitrun", {"core/data/survfit_rows.csv", "core/data/fit_events.csv", "core/data/fit_ordinal.csv",
                                      "core/data/fit_class.csv", "core/data/fit_cosmesis.csv", "core/data/fit_cosmesis_iv.csv"}};
  const fs::path &dir = scratch.dir();

  Outcome run(const std::string &program, const std::string &options = "") {
    Outcome r{scratch.run(program, options), {}};
    r.history = r.tables("IterHistory");
    return r;
  }
};

// The values of the last history row after Iter, Ridge and Loglike, and the log-likelihood.
std::vector<double> lastrow(const nlohmann::json &t, double *loglike) {
  const auto &row = t["rows"].back();
  *loglike = row[2].get<double>();
  std::vector<double> v;
  for (size_t i = 3; i < row.size(); i++) v.push_back(row[i].get<double>());
  return v;
}

std::map<std::string, std::map<std::string, double>> reference() {
  std::map<std::string, std::map<std::string, double>> r;
  const auto c = refdata::cells("core/data/fit_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) r[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  return r;
}

TEST_F(FitRun, EveryDistributionAgainstR) {
  auto ref = reference();
  struct Case {
    const char *refname, *program;
    std::vector<const char *> params;   // reference names in the history's column order
    const char *loglik;                 // reference log-likelihood on the history's scale, or null
  } cases[] = {
      {"weibull", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, nullptr},
      {"weibull_class_offset",
       "velmora data=fit_class; class g; model (t1, t2) = x1 g / offset=off itprint; weight w; run;",
       {"b0", "x1", "ga", "gb", "scale"}, nullptr},   // the last level's column is dropped
      {"lognormal", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=lnormal itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, nullptr},
      {"loglogistic", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=llogistic itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, nullptr},
      {"exponential", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=exp itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, nullptr},
      {"extreme", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=weibull nolog itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, "loglik"},
      {"normal", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=normal itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, "loglik"},
      {"logistic", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=logistic itprint; weight w; run;",
       {"b0", "b1", "b2", "scale"}, "loglik"},
      {"events_probit", "probit data=fit_events; model r/n = dose x2 / itprint; run;", {"b0", "b1", "b2"}, "loglik"},
      {"events_probit", "probit data=fit_events; model r/n = dose x2 / lackfit aggregate=(x2) itprint; run;",
       {"b0", "b1", "b2"}, "loglik"},   // rows sorted by the aggregation variable
      {"weibull", "velmora data=survfit_rows; model (t1, t2) = x1 x2 / itprint; weight w; probplot; run;",
       {"b0", "b1", "b2", "scale"}, nullptr},   // rows sorted by the response
      {"events_logit", "probit data=fit_events; model r/n = dose x2 / d=logistic itprint; run;",
       {"b0", "b1", "b2"}, "loglik"},
      {"events_cloglog", "probit data=fit_events; model r/n = dose x2 / d=gompertz itprint; run;",
       {"b0", "b1", "b2"}, "loglik"},
      // No exact time at all: the least-squares start runs on the lower bounds, and trial points
      // whose derivatives fail in the line search are only worse points.
      {"cosmesis_weibull", "velmora data=fit_cosmesis; model (lower, upper) = / itprint; run;",
       {"b0", "scale"}, "loglik"},
      {"cosmesis_iv_weibull", "velmora data=fit_cosmesis_iv; model (lower, upper) = / itprint; run;",
       {"b0", "scale"}, "loglik"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refname);
    Outcome r = run(c.program);
    EXPECT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(r.history.size(), 1u) << r.log;
    double ll;
    std::vector<double> v = lastrow(r.history[0], &ll);
    ASSERT_EQ(v.size(), c.params.size());
    double worst = 0;
    for (size_t i = 0; i < v.size(); i++)
      worst = std::max(worst, mixederr(v[i], ref[c.refname][c.params[i]]));
    if (c.loglik) worst = std::max(worst, mixederr(ll, ref[c.refname][c.loglik]));
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
  }
}

TEST_F(FitRun, OrdinalProbitAgainstPolr) {
  auto r = reference()["ordinal_probit"];
  Outcome out = run("probit data=fit_ordinal; model y = x1 x2 / itprint; weight w; run;");
  EXPECT_EQ(out.status, 0) << out.log;
  ASSERT_EQ(out.history.size(), 1u) << out.log;
  double ll;
  std::vector<double> v = lastrow(out.history[0], &ll);
  // Intercept, Intercept2, Intercept3 (increments), x1, x2.
  ASSERT_EQ(v.size(), 5u);
  double worst = std::max({mixederr(ll, r["loglik"]), mixederr(v[0], r["zeta1"]),
                           mixederr(v[0] + v[1], r["zeta2"]), mixederr(v[0] + v[2], r["zeta3"]),
                           mixederr(-v[3], r["x1"]), mixederr(-v[4], r["x2"])});
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
}

// An ordinal response's level comes from its formatted value: a response whose raw values
// differ in the last digits (about 90 distinct values, all printed as 1-4) and that has missing
// values gives the history of the same response written as whole numbers.
TEST_F(FitRun, OrdinalLevelsFromFormattedValues) {
  std::ifstream in(dir / "fit_ordinal.csv");
  std::ofstream out(dir / "fo.csv");
  std::string line;
  std::getline(in, line);
  out << line << ",y2,y3\n";
  for (int i = 0; std::getline(in, line); i++) {
    std::vector<std::string> cell;
    std::stringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) cell.push_back(c);
    const int y = std::stoi(cell.at(2));
    char y2[40] = "", y3[8] = "";
    if (i % 37 != 5) {
      std::snprintf(y2, sizeof y2, "%.17g", y * (1 + (i % 30) * 1e-14));
      std::snprintf(y3, sizeof y3, "%d", y);
    }
    out << line << ',' << y2 << ',' << y3 << '\n';
  }
  out.close();
  Outcome whole = run("probit data=fo; model y3 = x1 x2 / itprint; weight w; run;");
  Outcome near = run("probit data=fo; model y2 = x1 x2 / itprint; weight w; run;");
  ASSERT_EQ(whole.history.size(), 1u) << whole.log;
  ASSERT_EQ(near.history.size(), 1u) << near.log;
  EXPECT_EQ(whole.history[0]["rows"], near.history[0]["rows"]);
}

// Rows held in a record store (OUTCORE) give the same history as rows held in memory, bit for bit.
TEST_F(FitRun, StoreEqualsMemory) {
  const char *prog = "velmora data=survfit_rows; model (t1, t2) = x1 x2 / d=gamma itprint%s; weight w; run;";
  char a[200], b[200];
  std::snprintf(a, sizeof a, prog, "");
  std::snprintf(b, sizeof b, prog, " outcore");
  Outcome m = run(a), s = run(b);
  EXPECT_EQ(m.log.find("newrap return code"), std::string::npos);
  ASSERT_EQ(m.history.size(), 1u) << m.log;
  ASSERT_EQ(s.history.size(), 1u) << s.log;
  EXPECT_EQ(m.history[0]["rows"], s.history[0]["rows"]);
}

// DEBUG on MODEL logs newrap's return code; NOPRINT prints no history.
TEST_F(FitRun, DebugAndNoprint) {
  Outcome r = run("velmora data=survfit_rows noprint; model (t1, t2) = x1 x2 / itprint debug; run;");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_TRUE(r.history.empty());
  EXPECT_NE(r.log.find("newrap return code = 0"), std::string::npos) << r.log;
}

// INEST=: the PARMS row gives the start (iteration 0 shows it); without one the step ends
// with 1008.
TEST_F(FitRun, InestStart) {
  std::ofstream(dir / "est.csv") << "_TYPE_,Intercept,x1,x2,Scale\nCOV,1,1,1,1\nPARMS,1.1,0.5,-0.5,0.6\n";
  std::ofstream(dir / "nope.csv") << "_TYPE_,Intercept,x1,x2,Scale\nCOV,1,1,1,1\n";
  Outcome r = run("velmora data=survfit_rows inest=est; model (t1, t2) = x1 x2 / itprint; weight w; run;");
  ASSERT_EQ(r.history.size(), 1u) << r.log;
  const auto &row0 = r.history[0]["rows"][0];
  const double start[] = {1.1, 0.5, -0.5, 0.6};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(row0[3 + i].get<double>(), start[i], 1e-12) << i;
  // The table's attribute entry received 336 = 0 and 332 = 1.
  EXPECT_EQ(r.history[0]["options"]["336"], 0) << r.history[0]["options"].dump();
  EXPECT_EQ(r.history[0]["options"]["332"], 1) << r.history[0]["options"].dump();
  double ll;
  std::vector<double> v = lastrow(r.history[0], &ll);
  EXPECT_LT(mixederr(v[1], reference()["weibull"]["b1"]), 1e-6);
  r = run("velmora data=survfit_rows inest=nope; model (t1, t2) = x1 x2; weight w; run;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("return code 1008"), std::string::npos) << r.log;
}

// INEST= with an ordinal response: the PARMS row's cut points start the fit (iteration 0 shows
// them) and the fit ends where it ends without them; a missing cut point ends the step with 277
// and 1008, unordered ones with 278 and 1008 (not checked under NOINT, whose fit may still fail).
TEST_F(FitRun, InestOrdinalCutPoints) {
  const std::string head = "_TYPE_,Intercept,x1,x2,Intercept2,Intercept3\n";
  std::ofstream(dir / "oe.csv") << head << "PARMS,0.3,-0.2,0.1,0.7,1.4\n";
  std::ofstream(dir / "oe2.csv") << head << "PARMS,0.3,-0.2,0.1,.,1.4\n";
  std::ofstream(dir / "oe3.csv") << head << "PARMS,0.3,-0.2,0.1,0.7,0.5\n";
  Outcome plain = run("probit data=fit_ordinal; model y = x1 x2 / itprint; weight w; run;");
  Outcome r = run("probit data=fit_ordinal inest=oe; model y = x1 x2 / itprint; weight w; run;");
  ASSERT_EQ(r.history.size(), 1u) << r.log;
  ASSERT_EQ(plain.history.size(), 1u) << plain.log;
  const auto &row0 = r.history[0]["rows"][0];  // Intercept, Intercept2, Intercept3, x1, x2
  const double start[] = {0.3, 0.7, 1.4, -0.2, 0.1};
  for (int i = 0; i < 5; i++) EXPECT_NEAR(row0[3 + i].get<double>(), start[i], 1e-12) << i;
  double ll, llp;
  std::vector<double> v = lastrow(r.history[0], &ll), w = lastrow(plain.history[0], &llp);
  ASSERT_EQ(v.size(), w.size());
  for (size_t i = 0; i < v.size(); i++) EXPECT_LT(mixederr(v[i], w[i]), 1e-6) << i;
  const struct {
    const char *data, *options, *message;
    int status;
  } cases[] = {
      {"oe2", "", "missing value for the cut point Intercept2", 1},
      {"oe3", "", "must increase strictly and lie above the intercept (at Intercept3)", 1},
      {"oe3", " noint", nullptr, -1},
  };
  for (const auto &c : cases) {
    r = run(std::string("probit data=fit_ordinal inest=") + c.data + "; model y = x1 x2 /" + c.options +
            "; weight w; run;");
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << c.data << c.options << r.log;
    }
    if (!c.message) {
      EXPECT_EQ(r.log.find("must increase strictly"), std::string::npos) << r.log;
    }
    if (c.message) {
      EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("return code 1008"), std::string::npos) << r.log;
    }
  }
}

// OPTC on an untransformed dose (events of 40 and 60 trials at doses 0 to 6, drawn with
// P = 0.15 + 0.85 Phi(-3 + 0.9 dose): tools/reference/core_optc_natural.R). From the default
// start the first step put _C_ on its bound 0, where the fit stopped with the gradient pointing
// inward ("convergence questionable", ln L = -280.10 where the maximum's is -268.16). Normal
// and logistic against R's direct maximisation: estimates, standard errors, ln L. Where the
// maximum lies on the bound (examples/probit/doses.csv) _C_ stays at 0 and the coefficients
// are those of the model without a natural rate.
TEST(OptcFit, ReachesTheMaximumFromTheDefaultStartAgainstR) {
  hostrun::Scratch s("optcfit", {"core/data/optc_natural.csv"});
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/examples/probit/doses.csv", s.dir() / "doses.csv");
  std::map<std::string, std::map<std::string, double>> ref;
  const auto c = refdata::cells("core/data/optc_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) ref[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  auto estimates = [](const hostrun::Result &r, const char *column) {
    std::map<std::string, double> m;
    for (const nlohmann::json *t : r.named("ParameterEstimates")) {
      const auto &cols = (*t)["columns"];
      size_t k = 0;
      while (k < cols.size() && cols[k]["name"] != column) k++;
      for (const auto &row : (*t)["rows"])
        if (k < row.size() && row[k].is_number()) m[row[0].get<std::string>()] = row[k].get<double>();
    }
    return m;
  };
  for (const char *dist : {"normal", "logistic"}) {
    SCOPED_TRACE(dist);
    const hostrun::Result r =
        s.run(std::string("probit data=optc_natural optc; model r/n = dose / d=") + dist + " itprint; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("questionable"), std::string::npos) << r.log;
    const auto est = estimates(r, "Estimate"), se = estimates(r, "StdErr");
    auto &x = ref[dist];
    Worst w;
    for (const char *p : {"Intercept", "dose", "_C_"}) {
      ASSERT_TRUE(est.count(p) && se.count(p)) << p;
      w.see(mixederr(est.at(p), x[p]), std::string(p) + " estimate");
      w.see(relerr(se.at(p), x[std::string("se_") + p]), std::string(p) + " standard error");
    }
    const auto hist = r.named("IterHistory");
    ASSERT_EQ(hist.size(), 1u);
    w.see(mixederr((*hist[0])["rows"].back()[2].get<double>(), x["loglike"]), "log likelihood");
    EXPECT_LT(w.err, 1e-6) << w;
  }
  const hostrun::Result bound = s.run("probit data=doses optc; model r/n = dose x2; run;");
  const hostrun::Result plain = s.run("probit data=doses; model r/n = dose x2; run;");
  ASSERT_EQ(bound.status, 0) << bound.log;
  const auto eb = estimates(bound, "Estimate"), ep = estimates(plain, "Estimate");
  EXPECT_EQ(eb.at("_C_"), 0.0);
  for (const char *p : {"Intercept", "dose", "x2"}) EXPECT_NEAR(eb.at(p), ep.at(p), 1e-6) << p;
}

// OPTC where the likelihood is largest with the natural rate on its bound 0 (the tobacco budworm,
// logistic on the log dose and sex; examples/probit/doses.csv, normal): the fit converges, its
// criterion counting only the free parameters' gradient (the rate's is -15.98 on the budworm,
// pointing out of [0, 1)); _C_ is printed at 0 with DF 0, no standard error and no limits, under
// a note that says so. Estimates, ln L and the free parameters' standard errors against an
// independent constrained maximisation (tools/reference/core_optc_bound.py; the budworm's
// females alone too, one regressor); the goodness-of-fit, Type 3, inverse-limit, CovB and
// tolerance-distribution tables and the OUTEST= covariance rows are those of the same model
// without OPTC.
// 99 of 100 subjects respond over five doses: the rate is still moving (0.977, inside [0, 1))
// when the iteration limit stops the fit, and its variance cannot be had from the Hessian there.
// It is shown as free, DF 1 with no standard error and no limits, never as a parameter held at a
// bound (DF 0, standard error 0, both limits at the estimate), and no note says it is held.
TEST(OptcFit, RateStoppedByTheIterationLimitIsNotShownAsHeld) {
  hostrun::Scratch s("optclimit");
  std::ofstream(s.dir() / "r99.csv") << "dose,r,n\n1,19,20\n2,20,20\n3,20,20\n4,20,20\n5,20,20\n";
  const hostrun::Result r =
      s.run("probit data=r99 optc outest=est covout; model r/n = dose / covb; run;");
  EXPECT_NE(r.log.find("The iteration limit of 50 was reached"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("is held at its bound"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("WARNING: _C_ is not determined where the iterations stopped"),
            std::string::npos)
      << r.log;
  const nlohmann::json *pe = r.table("ParameterEstimates");
  ASSERT_TRUE(pe);
  int seen = 0;
  for (const auto &row : hostrun::Result::rows(*pe)) {
    if (row.at("Parameter").get<std::string>() != "_C_") continue;
    seen++;
    const double c = row.at("Estimate").get<double>();
    EXPECT_GT(c, 0.9);
    EXPECT_LT(c, 1.0);
    EXPECT_EQ(row.at("DF"), 1);
    for (const char *col : {"StdErr", "LowerCL", "UpperCL"})
      EXPECT_TRUE(row.at(col).is_object()) << col;
  }
  EXPECT_EQ(seen, 1);
  // Its covariances are missing values in the covariance matrices, never a row of zeros; the
  // coefficients' own block keeps its numbers. (CovB: Parameter, Intercept, dose, _C_;
  // CovTolerance: MU, SIGMA, _C_.)
  const nlohmann::json *covb = r.table("CovB");
  ASSERT_TRUE(covb);
  const auto covrows = hostrun::Result::rows(*covb);
  ASSERT_EQ(covrows.size(), 3u);
  for (size_t i = 0; i < 3; i++)
    for (const char *col : {"Intercept", "dose", "_C_"}) {
      const bool rate = i == 2 || std::string(col) == "_C_";
      EXPECT_EQ(covrows[i].at(col).is_object(), rate) << i << " " << col;
    }
  EXPECT_GT(covrows[1].at("dose").get<double>(), 0);
  // OUTEST='s COV rows hold the same cells: missing where the table's are, its numbers elsewhere.
  const csvtable::Csv est = csvtable::read(s.dir() / "est.csv");
  ASSERT_EQ(est.rows.size(), 4u);
  EXPECT_NE(est.at(0, "_C_"), "");
  for (size_t i = 0; i < 3; i++)
    for (const char *col : {"Intercept", "dose", "_C_"}) {
      const std::string &cell = est.at(i + 1, col);
      if (covrows[i].at(col).is_object())
        EXPECT_EQ(cell, "") << i << " " << col;
      else
        EXPECT_NEAR(std::stod(cell), covrows[i].at(col).get<double>(), 1e-9) << i << " " << col;
    }
  bool tolerance = false;
  std::istringstream lines(r.json);
  for (std::string line; std::getline(lines, line);) {
    const auto item = nlohmann::json::parse(line);
    if (item.value("name", "") != "CovTolerance") continue;
    tolerance = true;
    const auto &data = item.at("data");
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        EXPECT_EQ(data[i][j].is_object(), i == 2 || j == 2) << i << " " << j;
  }
  EXPECT_TRUE(tolerance);
}

// A natural rate and a step in the dose: 18 of 20 respond at dose 1, 19 at dose 2, all 20 at
// doses 3 to 5. The rate 0.9 with the step's midpoint at dose 2 gives each dose its observed
// share, and the likelihood rises toward that saturated value (the sum of n log p over the
// responses and the rest) as Intercept falls and dose rises with Intercept + 2 dose held, never
// reaching it: the cause is named once, with the rate, and the step ends 1 as the fit stopped
// short. Without OPTC the same data have estimates (18 of 20 at dose 1 cannot lie below a step),
// and so does a rate whose data have no step; neither draws the warning. The same data as binary
// rows (y 0 for a response, the first level the one modelled), one a subject or one a dose and
// response weighted by its count, say the same.
TEST(OptcFit, ARateAndAStepInTheDoseAreNamed) {
  hostrun::Scratch s("optcstep");
  const int step[5] = {18, 19, 20, 20, 20};
  std::ofstream(s.dir() / "step.csv") << "dose,r,n\n1,18,20\n2,19,20\n3,20,20\n4,20,20\n5,20,20\n";
  std::ofstream(s.dir() / "smooth.csv") << "dose,r,n\n1,4,20\n2,5,20\n3,9,20\n4,15,20\n5,19,20\n";
  {
    std::ofstream rows(s.dir() / "steprows.csv"), counts(s.dir() / "stepcounts.csv");
    rows << "dose,y\n";
    counts << "dose,y,w\n";
    for (int d = 0; d < 5; d++) {
      for (int k = 0; k < 20; k++) rows << d + 1 << "," << (k < step[d] ? 0 : 1) << "\n";
      counts << d + 1 << ",0," << step[d] << "\n";
      if (step[d] < 20) counts << d + 1 << ",1," << 20 - step[d] << "\n";
    }
  }
  const double saturated =
      18 * std::log(0.9) + 2 * std::log(0.1) + 19 * std::log(0.95) + std::log(0.05);
  const struct {
    const char *program;
    bool named;
  } cases[] = {
      {"probit data=step optc; model r/n = dose; run;", true},
      {"probit data=step; model r/n = dose; run;", false},
      {"probit data=smooth optc; model r/n = dose; run;", false},
      {"probit data=steprows optc; model y = dose; run;", true},
      {"probit data=stepcounts optc; model y = dose; weight w; run;", true},
      {"probit data=steprows; model y = dose; run;", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    const std::string said =
        "WARNING: Intercept and dose have no finite maximum-likelihood estimate: the responses are "
        "explained by the natural response rate _C_ (0.9) below a step and by events alone above "
        "it, and the likelihood does not fall off as Intercept decreases and dose increases "
        "together without end.";
    const size_t at = r.log.find(said);
    if (!c.named) {
      EXPECT_EQ(r.log.find("no finite maximum-likelihood estimate"), std::string::npos) << r.log;
      continue;
    }
    EXPECT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("no finite maximum-likelihood estimate", at + said.size()),
              std::string::npos)
        << r.log;
    // The fit's stop follows from the estimates' want: the step ends with the warning's 4.
    EXPECT_NE(r.log.find("ended with return code 4: it finished, with warnings."),
              std::string::npos)
        << r.log;
    const size_t ll = r.listing.find("Log Likelihood ");
    ASSERT_NE(ll, std::string::npos) << r.listing;
    const double fit = std::strtod(r.listing.c_str() + ll + 15, nullptr);
    // (the listing gives the log-likelihood to three decimals)
    EXPECT_LE(fit, saturated + 5e-4);
    EXPECT_NEAR(fit, saturated, 1e-3);
    const nlohmann::json *pe = r.table("ParameterEstimates");
    ASSERT_TRUE(pe);
    EXPECT_EQ(pe->value("footnote", "")
                  .rfind("These data have no finite maximum-likelihood estimates", 0),
              0u);
  }
}

// A natural rate given by C= and a step in the dose (tools/reference/core_exist_ratefixed.R:
// the best finite fit with the rate held, by optim, against the likelihood's limit as the slope
// runs off). Where the fit is no better than the limit the cause is named with the given rate,
// under the footnote and return code 4; elsewhere (the same step under a lower rate, smooth
// data) nothing is said and the fit is the reference's. An estimated rate (OPTC) whose fit stops
// at the iteration limit far from the step's tails is named too, with the rate where it
// stopped. The same data as binary rows (y 0 for a response) say the same. A step and smooth
// data in each of 80 CLASS groups (a design of more than 64 columns) are decided as well.
TEST(OptcFit, AGivenRateAndAStepInTheDoseAreNamed) {
  hostrun::Scratch s("ratefixed");
  const auto cases = refdata::cells("core/data/ratefixed/answers.csv", '|');
  ASSERT_GE(cases.size(), 4u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 9u);
    const std::string data =
        slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/core/data/ratefixed" / (c[1] + ".csv"));
    std::ofstream(s.dir() / (c[1] + ".csv")) << data;
    {
      const csvtable::Csv et = csvtable::read(s.dir() / (c[1] + ".csv"));
      const bool grouped = et.col("g") >= 0;
      std::ofstream rows(s.dir() / (c[1] + "b.csv"));
      rows << (grouped ? "g," : "") << "dose,y\n";
      for (size_t i = 0; i < et.rows.size(); i++) {
        const int r = std::stoi(et.at(i, "r")), n = std::stoi(et.at(i, "n"));
        for (int k = 0; k < n; k++)
          rows << (grouped ? et.at(i, "g") + "," : "") << et.at(i, "dose") << "," << (k < r ? 0 : 1)
               << "\n";
      }
    }
    const bool runsoff = c[4] == "1", given = c[3] != "optc";
    const std::string model = c[2], binary = model.substr(0, model.find("model r/n")) + "model y" +
                                             model.substr(model.find(" = "));
    const bool grouped = model.rfind("class", 0) == 0;
    const std::string rate = given ? " c=" + c[3] : " optc";
    for (const std::string &program :
         {"probit data=" + c[1] + rate + "; " + model + "; run;",
          "probit data=" + c[1] + "b" + rate + "; " + binary + "; run;"}) {
      SCOPED_TRACE(c[0] + ": " + program);
      const hostrun::Result r = s.run(program);
      // (In groups the direction may move some groups' effects too, each then named.)
      const std::string said =
          std::string(grouped ? "" : "WARNING: Intercept and dose have ") +
          "no finite maximum-likelihood estimate: the responses are explained by the natural "
          "response rate _C_ (";
      const size_t at = r.log.find(said);
      EXPECT_EQ(at != std::string::npos, runsoff) << r.log;
      const nlohmann::json *pe = r.table("ParameterEstimates");
      ASSERT_TRUE(pe) << r.log;
      std::map<std::string, double> est;
      for (const auto &row : hostrun::Result::rows(*pe))
        if (row.at("Estimate").is_number())
          est[row.at("Parameter").get<std::string>()] = row.at("Estimate").get<double>();
      EXPECT_EQ(pe->value("footnote", "")
                        .rfind("These data have no finite maximum-likelihood estimates", 0) == 0,
                runsoff);
      const size_t ll = r.listing.find("Log Likelihood ");
      ASSERT_NE(ll, std::string::npos) << r.listing;
      const double fit = std::strtod(r.listing.c_str() + ll + 15, nullptr);
      if (runsoff) {
        ASSERT_NE(at, std::string::npos);
        // The rate named is the one given, or the estimate where the iterations stopped.
        char *end = nullptr;
        const double named = std::strtod(r.log.c_str() + at + said.size(), &end);
        EXPECT_EQ(std::string(end).rfind(") below a step and by events alone above it", 0), 0u);
        EXPECT_NEAR(named, given ? refdata::number(c[3]) : est["_C_"], 5e-4 * named);
        EXPECT_NE(r.log.find("ended with return code 4"), std::string::npos) << r.log;
        // Where the iterations stopped lies below the limit.
        EXPECT_LE(fit, refdata::number(c[5]) + 1e-8);
        continue;
      }
      EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("ended normally"), std::string::npos) << r.log;
      EXPECT_NEAR(fit, refdata::number(c[6]), 1e-7);
      EXPECT_NEAR(est["Intercept"], refdata::number(c[7]), 1e-4);
      EXPECT_NEAR(est["dose"], refdata::number(c[8]), 1e-4);
      EXPECT_EQ(est["_C_"], refdata::number(c[3]));
    }
  }
}

TEST(OptcFit, RateHeldAtItsBoundAgainstConstrainedFit) {
  hostrun::Scratch s("optcbound", {"core/data/budworm.csv"});
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/examples/probit/doses.csv",
                             s.dir() / "doses.csv");
  std::map<std::string, std::map<std::string, double>> ref;
  const auto c = refdata::cells("core/data/optc_bound_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) ref[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  struct Case {
    const char *name, *data, *model;
    std::vector<std::pair<std::string, std::string>> parms;  // printed, reference name
  };
  const Case cases[] = {
      {"budworm",
       "budworm ln",
       "class sex; model r/n = dose sex / d=logistic",
       {{"Intercept", "Intercept"}, {"Ln(dose)", "dose"}, {"sex", "sexF"}}},
      {"budworm_f",
       "budworm_f ln",
       "model r/n = dose / d=logistic",
       {{"Intercept", "Intercept"}, {"Ln(dose)", "dose"}}},
      {"doses",
       "doses",
       "model r/n = dose x2 / d=normal",
       {{"Intercept", "Intercept"}, {"dose", "dose"}, {"x2", "x2"}}},
  };
  {  // the females alone: one regressor, so the tolerance distribution too
    std::ifstream in(s.dir() / "budworm.csv");
    std::ofstream out(s.dir() / "budworm_f.csv");
    for (std::string line; std::getline(in, line);)
      if (line.find(",M,") == std::string::npos) out << line << '\n';
  }
  const std::vector<std::string> same = {"GoodnessOfFit",  "Type3Analysis", "LogProbitAnalysis",
                                         "ProbitAnalysis", "CovB",          "MuSigma"};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    auto program = [&](const char *optc, const char *outest) {
      return std::string("probit data=") + k.data + optc + " outest=" + outest + " covout; " +
             k.model + " lackfit inversecl type3 covb itprint; run;";
    };
    const hostrun::Result r = s.run(program(" optc", "held"));
    const hostrun::Result plain = s.run(program("", "plain"));
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("NOTE: _C_ is held at its bound 0: the relative Hessian convergence "
                         "criterion counts the "
                         "gradient of the other parameters only"),
              std::string::npos)
        << r.log;
    const nlohmann::json *conv = r.table("ConvergenceStatus");
    ASSERT_TRUE(conv);
    EXPECT_EQ((*conv)["rows"][0][0], 0);

    // Estimates and standard errors against the constrained fit; _C_ at 0 with nothing else.
    const auto &x = ref[k.name];
    const nlohmann::json *pe = r.table("ParameterEstimates");
    ASSERT_TRUE(pe);
    Worst w;
    int seen = 0;
    for (const auto &row : hostrun::Result::rows(*pe)) {
      const std::string p = row.at("Parameter").get<std::string>();
      if (p == "_C_") {
        EXPECT_EQ(row.at("DF"), 0);
        EXPECT_EQ(row.at("Estimate"), 0.0);
        for (const char *col : {"StdErr", "LowerCL", "UpperCL"})
          EXPECT_TRUE(row.at(col).is_object()) << col;
        seen++;
        continue;
      }
      for (const auto &[printed, name] : k.parms) {
        if (p != printed || row.at("DF") != 1) continue;
        w.see(mixederr(row.at("Estimate").get<double>(), x.at(name)), p + " estimate");
        w.see(relerr(row.at("StdErr").get<double>(), x.at("se_" + name)), p + " standard error");
        seen++;
      }
    }
    EXPECT_EQ(seen, int(k.parms.size()) + 1);
    const auto hist = r.named("IterHistory");
    ASSERT_EQ(hist.size(), 1u);
    w.see(mixederr((*hist[0])["rows"].back()[2].get<double>(), x.at("loglike")), "log likelihood");
    EXPECT_LT(w.err, 1e-6) << w;

    // What follows the fit is that of the model without OPTC.
    Worst v;
    for (const std::string &name : same) {
      const auto a = r.tables(name), b = plain.tables(name);
      ASSERT_EQ(a.size(), b.size()) << name;
      for (size_t t = 0; t < a.size(); t++) {
        const auto &ra = a[t]["rows"], &rb = b[t]["rows"];
        ASSERT_EQ(ra.size(), rb.size()) << name;
        for (size_t i = 0; i < ra.size(); i++)
          for (size_t j = 0; j < ra[i].size(); j++) {
            if (ra[i][j].is_number())
              v.see(mixederr(ra[i][j].get<double>(), rb[i][j].get<double>()),
                    name + " row " + std::to_string(i));
            else
              EXPECT_EQ(ra[i][j], rb[i][j]) << name;
          }
      }
    }
    const auto ta = r.named("CovTolerance"), tb = plain.named("CovTolerance");
    ASSERT_EQ(ta.size(), tb.size());
    for (size_t t = 0; t < ta.size(); t++) {
      EXPECT_EQ((*ta[t])["rowlabels"], (*tb[t])["rowlabels"]);
      const auto &da = (*ta[t])["data"], &db = (*tb[t])["data"];
      ASSERT_EQ(da.size(), db.size());
      for (size_t i = 0; i < da.size(); i++)
        for (size_t j = 0; j < da[i].size(); j++)
          v.see(mixederr(da[i][j].get<double>(), db[i][j].get<double>()), "CovTolerance");
    }
    const csvtable::Csv eh = csvtable::read(s.dir() / "held.csv"),
                        ep = csvtable::read(s.dir() / "plain.csv");
    ASSERT_EQ(eh.rows.size(), ep.rows.size() + 1);
    for (size_t i = 0; i < ep.rows.size(); i++)
      for (const std::string &col : ep.header) {
        if (col.front() == '_' && col != "_LNLIKE_") {  // _NAME_, _TYPE_, _STATUS_ ...
          EXPECT_EQ(eh.at(i, col), ep.at(i, col)) << col;
          continue;
        }
        v.see(mixederr(std::stod(eh.at(i, col)), std::stod(ep.at(i, col))), "OUTEST= " + col);
      }
    for (const std::string &cell : {eh.at(ep.rows.size(), "_C_"), eh.at(0, "_C_")})
      EXPECT_EQ(cell, "0");
    EXPECT_LT(v.err, 1e-6) << v;
  }
}

// A fit whose results may not be reliable says "this BY group" only when there are BY groups.
TEST_F(FitRun, UnreliableResultsNameTheByGroupOnlyWithBy) {
  // The iteration limit stops each fit (data without events now say only that).
  std::ofstream(dir / "none.csv")
      << "g,dose,r,n\n1,1,2,10\n1,2,6,10\n1,3,9,10\n2,1,1,10\n2,2,5,10\n2,3,8,10\n";
  const struct {
    const char *by, *text;
  } cases[] = {{"", "WARNING: The results of this step may not be reliable."},
               {"by g;", "WARNING: The results of this BY group may not be reliable."}};
  for (const auto &c : cases) {
    const Outcome r =
        run(std::string("probit data=none; ") + c.by + " model r/n = dose / maxiter=1; run;");
    EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(*c.by ? "this step may" : "this BY group may"), std::string::npos)
        << r.log;
  }
}

// XDATA=: a reference row read through the model's request leaves the fit as it is; a data set
// without one of the model's variables ends the step with 1008.
TEST_F(FitRun, Xdata) {
  std::ofstream(dir / "xd.csv") << "x1,x2\n0.5,1\n0.2,0\n";
  std::ofstream(dir / "bad.csv") << "x1\n0.5\n";
  Outcome r = run("velmora data=survfit_rows xdata=xd; model (t1, t2) = x1 x2 / itprint; weight w; run;");
  EXPECT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(r.history.size(), 1u) << r.log;
  EXPECT_NE(r.log.find("more than one usable observation"), std::string::npos) << r.log;
  double ll;
  std::vector<double> v = lastrow(r.history[0], &ll);
  EXPECT_LT(mixederr(v[2], reference()["weibull"]["b2"]), 1e-6);
  r = run("velmora data=survfit_rows xdata=bad; model (t1, t2) = x1 x2; weight w; run;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("The variable x2 is not in the XDATA= data set."), std::string::npos)
      << r.log;
}

// The hand-over to the bridge rearranges the request's responses (offset, interval) for the
// time of the post-fitting statements: the next BY group fits as it would alone.
TEST_F(FitRun, HandOverRestoresTheRequest) {
  std::ofstream(dir / "h.csv") << "b,lo,hi,x,off\n"
                                  "1,2,3,1,0.1\n1,2.5,,2,0\n1,3,4.5,3,0.2\n1,,3,4,0\n1,4,5,5,0.1\n1,5,5,6,0\n"
                                  "2,1,2,1,0\n2,2,,2,0.1\n2,2,3.5,3,0\n2,,2.5,4,0.2\n2,3,4,5,0\n2,4,4,6,0.1\n";
  std::ofstream(dir / "h2.csv") << "b,lo,hi,x,off\n"
                                   "2,1,2,1,0\n2,2,,2,0.1\n2,2,3.5,3,0\n2,,2.5,4,0.2\n2,3,4,5,0\n2,4,4,6,0.1\n";
  Outcome both = run("velmora data=h; by b; model (lo, hi) = x / offset=off itprint; test x; run;");
  Outcome alone = run("velmora data=h2; by b; model (lo, hi) = x / offset=off itprint; test x; run;");
  ASSERT_EQ(both.history.size(), 2u) << both.log;
  ASSERT_EQ(alone.history.size(), 1u) << alone.log;
  EXPECT_EQ(both.history[1]["rows"], alone.history[0]["rows"]);
  // NOINT: the intercept column leaves the hand-over (design, arrays, column count) and comes
  // back before the next group.
  both = run("velmora data=h; by b; model (lo, hi) = x / noint itprint; test x; run;");
  alone = run("velmora data=h2; by b; model (lo, hi) = x / noint itprint; test x; run;");
  ASSERT_EQ(both.history.size(), 2u) << both.log;
  ASSERT_EQ(alone.history.size(), 1u) << alone.log;
  EXPECT_EQ(both.history[1]["rows"], alone.history[0]["rows"]);
  EXPECT_EQ(both.history[0]["rows"][0].size(), alone.history[0]["rows"][0].size());
}

// Each BY group is fitted on its own rows; a group without a usable row fails alone and the
// next group runs.
TEST_F(FitRun, ByGroups) {
  std::ofstream(dir / "g.csv") << "g,t,x\n1,2.5,1\n1,3.1,2\n1,4.4,3\n1,6.0,4\n1,7.9,5\n2,.,1\n2,.,2\n"
                                  "3,1.5,1\n3,2.0,2\n3,2.8,3\n3,4.1,4\n3,5.0,5\n";
  Outcome r = run("velmora data=g; by g; model t = x / d=lnormal itprint; run;");
  EXPECT_EQ(r.status, 1) << r.log;   // the empty group fails the step's return code
  ASSERT_EQ(r.history.size(), 2u) << r.log;
  // Least squares of log t on x: the lognormal fit of exact data.
  auto ls = [](const std::vector<double> &t) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = double(t.size());
    for (size_t i = 0; i < t.size(); i++) {
      double x = double(i + 1), y = std::log(t[i]);
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return std::vector<double>{(sy - b * sx) / n, b};
  };
  std::vector<double> e1 = ls({2.5, 3.1, 4.4, 6.0, 7.9}), e3 = ls({1.5, 2.0, 2.8, 4.1, 5.0});
  double ll;
  std::vector<double> v1 = lastrow(r.history[0], &ll), v3 = lastrow(r.history[1], &ll);
  EXPECT_NEAR(v1[0], e1[0], 1e-7);
  EXPECT_NEAR(v1[1], e1[1], 1e-7);
  EXPECT_NEAR(v3[0], e3[0], 1e-7);
  EXPECT_NEAR(v3[1], e3[1], 1e-7);
}

// A CLASS variable of many levels of unequal size, the large ones first: the last level's column
// is the intercept's less the others', so its pivot is 0 but for rounding of the order of the
// intercept's diagonal (the observation count), far above SINGULAR x its own diagonal. Every
// level but the last is a parameter and the fit is ordinary.
TEST_F(FitRun, ManyUnequalClassLevelsDropTheLastLevel) {
  struct Case {
    int levels, large, small;  // levels; rows of each of the first half; of each of the rest
  };
  for (const Case c : {Case{100, 1000, 2}, Case{200, 500, 5}}) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels of " << c.large << " and " << c.small);
    TestLcg lcg{uint64_t(c.levels)};
    std::ostringstream csv;
    csv << "t,c,k\n";
    for (int l = 0; l < c.levels; l++)
      for (int i = 0, n = l < c.levels / 2 ? c.large : c.small; i < n; i++)
        csv << -std::log(1 - lcg.unif()) * (1 + l % 7) << ',' << (i == 0 || lcg.unif() < 0.8) << ','
            << l << '\n';
    std::ofstream(dir / "levels.csv") << csv.str();
    const Outcome r = run("velmora data=levels; class k; model t*c(0) = k / dist=weibull; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const nlohmann::json *t = r.table("ParameterEstimates");
    ASSERT_NE(t, nullptr) << r.log;
    std::string wrong;
    int seen = 0;
    for (const auto &row : (*t)["rows"]) {
      if (row[0] != "k") continue;
      const bool last = row[1] == std::to_string(c.levels - 1);
      if (row[2].get<int>() != (last ? 0 : 1))
        wrong += row[1].get<std::string>() + " has DF " + row[2].dump() + "; ";
      seen++;
    }
    EXPECT_EQ(seen, c.levels);
    EXPECT_EQ(wrong, "");
  }
}

// Bad input ends the step cleanly with the message of the text.
TEST_F(FitRun, BadInput) {
  std::ofstream(dir / "one.csv") << "y,x\n1,0.5\n1,1.5\n1,2.5\n";
  Outcome r = run("probit data=one; model y = x; run;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("has only one level"), std::string::npos) << r.log;

  r = run("probit data=fit_events ln; class x2; model r/n = x2; run;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("LN or LOG10 needs a dose variable"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("return code 2000"), std::string::npos) << r.log;

  std::ofstream(dir / "none.csv") << "r,n,x\n0,10,1\n0,10,2\n0,10,3\n";
  r = run("probit data=none; model r/n = x / itprint; run;");
  EXPECT_NE(r.log.find("no events, or only events"), std::string::npos) << r.log;
  EXPECT_EQ(r.status, 1);
}

// A step that has nothing to fit says so of the BY group with BY groups and of the data (the
// model) without them: no events or only events (325/50, 325/9522), no usable observation
// (325/9010: the group is skipped; 325/9523: the step ends with 1008, as without observations).
// That one cause is the only thing said: no estimates that do not exist, no starting values
// that are not feasible, no results that may not be reliable.
TEST_F(FitRun, NothingToFitSpeaksOfTheByGroupOnlyWithByGroups) {
  std::ofstream(dir / "noev.csv") << "g,r,n,x\n1,0,10,1\n1,0,10,2\n1,0,10,3\n2,0,5,1\n2,0,5,4\n";
  std::ofstream(dir / "noobs.csv") << "g,r,n,x\n1,.,10,1\n1,.,10,2\n";
  const struct {
    const char *program, *said;
    int times;  // the warnings and errors of the log besides the step's end
  } cases[] = {
      {"probit data=noev; model r/n = x; run;",
       "WARNING: The data have no events, or only events: the model cannot be estimated.", 1},
      {"probit data=noev; model n/n = x; run;",
       "WARNING: The data have no events, or only events: the model cannot be estimated.", 1},
      {"probit data=noev; by g; model r/n = x; run;",
       "WARNING: The BY group has no events, or only events: the model cannot be estimated.", 2},
      {"velmora data=noobs; model r = x; run;",
       "ERROR: No observation of the input data set can be used; the model is not fitted.", 1},
      {"velmora data=noobs; by g; model r = x; run;",
       "WARNING: No observation of the BY group can be used; the group is skipped.", 1},
  };
  for (const auto &c : cases) {
    const Outcome r = run(c.program);
    EXPECT_NE(r.log.find(c.said), std::string::npos) << c.program << "\n" << r.log;
    if (!std::strstr(c.program, "by g")) {
      EXPECT_EQ(r.log.find("BY group"), std::string::npos) << r.log;
    }
    int said = 0;
    std::istringstream lines(r.log);
    for (std::string line; std::getline(lines, line);)
      said += (line.rfind("WARNING: ", 0) == 0 || line.rfind("ERROR: ", 0) == 0) &&
              line.find("step that begins at line") == std::string::npos;
    EXPECT_EQ(said, c.times) << c.program << "\n" << r.log;
    EXPECT_EQ(r.status, 1) << c.program;
  }
}

}  // namespace

// Estimates that cannot exist, found on the rows before the optimiser starts: a warning before
// the tables names the coefficients and the way they move (and the scale, when no observation
// is uncensored), another says when fewer observations are used than parameters are estimated,
// and the step ends with 4; a fit whose maximum exists says nothing of the kind.
TEST_F(FitRun, EstimatesThatDoNotExistAreNamed) {
  struct Case {
    const char *name, *data, *model;
    std::vector<std::string> warnings;  // each must be in the log, before the first table
  } cases[] = {
      {"every observation right-censored",
       nullptr,
       "model t*s(0) = x / dist=weibull",
       {"WARNING: Intercept has no finite maximum-likelihood estimate: the likelihood does not "
        "fall off as Intercept increases without end, and no observation is uncensored, so the "
        "scale has none either. The values printed for it are where the iterations stopped"}},
      {"one observation",
       "t,s,x\n12.5,1,3.2\n",
       "model t*s(0) = x / dist=weibull",
       {"WARNING: Only 1 observation is used, fewer than the 2 parameters estimated: the "
        "estimates fit the data exactly (the scale then tends to 0) or are not determined by "
        "them"}},
      // Binary response separated by x at 5.5: the slope rises and the intercept falls without
      // end; the first level is the lower value 0.
      {"a covariate separates a binary response",
       "y,x\n0,1\n0,2\n0,3\n0,4\n0,5\n1,6\n1,7\n1,8\n1,9\n1,10\n",
       "model y = x / dist=normal",
       {"WARNING: Intercept and x have no finite maximum-likelihood estimate: the likelihood does "
        "not fall off as Intercept increases and x decreases together without end."}},
      // Two covariates that increase together on the events, and x1 beyond x2 on the censored
      // rows: x1 rises and x2 falls as much.
      {"two covariates run off together",
       "t,s,x1,x2\n5,1,1,1\n8,1,2,2\n6,1,3,3\n12,0,3,1\n20,0,4,2\n15,0,2,1\n7,1,5,5\n",
       "model t*s(0) = x1 x2 / dist=weibull",
       {"WARNING: x1 and x2 have no finite maximum-likelihood estimate: the likelihood does not "
        "fall off as x1 increases and x2 decreases together without end."}},
      // Events/trials: no event at doses 1 and 2, every trial an event at 3 and 4.
      {"a covariate separates the events from the rest",
       "dose,r,n\n1,0,10\n2,0,10\n3,10,10\n4,10,10\n",
       "model r/n = dose / dist=normal",
       {"WARNING: Intercept and dose have no finite maximum-likelihood estimate"}},
      // A CLASS level without events (vis = no, the first level; yes is the reference): named
      // by its effect and level as the estimates table shows it, not by its column's name visno.
      {"a CLASS level without events",
       "t,s,vis\n5,1,yes\n8,0,no\n6,1,yes\n12,0,no\n20,1,yes\n15,0,no\n7,1,yes\n",
       "class vis;\n  model t*s(0) = vis / dist=weibull",
       {"WARNING: vis no has no finite maximum-likelihood estimate: the likelihood does not fall "
        "off as vis no increases without end."}},
      {"events and the rest overlap",
       "dose,r,n\n1,0,10\n2,3,10\n3,6,10\n4,10,10\n",
       "model r/n = dose / dist=normal",
       {}},
      {"a proper fit",
       "t,s,x\n5,1,1\n8,0,2\n6,1,3\n12,1,4\n20,0,5\n15,1,6\n7,1,2\n9,0,4\n",
       "model t*s(0) = x / dist=weibull",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data) {
      std::ofstream(dir / "ne.csv") << c.data;
    } else {
      // 30 rows, all right-censored, with a covariate.
      std::ostringstream d;
      d << "t,s,x\n";
      for (int i = 0; i < 30; i++) d << 1 + (i * 37) % 50 << ",0," << (i * 13) % 10 << "\n";
      std::ofstream(dir / "ne.csv") << d.str();
    }
    const bool probit = std::string(c.model).find("dist=normal") != std::string::npos;
    Outcome o =
        run(std::string(probit ? "probit" : "velmora") + " data=ne;\n  " + c.model + ";\nrun;\n");
    // The estimates table says under it that they do not exist, and only then.
    const nlohmann::json *pe = o.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << o.log;
    const std::string foot = pe->value("footnote", "");
    if (c.warnings.empty()) {
      EXPECT_EQ(o.log.find("WARNING"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find("ended normally"), std::string::npos) << o.log;
      EXPECT_EQ(foot, "");
      continue;
    }
    EXPECT_EQ(foot.rfind("These data have no finite maximum-likelihood estimates", 0), 0u) << foot;
    for (const std::string &w : c.warnings) EXPECT_NE(o.log.find(w), std::string::npos) << o.log;
    // At least 4; 1 where the optimiser also stopped short (the fit is not usable), with no
    // error but the step's end.
    const size_t err = o.log.find("ERROR: ");
    if (err == std::string::npos)
      EXPECT_NE(o.log.find("ended with return code 4"), std::string::npos) << o.log;
    else
      EXPECT_EQ(o.log.find("step that begins at line 1 of t.prg ended with return code 1."),
                err + 7 + std::string(probit ? "The PROBIT " : "The VELMORA ").size())
          << o.log;
    // The tables are still printed, after the warning.
    EXPECT_NE(o.table("ParameterEstimates"), nullptr);
  }
}

// The existence check against a linear-programming solver (tools/reference/core_exist_scale.py):
// a direction of the coefficients, with an ordinal response's cut points, each row bounding its
// level's two cut points from either side (325/53); and, where there is none, a linear predictor
// that meets every row at once (each exact value, inside each interval, each censored row on
// its side), where the scale tends to 0 (325/59). Either draws the footnote and ends 4; the
// ordinary data sets beside them draw neither.
TEST_F(FitRun, ScaleAndCutPointsWithoutEstimatesAgreeWithAnLp) {
  const auto cases = refdata::cells("core/data/exist/answers.csv", '|');
  ASSERT_GE(cases.size(), 10u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 6u);
    SCOPED_TRACE(c[0]);
    const bool direction = c[4] == "1", meets = c[5] == "1";
    std::ofstream(dir / "ex.csv") << slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/core/data/exist" /
                                           (c[1] + ".csv"));
    const Outcome o = run(c[2] + " data=ex;\n  " + c[3] + ";\nrun;\n");
    EXPECT_EQ(
        o.log.find("no finite maximum-likelihood estimate: the likelihood does not fall off") !=
            std::string::npos,
        direction)
        << o.log;
    const size_t scale = o.log.find("WARNING: Scale has no finite maximum-likelihood estimate: a "
                                    "linear predictor meets every observation at once (");
    EXPECT_EQ(scale != std::string::npos, meets) << o.log;
    const nlohmann::json *pe = o.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << o.log;
    const std::string foot = pe->value("footnote", "");
    EXPECT_EQ(foot.rfind("These data have no finite maximum-likelihood estimates", 0) == 0,
              direction || meets)
        << foot;
    if (direction || meets) {
      EXPECT_EQ(o.log.find("ended normally"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find(o.log.find("ERROR") == std::string::npos ? "ended with return code 4"
                                                                    : "ended with return code 1"),
                std::string::npos)
          << o.log;
    }
    if (meets) {
      // The warning says why on the model's scale.
      const std::string why = o.log.substr(scale, o.log.find(')', scale) - scale);
      const bool log = c[3].find("dist=normal") == std::string::npos;
      EXPECT_EQ(why.find("(on the log scale, ") != std::string::npos, log) << why;
    }
  }
}

// Rows censored on one side only whose values do not rank the sides as a finite scale needs
// (tools/reference/core_exist_scaleinf.R: the binary fit of the side at u = 1/scale = 0 and
// its profile a little above 0, checked against survreg at growing fixed scales): 325/60 names
// the scale growing without end and the limit's log-likelihood, the footnote follows, and the
// step ends 4 at least, also for a design of more than 64 columns (a CLASS variable of 80
// levels). A derived row whose value cannot be had shows no standard error or limits either.
// Censored rows in their proper order (of 80 levels too), and intervals, draw nothing.
TEST_F(FitRun, AScaleThatGrowsWithoutEndIsNamed) {
  const auto cases = refdata::cells("core/data/scaleinf/answers.csv", '|');
  ASSERT_GE(cases.size(), 6u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.size(), 5u);
    SCOPED_TRACE(c[0]);
    const bool runsoff = c[3] == "1";
    std::ofstream(dir / "si.csv") << slurp(fs::path(VELMORA_SOURCE_DIR) /
                                           "tests/core/data/scaleinf" / (c[1] + ".csv"));
    const Outcome o = run("velmora data=si;\n  " + c[2] + ";\nrun;\n");
    const std::string head = "WARNING: Scale has no finite maximum-likelihood estimate: every "
                             "observation is censored on one side";
    const size_t at = o.log.find(head);
    EXPECT_EQ(at != std::string::npos, runsoff) << o.log;
    const nlohmann::json *pe = o.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << o.log;
    const std::string foot = pe->value("footnote", "");
    EXPECT_EQ(foot.rfind("These data have no finite maximum-likelihood estimates", 0) == 0, runsoff)
        << foot;
    if (!runsoff) {
      EXPECT_EQ(o.log.find("WARNING"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find("ended normally"), std::string::npos) << o.log;
      continue;
    }
    const size_t tends = o.log.find("its log likelihood tends to ", at);
    ASSERT_NE(tends, std::string::npos) << o.log;
    EXPECT_NEAR(std::strtod(o.log.c_str() + tends + 28, nullptr), refdata::number(c[4]), 5e-5);
    EXPECT_EQ(o.log.find("ended normally"), std::string::npos) << o.log;
    for (const auto &row : hostrun::Result::rows(*pe)) {
      if (!row.at("Estimate").is_object()) continue;
      const std::string p = row.at("Parameter").get<std::string>();
      EXPECT_TRUE(row.at("StdErr").is_object()) << p;
      EXPECT_TRUE(row.at("LowerCL").is_object() && row.at("UpperCL").is_object()) << p;
    }
  }
}

// The generalized gamma's shape on survival's bladder data (first recurrences, stop*event(0) =
// rx number): its profile log-likelihood rises without a maximum as the shape falls, toward the
// limit of the likelihood as the shape tends to minus infinity, which tools/reference/
// core_ggam_profile.R finds exactly (a linear program) beside the profile at shapes -0.5 to -25.
// The same data mirrored (times 1/stop, the censored rows left-censored there) run off the other
// way. Each names the shape and its direction, with a limit no higher than the exact one and
// above where the fit stopped (which lies on the rising profile), under the estimates table's
// footnote and return code 4. With the events at 30 months or later left-censored (rows on the
// side the shape runs to, whose limit terms rise as the limit's scale falls) the named limit is
// still no higher than the exact supremum (core_ggam_leftlimit.R) and within 0.07 of it (the
// scale fitted to the event and right-censored rows alone gives 0.077 below). The data once in
// each of 80 CLASS groups (a design of more than 64 columns) run off as the data do: each
// group's limit is the data's at its own intercept, so the supremum is 80 times the exact one.
// Ordinary generalized gamma fits beside them (the same groups over rx alone) say nothing.
TEST_F(FitRun, AShapeWithoutAFiniteEstimateIsNamedAgainstItsProfile) {
  std::map<std::string, double> profile;
  const auto ref = refdata::cells("core/data/ggam_profile_ref.csv", ',');
  for (size_t i = 1; i < ref.size(); i++)
    profile[ref[i][0] + ref[i][1]] = refdata::number(ref[i][2]);
  ASSERT_EQ(profile.count("limit-Inf"), 1u);
  const double limit = profile["limit-Inf"];
  const double leftlimit =
      refdata::number(refdata::cells("core/data/ggam_leftlimit_ref.csv", ',').at(1).at(1));
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/tests/core/data/bladder_r.csv",
                             dir / "bladder.csv");
  {
    const csvtable::Csv b = csvtable::read(dir / "bladder.csv");
    std::ofstream mirror(dir / "mirror.csv"), left(dir / "left.csv"), wide(dir / "wide.csv");
    mirror << "lo,hi,rx,number\n";
    left << "lo,hi,rx,number\n";
    wide << "k,stop,event,rx,number\n";
    for (int k = 1; k <= 80; k++)
      for (size_t i = 0; i < b.rows.size(); i++)
        wide << k << "," << b.at(i, "stop") << "," << b.at(i, "event") << "," << b.at(i, "rx")
             << "," << b.at(i, "number") << "\n";
    for (size_t i = 0; i < b.rows.size(); i++) {
      char t[40];
      std::snprintf(t, sizeof t, "%.17g", 1 / std::stod(b.at(i, "stop")));
      const std::string &stop = b.at(i, "stop"),
                        tail = "," + b.at(i, "rx") + "," + b.at(i, "number");
      const bool event = b.at(i, "event") == "1";
      mirror << (event ? t : "") << "," << t << tail << "\n";
      left << (event && std::stod(stop) >= 30 ? "" : stop) << "," << (event ? stop : "") << tail
           << "\n";
    }
  }
  const struct {
    const char *model;
    const char *way;  // the direction named, or nullptr for none
    double exact;     // the exact limit, and how far below it the named one may lie
    double within;
  } cases[] = {
      {"velmora data=bladder; model stop*event(0) = rx number / dist=gamma;", "decreases", limit,
       0.2},
      {"velmora data=mirror; model (lo, hi) = rx number / dist=gamma;", "increases", limit, 0.2},
      {"velmora data=left; model (lo, hi) = rx number / dist=gamma;", "decreases", leftlimit, 0.07},
      {"velmora data=wide; class k; model stop*event(0) = rx number k / dist=gamma;", "decreases",
       80 * limit, 80 * 0.2},
      {"velmora data=wide; class k; model stop*event(0) = rx k / dist=gamma;", nullptr, 0, 0},
      {"velmora data=bladder; model stop*event(0) = rx / dist=gamma;", nullptr, 0, 0},
      {"velmora data=bladder; model stop*event(0) = number / dist=gamma;", nullptr, 0, 0},
      {"velmora data=fit_class; model (t1, t2) = x1 x2 / dist=gamma;", nullptr, 0, 0},
      {"velmora data=fit_class; class g; model (t1, t2) = x1 g / dist=gamma; weight w;", nullptr, 0,
       0},
      {"velmora data=fit_cosmesis; class group; model (lower, upper) = group / dist=gamma;",
       nullptr, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    const Outcome o = run(std::string(c.model) + " run;\n");
    const nlohmann::json *pe = o.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << o.log;
    const std::string foot = pe->value("footnote", "");
    if (!c.way) {
      EXPECT_EQ(o.log.find("WARNING"), std::string::npos) << o.log;
      EXPECT_NE(o.log.find("ended normally"), std::string::npos) << o.log;
      EXPECT_EQ(foot, "");
      continue;
    }
    const std::string head =
        std::string("WARNING: Shape has no finite maximum-likelihood estimate: "
                    "the likelihood does not fall off as Shape ") +
        c.way + " without end (its log likelihood tends to at least ";
    const size_t at = o.log.find(head);
    ASSERT_NE(at, std::string::npos) << o.log;
    double tends = 0, stopped = 0;
    ASSERT_EQ(
        std::sscanf(o.log.c_str() + at + head.size(), "%lf there, above the %lf", &tends, &stopped),
        2)
        << o.log;
    EXPECT_LE(tends, c.exact + 5e-5) << "exact limit " << c.exact;
    EXPECT_GT(tends, c.exact - c.within) << "exact limit " << c.exact;
    EXPECT_GT(tends, stopped);
    // Where the iterations stopped: the fit's log-likelihood, on the profile beyond shape -10.
    const size_t ll = o.listing.find("Log Likelihood ");
    ASSERT_NE(ll, std::string::npos) << o.listing;
    EXPECT_NEAR(stopped, std::strtod(o.listing.c_str() + ll + 15, nullptr), 5e-5);
    if (c.exact == limit) {  // the bladder's profile, mirrored or not
      EXPECT_GT(stopped, profile["profile-10"]);
      EXPECT_LT(stopped, limit);
    }
    EXPECT_EQ(foot.rfind("These data have no finite maximum-likelihood estimates", 0), 0u) << foot;
    EXPECT_NE(o.log.find("ended with return code 4"), std::string::npos) << o.log;
  }
}

// The generalized gamma on the bladder data with size beside rx and number: from the default
// start the iterations go to a positive shape and stop there, the ridge too large, where the
// Hessian is not negative definite along the shape. The shape is free, not held: DF 1, no
// standard error or limits, its covariances missing in CovB and in OUTEST=, under a warning
// that names it. Where it stopped is no maximum: below the profile log-likelihood at the
// printed shape and far below the profile at shape -25 (tools/reference/core_ggam_ridge.R).
TEST_F(FitRun, AShapeOnARidgeIsNotShownAsHeld) {
  std::map<double, double> profile;
  const auto ref = refdata::cells("core/data/ggam_ridge_ref.csv", ',');
  for (size_t i = 1; i < ref.size(); i++)
    profile[refdata::number(ref[i][0])] = refdata::number(ref[i][1]);
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/tests/core/data/bladder_r.csv",
                             dir / "bladder.csv");
  const Outcome o =
      run("velmora data=bladder outest=est covout; model stop*event(0) = rx number size / "
          "dist=gamma covb; run;\n");
  EXPECT_NE(o.log.find("WARNING: Shape is not determined where the iterations stopped: the "
                       "Hessian there is singular or not negative definite along it"),
            std::string::npos)
      << o.log;
  EXPECT_EQ(o.log.find("is not determined", o.log.find("is not determined") + 1), std::string::npos)
      << o.log;
  EXPECT_EQ(o.log.find("ended normally"), std::string::npos) << o.log;
  const nlohmann::json *pe = o.table("ParameterEstimates");
  ASSERT_NE(pe, nullptr) << o.log;
  double shape = 0;
  for (const auto &row : hostrun::Result::rows(*pe)) {
    const std::string p = row.at("Parameter").get<std::string>();
    EXPECT_EQ(row.at("DF"), 1) << p;
    EXPECT_EQ(row.at("StdErr").is_object(), p == "Shape") << p;
    if (p != "Shape") continue;
    shape = row.at("Estimate").get<double>();
    EXPECT_TRUE(row.at("LowerCL").is_object() && row.at("UpperCL").is_object());
  }
  EXPECT_NEAR(shape, 16.2552, 5e-5);
  const nlohmann::json *covb = o.table("CovB");
  ASSERT_NE(covb, nullptr);
  const auto cov = hostrun::Result::rows(*covb);
  ASSERT_EQ(cov.size(), 6u);
  const csvtable::Csv est = csvtable::read(dir / "est.csv");
  ASSERT_EQ(est.rows.size(), 7u);
  EXPECT_NE(est.at(0, "_SHAPE1_"), "");
  const char *cols[] = {"Intercept", "rx", "number", "size", "Scale", "Shape"};
  const char *vars[] = {"Intercept", "rx", "number", "size", "_SCALE_", "_SHAPE1_"};
  for (size_t i = 0; i < 6; i++)
    for (size_t j = 0; j < 6; j++) {
      const bool missing = i == 5 || j == 5;
      EXPECT_EQ(cov[i].at(cols[j]).is_object(), missing) << i << " " << j;
      EXPECT_EQ(est.at(i + 1, vars[j]).empty(), missing) << i << " " << j;
    }
  const double ll = std::stod(est.at(0, "_LNLIKE_"));
  EXPECT_LT(ll, profile.at(16.2552));
  EXPECT_LT(ll, profile.at(-25) - 10);
}

// Under DEBUG the log says how the existence check decided, as the data pass's plan does: on a
// few rows spread over the data where the estimates exist (its subset, or the pinned test on
// it: rows read far fewer than the data's), by constraint generation where the subset leaves a
// direction that the other rows take away or keep (every row read), and the warning is the
// same as ever.
TEST_F(FitRun, TheExistenceCheckSaysHowItDecided) {
  struct Case {
    const char *name, *model, *path;
    bool warning;
    const char *scalepath;  // the scale's check (where the scale is estimated and no direction)
  } const cases[] = {
      {"binary probit", "probit data=ex; model y = x1 x2 / debug;", "subset", false, nullptr},
      {"Weibull with events", "velmora data=ex; model t*s(0) = x1 x2 / dist=weibull debug;",
       "pinned test", false, "pinned test"},
      {"events/trials", "probit data=ex; model r/n = x1 x2 / debug;", "pinned test", false,
       nullptr},
      {"binary probit, events rare", "probit data=ex; model rare = x1 x2 / debug;",
       "constraint generation", false, nullptr},
      {"the reference level without events",
       "velmora data=ex; class g; model t*ref(0) = x1 g / dist=weibull debug;",
       "constraint generation", true, nullptr},
  };
  // 70,000 rows (enough for a pass over them on the likelihood's threads): two covariates, a
  // level of 8, a binary response, one whose events are at every 100th row only (none in the
  // rows a subset takes first), events and trials, a lifetime with its censoring (and one with
  // no events in the last level).
  std::ostringstream d;
  d << "y,rare,r,n,t,s,ref,x1,x2,g\n";
  TestLcg lcg{17};
  const int rows = 70000;
  for (int i = 0; i < rows; i++) {
    const double x1 = lcg.unif() * 4 - 2, x2 = lcg.unif() * 4 - 2;
    const int g = i % 8, s = lcg.unif() < 0.8, n = 1 + i % 7;
    int r = 0;
    for (int k = 0; k < n; k++) r += x1 + x2 + 4 * lcg.unif() - 2 > 0;
    d << (x1 - x2 + 2 * lcg.unif() - 1 > 0) << "," << (i % 100 == 51) << "," << r << "," << n << ","
      << 3 + lcg.unif() * 9 + x1 << "," << s << "," << (g == 7 ? 0 : s) << "," << x1 << "," << x2
      << "," << g << "\n";
  }
  std::ofstream(dir / "ex.csv") << d.str();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(std::string(c.model) + "\nrun;\n");
    const size_t at = o.log.find("existence check: ");
    ASSERT_NE(at, std::string::npos) << o.log;
    const std::string line = o.log.substr(at, o.log.find('\n', at) - at);
    EXPECT_EQ(line.rfind(std::string("existence check: ") + c.path + ";", 0), 0u) << line;
    long long read = 0, of = 0;
    ASSERT_EQ(
        std::sscanf(line.c_str() + line.find("rows read"), "rows read %lld of %lld", &read, &of), 2)
        << line;
    // An events/trials observation is two rows.
    EXPECT_EQ(of, std::string(c.model).find("r/n") != std::string::npos ? 2 * rows : rows);
    if (std::string(c.path) == "constraint generation") {
      EXPECT_GE(read, of) << line;
    } else {
      EXPECT_LT(read, of / 4) << line;
    }
    EXPECT_EQ(
        o.log.find("WARNING: Intercept, g 0, g 1, g 2, g 3, g 4, g 5 and g 6 have no finite") !=
            std::string::npos,
        c.warning)
        << o.log;
    // The scale's question costs an ordinary fit a few rows too: the events hold it.
    const size_t sat = o.log.find("existence check of the scale: ");
    ASSERT_EQ(sat != std::string::npos, c.scalepath != nullptr) << o.log;
    if (c.scalepath) {
      const std::string sline = o.log.substr(sat, o.log.find('\n', sat) - sat);
      EXPECT_EQ(sline.rfind(std::string("existence check of the scale: ") + c.scalepath + ";", 0),
                0u)
          << sline;
      ASSERT_EQ(std::sscanf(sline.c_str() + sline.find("rows read"), "rows read %lld of %lld",
                            &read, &of),
                2)
          << sline;
      EXPECT_EQ(of, 2 * rows + 1);  // each row's two bounds, and t >= 0
      EXPECT_LT(read, of / 4) << sline;
    }
  }
}

namespace {

// A maximum far out along a covariate: events 5, 8, 6, 3 at x1 = 0, right-censored 9 and 11 at
// x1 = 1, one event 7 at x1 = 1e-12 (tools/reference/core_fit_flatcovariate.R). Once the
// censored rows are satisfied the log likelihood rises only by 1e-12 x1 times a bounded slope,
// below its resolution in double precision, up to the maximum at x1 = 1.1e11: the fit ends on
// that plateau as survreg does (its log likelihood the five events' fit at one location), and
// the covariate's curvature there, 1e-10 of the intercept's, is no reason to ridge: the fit
// converges and ends 0.
TEST_F(FitRun, ACovariateOfSmallCurvatureConverges) {
  std::map<std::string, double> ref;
  const auto c = refdata::cells("core/data/flatcov_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++)
    if (c[i][0] == "plateau") ref[c[i][1]] = refdata::number(c[i][2]);
  std::ofstream(dir / "flat.csv")
      << "t,c,x1\n5,1,0\n8,1,0\n6,1,0\n3,1,0\n9,0,1\n11,0,1\n7,1,1e-12\n";
  const Outcome o = run("velmora data=flat; model t*c(0) = x1 / dist=weibull itprint; run;");
  EXPECT_EQ(o.status, 0) << o.log;
  EXPECT_EQ(o.log.find("WARNING"), std::string::npos) << o.log;
  ASSERT_EQ(o.history.size(), 1u) << o.log;
  double ll;
  const std::vector<double> v = lastrow(o.history[0], &ll);
  ASSERT_EQ(v.size(), 3u);
  const double worst = std::max({mixederr(v[0], ref.at("b0")), mixederr(v[2], ref.at("scale")),
                                 mixederr(ll, ref.at("loglik"))});
  EXPECT_LT(worst, 1e-7) << "worst relative error " << worst;
  EXPECT_GT(v[1], 6.0);
  const nlohmann::json *cs = o.table("ConvergenceStatus");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(hostrun::Result::rows(*cs).at(0).at("Status"), 0);
}

// The same rows with the event at x1 = 1e-7, 1e-9, 1e-11: the maximum, x1 = 0.1135 / e, lies
// where the censored rows carry no weight and the events at 0 and e hold x1 only through their
// difference e. About the columns' mid-ranges the covariate's curvature given the intercept is a
// difference of terms e^-2 times larger, lost to rounding: the fit stopped on the plateau (x1 8
// to 17) with a ridge and return code 1. Recentred where the rows' weights are it reaches the
// maximum (estimates, standard error and log likelihood against R's optim) and ends 0.
TEST_F(FitRun, AMaximumFarAlongACovariateIsReached) {
  std::map<std::string, std::map<std::string, double>> ref;
  const auto c = refdata::cells("core/data/flatcov_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) ref[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  for (const char *e : {"1e-7", "1e-9", "1e-11"}) {
    SCOPED_TRACE(e);
    std::ofstream(dir / "far.csv")
        << "t,c,x1\n5,1,0\n8,1,0\n6,1,0\n3,1,0\n9,0,1\n11,0,1\n7,1," << e << "\n";
    const Outcome o = run("velmora data=far; model t*c(0) = x1 / dist=weibull itprint; run;");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.log.find("WARNING"), std::string::npos) << o.log;
    ASSERT_EQ(o.history.size(), 1u) << o.log;
    const auto &x = ref.at(std::string("max_") + e);
    double ll;
    const std::vector<double> v = lastrow(o.history[0], &ll);
    ASSERT_EQ(v.size(), 3u);
    Worst w;
    w.see(mixederr(v[0], x.at("b0")), "intercept");
    w.see(mixederr(v[2], x.at("scale")), "scale");
    w.see(mixederr(ll, x.at("loglik")), "log likelihood");
    // x1 is held only to its standard error's scale: compared in those units.
    w.see(std::fabs(v[1] - x.at("b1")) / x.at("se_b1"), "x1 in standard errors");
    std::map<std::string, double> se;
    for (const auto &row : hostrun::Result::rows(*o.table("ParameterEstimates")))
      if (row.at("StdErr").is_number())
        se[row.at("Parameter").get<std::string>()] = row.at("StdErr").get<double>();
    ASSERT_TRUE(se.count("x1")) << o.listing;
    w.see(relerr(se.at("x1"), x.at("se_b1")), "x1's standard error");
    EXPECT_LT(w.err, 1e-5) << w;
  }
}

}  // namespace

namespace {

// OPTC on responses that do not depend on the dose (tools/reference/core_optc_flat.R, R's optim
// on the same likelihood). 99 of 100 at every dose: the best fit is one common rate, 0.99, which
// any rate from 0 to 0.99 gives with an intercept to match: the rate, the intercept and the slope
// are named as not separately determined, their standard errors missing, and the step ends 4.
// 20, 20, 19, 20, 20 of 20: the common rate is a saddle; the likelihood rises towards a step in
// the dose (its supremum the isotonic fit's, which optim reaches as the slope runs off): the step
// is named. An ordinary OPTC data set draws neither.
TEST(OptcFit, ResponsesThatDoNotDependOnTheDose) {
  hostrun::Scratch s("optcflat", {"core/data/optc_natural.csv"});
  std::ofstream(s.dir() / "r99.csv")
      << "dose,n,r\n1,100,99\n2,100,99\n3,100,99\n4,100,99\n5,100,99\n";
  std::ofstream(s.dir() / "r20.csv") << "dose,n,r\n1,20,20\n2,20,20\n3,20,19\n4,20,20\n5,20,20\n";
  std::map<std::string, std::map<std::string, double>> ref;
  const auto c = refdata::cells("core/data/optc_flat_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) ref[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  const std::string flat = "Intercept, dose and _C_ are not separately determined";
  const std::string step = "Intercept and dose have no finite maximum-likelihood estimate: the "
                           "responses are explained by the natural response rate _C_";
  struct Case {
    const char *data;
    bool flat, step;
  } cases[] = {{"r99", true, false}, {"r20", false, true}, {"optc_natural", false, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.data);
    const hostrun::Result r =
        s.run(std::string("probit data=") + k.data + " optc; model r/n = dose / itprint; run;");
    EXPECT_EQ(r.log.find(flat) != std::string::npos, k.flat) << r.log;
    EXPECT_EQ(r.log.find(step) != std::string::npos, k.step) << r.log;
    EXPECT_EQ(r.log.find("WARNING") != std::string::npos, k.flat || k.step) << r.log;
    EXPECT_EQ(r.log.find("ended with return code 4") != std::string::npos, k.flat || k.step)
        << r.log;
    const auto hist = r.named("IterHistory");
    ASSERT_EQ(hist.size(), 1u) << r.log;
    const double ll = (*hist[0])["rows"].back()[2].get<double>();
    const nlohmann::json *pe = r.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << r.log;
    for (const auto &row : hostrun::Result::rows(*pe))
      if (!k.step) {
        EXPECT_EQ(row.at("StdErr").is_object(), k.flat) << row.at("Parameter");
      }
    if (k.flat) {
      // The fit's log likelihood and the message's numbers are the common rate's.
      const auto &x = ref.at(k.data);
      EXPECT_LT(std::fabs(ll - x.at("pooled")), 1e-8 * std::fabs(x.at("pooled")));
      EXPECT_EQ(x.at("optim"), x.at("pooled"));
      char text[96];
      std::snprintf(text, sizeof text,
                    "one response probability, %.4g, that of one common rate (log likelihood %.4f)",
                    x.at("pooled_p"), x.at("pooled"));
      EXPECT_NE(r.log.find(text), std::string::npos) << text << "\n" << r.log;
      EXPECT_NE(r.listing.find("not separately determined by these data (see the warnings"),
                std::string::npos);
    }
    if (k.step) {
      // Where the iterations stopped lies well below the supremum the step approaches.
      const auto &x = ref.at(k.data);
      EXPECT_LT(std::fabs(ll - x.at("pooled")), 1e-6 * std::fabs(x.at("pooled")));
      EXPECT_GT(x.at("optim"), x.at("pooled") + 0.5);
      EXPECT_LT(std::fabs(x.at("optim") - x.at("isotonic")), 1e-6);
    }
  }
  // With two covariates the common rate is the best fit only where it is the saturated fit's
  // over the covariates' patterns (99 of 100 everywhere); elsewhere it can be a saddle (20 of 20
  // and 19 of 20 with the rows' deviations orthogonal to both covariates) and is not called
  // undetermined.
  std::ofstream(s.dir() / "r99z.csv")
      << "dose,z,n,r\n1,1,100,99\n2,1,100,99\n3,0,100,99\n4,0,100,99\n5,0,100,99\n";
  std::ofstream(s.dir() / "r20z.csv")
      << "dose,z,n,r\n1,1,20,20\n2,1,20,19\n3,0,20,19\n4,0,20,20\n5,0,20,20\n5,0,20,19\n";
  for (const char *data : {"r99z", "r20z"}) {
    SCOPED_TRACE(data);
    const hostrun::Result two =
        s.run(std::string("probit data=") + data + " optc; model r/n = dose z; run;");
    const bool saturated = std::string(data) == "r99z";
    EXPECT_EQ(two.log.find("Intercept, dose, z and _C_ are not separately determined") !=
                  std::string::npos,
              saturated)
        << two.log;
  }
  // A 3 x 3 grid, 99 of 100 at its centre and 97 of 100 elsewhere: the fit's slopes are 0 (by
  // symmetry) and every observation gets the common probability, so that the rate and the
  // intercept trade along a curve of equal fits where the iterations stopped. Not the saturated
  // fit's (R's optim from eight starts finds nothing better, which bounds nothing): said of the
  // point, not as the best fit; no standard errors, return code 4 (was "converged", 0, and
  // _C_'s limits -2531 to 2533).
  {
    std::ofstream grid(s.dir() / "grid.csv");
    grid << "x1,x2,n,r\n";
    for (int a = 1; a <= 3; a++)
      for (int b = 1; b <= 3; b++)
        grid << a << ',' << b << ",100," << (a == 2 && b == 2 ? 99 : 97) << "\n";
  }
  const hostrun::Result g = s.run("probit data=grid optc; model r/n = x1 x2; run;");
  const auto &x = ref.at("grid");
  char text[400];
  std::snprintf(
      text, sizeof text,
      "Intercept, x1, x2 and _C_ are not separately determined where the iterations stopped: the "
      "fit there gives every observation one response probability, %.4g, that of one common "
      "rate (log likelihood %.4f)",
      x.at("pooled_p"), x.at("pooled"));
  EXPECT_NE(g.log.find(text), std::string::npos) << text << "\n" << g.log;
  EXPECT_NE(g.log.find("ended with return code 4"), std::string::npos) << g.log;
  const nlohmann::json *pe = g.table("ParameterEstimates");
  ASSERT_NE(pe, nullptr) << g.log;
  for (const auto &row : hostrun::Result::rows(*pe))
    EXPECT_FALSE(row.at("StdErr").is_number()) << row.at("Parameter");
}

// OPTC where the fit gives the observations two response probabilities p1 < p2
// (tools/reference/core_optc_two.R: R's optim on the same likelihood, and its profile at C = 0
// and C = p1 / 2, each the groups' saturated fit): every rate from 0 to p1 with an intercept and
// slope to match fits as well. A single binary covariate (the rate was shown held at its bound 0,
// DF 0, as if that were the estimate), a 2 x 2 layout whose responses depend on a alone (b's
// coefficient 0 by symmetry; the rate inside (0, 1), its limits -66047 to 66048, return code
// 0), the same layout as binary rows, and a fit stopped by MAXITER (its probabilities those of
// the estimates printed). The warning names the intercept, the coefficient that moves and _C_,
// every standard error, the tolerance covariances and the fiducial limits are missing (the
// limits were those of a variance 0), _C_ keeps its DF, and the step ends 4. An ordinary several-dose set draws none.
TEST(OptcFit, TwoFittedProbabilitiesLeaveTheRateUndetermined) {
  hostrun::Scratch s("optctwo", {"core/data/optc_natural.csv"});
  std::ofstream(s.dir() / "bin.csv") << "x,n,r\n0,50,10\n1,50,30\n";
  std::ofstream(s.dir() / "ab.csv") << "a,b,n,r\n0,0,50,40\n1,0,50,45\n0,1,50,40\n1,1,50,45\n";
  {
    std::ofstream rows(s.dir() / "abrows.csv");
    rows << "a,b,y\n";
    for (int a = 0; a <= 1; a++)
      for (int b = 0; b <= 1; b++)
        for (int i = 0; i < 10; i++)
          rows << a << ',' << b << ',' << (i < 3 + 4 * a ? 0 : 1) << "\n";
  }
  std::map<std::string, std::map<std::string, double>> ref;
  const auto c = refdata::cells("core/data/optc_two_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) ref[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  struct Case {
    const char *name, *program;
    const char *named;  // the parameters the warning names, or null for no warning
    bool best;          // said of the best fit, else where the iterations stopped
  } cases[] = {
      {"bin", "probit data=bin optc; model r/n = x / inversecl; run;", "Intercept, x and _C_",
       true},
      {"ab", "probit data=ab optc; model r/n = a b; run;", "Intercept, a and _C_", true},
      {"abrows", "probit data=abrows optc; model y = a b; run;", "Intercept, a and _C_", true},
      {"bin", "probit data=bin optc; model r/n = x / maxiter=2; run;", "Intercept, x and _C_",
       false},
      {"optc_natural", "probit data=optc_natural optc; model r/n = dose; run;", nullptr, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.program);
    const hostrun::Result r = s.run(k.program);
    const bool warned = k.named != nullptr;
    EXPECT_EQ(r.log.find("WARNING: ") == std::string::npos, !warned) << r.log;
    EXPECT_EQ(r.log.find("ended with return code 4") != std::string::npos, warned) << r.log;
    EXPECT_EQ(r.log.find("is held at its bound"), std::string::npos) << r.log;
    const nlohmann::json *pe = r.table("ParameterEstimates");
    ASSERT_NE(pe, nullptr) << r.log;
    std::map<std::string, double> est;
    for (const auto &row : hostrun::Result::rows(*pe)) {
      const std::string name = row.at("Parameter").get<std::string>();
      est[name] = row.at("Estimate").get<double>();
      EXPECT_EQ(row.at("StdErr").is_number(), !warned) << name;
      EXPECT_EQ(row.at("DF").get<double>(), 1.0) << name;
    }
    for (const nlohmann::json *m : r.named("CovTolerance"))
      for (const auto &line : (*m)["data"])
        for (const auto &cell : line) EXPECT_EQ(cell.is_number(), !warned) << cell;
    for (const nlohmann::json *t : r.named("ProbitAnalysis"))
      for (const auto &row : hostrun::Result::rows(*t)) {
        EXPECT_TRUE(row.at("Variable").is_number());
        EXPECT_EQ(row.at("LowerCL").is_number() || row.at("UpperCL").is_number(), !warned);
      }
    if (!warned) continue;
    const std::string head = std::string("WARNING: ") + k.named +
                             " are not separately determined " +
                             (k.best ? "by these data: the best fit"
                                     : "where the iterations "
                                       "stopped: the fit there") +
                             " gives the observations two response probabilities, ";
    const size_t at = r.log.find(head);
    ASSERT_NE(at, std::string::npos) << head << "\n" << r.log;
    double p1, p2, ll, upto;
    const char *text = r.log.c_str() + at + head.size();
    ASSERT_EQ(std::sscanf(text, "%lf and %lf", &p1, &p2), 2) << text;
    ASSERT_EQ(std::sscanf(std::strstr(text, "(log likelihood ") + 16, "%lf", &ll), 1) << text;
    ASSERT_EQ(std::sscanf(std::strstr(text, "from 0 to ") + 10, "%lf", &upto), 1) << text;
    double want[3];
    if (k.best) {
      const auto &x = ref.at(k.name);
      // The reference's maximum is a curve: the same log likelihood at C = 0 and C = p1 / 2.
      for (const char *q : {"optim", "profile0", "profilehalf"})
        EXPECT_LT(std::fabs(x.at(q) - x.at("groups")), 1e-8 * std::fabs(x.at("groups"))) << q;
      want[0] = x.at("p1"), want[1] = x.at("p2"), want[2] = x.at("groups");
    } else {
      // P = C + (1 - C) Phi(b0 + b1 x) at x = 0 and 1 from the estimates printed.
      auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
      const double C = est.at("_C_"), b0 = est.at("Intercept"), b1 = est.at("x");
      want[0] = C + (1 - C) * phi(b0), want[1] = C + (1 - C) * phi(b0 + b1);
      // 10 of 50 at x = 0, 30 of 50 at x = 1.
      want[2] = 10 * std::log(want[0]) + 40 * std::log1p(-want[0]) + 30 * std::log(want[1]) +
                20 * std::log1p(-want[1]);
    }
    Worst w;
    w.see(relerr(p1, want[0]), "p1");
    w.see(relerr(upto, want[0]), "the rate's upper end");
    w.see(relerr(p2, want[1]), "p2");
    w.see(std::fabs(ll - want[2]), "log likelihood (absolute)");
    EXPECT_LT(w.err, 5e-5) << w;  // four significant digits printed
  }
}

}  // namespace
