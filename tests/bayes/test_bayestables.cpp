// The posterior tables of whole BAYES runs: every cell of PostSummaries, PostIntervals, PostCov,
// PostCorr, AutoCorr, Gelman, Geweke, Raftery, Heidelberger, ESS and MCSE against R (coda and the
// summary library's transcriptions) recomputed from the run's own OUTPOST= sample; the tables'
// groups, order and columns; masks that leave tables out; BY groups; fewer than 2 draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"
#include "tests/support/sanitizers.h"

namespace {

using nlohmann::json;

const char *kModel = "velmora data=lung;\n  model time*status(0) = age sex / dist=weibull;\n";
// The sample of tests/bayes/data/postdiag.csv and posterior_tables.txt.
const char *kFull =
    "  bayes seed=27 nbi=100 nmc=400 outpost=postdiag allchains\n"
    "        stats(alpha=(0.1 0.05) percent=(2.5 50 97.5))=(summary interval cov corr)\n"
    "        diagnostics=all plots=none;\nrun;\n";

std::map<std::string, std::vector<double>> refs() {
  std::map<std::string, std::vector<double>> m;
  for (const auto &row : refdata::cells("bayes/data/posterior_tables.txt")) {
    std::vector<double> v;
    for (size_t k = 1; k < row.size(); ++k) v.push_back(refdata::number(row[k]));
    m[row[0]] = v;
  }
  return m;
}

// A JSON cell as a number (a missing value: NaN).
double num(const json &c) { return c.is_number() ? c.get<double>() : std::nan(""); }

struct Worst {
  double err = 0;
  std::string where;
  void add(double got, double want, const std::string &at) {
    double e;
    if (std::isnan(want) || std::isnan(got)) e = std::isnan(want) == std::isnan(got) ? 0 : 1;
    else e = std::fabs(got - want) / std::max(1e-300, std::fabs(want) > 1e-12 ? std::fabs(want) : 1.0);
    if (e > err) {
      err = e;
      std::ostringstream s;
      s << at << ": " << got << " vs " << want;
      where = s.str();
    }
  }
};

std::vector<std::string> colnames(const json &t) {
  std::vector<std::string> v;
  for (const auto &c : t["columns"]) v.push_back(c["name"].get<std::string>());
  return v;
}

// The names of the tables and matrices in order, with their group.
std::vector<std::string> order(const hostrun::Result &r) {
  std::vector<std::string> v;
  for (const auto &j : r.items) {
    std::string it = j.value("item", "");
    if ((it == "table" || it == "matrix") && !j["path"].empty())
      v.push_back(j["path"].back().get<std::string>() + "/" + j["name"].get<std::string>());
  }
  return v;
}

TEST(BayesTables, EveryCellAgainstRFromTheSample) {
  hostrun::Scratch s("bayestables", {"bayes/data/lung.csv"});
  hostrun::Result r = s.run(std::string(kModel) + kFull);
  ASSERT_EQ(r.status, 0) << r.log;
  // The reference was computed from this very sample: a changed sampler needs the reference
  // script run again on the new OUTPOST= (tests/bayes/data/postdiag.csv).
  {
    std::istringstream got(slurp(s.dir() / "postdiag.csv"));
    std::istringstream want(slurp(std::string(VELMORA_SOURCE_DIR) + "/tests/bayes/data/postdiag.csv"));
    std::string g, w;
    int line = 0;
    while (std::getline(want, w)) {
      ASSERT_TRUE(std::getline(got, g)) << "OUTPOST= ends at line " << line;
      std::string gc;
      std::istringstream gs(g);
      std::vector<std::string> cells;
      for (std::string c; std::getline(gs, c, ',');) cells.push_back(c);
      cells.resize(6);
      for (size_t k = 0; k < cells.size(); ++k) gc += (k ? "," : "") + cells[k];
      ASSERT_EQ(gc, w) << "the sample differs from the reference's at line " << line
                       << "; run tools/reference/bayes_posterior_tables.R on the new sample";
      line++;
    }
  }
  auto ref = refs();
  ASSERT_FALSE(ref.empty());
  const std::vector<std::string> parms = {"Intercept", "age", "sex", "Scale"};

  // Groups and order: the statistics under "Stats" (PostCov before PostCorr), the diagnostics
  // under "PostDiagnostic" in their fixed order.
  std::vector<std::string> want = {"Stats/PostSummaries", "Stats/PostIntervals", "Stats/Cov",
                                   "Stats/Corr", "PostDiagnostic/AutoCorr", "PostDiagnostic/Gelman",
                                   "PostDiagnostic/Geweke", "PostDiagnostic/Raftery",
                                   "PostDiagnostic/Heidelberger", "PostDiagnostic/ESS",
                                   "PostDiagnostic/MCSE"};
  std::vector<std::string> got = order(r);
  std::vector<std::string> tail(got.end() - std::min(got.size(), want.size()), got.end());
  EXPECT_EQ(tail, want);

  // Geweke and Heidelberger-Welch rest on the spectral fit, which stops at the optimiser's
  // convergence test: they are held to 1e-6, as in the summary library's own tests.
  Worst w, wfit;
  auto rows = [&](const char *name) -> const json & {
    auto v = r.named(name);
    EXPECT_EQ(v.size(), 1u) << name;
    static const json empty = json::array();
    return v.empty() ? empty : (*v[0])["rows"];
  };
  // Table NAME: per parameter, NPER rows whose cells from column 1 on are the reference KEY
  // (with SUFFIXES per row).
  auto compare = [&](const char *name, const std::string &key, Worst &w) {
    const size_t skip = 0;
    const json &rs = rows(name);
    ASSERT_EQ(rs.size(), parms.size()) << name;
    for (size_t i = 0; i < parms.size(); ++i) {
      EXPECT_EQ(rs[i][0], parms[i]) << name;
      const auto &v = ref[parms[i] + "." + key];
      ASSERT_EQ(rs[i].size(), v.size() + 1 + skip) << name;
      for (size_t k = 0; k < v.size(); ++k)
        w.add(num(rs[i][k + 1 + skip]), v[k], std::string(name) + " " + parms[i] + " col " + std::to_string(k + 1 + skip));
    }
  };
  compare("PostSummaries", "summary", w);
  compare("AutoCorr", "autocorr", w);
  compare("Gelman", "gelman", w);
  compare("Geweke", "geweke", wfit);
  compare("Raftery", "raftery", w);
  compare("Heidelberger", "heidel", wfit);
  compare("ESS", "ess", w);
  compare("MCSE", "mcse", w);
  {
    const json &rs = rows("PostIntervals");
    ASSERT_EQ(rs.size(), 2 * parms.size());
    for (size_t i = 0; i < rs.size(); ++i) {
      const std::string p = parms[i / 2];
      EXPECT_EQ(rs[i][0], p);
      const auto &v = ref[p + (i % 2 ? ".interval0.1" : ".interval0.05")];
      for (size_t k = 0; k < v.size(); ++k) w.add(num(rs[i][k + 1]), v[k], "PostIntervals " + p + " col " + std::to_string(k + 1));
    }
  }
  for (const char *m : {"Cov", "Corr"}) {
    auto v = r.named(m);
    ASSERT_EQ(v.size(), 1u) << m;
    const json &d = (*v[0])["data"];
    const auto &x = ref[m == std::string("Cov") ? "cov" : "corr"];
    EXPECT_EQ((*v[0])["rowlabels"], json(parms));
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 4; ++j) w.add(num(d[i][j]), x[j * 4 + i], std::string(m) + " " + std::to_string(i) + "," + std::to_string(j));
  }
  EXPECT_LT(w.err, 1e-10) << "worst relative error at " << w.where;
  EXPECT_LT(wfit.err, 1e-6) << "worst relative error at " << wfit.where;

  // Percentile columns from "P%.76f" with "." made "_", labelled with the percentage.
  const json &ps = *r.named("PostSummaries")[0];
  EXPECT_EQ(colnames(ps), (std::vector<std::string>{"Parameter", "N", "Mean", "StdDev", "P2_5", "P50", "P97_5"}));
  EXPECT_EQ(ps["columns"][4]["label"], "2.5%");
  EXPECT_EQ(ps["columns"][6]["label"], "97.5%");
  EXPECT_EQ(ps["columns"][4]["template_column"], "Quantile");
  EXPECT_EQ(colnames(*r.named("AutoCorr")[0]), (std::vector<std::string>{"Parameter", "Lag_1", "Lag_5", "Lag_10", "Lag_50"}));
  // 400 draws are too few for the Raftery-Lewis run length of 3746: the footnote says so.
  const json &rl = *r.named("Raftery")[0];
  EXPECT_NE(rl["dynamic"]["FootMessage"].get<std::string>().find("3746"), std::string::npos);
  EXPECT_EQ(rl["dynamic"]["quant"], 0.025);
  EXPECT_NE(r.listing.find("needs at least 3746 draws; the chain has 400"), std::string::npos);
  EXPECT_EQ(r.named("Gelman")[0]->at("columns")[2]["label"], "97.5% Upper Bound");

  // Golden listing and JSON lines of the tables (from the group "Stats" on); a changed sample
  // or layout is written anew with VELMORA_UPDATE_GOLDEN set.
  std::string jsonl;
  bool on = false;
  for (const auto &j : r.items) {
    on = on || (j.value("item", "") == "group" && j.value("name", "") == "Stats");
    if (on) jsonl += j.dump() + "\n";
  }
  const size_t at = r.listing.find("Posterior Summaries");
  ASSERT_NE(at, std::string::npos);
  const std::string listing = r.listing.substr(r.listing.rfind('\n', at) + 1);
  const std::pair<const char *, const std::string *> files[] = {{".lst", &listing}, {".jsonl", &jsonl}};
  for (const auto &[ext, text] : files) check_golden(std::string("bayes/data/golden_tables") + ext, *text);
}

TEST(BayesTables, MasksLeaveTablesOut) {
  hostrun::Scratch s("bayesmasks", {"bayes/data/lung.csv"});
  struct Case {
    const char *opts;
    std::vector<std::string> tables;
  } cases[] = {
      // The defaults: summaries, intervals, correlation; autocorrelations, Geweke, ESS.
      {"", {"Stats/PostSummaries", "Stats/PostIntervals", "Stats/Corr", "PostDiagnostic/AutoCorr",
            "PostDiagnostic/Geweke", "PostDiagnostic/ESS"}},
      {"stats=none diagnostics=(mcse raftery)", {"PostDiagnostic/Raftery", "PostDiagnostic/MCSE"}},
      {"stats=cov diagnostics=none", {"Stats/Cov"}},
      {"stats=(interval) diagnostics=heidelberger", {"Stats/PostIntervals", "PostDiagnostic/Heidelberger"}},
  };
  for (const auto &c : cases) {
    hostrun::Result r = s.run(std::string(kModel) + "  bayes seed=3 nbi=20 nmc=200 plots=none " + c.opts + ";\nrun;\n");
    ASSERT_EQ(r.status, 0) << c.opts << r.log;
    EXPECT_EQ(order(r), c.tables) << c.opts;
  }
  // Neither asked for: no group at all.
  hostrun::Result r = s.run(std::string(kModel) + "  bayes seed=3 nbi=20 nmc=200 plots=none stats=none diagnostics=none;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  for (const auto &j : r.items) EXPECT_NE(j.value("item", ""), "group") << j.dump();
}

TEST(BayesTables, OneDrawGivesMissingMatrices) {
  hostrun::Scratch s("bayesone", {"bayes/data/lung.csv"});
  hostrun::Result r = s.run(std::string(kModel) +
                            "  bayes seed=3 nbi=10 nmc=1 plots=none stats=(summary cov corr) diagnostics=all;\nrun;\n");
  // Gelman-Rubin fails on one draw per chain: the tables still print and the step ends with
  // the summary library's status 4, a step that finished with warnings: its end line is a
  // warning, in the log and in the report.
  EXPECT_EQ(r.status, 1);
  const std::string end =
      "The VELMORA step that begins at line 1 of t.prg ended with return code 4: it finished, "
      "with warnings.";
  EXPECT_NE(r.log.find("WARNING: " + end), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("ERROR:"), std::string::npos) << r.log;
  EXPECT_NE(r.html.find("<p class=\"warning\">WARNING: " + end), std::string::npos);
  for (const char *m : {"Cov", "Corr"}) {
    auto v = r.named(m);
    ASSERT_EQ(v.size(), 1u) << m;
    for (const auto &row : (*v[0])["data"])
      for (const auto &c : row) EXPECT_EQ(c, json({{"missing", "."}})) << m;
  }
  const json &ps = *r.named("PostSummaries")[0];
  ASSERT_EQ(ps["rows"].size(), 4u);
  EXPECT_EQ(ps["rows"][0][1], 1);
  EXPECT_EQ(ps["rows"][0][3], 0);   // one draw: SD 0
  // One draw per chain: the Gelman-Rubin row is there with missing values.
  auto g = r.named("Gelman");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ((*g[0])["rows"][0][1], json({{"missing", "."}}));
}

TEST(BayesTables, EachByGroupUnderItsOwnGroups) {
  hostrun::Scratch s("bayesby", {"bayes/data/lung.csv"});
  // lung sorted by sex, written back for the BY statement.
  std::istringstream in(slurp(s.dir() / "lung.csv"));
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> lines;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  auto sex = [](const std::string &l) {
    std::vector<std::string> c;
    std::stringstream ss(l);
    for (std::string x; std::getline(ss, x, ',');) c.push_back(x);
    return c.size() > 3 ? c[3] : std::string();
  };
  std::stable_sort(lines.begin(), lines.end(), [&](const auto &a, const auto &b) { return sex(a) < sex(b); });
  {
    std::ofstream out(s.dir() / "lung.csv");
    out << header << "\n";
    for (const auto &l : lines) out << l << "\n";
  }
  hostrun::Result r = s.run("velmora data=lung;\n  by sex;\n  model time*status(0) = age / dist=weibull;\n"
                            "  bayes seed=5 nbi=20 nmc=200 plots=none diagnostics=(geweke ess);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  auto ps = r.named("PostSummaries");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ((*ps[0])["rows"].size(), 3u);
  EXPECT_EQ((*ps[1])["rows"].size(), 3u);
  EXPECT_NE((*ps[0])["rows"][0][2], (*ps[1])["rows"][0][2]);
  // The groups open and close per BY group: Stats, PostDiagnostic, Stats, PostDiagnostic.
  std::vector<std::string> groups;
  for (const auto &j : r.items)
    if (j.value("item", "") == "group") groups.push_back(j["name"].get<std::string>());
  std::vector<std::string> tail(groups.end() - std::min<size_t>(groups.size(), 4), groups.end());
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "Stats"), 2);
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "PostDiagnostic"), 2);
  EXPECT_EQ(r.named("ESS").size(), 2u);
}

// Sizes the options ask for that cannot be had: more iterations than the sampler counts, a lag
// beyond the kept draws, draws whose summaries need more memory than there is (an address-space
// limit) are refused with a message naming the options; the next step runs.
TEST(BayesTables, SizesThatCannotBeHadAreRefused) {
  hostrun::Scratch s("bayessizes", {"bayes/data/lung.csv"});
  const char *steps[] = {
      "  bayes seed=1 nmc=2147483647 plots=none;\nrun;\n",
      "  bayes seed=1 nbi=10 nmc=200 plots=none diagnostics=autocorr(lags=(1 1000000000));\nrun;\n",
      "  bayes seed=1 nbi=0 nmc=2000000000 plots=none;\nrun;\n",
      "  bayes seed=1 nbi=10 nmc=20 plots=none diagnostics=autocorr(lags=19);\nrun;\n",
  };
  // Where no address-space limit can be had, the step that needs one is left out.
  const int limited = 2;
  const bool limits = sanitizers::address_space_limits;
  std::string program;
  int nsteps = 0;
  for (int k = 0; k < 4; ++k)
    if (k != limited || limits) {
      program += std::string(kModel) + steps[k];
      ++nsteps;
    }
  hostrun::Result r = s.run_wrapped(limits ? "prlimit --as=2000000000" : "", program);
  EXPECT_EQ(r.status, 1);
  const char *want[] = {
      "ERROR: NBI= and NMC= together must not exceed 2147483647 iterations.",
      "ERROR: LAGS= values must be less than the number of kept draws, 200.",
      "ERROR: There is not enough memory for the posterior summaries of 2000000000 kept draws: lower NMC= or raise THIN=.",
  };
  const int rc[] = {2000, 2000, 1016};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k == limited && !limits) continue;
    at = r.log.find(want[k], at);
    ASSERT_NE(at, std::string::npos) << want[k] << "\n" << r.log;
    // The step's end, the next one after its message.
    const size_t end = r.log.find(" ended ", at);
    ASSERT_NE(end, std::string::npos) << r.log;
    EXPECT_EQ(r.log.substr(end, r.log.find('\n', end) - end), " ended with return code " + std::to_string(rc[k]) + ".")
        << want[k] << "\n" << r.log;
  }
  // The last step (four lines a step) ends normally.
  EXPECT_NE(r.log.find("line " + std::to_string(4 * nsteps - 3) + " of t.prg ended normally."), std::string::npos)
      << r.log;
}

}  // namespace
