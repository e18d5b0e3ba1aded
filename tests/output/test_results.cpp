// Result tables of whole runs of stathost: parameter estimates, derived Weibull rows, fit
// statistics, covariance and correlation, Lagrange statistics and the last Hessian against R
// (tools/reference/output_results.R); the tables' names, columns, rows and properties; the
// convergence outcomes; the parameter rows of ordinal, CLASS and fixed-parameter models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace {

using nlohmann::json;

const json *first(const hostrun::Result &r, const std::string &name) {
  auto v = r.named(name);
  return v.empty() ? nullptr : v[0];
}

int colindex(const json &t, const std::string &name) {
  const auto &cols = t["columns"];
  for (size_t i = 0; i < cols.size(); i++)
    if (cols[i]["name"] == name) return int(i);
  return -1;
}

bool missing(const json &v) { return v.is_object() && v.contains("missing"); }

// The row key of a table: ParameterEstimates "Parameter" or "Parameter:Level1"; CovB, CorrB,
// LastHess "Variable"; LagrangeStatistics "Name"; fit statistics the 1-based line number.
std::string rowkey(const json &t, size_t i) {
  const auto &row = t["rows"][i];
  const std::string name = t["name"];
  if (name == "ParameterEstimates") {
    std::string k = row[0];
    int l1 = colindex(t, "Level1");
    if (l1 >= 0 && row[l1].is_string() && !row[l1].get<std::string>().empty()) k += ":" + row[l1].get<std::string>();
    return k;
  }
  if (name == "CovB" || name == "CorrB" || name == "LastHess") return row[0];
  if (name == "LagrangeStatistics") return row[0];
  return std::to_string(i + 1);
}

const json *cell(const json &t, const std::string &row, const std::string &col) {
  int c = colindex(t, col);
  if (c < 0) return nullptr;
  for (size_t i = 0; i < t["rows"].size(); i++)
    if (rowkey(t, i) == row) return &t["rows"][i][size_t(c)];
  return nullptr;
}

struct Ref {
  std::string table, row, column;
  double value;
};

std::map<std::string, std::vector<Ref>> reference() {
  std::map<std::string, std::vector<Ref>> m;
  const auto c = refdata::cells("output/data/results_ref.csv", ',');
  auto unq = [](std::string s) {
    if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
    return s;
  };
  for (size_t i = 1; i < c.size(); i++)
    m[unq(c[i][0])].push_back({unq(c[i][1]), unq(c[i][2]), unq(c[i][3]), refdata::number(unq(c[i][4]))});
  return m;
}

// Error in units of the tolerance. The fit stops at a relative gradient criterion, so estimates
// errors and limits carry errors of about 1e-6 of max(1, |value|) (as in the fit's own tests); a
// chi-square (b/s)^2 doubles the estimate's relative error; p-values are compared on the log
// scale (a tiny p-value moves by half the chi-square's absolute error in relative terms). Every
// other quantity (errors, covariances, criteria) is held to 1e-6 relative, the last Hessian to
// 1e-5 against numerical derivatives.
double error(const Ref &r, double v) {
  const std::string &c = r.column;
  if (r.table == "LastHess") return std::fabs(v - r.value) / std::max(std::fabs(r.value), 1.0) / 1e-5;
  if (c == "ProbChiSq") return std::fabs(std::log(v) - std::log(r.value)) / std::max(1.0, std::fabs(std::log(r.value))) / 2e-6;
  if (c == "ChiSq") return std::fabs(v - r.value) / std::max(std::fabs(r.value), 1.0) / 2e-6;
  if (c == "Estimate" || c == "StdErr" || c == "LowerCL" || c == "UpperCL") return std::fabs(v - r.value) / std::max(std::fabs(r.value), 1.0) / 1e-6;
  return std::fabs(v - r.value) / std::max(std::fabs(r.value), 1e-300) / 1e-6;
}

const char *const kSurv = "velmora data=survfit_rows; ";

TEST(Results, TablesAgainstR) {
  hostrun::Scratch s("results", {"core/data/survfit_rows.csv", "core/data/fit_events.csv", "core/data/fit_ordinal.csv"});
  const std::map<std::string, std::string> programs = {
      {"weibull", "model (t1, t2) = x1 x2 / covb corrb itprint; weight w; run;"},
      {"exponential", "model (t1, t2) = x1 x2 / d=exp; weight w; run;"},
      {"lognormal", "model (t1, t2) = x1 x2 / d=lnormal; weight w; run;"},
      {"loglogistic", "model (t1, t2) = x1 x2 / d=llogistic; weight w; run;"},
      {"extreme", "model (t1, t2) = x1 x2 / d=weibull nolog; weight w; run;"},
      {"normal", "model (t1, t2) = x1 x2 / d=normal; weight w; run;"},
      {"logistic", "model (t1, t2) = x1 x2 / d=logistic; weight w; run;"},
      {"weibull_int", "model (t1, t2) = ; weight w; run;"},
      {"weibull_alpha", "model (t1, t2) = x1 x2 / alpha=0.1; weight w; run;"},
      {"weibull_class", "class x2; model (t1, t2) = x1 x2 /; weight w; run;"},
      {"weibull_noint", "model (t1, t2) = x1 x2 / noint; weight w; run;"},
      {"lognormal_noint", "model (t1, t2) = x1 x2 / d=lnormal noint; weight w; run;"},
      {"weibull_noscale", "model (t1, t2) = x1 x2 / noscale scale=1; weight w; run;"},
      {"events_probit", "probit data=fit_events; model r/n = dose x2; run;"},
      {"events_logit", "probit data=fit_events; model r/n = dose x2 / d=logistic; run;"},
      {"events_cloglog", "probit data=fit_events; model r/n = dose x2 / d=gompertz; run;"},
      {"ordinal", "probit data=fit_ordinal; model y = x1 x2; weight w; run;"},
  };
  const auto ref = reference();
  ASSERT_FALSE(ref.empty());
  for (const auto &[name, refs] : ref) {
    SCOPED_TRACE(name);
    auto it = programs.find(name);
    ASSERT_NE(it, programs.end());
    const std::string prog = (name.rfind("events", 0) == 0 || name == "ordinal") ? it->second : kSurv + it->second;
    hostrun::Result r = s.run(prog);
    ASSERT_EQ(r.status, 0) << r.log;
    double worst = 0;
    std::string where;
    for (const Ref &x : refs) {
      const json *t = first(r, x.table);
      ASSERT_NE(t, nullptr) << x.table;
      const json *c = cell(*t, x.row, x.column);
      ASSERT_NE(c, nullptr) << x.table << " " << x.row << " " << x.column;
      ASSERT_TRUE(c->is_number()) << x.table << " " << x.row << " " << x.column << " " << c->dump();
      double e = error(x, c->get<double>());
      if (e > worst) {
        worst = e;
        where = x.table + " " + x.row + " " + x.column;
      }
    }
    // The NOINT fits stop about 1.1e-6 from R's optimum (their convergence test, not the tables).
    const double allowed = name == "weibull_noint" || name == "lognormal_noint" ? 2.0 : 1.0;
    EXPECT_LT(worst, allowed) << "worst error (in units of the tolerance) " << worst << " at " << where;
  }
}

// Rows, columns, labels and properties of the tables of one Weibull fit with a CLASS variable.
TEST(Results, WeibullTables) {
  hostrun::Scratch s("weibulltables", {"core/data/survfit_rows.csv"});
  hostrun::Result r = s.run(std::string(kSurv) + "class x2; model (t1, t2) = x1 x2 / alpha=0.1 covb; weight w; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<std::string> order;
  for (const auto &j : r.items)
    if (j.contains("name")) order.push_back(j["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"ModelInfo", "NObs", "ClassLevels", "ParmInfo", "FitStatistics",
                                             "FitStatisticsUL", "ConvergenceStatus", "ParameterEstimates", "CovB"}));

  const json &mi = *first(r, "ModelInfo");
  EXPECT_EQ(mi["template"], "Stat.Velmora.ModelInfo");
  std::map<std::string, json> items;
  for (const auto &it : mi["items"])
    if (!items.count(it["label"])) items[it["label"]] = it["value"];
  EXPECT_EQ(items["Dependent Variable"], "Log(t1)");
  EXPECT_EQ(items["Weight Variable"], "w");
  EXPECT_EQ(items["Number of Observations"], 240);
  EXPECT_EQ(items["Noncensored Values"], 134);
  EXPECT_EQ(items["Right Censored Values"], 50);
  EXPECT_EQ(items["Left Censored Values"], 26);
  EXPECT_EQ(items["Interval Censored Values"], 30);
  EXPECT_EQ(items["Number of Parameters"], 4);

  const json &nobs = *first(r, "NObs");
  ASSERT_EQ(nobs["rows"].size(), 3u);
  EXPECT_EQ(nobs["rows"][2][0], "Sum of Weights");
  EXPECT_EQ(nobs["rows"][2][1], 295);
  EXPECT_EQ(colindex(nobs, "SumWgts"), 6);

  const json &cl = *first(r, "ClassLevels");
  EXPECT_EQ(cl["rows"][0], json::parse(R"(["x2", 2, "0 1"])"));
  EXPECT_EQ(cl["properties"]["WD"], 4);

  const json &cs = *first(r, "ConvergenceStatus");
  EXPECT_EQ(cs["rows"][0], json::parse(R"([0, "Convergence criterion satisfied."])"));

  const json &pe = *first(r, "ParameterEstimates");
  EXPECT_EQ(pe["properties"]["alpha"], "90");
  EXPECT_EQ(pe["columns"][colindex(pe, "LowerCL")]["label"], "Lower 90% CL");
  EXPECT_EQ(pe["columns"][colindex(pe, "LowerCL")]["attributes"]["spans"], "LowerCL");
  EXPECT_EQ(pe["columns"][colindex(pe, "LowerCL")]["attributes"]["spane"], "UpperCL");
  EXPECT_EQ(pe["columns"][colindex(pe, "UpperCL")]["label"], "Upper 90% CL");
  EXPECT_EQ(pe["columns"][colindex(pe, "Level1")]["template_column"], "Level");
  std::vector<std::string> keys;
  for (size_t i = 0; i < pe["rows"].size(); i++) keys.push_back(rowkey(pe, i));
  EXPECT_EQ(keys, (std::vector<std::string>{"Intercept", "x1", "x2:0", "x2:1", "Scale", "Weibull Shape"}));
  // The reference level: estimate 0, no standard error, limits or test.
  const json &ref = pe["rows"][3];
  EXPECT_EQ(ref[colindex(pe, "DF")], 0);
  EXPECT_EQ(ref[colindex(pe, "Estimate")], 0.0);
  for (const char *c : {"StdErr", "LowerCL", "UpperCL", "ChiSq", "ProbChiSq"}) EXPECT_TRUE(missing(ref[colindex(pe, c)])) << c;
  // Scale and shape rows have no test.
  for (size_t i : {4u, 5u}) {
    EXPECT_EQ(pe["rows"][i][colindex(pe, "DF")], 1);
    EXPECT_TRUE(missing(pe["rows"][i][colindex(pe, "ChiSq")]));
  }
  // The parameter width: the longest row label.
  EXPECT_EQ(pe["columns"][0]["length"], 13);

  const json &cov = *first(r, "CovB");
  EXPECT_EQ(cov["columns"][0]["attributes"]["Id"], true);
  std::vector<std::string> covcols;
  for (const auto &c : cov["columns"]) covcols.push_back(c["name"]);
  EXPECT_EQ(covcols, (std::vector<std::string>{"Variable", "Intercept", "x1", "x20", "Scale"}));
}

// The model information with variable labels: its labelled template, a blank line under the
// data set, each label as the continuation line of its variable, and a blank continuation under
// an unlabelled censoring variable and its values (not under the weight variable). Without
// labels: the plain template and no continuation lines.
TEST(Results, ModelInfoWithLabels) {
  hostrun::Scratch s("modelinfolabels");
  const char *rows =
      "t,c,x,w\n3.1,1,0.5,1\n4.2,0,1.5,2\n1.7,1,0.2,1\n6.3,1,2.5,1\n2.2,0,1.1,1\n0.9,1,0.1,1\n";
  std::ofstream(s.dir() / "lab.csv") << rows;
  std::ofstream(s.dir() / "lab.meta.csv")
      << "name,type,length,label,format\nt,num,8,Hours to failure,\n";
  std::ofstream(s.dir() / "plain.csv") << rows;
  // One item: label, value, continuation flag.
  auto items = [](const json &mi) {
    std::vector<std::string> v;
    for (const auto &it : mi["items"]) {
      if (it["label"] == "Number of Observations") break;
      v.push_back(it["label"].get<std::string>() + "|" + it["value"].get<std::string>() +
                  (it["continuation"].get<bool>() ? "|cont" : ""));
    }
    return v;
  };
  const struct {
    const char *data, *tmpl;
    std::vector<std::string> items;
  } cases[] = {
      {"lab",
       "Stat.Velmora.ModelInfoLabel",
       {"Data Set|WORK.lab", " | ", "Dependent Variable|Log(t)", "|Hours to failure|cont",
        "Censoring Variable|c", "| |cont", "Censoring Value(s)|0", "| |cont", "Weight Variable|w"}},
      {"plain",
       "Stat.Velmora.ModelInfo",
       {"Data Set|WORK.plain", "Dependent Variable|Log(t)", "Censoring Variable|c",
        "Censoring Value(s)|0", "Weight Variable|w"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.data);
    hostrun::Result r =
        s.run(std::string("velmora data=") + c.data + "; model t*c(0) = x; weight w; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const json *mi = first(r, "ModelInfo");
    ASSERT_NE(mi, nullptr) << r.log;
    EXPECT_EQ((*mi)["template"], c.tmpl);
    EXPECT_EQ(items(*mi), c.items);
  }
}

// The convergence outcomes that a run can reach: converged, criterion above CONVG, iteration
// limit; each with its Status, Reason, messages and the step's return code (a questionable
// convergence ends 4, not 0: its estimates are no ordinary fit).
TEST(Results, ConvergenceOutcomes) {
  hostrun::Scratch s("convergence", {"core/data/survfit_rows.csv"});
  struct Case {
    const char *options;
    int status;
    const char *reason;   // start of the Reason text
    const char *message;  // in the log
    const char *ended;    // the step's end
  } cases[] = {
      {"", 0, "Convergence criterion satisfied.", "Algorithm converged.", "ended normally."},
      {"convg=1e-300", 2, "The relative Hessian convergence criterion of",
       "the convergence is questionable", "ended with return code 4: it finished, with warnings."},
      {"maxiter=1", 2, "The maximum number of iterations was reached.",
       "The iteration limit of 1 was reached", "ended with return code 1."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    hostrun::Result r = s.run(std::string(kSurv) + "model (t1, t2) = x1 x2 / " + c.options + "; weight w; run;");
    const json *cs = first(r, "ConvergenceStatus");
    ASSERT_NE(cs, nullptr) << r.log;
    EXPECT_EQ((*cs)["rows"][0][0], c.status);
    EXPECT_EQ((*cs)["rows"][0][1].get<std::string>().rfind(c.reason, 0), 0u) << (*cs)["rows"][0][1];
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(c.ended), std::string::npos) << r.log;
    if (c.status) {
      EXPECT_NE(r.log.find("may not be reliable"), std::string::npos) << r.log;
    }
  }
}

// Parameter rows that are no effect: ordinal intercepts (the labels Intercept10 and Intercept11
// keep their last digit), the derived Weibull rows, the exponential's fixed scale, a NOINT fit's
// missing Lagrange statistic, a single-parameter fit without matrices, AICC with k + 1 weighted
// observations, and NOPRINT.
TEST(Results, ParameterRows) {
  hostrun::Scratch s("parmrows", {"core/data/survfit_rows.csv"});
  {
    std::ofstream f(s.dir() / "levels.csv");
    f << "y,x\n";
    for (int i = 0; i < 240; i++) f << 1 + (i * 7 + i / 12) % 12 << "," << (i % 12 + (i % 5)) * 0.1 << "\n";
  }
  hostrun::Result r = s.run("probit data=levels; model y = x; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  const json &pe = *first(r, "ParameterEstimates");
  std::vector<std::string> labels;
  for (const auto &row : pe["rows"]) labels.push_back(row[0]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Intercept", "Intercept2", "Intercept3", "Intercept4", "Intercept5",
                                              "Intercept6", "Intercept7", "Intercept8", "Intercept9", "Intercept10",
                                              "Intercept11", "x"}));
  const json *rp = first(r, "ResponseProfile");
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ((*rp)["rows"].size(), 12u);
  EXPECT_EQ(first(r, "FitStatistics"), nullptr);

  // Weibull without regressors: scale and shape; exponential: shape 1 with no error, and the
  // Lagrange statistic of its fixed scale.
  r = s.run(std::string(kSurv) + "model (t1, t2) = / d=exp covb corrb; weight w; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  const json &ex = *first(r, "ParameterEstimates");
  labels.clear();
  for (const auto &row : ex["rows"]) labels.push_back(row[0]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Intercept", "Scale", "Weibull Scale", "Weibull Shape"}));
  const json &shape = ex["rows"][3];
  EXPECT_EQ(shape[colindex(ex, "Estimate")], 1.0);
  EXPECT_EQ(shape[colindex(ex, "StdErr")], 0.0);
  EXPECT_EQ(shape[colindex(ex, "DF")], 0);
  const json *lg = first(r, "LagrangeStatistics");
  ASSERT_NE(lg, nullptr);
  EXPECT_EQ((*lg)["rows"][0][0], "Scale");
  EXPECT_TRUE((*lg)["rows"][0][1].is_number());
  // One estimated parameter: no matrices.
  EXPECT_EQ(first(r, "CovB"), nullptr);
  EXPECT_EQ(first(r, "CorrB"), nullptr);

  // NOINT: the Lagrange line of the intercept; a statistic that cannot be had is missing.
  r = s.run(std::string(kSurv) + "model (t1, t2) = x1 x2 / noint; weight w; run;");
  lg = first(r, "LagrangeStatistics");
  ASSERT_NE(lg, nullptr) << r.log;
  EXPECT_EQ((*lg)["rows"][0][0], "Intercept");
  EXPECT_TRUE(missing((*lg)["rows"][0][1]));

  // k + 1 = 3 weighted observations (lognormal, intercept and scale): AIC printed, AICC missing.
  std::ofstream(s.dir() / "three.csv") << "t,w\n2.5,1\n3.1,1\n4.4,1\n";
  r = s.run("velmora data=three; model t = / d=lnormal; weight w; run;");
  const json *fsx = first(r, "FitStatistics");
  ASSERT_NE(fsx, nullptr) << r.log;
  EXPECT_TRUE((*fsx)["rows"][1][1].is_number());
  EXPECT_TRUE(missing((*fsx)["rows"][2][1]));
  EXPECT_TRUE((*fsx)["rows"][3][1].is_number());

  // PROBIT with a fixed natural rate C=: a "_C_" row with the rate, no error and no test.
  std::ofstream(s.dir() / "ev.csv") << "d,r,n\n1,2,20\n2,5,20\n3,9,20\n4,14,20\n5,18,20\n";
  r = s.run("probit data=ev c=0.1; model r/n = d; run;");
  const json *pc = first(r, "ParameterEstimates");
  ASSERT_NE(pc, nullptr) << r.log;
  const json &crow = (*pc)["rows"].back();
  EXPECT_EQ(crow[0], "_C_");
  EXPECT_EQ(crow[colindex(*pc, "DF")], 0);
  for (const char *c : {"Estimate", "LowerCL", "UpperCL"}) EXPECT_DOUBLE_EQ(crow[colindex(*pc, c)].get<double>(), 0.1) << c;
  EXPECT_EQ(crow[colindex(*pc, "StdErr")], 0.0);
  EXPECT_TRUE(missing(crow[colindex(*pc, "ChiSq")]));
  EXPECT_EQ(first(r, "FitStatistics"), nullptr);

  // A crossed CLASS effect fills Level1 and Level2; a main effect only Level1.
  {
    std::ofstream f(s.dir() / "crossed.csv");
    f << "t,a,b\n";
    for (int i = 0; i < 48; i++)
      f << 1.0 + 0.5 * (i % 7) + (i % 2) + 0.3 * (i % 3) << "," << (i % 2 ? "lo" : "hi") << "," << "pqr"[i % 3] << "\n";
  }
  r = s.run("velmora data=crossed; class a b; model t = a a*b / d=lnormal; run;");
  const json *px = first(r, "ParameterEstimates");
  ASSERT_NE(px, nullptr) << r.log;
  const int l1 = colindex(*px, "Level1"), l2 = colindex(*px, "Level2");
  ASSERT_GE(l1, 0);
  ASSERT_GE(l2, 0);
  EXPECT_EQ((*px)["columns"][l2]["template_column"], "Level");
  std::vector<std::string> cells;
  for (const auto &row : (*px)["rows"])
    cells.push_back(row[0].get<std::string>() + "|" + row[l1].get<std::string>() + "|" + row[l2].get<std::string>());
  EXPECT_EQ(cells, (std::vector<std::string>{"Intercept||", "a|hi|", "a|lo|", "a*b|hi|p", "a*b|hi|q", "a*b|hi|r",
                                             "a*b|lo|p", "a*b|lo|q", "a*b|lo|r", "Scale||"}));

  // NOPRINT: no table at all.
  r = s.run("velmora data=survfit_rows noprint; model (t1, t2) = x1 x2 / covb; weight w; run;");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(first(r, "ParameterEstimates"), nullptr);
  EXPECT_EQ(first(r, "ConvergenceStatus"), nullptr);
}

// LastGrad and LastHess of a fit stopped after two iterations, against central differences of
// -log L (Weibull on the log response, weighted exact, right-, left- and interval-censored rows)
// at the estimates the run reports.
TEST(Results, LastIterationAgainstNumericalDerivatives) {
  hostrun::Scratch s("lastiter", {"core/data/survfit_rows.csv"});
  hostrun::Result r = s.run(std::string(kSurv) + "model (t1, t2) = x1 x2 / maxiter=2 itprint; weight w; run;");
  const json *pe = first(r, "ParameterEstimates");
  const json *lg = first(r, "LastGrad");
  const json *lh = first(r, "LastHess");
  ASSERT_TRUE(pe && lg && lh) << r.log;
  std::vector<double> theta;
  for (size_t i = 0; i < 4; i++) theta.push_back((*pe)["rows"][i][colindex(*pe, "Estimate")].get<double>());
  const auto rows = refdata::cells("core/data/survfit_rows.csv", ',');
  auto nll = [&](const std::vector<double> &t) {
    double sum = 0;
    for (size_t i = 1; i < rows.size(); i++) {
      const auto &c = rows[i];
      const bool lo = !c[0].empty(), hi = !c[1].empty();
      const double eta = t[0] + t[1] * std::stod(c[2]) + t[2] * std::stod(c[3]), w = std::stod(c[4]);
      auto z = [&](const std::string &v) { return (std::log(std::stod(v)) - eta) / t[3]; };
      double l;
      if (lo && hi && c[0] == c[1]) l = z(c[0]) - std::exp(z(c[0])) - std::log(t[3]);
      else if (!lo) l = std::log(-std::expm1(-std::exp(z(c[1]))));
      else if (!hi) l = -std::exp(z(c[0]));
      else l = std::log(std::exp(-std::exp(z(c[0]))) - std::exp(-std::exp(z(c[1]))));
      sum -= w * l;
    }
    return sum;
  };
  const double h = 1e-4;
  auto at = [&](int i, double di, int j, double dj) {
    std::vector<double> t = theta;
    t[i] += di;
    t[j] += dj;
    return nll(t);
  };
  double worst = 0;
  for (int i = 0; i < 4; i++) {
    const double g = (at(i, h, i, 0) - at(i, -h, i, 0)) / (2 * h);
    const double got = (*lg)["rows"][0][i].get<double>();
    worst = std::max(worst, std::fabs(got - g) / std::max(1.0, std::fabs(g)));
    for (int j = 0; j < 4; j++) {
      const double hij = (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) / (4 * h * h);
      const double hgot = (*lh)["rows"][i][j + 1].get<double>();
      worst = std::max(worst, std::fabs(hgot - hij) / std::max(1.0, std::fabs(hij)));
    }
  }
  EXPECT_LT(worst, 1e-5) << "worst relative error " << worst;
}

// Golden listing, HTML report and JSON lines of a VELMORA and a PROBIT run
// (tests/output/data/golden_*). Set VELMORA_UPDATE_GOLDEN=1 to rewrite them.
// The PROBIT response joins the CLASS list, whose options ordered its ClassLevels line, while
// the model orders its levels by the response options: low(descending) modelled P(low = 1) and
// listed "0 1"; a global DESCENDING listed "1 0" while the model took P(low = 0). The line
// follows the order modelled, the one ResponseProfile lists; other CLASS variables keep theirs.
TEST(Results, ClassLevelsOfTheResponseInTheOrderModelled) {
  hostrun::Scratch s("resplevels");
  {
    std::ofstream f(s.dir() / "lbw.csv");
    f << "low,race,age\n";
    for (int i = 0; i < 60; i++) f << (i * 7 % 11 < 4 + i % 3 ? 1 : 0) << "," << "abc"[i % 3] << "," << 18 + i % 17 << "\n";
  }
  const struct {
    const char *program, *response, *race;
  } cases[] = {
      {"probit data=lbw; class race; model low(descending) = age race; run;", "1 0", "a b c"},
      {"probit data=lbw; class race / descending; model low = age race; run;", "0 1", "c b a"},
      {"probit data=lbw; class race low / descending; model low(descending) = age race; run;", "1 0", "c b a"},
      {"probit data=lbw; class low race; model low = age race; run;", "0 1", "a b c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    hostrun::Result r = s.run(c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    const json *cl = first(r, "ClassLevels"), *rp = first(r, "ResponseProfile");
    ASSERT_NE(cl, nullptr);
    ASSERT_NE(rp, nullptr);
    std::map<std::string, std::string> values;
    for (const auto &row : (*cl)["rows"]) values[row[0]] = row[2];
    EXPECT_EQ(values["low"], c.response);
    EXPECT_EQ(values["race"], c.race);
    // ResponseProfile: ordered value, the level, its count.
    std::string profile;
    for (const auto &row : (*rp)["rows"]) profile += (profile.empty() ? "" : " ") + row[1].get<std::string>();
    EXPECT_EQ(profile, c.response);
  }
}

// Observations the data pass skips for their response: an interval whose upper bound lies below
// its lower bound, a response of 0 or less under the log transform. Each count shows in the model
// information under its own label, and the log says for each reason how many were not used.
TEST(Results, SkippedObservationsCountedAndExplained) {
  hostrun::Scratch s("skipped");
  // Eight intervals: (5, 4) is invalid; (0, 1) has a lower bound of 0, which the log cannot take.
  std::ofstream(s.dir() / "iv.csv")
      << "t1,t2,x\n1,2,0\n3,3,1\n5,4,0\n2,,1\n,4,0\n0,1,1\n6,8,1\n4,4.5,0\n";
  // Six responses, two of them 0 or less.
  std::ofstream(s.dir() / "six.csv") << "y,x\n2,0\n0,1\n3.5,0\n-1,1\n5,1\n1.5,0\n";
  const std::string invalid =
      "Observations not used because the upper bound is below the lower bound: ";
  const std::string nonpos =
      "Observations not used because the response is zero or negative and its logarithm is taken: ";
  const struct {
    const char *program;
    int used, invalid, nonpos;
  } cases[] = {
      {"velmora data=iv; model (t1, t2) = x; run;", 6, 1, 1},
      {"velmora data=iv; model (t1, t2) = x / d=normal; run;", 7, 1, 0},
      {"velmora data=six; model y = x; run;", 4, 0, 2},
      {"velmora data=six; model y = x / d=logistic; run;", 6, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    hostrun::Result r = s.run(c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    const json *mi = first(r, "ModelInfo");
    ASSERT_NE(mi, nullptr) << r.log;
    std::map<std::string, json> items;
    for (const auto &it : (*mi)["items"]) items[it["label"]] = it["value"];
    EXPECT_EQ(items["Number of Observations"], c.used);
    const std::pair<const char *, int> counts[] = {{"Upper Bound Below Lower Bound", c.invalid},
                                                   {"Zero or Negative Response", c.nonpos}};
    for (const auto &[label, n] : counts) {
      if (n > 0)
        EXPECT_EQ(items[label], n) << label;
      else
        EXPECT_FALSE(items.count(label)) << label;
    }
    EXPECT_EQ(r.listing.find("no response variable"), std::string::npos) << r.listing;
    const std::pair<const std::string *, int> notes[] = {{&invalid, c.invalid},
                                                         {&nonpos, c.nonpos}};
    for (const auto &[text, n] : notes) {
      const size_t at = r.log.find(*text);
      if (n == 0) {
        EXPECT_EQ(at, std::string::npos) << r.log;
        continue;
      }
      EXPECT_NE(r.log.find("NOTE: " + *text + std::to_string(n) + ".\n"), std::string::npos)
          << r.log;
      EXPECT_EQ(r.log.find(*text, at + 1), std::string::npos) << "one note for each reason\n"
                                                              << r.log;
    }
  }
  // The data pass is a BY group's, and so are its notes: one for each reason and group that has
  // such observations, with the group's count, as its model information counts them.
  std::ofstream(s.dir() / "ivby.csv")
      << "g,t1,t2,x\n"
         "a,1,2,0\na,5,4,1\na,0,1,0\na,6,8,1\na,4,4.5,0\na,2,3,1\n"
         "b,1,2,0\nb,5,4,1\nb,7,6,0\nb,3,1,1\nb,6,8,1\nb,4,4.5,0\nb,2,3,0\n";
  hostrun::Result r = s.run("velmora data=ivby; by g; model (t1, t2) = x; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<std::string> got;
  std::istringstream log(r.log);
  for (std::string line; std::getline(log, line);)
    if (line.find("Observations not used because") != std::string::npos) got.push_back(line);
  const std::vector<std::string> want = {"NOTE: " + invalid + "1.", "NOTE: " + nonpos + "1.",
                                         "NOTE: " + invalid + "3."};
  EXPECT_EQ(got, want) << r.log;
  std::vector<int> invalids;
  for (const json *mi : r.named("ModelInfo"))
    for (const auto &it : (*mi)["items"])
      if (it["label"] == "Upper Bound Below Lower Bound") invalids.push_back(it["value"]);
  EXPECT_EQ(invalids, (std::vector<int>{1, 3}));
}

TEST(Results, GoldenRuns) {
  hostrun::Scratch s("golden", {"core/data/survfit_rows.csv", "core/data/fit_events.csv", "core/data/fit_ordinal.csv"});
  const struct {
    const char *stem, *program;
  } runs[] = {
      {"golden_velmora",
       "velmora data=survfit_rows; class x2; model (t1, t2) = x1 x2 / covb corrb; weight w; run;\n"
       "velmora data=survfit_rows; model (t1, t2) = x1 / d=lnormal noscale scale=0.8; run;\n"},
      {"golden_probit",
       "probit data=fit_events; model r/n = dose x2 / covb; run;\n"
       "probit data=fit_ordinal; model y = x1 x2 / alpha=0.1; weight w; run;\n"},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(run.stem);
    hostrun::Result r = s.run(run.program);
    ASSERT_EQ(r.status, 0) << r.log;
    // JSON numbers to 10 significant digits: the golden file pins the tables, not the last bits
    // of the fit.
    std::string jsonl;
    for (json j : r.items) {
      std::function<void(json &)> round = [&](json &v) {
        if (v.is_number_float()) {
          char b[32];
          std::snprintf(b, sizeof b, "%.10g", v.get<double>());
          v = std::strtod(b, nullptr);
        } else if (v.is_structured()) {
          for (auto &e : v) round(e);
        }
      };
      round(j);
      jsonl += j.dump() + "\n";
    }
    const std::pair<const char *, const std::string *> files[] = {
        {".lst", &r.listing}, {".html", &r.html}, {".jsonl", &jsonl}};
    for (const auto &[ext, got] : files) check_golden(std::string("output/data/") + run.stem + ext, *got);
  }
}

}  // namespace
