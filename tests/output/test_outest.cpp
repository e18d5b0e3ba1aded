// OUTEST= data sets of whole runs of stathost: estimates and covariance against R's survreg
// (tools/reference/output_outest.R, the scale in sigma), the variable layouts (ordinal
// intercepts, the natural rate, a fixed shape), a BY group whose design lacks a column, the
// BY keys on every row, the data set's type and label in the metadata file, and the rows beside
// the group's tables with and without printing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/csvtable.h"
#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace {

using csvtable::Csv;
using csvtable::join;
const auto readcsv = csvtable::read;

TEST(Outest, EstimatesAndCovarianceAgainstR) {
  hostrun::Scratch s("outest", {"output/data/type3_surv.csv"});
  auto r = s.run("velmora data=type3_surv outest=est covout;\n class a g;\n model t*dead(0) = a g x / dist=weibull;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv c = readcsv(s.dir() / "est.csv");
  EXPECT_EQ(join(c.header), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,t,Intercept,ahi,alo,amid,gf,gm,x,_SCALE_");
  ASSERT_EQ(c.rows.size(), 9u);   // PARMS and one COV row per parameter
  EXPECT_EQ(c.rows[0][2], "PARMS");
  EXPECT_EQ(c.rows[0][1], "t");
  EXPECT_EQ(c.rows[0][6], "-1");
  EXPECT_EQ(c.rows[0][3], "Weibull");
  EXPECT_EQ(c.rows[0][4], "Converged");
  // Aliased columns: estimate 0, covariance 0.
  EXPECT_EQ(c.rows[0][size_t(c.col("amid"))], "0");
  std::map<std::string, std::string> var{{"Intercept", "Intercept"}, {"ahi", "ahi"}, {"alo", "alo"},
                                         {"gf", "gf"}, {"x", "x"}, {"Scale", "_SCALE_"}};
  double worst = 0;
  std::string where;
  auto check = [&](double got, double ref, const std::string &w) {
    const double e = std::fabs(got - ref) / std::fmax(std::fabs(ref), 1e-300);
    if (e > worst) worst = e, where = w;
  };
  int nref = 0;
  for (const auto &ref : refdata::cells("output/data/outest_ref.csv", ',')) {
    if (ref[0] == "name") continue;
    ++nref;
    const std::string &name = ref[0];
    check(std::stod(c.rows[0][size_t(c.col(var[name]))]), refdata::number(ref[1]), "PARMS " + name);
    check(std::stod(c.rows[0][5]), refdata::number(ref[8]), "_LNLIKE_");
    const std::vector<std::string> order{"Intercept", "ahi", "alo", "gf", "x", "Scale"};
    const std::vector<std::string *> none;
    for (const auto &row : c.rows) {
      if (row[2] != "COV" || row[1] != name) continue;
      check(std::stod(row[6]), refdata::number(ref[1]), "COV " + name + " response");
      for (size_t k = 0; k < order.size(); ++k)
        check(std::stod(row[size_t(c.col(var[order[k]]))]), refdata::number(ref[2 + k]), "COV " + name + "," + order[k]);
    }
  }
  EXPECT_EQ(nref, 6);
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
  // COV rows run over every parameter in order, the scale last.
  std::vector<std::string> names;
  for (size_t i = 1; i < c.rows.size(); ++i) names.push_back(c.rows[i][1]);
  EXPECT_EQ(join(names), "Intercept,ahi,alo,amid,gf,gm,x,Scale");
  // Type and label in the metadata file.
  const std::string meta = slurp(s.dir() / "est.meta.csv");
  EXPECT_NE(meta.find("\n*,EST,,Parameter Estimates,\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("_LNLIKE_,num,8,Log Likelihood,"), std::string::npos) << meta;
  // The data set reads back (the metadata's data-set row is not a variable).
  auto back = s.run("velmora data=est;\n model t = x;\nrun;\n");
  EXPECT_EQ(back.log.find("metadata"), std::string::npos) << back.log;
}

TEST(Outest, Layouts) {
  hostrun::Scratch s("outestlay", {"output/data/type3_surv.csv"});
  for (const char *f : {"grades.csv", "doses.csv"})
    std::filesystem::copy_file(std::filesystem::path(VELMORA_SOURCE_DIR "/examples/probit") / f, s.dir() / f);
  auto r = s.run(
      "probit data=grades outest=ord covout;\n model y = x1 x2;\n weight w;\nrun;\n"
      "probit data=doses outest=nat covout optc;\n model r/n = dose x2;\nrun;\n"
      "velmora data=type3_surv outest=gam;\n model t*dead(0) = x / dist=gamma noshape1 shape1=0.5;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv ord = readcsv(s.dir() / "ord.csv");
  EXPECT_EQ(join(ord.header), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,y,Intercept,Intercept2,Intercept3,x1,x2");
  std::vector<std::string> names;
  for (size_t i = 1; i < ord.rows.size(); ++i) names.push_back(ord.rows[i][1]);
  EXPECT_EQ(join(names), "Intercept,Intercept2,Intercept3,x1,x2");
  // The cut points increase.
  EXPECT_LT(std::stod(ord.rows[0][7]), std::stod(ord.rows[0][8]));
  EXPECT_LT(std::stod(ord.rows[0][8]), std::stod(ord.rows[0][9]));
  // In COV rows the response variable holds the row parameter's estimate.
  EXPECT_EQ(ord.rows[2][6], ord.rows[0][8]);
  Csv nat = readcsv(s.dir() / "nat.csv");
  EXPECT_EQ(join(nat.header), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,r,Intercept,dose,x2,_C_");
  EXPECT_EQ(nat.rows.back()[1], "_C_");
  Csv gam = readcsv(s.dir() / "gam.csv");
  EXPECT_EQ(join(gam.header), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,t,Intercept,x,_SCALE_");
  ASSERT_EQ(gam.rows.size(), 1u);   // no COVOUT: the PARMS row alone
  const std::string meta = slurp(s.dir() / "nat.meta.csv");
  EXPECT_NE(meta.find("\n*,EST,,Probit Model Estimates,\n"), std::string::npos) << meta;
}

TEST(Outest, ByGroupLackingAColumn) {
  // Group 2 has no observation with a = hi: its ahi is missing on every row; grp on every row.
  hostrun::Scratch s("outestby", {"output/data/type3_surv.csv"});
  Csv in = readcsv(s.dir() / "type3_surv.csv");
  std::string text = "grp,t,dead,a,x\n", second;
  for (size_t i = 0; i < in.rows.size(); ++i) {
    const auto &row = in.rows[i];
    const std::string line = row[0] + "," + row[1] + "," + row[2] + "," + row[4] + "\n";
    if (i % 2 == 0) text += "1," + line;
    else if (row[2] != "hi") second += "2," + line;
  }
  std::ofstream(s.dir() / "byg.csv") << text << second;
  auto r = s.run("velmora data=byg outest=ob covout;\n by grp;\n class a;\n model t*dead(0) = a x / dist=weibull;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv c = readcsv(s.dir() / "ob.csv");
  const int ahi = c.col("ahi"), grp = c.col("grp");
  ASSERT_GE(ahi, 0);
  ASSERT_GE(grp, 0);
  int g2 = 0;
  for (const auto &row : c.rows) {
    EXPECT_TRUE(row[size_t(grp)] == "1" || row[size_t(grp)] == "2");
    if (row[size_t(grp)] == "2") {
      ++g2;
      EXPECT_EQ(row[size_t(ahi)], "") << row[1];   // missing
      EXPECT_NE(row[1], "ahi");
    }
  }
  EXPECT_EQ(g2, 6);   // PARMS, Intercept, alo, amid, x, Scale
  EXPECT_EQ(c.rows.size(), 13u);
}

// A group's tables follow its fit in their order, each under its condition (printing; PROBIT's
// tolerance distribution); the convergence step runs without printing too, so that NOPRINT
// leaves the OUTEST= rows, their status text among them, as they are with the tables printed.
TEST(Outest, GroupTablesAndRowsWithAndWithoutPrinting) {
  hostrun::Scratch s("outestprint", {"output/data/type3_surv.csv", "output/data/insects.csv"});
  struct Case {
    const char *proc, *rest;
    std::vector<std::string> tables;  // printed, in order
  };
  const Case cases[] = {
      {"velmora data=type3_surv",
       "model t*dead(0) = x;",
       {"ModelInfo", "NObs", "FitStatistics", "FitStatisticsUL", "ConvergenceStatus",
        "ParameterEstimates"}},
      {"probit data=insects",
       "model r/n = dose;",
       {"ModelInfo", "NObs", "ConvergenceStatus", "ParameterEstimates", "MuSigma", "CovTolerance"}},
  };
  // Steps 1 to 4: each case printed (OUTEST= e1, e3), then with NOPRINT (e2, e4).
  std::string program;
  int step = 0;
  for (const Case &c : cases)
    for (const char *print : {"", " noprint"})
      program += std::string(c.proc) + " outest=e" + std::to_string(++step) + print + " covout; " +
                 c.rest + " run;\n";
  auto r = s.run(program);
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<std::vector<std::string>> printed(5);
  for (const auto &j : r.items) {
    const std::string item = j.value("item", "");
    if (item != "step" && item != "title")
      printed.at(j.value("step", 0)).push_back(j.value("name", ""));
  }
  std::vector<Csv> outest;
  for (int k = 1; k <= step; ++k)
    outest.push_back(readcsv(s.dir() / ("e" + std::to_string(k) + ".csv")));
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].proc);
    EXPECT_EQ(join(printed[2 * k + 1]), join(cases[k].tables));
    EXPECT_TRUE(printed[2 * k + 2].empty()) << join(printed[2 * k + 2]);
    const Csv &shown = outest[2 * k], &quiet = outest[2 * k + 1];
    ASSERT_GT(shown.rows.size(), 1u);
    EXPECT_EQ(shown.at(0, "_STATUS_"), "Converged");
    EXPECT_EQ(join(quiet.header), join(shown.header));
    ASSERT_EQ(quiet.rows.size(), shown.rows.size());
    for (size_t i = 0; i < shown.rows.size(); ++i)
      EXPECT_EQ(join(quiet.rows[i]), join(shown.rows[i])) << "row " << i;
  }
}

}  // namespace
