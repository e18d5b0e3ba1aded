// Whole runs of stathost with PROBPLOT statements: the ProbabilityEstimates table (JSON output)
// against R's survfit and the adjusted-rank positions (tools/reference/plots_km_reference.R),
// the position note, and plot statements that the options or the data refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"
#include "tests/support/refdata.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

class PlotRun : public ::testing::Test {
protected:
  hostrun::Scratch scratch{"plotrun", {"plots/data/lung.csv", "plots/data/ovarian.csv", "plots/data/weighted.csv",
                                       "plots/data/cosmesis.csv"}};
  const fs::path &dir = scratch.dir();

  hostrun::Result run(const std::string &program) { return scratch.run(program); }
};

std::vector<std::string> colnames(const nlohmann::json &t) {
  std::vector<std::string> v;
  for (const auto &c : t["columns"]) v.push_back(c["name"]);
  return v;
}

// A number, or NaN for a missing value (written as an object naming it).
double cell(const nlohmann::json &v) { return v.is_number() ? v.get<double>() : NAN; }

double relerr(double a, double b) {
  if (std::isnan(b) || std::isnan(a)) return std::isnan(a) == std::isnan(b) ? 0 : 1;
  return std::fabs(a - b) / std::max(std::fabs(b), 1e-300);
}

// Worst relative error of columns COLS of table T against reference columns REFCOLS of the
// reference file REL, matching the table's rows with the reference's by lifetime (the last
// row of each tied lifetime).
double worst(const nlohmann::json &t, const std::vector<int> &cols, const std::string &rel,
             const std::vector<int> &refcols, size_t *matched) {
  const auto ref = refdata::numbers(refdata::cells(rel, ','));
  const auto &rows = t["rows"];
  double w = 0;
  size_t r = 1;
  *matched = 0;
  for (size_t k = 0; k < rows.size(); k++) {
    const double life = cell(rows[k][0]);
    if (k + 1 < rows.size() && std::fabs(cell(rows[k + 1][0]) - life) <= 1e-9 * life) continue;
    while (r < ref.size() && ref[r][0] < life * (1 - 1e-9)) r++;
    if (r >= ref.size()) break;
    for (size_t j = 0; j < cols.size(); j++) w = std::max(w, relerr(cell(rows[k][cols[j]]), ref[r][refcols[j]]));
    ++*matched;
    r++;
  }
  return w;
}

}  // namespace

TEST_F(PlotRun, WeibullMedianRanksWithTheSimultaneousBand) {
  auto r = run("velmora data=ovarian;\n  model time*event(0) = / dist=weibull;\n"
               "  probplot / ppout ppos=medrank npintervals=simul;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  ASSERT_EQ(ppout.size(), 1u);
  const auto &t = ppout[0];
  EXPECT_EQ(colnames(t), (std::vector<std::string>{"Lifetime", "Prob", "KM", "SeKM", "Lower", "Upper"}));
  EXPECT_EQ(t["properties"]["title2"], "Simultaneous 95% Confidence Limits");
  EXPECT_EQ(t["template"], "stat.velmora.ProbabilityEstimates");
  size_t n = 0;
  EXPECT_LT(worst(t, {2, 3}, "plots/data/ovarian_km.csv", {1, 2}, &n), 1e-10) << "KM, SeKM";
  EXPECT_EQ(n, 12u);
  EXPECT_LT(worst(t, {4, 5}, "plots/data/ovarian_km.csv", {5, 6}, &n), 1e-5) << "band";
  EXPECT_LT(worst(t, {1}, "plots/data/ovarian_pos.csv", {3}, &n), 1e-10) << "MEDRANK";
  EXPECT_NE(r.log.find("median ranks (PPOS=MEDRANK)"), std::string::npos) << r.log;
}

TEST_F(PlotRun, KaplanMeierPositionsWithTiesAndPointwiseLimits) {
  auto r = run("velmora data=lung;\n  model time*event(0) = / dist=weibull;\n"
               "  probplot / ppout ppos=km;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  ASSERT_EQ(ppout.size(), 1u);
  const auto &t = ppout[0];
  EXPECT_EQ(colnames(t), (std::vector<std::string>{"Lifetime", "Prob", "Lower", "Upper"}));
  EXPECT_EQ(t["rows"].size(), 165u);
  size_t n = 0;
  EXPECT_LT(worst(t, {1, 2, 3}, "plots/data/lung_km.csv", {1, 3, 4}, &n), 1e-10);
  EXPECT_EQ(n, 139u);
}

TEST_F(PlotRun, WeightedExpectedRanksWithGivenBandTimes) {
  auto r = run("velmora data=weighted;\n  model time*event(0) = / dist=lognormal;\n  weight weight;\n"
               "  probplot / ppout ppos=exprank npintervals=simul(0.1, 0.9);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  ASSERT_EQ(ppout.size(), 1u);
  size_t n = 0;
  EXPECT_LT(worst(ppout[0], {1}, "plots/data/weighted_pos.csv", {2}, &n), 1e-10) << "EXPRANK";
  EXPECT_LT(worst(ppout[0], {2, 3}, "plots/data/weighted_km.csv", {1, 2}, &n), 1e-10) << "KM, SeKM";
}

TEST_F(PlotRun, RefusedOptionsAndDataWithoutFailures) {
  struct Case {
    const char *what;
    std::string program;
    int status;
    size_t tables;
    size_t rows;
    const char *logtext;
  } cases[] = {
      {"NROWS=2.5", "probplot / nrows=2.5 ppout;", 1, 0, 0, "NROWS= must be an integer"},
      {"PCTLIST= one value", "probplot / pctlist=50 ppout;", 1, 0, 0, "PCTLIST= needs at least two values"},
      {"HLOWER= above HUPPER=", "probplot / hlower=500 hupper=100 ppout;", 0, 1, 12, "horizontal axis bounds"},
      {"NOFIT NODATA", "probplot / nofit nodata ppout;", 0, 0, 0, "NOFIT and NODATA"},
      {"without PPOUT", "probplot;", 0, 0, 0, ""},
  };
  for (const auto &c : cases) {
    auto r = run("velmora data=ovarian;\n  model time*event(0) = / dist=weibull;\n  " + c.program + "\nrun;\n");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.log;
    const auto ppout = r.tables("ProbabilityEstimates");
    EXPECT_EQ(ppout.size(), c.tables) << c.what;
    if (!ppout.empty()) {
      EXPECT_EQ(ppout[0]["rows"].size(), c.rows) << c.what;
    }
    EXPECT_NE(r.log.find(c.logtext), std::string::npos) << c.what << "\n" << r.log;
  }
  // NOPRINT: nothing printed, nothing issued.
  auto r = run("velmora data=ovarian noprint;\n  model time*event(0) = / dist=weibull;\n  probplot / ppout;\nrun;\n");
  EXPECT_EQ(r.status, 0) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  EXPECT_TRUE(ppout.empty());
  EXPECT_EQ(r.log.find("plotting positions"), std::string::npos) << r.log;
}

TEST_F(PlotRun, OneFailureAmongCensoredObservations) {
  std::ofstream(dir / "one.csv") << "time,event\n5,0\n7,1\n9,0\n11,0\n";
  auto r = run("velmora data=one;\n  model time*event(0) = / dist=exponential;\n"
               "  probplot / ppout npintervals=simul;\nrun;\n");
  // Whatever the fit makes of one failure, a plot is either drawn or refused with its message.
  ASSERT_NE(r.status, -1) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  if (!ppout.empty()) {
    const auto &rows = ppout[0]["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(cell(rows[0][2]), 1.0 / 3, 1e-14);   // KM: one of the three at risk
    EXPECT_NEAR(cell(rows[0][3]), 2.0 / 3 * std::sqrt(1.0 / 6), 1e-14);   // Greenwood
    EXPECT_TRUE(std::isnan(cell(rows[0][4])) && std::isnan(cell(rows[0][5])));   // no critical value
  }
}

TEST_F(PlotRun, TurnbullTablesOfTheCosmesisData) {
  auto r = run("velmora data=cosmesis;\n  model (lower, upper) = / dist=exponential;\n"
               "  probplot / itprintem printprobs ppout tollike=1e-13 maxitem=(200000, 100000);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("The Turnbull estimate converged."), std::string::npos) << r.log;
  const auto ref = refdata::numbers(refdata::cells("plots/data/turnbull_all.csv", ','));
  const auto llref = refdata::numbers(refdata::cells("plots/data/turnbull_all_ll.csv", ','));
  const size_t m = ref.size() - 1;
  // IterEM: Iter, Loglike and a column per interval headed by its ends; the last row's
  // log-likelihood is the maximum.
  const auto it = r.tables("IterEM");
  ASSERT_EQ(it.size(), 1u);
  const auto names = colnames(it[0]);
  ASSERT_EQ(names.size(), 2 + m);
  EXPECT_EQ(names[0], "Iter");
  EXPECT_EQ(names[2], "/(4, 5)");
  EXPECT_EQ(names[2 + m - 1], "/(48, 60)");
  const double ll = cell(it[0]["rows"].back()[1]);
  EXPECT_LT(relerr(ll, llref[1][0]), 1e-8) << ll;
  // TConvergenceStatus, Turnbull.
  const auto st = r.tables("TConvergenceStatus");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["rows"][0][0], "Convergence criterion satisfied.");
  EXPECT_EQ(st[0]["rows"][0][1], 0);
  const auto tb = r.tables("Turnbull");
  ASSERT_EQ(tb.size(), 1u);
  EXPECT_EQ(colnames(tb[0]), (std::vector<std::string>{"Left", "Right", "Prob", "Grad", "Mult"}));
  ASSERT_EQ(tb[0]["rows"].size(), m);
  // ProbabilityEstimates: a row before the first interval, one between each two, one after.
  const auto ppout = r.tables("ProbabilityEstimates");
  ASSERT_EQ(ppout.size(), 1u);
  const auto &pe = ppout[0];
  EXPECT_EQ(colnames(pe), (std::vector<std::string>{"Lifelower", "Lifeupper", "Prob", "Lower", "Upper", "Stderr"}));
  const auto &rows = pe["rows"];
  ASSERT_EQ(rows.size(), m + 1);
  double wf = 0, ws = 0;
  for (size_t k = 0; k + 1 < m; k++) {
    wf = std::max(wf, std::fabs(cell(rows[k + 1][2]) - ref[k + 1][3]));
    ws = std::max(ws, relerr(cell(rows[k + 1][5]), ref[k + 1][4]));
  }
  EXPECT_LT(wf, 1e-6) << "F_j";
  EXPECT_LT(ws, 1e-5) << "standard errors";
  EXPECT_TRUE(std::isnan(cell(rows[0][0])));
  EXPECT_NEAR(cell(rows[0][1]), 4, 1e-9);
  EXPECT_EQ(cell(rows[m][2]), 1);
}

// The lifetimes the tables and the graph's data show are the data's own values, not exp(log t)
// (268 came out as 267.99999999999994) nor the bounds moved inwards to form the Turnbull
// intervals (4.000000000001231 for 4): with a log response and with the response itself.
TEST_F(PlotRun, LifetimesAreTheDataValues) {
  // The data's values of columns COLS of the file (empty cells and the header left out).
  auto values = [](const std::string &file, std::vector<size_t> cols) {
    std::set<double> v;
    const auto rows = refdata::cells("plots/data/" + file, ',');
    for (size_t r = 1; r < rows.size(); r++)
      for (size_t c : cols)
        if (c < rows[r].size() && !rows[r][c].empty()) v.insert(refdata::number(rows[r][c]));
    return v;
  };
  const std::set<double> times = values("ovarian.csv", {0}),
                         bounds = values("cosmesis.csv", {1, 2});
  const struct {
    const char *program, *table;
    std::vector<int> cols;
    const std::set<double> *data;
    size_t atleast;  // cells checked
  } cases[] = {
      {"velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot / ppout;\nrun;\n",
       "ProbabilityEstimates",
       {0},
       &times,
       12},
      {"velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot / ppout "
       "npintervals=simul;\nrun;\n",
       "ProbabilityEstimates",
       {0},
       &times,
       12},
      {"velmora data=ovarian;\n model time*event(0) = / dist=lognormal;\n probplot;\nrun;\n",
       "Phantom",
       {0, 15},
       &times,
       26},
      {"velmora data=ovarian;\n model time*event(0) = / dist=normal;\n probplot / ppout;\nrun;\n",
       "ProbabilityEstimates",
       {0},
       &times,
       12},
      {"velmora data=cosmesis;\n model (lower, upper) = / dist=weibull;\n probplot / itprintem "
       "ppout;\nrun;\n",
       "Turnbull",
       {0, 1},
       &bounds,
       20},
      {"velmora data=cosmesis;\n model (lower, upper) = / dist=weibull;\n probplot / "
       "ppout;\nrun;\n",
       "ProbabilityEstimates",
       {0, 1},
       &bounds,
       20},
      {"velmora data=cosmesis;\n model (lower, upper) = / dist=exponential;\n probplot;\nrun;\n",
       "Phantom",
       {0},
       &bounds,
       10},
      {"velmora data=cosmesis;\n model (lower, upper) = / dist=normal;\n probplot / "
       "itprintem;\nrun;\n",
       "Turnbull",
       {0, 1},
       &bounds,
       20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    const auto r = run(c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    const auto t = r.tables(c.table);
    ASSERT_EQ(t.size(), 1u);
    size_t checked = 0;
    for (const auto &row : t[0]["rows"])
      for (int k : c.cols) {
        const double v = cell(row[size_t(k)]);
        if (std::isnan(v)) continue;  // a missing end; the fitted line's rows of the graph's data
        EXPECT_EQ(c.data->count(v), 1u) << std::setprecision(17) << v << " in column " << k;
        ++checked;
      }
    EXPECT_GE(checked, c.atleast);
  }
}

TEST_F(PlotRun, IterEmRowsEveryTenthIteration) {
  // TOLLIKE=0 never converges: iterations 0 .. 25 run, rows at 0, 10 and 20; no polishing.
  auto r = run("velmora data=cosmesis;\n  model (lower, upper) = / dist=exponential;\n"
               "  probplot / itprintem tollike=0 maxitem=(25, 10);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto it = r.tables("IterEM");
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(colnames(it[0]), (std::vector<std::string>{"Iter", "Loglike"}));
  std::vector<int> iters;
  for (const auto &row : it[0]["rows"]) iters.push_back(row[0].get<int>());
  EXPECT_EQ(iters, (std::vector<int>{0, 10, 20}));
  EXPECT_NE(r.log.find("stopped after 24 iterations"), std::string::npos) << r.log;
  const auto st = r.tables("TConvergenceStatus");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["rows"][0][1], 2);
  const auto ppout = r.tables("ProbabilityEstimates");
  EXPECT_TRUE(ppout.empty());  // no PPOUT
}

TEST_F(PlotRun, ProbitPlotsFindTheirDoseVariable) {
  std::ofstream(dir / "doses.csv") << "dose,x2,n,r\n1,0,10,1\n2,1,10,3\n3,0,10,5\n4,1,10,8\n5,0,10,9\n";
  struct Case {
    const char *what;
    std::string model, plot, logtext;
  } cases[] = {
      {"VAR= in an interaction", "dose dose*x2", "predpplot var=dose;", "The dose variable dose is not a main effect"},
      {"CDFPLOT of events/trials", "dose", "cdfplot;", "CDFPLOT is not available for an events/trials response"},
      {"dose axis bound above the doses", "dose", "predpplot hlower=50;", "lower bound of the dose axis"},
      {"LOG10 with HLOWER=0", "dose", "predpplot hlower=0;", "A bound of a logarithmic axis must be positive"},
  };
  for (const auto &c : cases) {
    const bool log10 = c.what[0] == 'L';
    auto r = run(std::string("probit data=doses") + (log10 ? " log10" : "") + ";\n  model r/n = " + c.model +
                 ";\n  " + c.plot + "\nrun;\n");
    EXPECT_NE(r.status, -1) << c.what;
    EXPECT_NE(r.log.find(c.logtext), std::string::npos) << c.what << "\n" << r.log;
  }
}

TEST_F(PlotRun, EveryByGroupGetsItsOwnEstimate) {
  // The plot settings live through the step; each group's estimate comes from its own pool.
  auto r = run("velmora data=cosmesis;\n  by group notsorted;\n  model (lower, upper) = / dist=exponential;\n"
               "  probplot / ppout tollike=1e-13 maxitem=200000;\n  probplot / ppout tollike=1e-13 maxitem=200000;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ppout = r.tables("ProbabilityEstimates");
  ASSERT_EQ(ppout.size(), 4u);
  const char *sets[] = {"rt", "rt", "rct", "rct"};
  for (size_t t = 0; t < 4; t++) {
    const auto ref = refdata::numbers(refdata::cells(std::string("plots/data/turnbull_") + sets[t] + ".csv", ','));
    const auto &rows = ppout[t]["rows"];
    ASSERT_EQ(rows.size(), ref.size()) << t;
    for (size_t k = 0; k + 2 < ref.size(); k++) EXPECT_NEAR(cell(rows[k + 1][2]), ref[k + 1][3], 1e-6) << t << " " << k;
  }
}

TEST(TurnbullRun, StandardErrorsBeyondTheWorkTheyMayTakeAreNotComputed) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  // 10,000 disjoint intervals: as many Turnbull intervals, whose standard errors would need the
  // sweep of an information matrix of about 400 MB (q^3 / 2 = 5e11 steps, minutes), in a process
  // limited to 300 MB. The matrix is not asked for: the estimate goes on without standard errors
  // and limits, says why, and the step ends normally.
  hostrun::Scratch dir("turnbull9021");
  {
    std::ofstream csv(dir.dir() / "disjoint.csv");
    csv << "lower,upper\n";
    for (int i = 0; i < 10000; i++) csv << 3 * i + 1 << "," << 3 * i + 2 << "\n";
  }
  const hostrun::Result r = dir.run_wrapped("prlimit --as=" + std::to_string(300 << 20),
                                            "velmora data=disjoint;\n  model (lower, upper) = / dist=exponential;\n"
                                            "  probplot / ppout;\nrun;\n");
  EXPECT_EQ(r.status, 0) << r.log;
  const std::string msg =
      "The Turnbull estimate has 10000 intervals, too many for the standard errors";
  EXPECT_EQ(r.log.find("cannot be met"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("NOTE: " + msg), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ended normally"), std::string::npos) << r.log;
  bool note = false;
  for (const auto &j : r.items) note |= j.value("item", "") == "note" && j.value("text", "").find(msg) == 0;
  EXPECT_TRUE(note);
  const auto est = r.named("ProbabilityEstimates");
  ASSERT_EQ(est.size(), 1u);
  const auto &rows = (*est[0])["rows"];
  ASSERT_GE(rows.size(), 10000u);
  for (size_t k = 1; k + 1 < rows.size(); k += 999) {
    EXPECT_NEAR(cell(rows[k][2]), double(k) / 10000, 1e-9) << k;  // Prob: F
    for (int c : {3, 4, 5})
      EXPECT_TRUE(std::isnan(cell(rows[k][c]))) << k << " " << c;  // Lower, Upper, Stderr
  }
}

// A fit is the same, bit for bit, whether or not a plot is asked for: every table and factoid
// of the run without a plot (in the JSON lines) and its OUTEST= and OUTPUT data sets, against
// runs with a plot statement, with PPOUT and with a default plot of PLOTS=. The rows are in no
// order of the response, so that sums taken in response order would differ in their last bits.
// Then the plot's own order, the same on both of its paths, and for every plot statement of the
// group (the rows go back to the pool only after the last one has its records).
TEST(PlotRunFit, APlotDoesNotChangeTheFit) {
  hostrun::Scratch s("plotfit");
  {
    std::ofstream csv(s.dir() / "life.csv");
    csv << "t,st,lo,hi,x,w,dose,r,n\n";
    TestLcg g{20261216};
    for (int i = 0; i < 3000; i++) {
      const double x = g.unif(), u = 0.02 + 0.96 * g.unif();
      const double t = std::exp(1 + 0.5 * x + 0.7 * std::log(-std::log(u)));
      const int n = 10 + int(20 * g.unif());
      const double dose = 0.5 + 4 * g.unif(), p = 1 / (1 + std::exp(2 - dose));
      int r = 0;
      for (int k = 0; k < n; k++) r += g.unif() < p;
      // Some intervals right-censored (no upper bound).
      char hi[32] = "";
      if (g.unif() >= 0.15) std::snprintf(hi, sizeof hi, "%.3f", 1.1 * t);
      char line[200];
      std::snprintf(line, sizeof line, "%.4f,%d,%.3f,%s,%.5f,%.3f,%.4f,%d,%d\n", t,
                    g.unif() < 0.8 ? 1 : 0, 0.9 * t, hi, x, 0.5 + g.unif(), dose, r, n);
      csv << line;
    }
  }
  const struct {
    const char *what, *proc, *model, *plots, *stmts[2];
  } cases[] = {
      {"right-censored",
       "velmora",
       "t*st(0) = x / dist=weibull",
       "probplot",
       {"probplot;", "probplot / ppout;"}},
      {"interval-censored",
       "velmora",
       "(lo, hi) = x / dist=lognormal",
       "probplot",
       {"probplot;", "probplot / ppout itprintem;"}},
      {"events/trials", "probit", "r/n = dose", "predpplot", {"predpplot;", "lpredplot;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&](const std::string &procopts, const std::string &stmt, std::string *est,
                   std::string *pred) {
      const std::string out =
          std::string(c.proc) == "velmora" ? "p=p xbeta=xb std=se" : "p=p xbeta=xb";
      const hostrun::Result r =
          s.run(std::string(c.proc) + " data=life outest=est" + procopts + ";\n  model " + c.model +
                ";\n  weight w;\n  output out=pred " + out + ";\n  " + stmt + "\nrun;\n");
      *est = slurp(s.dir() / "est.csv");
      *pred = slurp(s.dir() / "pred.csv");
      return r;
    };
    std::string est0, pred0;
    const hostrun::Result plain = run("", "", &est0, &pred0);
    ASSERT_EQ(plain.status, 0) << plain.log;
    ASSERT_FALSE(est0.empty());
    ASSERT_FALSE(pred0.empty());
    const std::string withplots[][2] = {
        {"", c.stmts[0]}, {"", c.stmts[1]}, {std::string(" plots=") + c.plots, ""}};
    for (const auto &w : withplots) {
      SCOPED_TRACE(w[0] + w[1]);
      std::string est, pred;
      const hostrun::Result r = run(w[0], w[1], &est, &pred);
      ASSERT_EQ(r.status, 0) << r.log;
      EXPECT_TRUE(est == est0) << "OUTEST= differs:\n" << est << "\nagainst\n" << est0;
      EXPECT_TRUE(pred == pred0) << "the OUTPUT data set differs";
      // The fit's tables, in their order, among the run's items.
      size_t at = 0, fit = 0;
      for (const auto &j : plain.items) {
        const std::string item = j.value("item", "");
        if (item != "table" && item != "factoid") continue;
        ++fit;
        while (at < r.items.size() && r.items[at].value("name", "") != j.value("name", "")) ++at;
        ASSERT_LT(at, r.items.size()) << j.value("name", "");
        EXPECT_EQ(r.items[at].dump(), j.dump());
        ++at;
      }
      EXPECT_GE(fit, 4u);
    }
  }
  // The plot's records in the same order whether the rows are held in memory (gathered in the
  // order the data pass found) or in a store (OUTCORE: sorted by the plot itself), and the
  // same records for the second of two plot statements.
  std::vector<nlohmann::json> tables[3];
  for (int run : {0, 1, 2}) {
    const hostrun::Result r =
        s.run(std::string("velmora data=life;\n  model t*st(0) = x / dist=weibull") +
              (run == 1 ? " outcore" : "") + ";\n  weight w;\n  probplot / ppout;\n" +
              (run == 2 ? "  probplot / ppout;\n" : "") + "run;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    for (const char *name : {"ProbabilityEstimates", "Phantom"})
      for (const auto *t : r.named(name)) tables[run].push_back((*t)["rows"]);
  }
  ASSERT_EQ(tables[0].size(), 2u);
  ASSERT_EQ(tables[1].size(), 2u);
  ASSERT_EQ(tables[2].size(), 4u);
  for (size_t t = 0; t < 2; t++)
    for (const auto &other : {tables[1][t], tables[2][2 * t], tables[2][2 * t + 1]}) {
      ASSERT_EQ(tables[0][t].size(), other.size());
      for (size_t k = 0; k < tables[0][t].size(); k++)
        ASSERT_EQ(tables[0][t][k], other[k]) << t << " row " << k;
    }
}
