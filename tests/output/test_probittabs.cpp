// PROBIT tolerance, inverse-confidence-limit and goodness-of-fit tables of whole runs of
// stathost against R (tools/reference/output_probit.R: glm, MASS::dose.p, Fieller's limits from
// coef and vcov, Pearson residuals and deviance), and the tables' presence and notes by model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace {

using nlohmann::json;

int colindex(const json &t, const std::string &name) {
  const auto &cols = t["columns"];
  for (size_t i = 0; i < cols.size(); i++)
    if (cols[i]["name"] == name) return int(i);
  return -1;
}


std::string probkey(double p) {
  char b[16];
  std::snprintf(b, sizeof b, "%.2f", p);
  return b;
}

using Ref = refdata::Cell;

// The value that a reference cell names in a run, or null.
const json *lookup(const hostrun::Result &r, const Ref &x, json &holder) {
  if (x.table == "CovTolerance") {
    auto v = r.named("CovTolerance");
    if (v.empty()) return nullptr;
    const json &m = *v[0];
    const auto &rl = m["rowlabels"], &cl = m["columnlabels"];
    for (size_t i = 0; i < rl.size(); i++)
      for (size_t j = 0; j < cl.size(); j++)
        if (rl[i] == x.row && cl[j] == x.column) return &m["data"][i][j];
    return nullptr;
  }
  if (x.table == "Heterogeneity") {
    auto v = r.named("Heterogeneity");
    if (v.empty()) return nullptr;
    holder = (*v[0])["items"][x.column == "h" ? 1 : 2]["value"];
    return &holder;
  }
  auto v = r.named(x.table);
  if (v.empty()) return nullptr;
  const json &t = *v[0];
  const int c = colindex(t, x.column);
  if (c < 0) return nullptr;
  for (size_t i = 0; i < t["rows"].size(); i++) {
    const json &row = t["rows"][i];
    std::string key = t["name"] == "GoodnessOfFit" || t["name"] == "MuSigma" ? std::to_string(i + 1)
                                                                             : probkey(row[0].get<double>());
    if (key == x.row) return &row[size_t(c)];
  }
  return nullptr;
}

const char *const kCases[][2] = {
    {"log10", "probit data=insects log10; model r/n = dose / inversecl lackfit; run;"},
    {"ln_gompertz", "probit data=insects ln hprob=0; model r/n = dose / d=gompertz inversecl lackfit; run;"},
    {"logistic_negative", "probit data=insects; model s/n = dose / d=logistic inversecl lackfit hprob=0; run;"},
    {"log10_deviance", "probit data=insects log10; model r/n = dose / inversecl lackfit scale=deviance; run;"},
    {"ordinal_aggregate", "probit data=ordgrades; model y = dose / aggregate lackfit; run;"},
    {"binary_aggregate", "probit data=ordgrades; model b = dose / aggregate lackfit inversecl; run;"},
    {"optc", "probit data=insectsctl log10 optc; model r/n = dose / inversecl lackfit; run;"},
};

TEST(ProbitTables, AgainstR) {
  hostrun::Scratch s("probittabs", {"output/data/insects.csv", "output/data/ordgrades.csv", "output/data/insectsctl.csv"});
  const auto ref = refdata::tablecells("output/data/probit_ref.csv");
  for (const auto &c : kCases) {
    SCOPED_TRACE(c[0]);
    const hostrun::Result r = s.run(c[1]);
    ASSERT_EQ(r.status, 0) << r.log;
    const auto it = ref.find(c[0]);
    ASSERT_NE(it, ref.end());
    // Estimates stop at a relative gradient criterion: values are held to 1e-6 of max(1, |v|)
    // (p-values on the log scale); the worst error is reported.
    double worst = 0;
    std::string where;
    for (const Ref &x : it->second) {
      json holder;
      const json *v = lookup(r, x, holder);
      ASSERT_NE(v, nullptr) << x.table << " " << x.row << " " << x.column;
      ASSERT_TRUE(v->is_number()) << x.table << " " << x.row << " " << x.column << " " << v->dump();
      const double got = v->get<double>();
      const double err = x.column == "ProbChiSq"
                             ? std::fabs(std::log(got) - std::log(x.value)) / 1e-6
                             : std::fabs(got - x.value) / std::max(std::fabs(x.value), 1.0) / 1e-6;
      if (err > worst) {
        worst = err;
        where = x.table + " " + x.row + " " + x.column;
      }
    }
    EXPECT_LE(worst, 1.0) << "worst error " << worst << " x 1e-6 at " << where;
    // Limits that R leaves undefined (a non-significant slope) print missing.
    for (const char *tb : {"LogProbitAnalysis", "ProbitAnalysis"})
      for (const json *t : r.named(tb)) EXPECT_EQ((*t)["rows"].size(), 35u);
  }
}

// XDATA= in PROBIT: the inverse confidence limits are taken at its row (they were taken at the
// default row, the CLASS effect's last level, whatever XDATA= held). Budworm, logistic in sex
// and ldose, the dose at 0.5 with Fieller's limits against R
// (tools/reference/output_probit_xdata.R): XDATA= with sex = F gives F's, two rows the last one
// (with message 325/390), none the default row M. A data set without the CLASS variable ends
// the step with 325/386 and 325/385 (return code 1008).
TEST(ProbitTables, XdataRowAgainstR) {
  hostrun::Scratch s("probitxdata", {"output/data/budworm.csv"});
  std::ofstream(s.dir() / "xf.csv") << "sex,ldose\nF,1\n";
  std::ofstream(s.dir() / "xtwo.csv") << "sex,ldose\nM,2\nF,1\n";
  std::ofstream(s.dir() / "xnosex.csv") << "ldose\n1\n";
  const auto ref = refdata::tablecells("output/data/probit_xdata_ref.csv");
  const std::string model = "; class sex; model numdead/total = sex ldose / d=logistic inversecl(prob=0.5); run;";
  const struct {
    const char *xdata, *refcase;
    bool several;
  } cases[] = {{" xdata=xf", "xdata_F", false}, {" xdata=xtwo", "xdata_F", true}, {"", "default_M", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xdata);
    const hostrun::Result r = s.run(std::string("probit data=budworm") + c.xdata + model);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("more than one usable observation; the last one is used.") != std::string::npos, c.several)
        << r.log;
    for (const Ref &x : ref.at(c.refcase)) {
      json holder;
      const json *v = lookup(r, x, holder);
      ASSERT_NE(v, nullptr) << x.column;
      EXPECT_NEAR(v->get<double>(), x.value, 1e-6 * std::max(std::fabs(x.value), 1.0)) << x.column;
    }
  }
  const hostrun::Result r = s.run("probit data=budworm xdata=xnosex" + model);
  EXPECT_EQ(r.status, 1) << r.log;
  EXPECT_NE(r.log.find("The variable sex is not in the XDATA= data set."), std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("The XDATA= data set gives no usable reference row."), std::string::npos) << r.log;
  EXPECT_TRUE(r.named("ProbitAnalysis").empty());
}

TEST(ProbitTables, Log10PassesTitlesAndHeterogeneity) {
  hostrun::Scratch s("probitlog10", {"output/data/insects.csv"});
  const hostrun::Result r = s.run(kCases[0][1]);
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<std::string> order;
  for (const auto &j : r.items) {
    const std::string n = j.value("name", "");
    if (n == "MuSigma" || n == "CovTolerance" || n == "LogProbitAnalysis" || n == "ProbitAnalysis" ||
        n == "GoodnessOfFit" || n == "Heterogeneity" || n == "ResponseLevels" || n == "ParameterEstimates")
      order.push_back(n);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"GoodnessOfFit", "Heterogeneity", "ResponseLevels",
                                             "ParameterEstimates", "MuSigma", "CovTolerance",
                                             "LogProbitAnalysis", "ProbitAnalysis"}));
  const json &lp = *r.named("LogProbitAnalysis")[0];
  EXPECT_EQ(lp["properties"]["title1"], "Probit Analysis on Log10(dose)");
  EXPECT_EQ(lp["properties"]["title2"], "95% Fiducial Limits");
  EXPECT_EQ(lp["columns"][1]["label"], "Log10(dose)");
  EXPECT_EQ(lp["columns"][1]["width"], 17);
  const json &pa = *r.named("ProbitAnalysis")[0];
  EXPECT_EQ(pa["properties"]["title1"], "Probit Analysis on dose");
  EXPECT_EQ(pa["columns"][1]["width"], 10);
  // Decimals: log10 doses within +-(10 - eta)/b of about 5 give e = 1, 5 decimals; the
  // back-transformed doses' ratio exceeds 4: 98.
  EXPECT_EQ(lp["columns"][1]["decimals"], 5);
  EXPECT_EQ(pa["columns"][1]["decimals"], 98);
  // Default probabilities 0.01 .. 0.10, 0.15 .. 0.85, 0.90 .. 0.99.
  std::vector<std::string> keys;
  for (const auto &row : pa["rows"]) keys.push_back(probkey(row[0].get<double>()));
  EXPECT_EQ(keys.front(), "0.01");
  EXPECT_EQ(keys[9], "0.10");
  EXPECT_EQ(keys[10], "0.15");
  EXPECT_EQ(keys[24], "0.85");
  EXPECT_EQ(keys[25], "0.90");
  EXPECT_EQ(keys.back(), "0.99");
  // The dose scale is 10^ the log scale.
  for (size_t i = 0; i < 35; i++)
    EXPECT_NEAR(pa["rows"][i][1].get<double>(), std::pow(10.0, lp["rows"][i][1].get<double>()),
                1e-12 * pa["rows"][i][1].get<double>());
  // Heterogeneity: factoid, notes, and the log message.
  const json &h = *r.named("Heterogeneity")[0];
  EXPECT_EQ(h["items"].size(), 3u);
  EXPECT_EQ(h["items"][0]["value"], 0.1);
  EXPECT_NE(r.log.find("Heterogeneity: the covariance matrix is multiplied by"), std::string::npos) << r.log;
  const json &rl = *r.named("ResponseLevels")[0];
  EXPECT_EQ(rl["items"][0]["value"], 2);
  EXPECT_EQ(rl["items"][1]["value"], 8);
  // The Wald limits use z with the scaled covariance.
  const json &pe = *r.named("ParameterEstimates")[0];
  const int se = colindex(pe, "StdErr"), lo = colindex(pe, "LowerCL"), est = colindex(pe, "Estimate");
  const double z = 1.959963984540054;
  EXPECT_NEAR(pe["rows"][1][lo].get<double>(), pe["rows"][1][est].get<double>() - z * pe["rows"][1][se].get<double>(), 1e-9);
}

TEST(ProbitTables, NotesByModel) {
  hostrun::Scratch s("probitnotes", {"output/data/insects.csv", "output/data/flat.csv", "output/data/two.csv"});
  const struct {
    const char *name, *program;
    bool musigma, probit;
    const char *note;   // a note that must be printed, or ""
  } cases[] = {
      // A second regressor: inverse limits of the dose at the other's mean, no tolerance table.
      {"second regressor", "probit data=insects; model r/n = dose s / inversecl; run;", false, true, ""},
      {"class dose", "probit data=insects; class dose; model r/n = dose / inversecl; run;", false, false,
       "computed only for a dose effect with one continuous variable"},
      {"noint", "probit data=insects; model r/n = dose / noint inversecl; run;", true, false,
       "without an intercept"},
      {"optc", "probit data=insects optc; model r/n = dose / inversecl; run;", true, true,
       "do not take the natural response rate into account"},
      {"no inversecl", "probit data=insects; model r/n = dose; run;", true, false, ""},
      {"intercept only", "probit data=insects; model r/n = / inversecl; run;", false, false,
       "the dose variable is not an effect of the model"},
      // A constant dose: its column is aliased, the slope 0.
      {"zero slope", "probit data=flat; model r/n = dose / inversecl; run;", true, false, "its coefficient is 0"},
      // Two subpopulations, two parameters: only the note, no GoodnessOfFit table.
      {"df zero", "probit data=two; model r/n = dose / lackfit; run;", true, false,
       "their degrees of freedom are not positive"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const hostrun::Result r = s.run(c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(!r.named("MuSigma").empty(), c.musigma);
    EXPECT_EQ(!r.named("ProbitAnalysis").empty(), c.probit);
    EXPECT_TRUE(r.named("GoodnessOfFit").empty());
    if (std::string(c.name) == "zero slope") {
      const json &ms = *r.named("MuSigma")[0];
      EXPECT_EQ(ms["rows"][0], json::parse("[999, 999]"));
      const json &cv = *r.named("CovTolerance")[0];
      EXPECT_EQ(cv["rowlabels"], json::parse(R"(["MU", "SIGMA"])"));
      for (const auto &row : cv["data"])
        for (const auto &v : row) EXPECT_TRUE(v.is_object() && v.contains("missing")) << v.dump();
    }
    if (*c.note) {
      bool found = false;
      for (const auto &j : r.items)
        if (j.value("item", "") == "note" && j.value("text", "").find(c.note) != std::string::npos) found = true;
      EXPECT_TRUE(found) << r.listing;
    }
  }
}

TEST(ProbitTables, ProbListAndNoPrint) {
  hostrun::Scratch s("probitprob", {"output/data/insects.csv"});
  // A probability of 0 or 1 is left out with 325/279.
  hostrun::Result r = s.run("probit data=insects; model r/n = dose / inversecl(prob=0 0.5 1); run;");
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(r.named("ProbitAnalysis").size(), 1u);
  EXPECT_EQ((*r.named("ProbitAnalysis")[0])["rows"].size(), 1u);
  EXPECT_NE(r.log.find("A probability of 0 or 1 has no inverse confidence limits"), std::string::npos);
  // NOPRINT: nothing printed, the heterogeneity message still in the log.
  r = s.run("probit data=insects log10 noprint; model r/n = dose / inversecl lackfit; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_TRUE(r.named("GoodnessOfFit").empty());
  EXPECT_NE(r.log.find("Heterogeneity: the covariance matrix is multiplied by 2.644"), std::string::npos) << r.log;
}

}  // namespace
