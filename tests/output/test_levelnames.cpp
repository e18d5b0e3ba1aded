// Column names made from CLASS levels that hold characters a variable name cannot (6-MP,
// Lev+5FU, <=20, >50, rIFN-g, "Driver & Passenger", and a-b, "a b", "a,b", which give one
// name), in whole runs of stathost: OUTEST= and OUTPOST= are written under VALIDVARNAME=V7 with
// valid, unique names and the levels' own texts as labels, the names as they stand under ANY,
// the estimates against R's survreg (tools/reference/output_levelnames.R), a name without a
// prefix that begins with a digit, and BY groups that lack a level whose name another shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stathost/data/csv.h"
#include "stathost/data/missing.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace {

using stathost::data::DataSet;
using stathost::data::NameRule;

// A data set as stathost reads it back (with its metadata file).
DataSet readback(const std::filesystem::path &p, NameRule rule) {
  return stathost::data::read_csv(p.string(), 1, rule);
}

// Index of the variable named exactly NAME (the reader's find is case-blind), or -1.
int var(const DataSet &d, const std::string &name) {
  for (size_t i = 0; i < d.vars.size(); ++i)
    if (d.vars[i].name == name) return int(i);
  return -1;
}

// The variables in order, joined with commas.
std::string names(const DataSet &d) {
  std::string s;
  for (const auto &v : d.vars) s += (s.empty() ? "" : ",") + v.name;
  return s;
}

struct Level {
  const char *variable, *level, *v7, *any;
};
// Every level of the model's CLASS variables in their order (the last of each the reference).
const Level kLevels[] = {
    {"treat", "6-MP", "treat6_MP", "treat6-MP"},
    {"treat", "control", "treatcontrol", "treatcontrol"},
    {"rx", "Lev", "rxLev", "rxLev"},
    {"rx", "Lev+5FU", "rxLev_5FU", "rxLev+5FU"},
    {"rx", "Obs", "rxObs", "rxObs"},
    {"size", "20-50", "size20N50", "size20-50"},
    {"size", "<=20", "size__20", "size<=20"},
    {"size", ">50", "size_50", "size>50"},
    {"arm", "placebo", "armplacebo", "armplacebo"},
    {"arm", "rIFN-g", "armrIFN_g", "armrIFN-g"},
    {"bags", "Driver & Passenger", "bagsDriver___Passenger", "bagsDriver & Passenger"},
    {"bags", "Driver only", "bagsDriver_only", "bagsDriver only"},
    {"bags", "None", "bagsNone", "bagsNone"},
    {"grp", "a b", "grpa_b", "grpa b"},
    {"grp", "a,b", "grpa_b2", "grpa,b"},
    {"grp", "a-b", "grpa_b3", "grpa-b"},
};

const char *kModel =
    "  class treat rx size arm bags grp;\n  model time*cens(0) = treat rx size arm bags grp;\n";

// R's estimates by "variable level" (Intercept and _SCALE_ without a level).
std::map<std::string, double> reference() {
  std::map<std::string, double> m;
  const auto rows = refdata::cells("output/data/levelnames_ref.tsv", '\t');
  for (size_t i = 1; i < rows.size(); ++i)
    m[rows[i][0] + " " + (rows[i].size() > 2 ? rows[i][1] : "")] = refdata::number(rows[i].back());
  return m;
}

}  // namespace

// Under V7 (the default) each level's column has a valid name, made unique, and keeps the level's
// text in its label; under ANY the names are the prefix and the level as they stand. OUTEST=
// carries R's estimates in the right columns (the reference level 0) and names them in its COV
// rows; OUTPOST= has the same columns with the same labels, and both read back.
TEST(LevelNames, OutestAndOutpostUnderEachNameRule) {
  const auto ref = reference();
  ASSERT_EQ(ref.size(), 12u);
  const struct {
    const char *option;
    NameRule rule;
  } rules[] = {{"", NameRule::V7}, {"options validvarname=any;\n", NameRule::Any}};
  for (const auto &rule : rules) {
    SCOPED_TRACE(rule.option);
    hostrun::Scratch s("levelnames", {"output/data/levelnames.csv"});
    auto r = s.run(std::string(rule.option) + "velmora data=levelnames outest=est covout;\n" +
                   kModel + "  bayes seed=5 nbi=50 nmc=100 outpost=post;\nrun;\n");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
    EXPECT_EQ(r.log.find("ERROR: Output data set"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("return code 1008"), std::string::npos) << r.log;
    const DataSet est = readback(s.dir() / "est.csv", rule.rule);
    const DataSet post = readback(s.dir() / "post.csv", rule.rule);
    ASSERT_GE(est.nobs, 1u);
    std::vector<std::string> covnames;
    const int nm = var(est, "_NAME_");
    ASSERT_GE(nm, 0) << names(est);
    for (size_t o = 1; o < est.nobs; ++o) covnames.push_back(est.text(o, size_t(nm)));
    double worst = 0;
    std::string where;
    for (const Level &c : kLevels) {
      const std::string name = rule.rule == NameRule::Any ? c.any : c.v7;
      const std::string label = std::string(c.variable) + " " + c.level;
      const int e = var(est, name), p = var(post, name);
      ASSERT_GE(e, 0) << name << " not in OUTEST=: " << names(est);
      ASSERT_GE(p, 0) << name << " not in OUTPOST=: " << names(post);
      EXPECT_EQ(est.vars[size_t(e)].label, label);
      EXPECT_EQ(post.vars[size_t(p)].label, label);
      EXPECT_NE(std::find(covnames.begin(), covnames.end(), name), covnames.end()) << name;
      const double got = est.number(0, size_t(e));
      const auto it = ref.find(label);
      const double want = it == ref.end() ? 0.0 : it->second;  // the reference level: 0
      const double err = std::fabs(got - want) / std::fmax(std::fabs(want), 1e-3);
      if (!(err <= worst)) worst = err, where = name;
    }
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
  }
}

// CPREFIX=0 leaves the level alone in the name: one that begins with a digit gets '_' before it.
TEST(LevelNames, NameWithoutPrefixBeginningWithADigit) {
  hostrun::Scratch s("levelnames-digit", {"output/data/levelnames.csv"});
  auto r = s.run("probit data=levelnames outest=pest;\n  class treat(cprefix=0) size(cprefix=0);\n"
                 "  model cens = treat size;\nrun;\n");
  // Every control row has cens = 1, so the fit has no maximum: a warning, no error.
  EXPECT_NE(r.log.find("WARNING: Intercept and _6_MP have no finite maximum-likelihood estimate"),
            std::string::npos)
      << r.log;
  ASSERT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const DataSet est = readback(s.dir() / "pest.csv", NameRule::V7);
  EXPECT_EQ(names(est), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,cens,Intercept,_6_MP,"
                        "control,_20N50,__20,_50");
  EXPECT_EQ(est.vars[size_t(var(est, "_6_MP"))].label, "treat 6-MP");
  EXPECT_EQ(est.vars[size_t(var(est, "__20"))].label, "size <=20");
}

// BY groups: group 2 lacks the level "a b", so its own names for "a,b" and "a-b" are grpa_b and
// grpa_b2, the model's grpa_b2 and grpa_b3. Its estimates, covariances and draws go to the
// model's variables of those levels (the values of a run on group 2's rows alone), its COV rows
// are named after them, and grpa_b stays missing.
TEST(LevelNames, ByGroupLackingALevelWhoseNameAnotherShares) {
  hostrun::Scratch s("levelnames-by", {"output/data/levelnames.csv"});
  // The file's lines as R wrote them: grp is the last field, quoted.
  std::ifstream in(s.dir() / "levelnames.csv");
  std::string header, row;
  std::getline(in, header);
  ASSERT_EQ(header, "\"time\",\"cens\",\"treat\",\"rx\",\"size\",\"arm\",\"bags\",\"grp\"");
  std::string both = "g," + header + "\n", two = header + "\n", second;
  while (std::getline(in, row)) {
    both += "1," + row + "\n";
    if (row.size() >= 5 && row.compare(row.size() - 5, 5, "\"a b\"") == 0) continue;
    second += "2," + row + "\n";
    two += row + "\n";
  }
  both += second;
  std::ofstream(s.dir() / "byg.csv") << both;
  std::ofstream(s.dir() / "two.csv") << two;
  const std::string model = "  class grp;\n  model time*cens(0) = grp;\n";
  auto r = s.run("velmora data=byg outest=best covout;\n  by g;\n" + model + "run;\n" +
                 "velmora data=two outest=test covout;\n" + model + "run;\n" +
                 "velmora data=byg;\n  by g;\n" + model +
                 "  bayes seed=5 nbi=50 nmc=100 outpost=bpost;\nrun;\n");
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const DataSet by = readback(s.dir() / "best.csv", NameRule::V7);
  const DataSet alone = readback(s.dir() / "test.csv", NameRule::V7);
  ASSERT_EQ(names(alone),
            "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,time,Intercept,grpa_b,grpa_b2,_SCALE_");
  ASSERT_EQ(names(by), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,time,Intercept,grpa_b,grpa_"
                       "b2,grpa_b3,_SCALE_,g");
  const size_t g = size_t(var(by, "g")), nm = size_t(var(by, "_NAME_"));
  size_t first = by.nobs;
  for (size_t o = 0; o < by.nobs; ++o)
    if (by.number(o, g) == 2 && first == by.nobs) first = o;
  ASSERT_EQ(by.nobs - first, alone.nobs);
  // Group 2's variable of each level and the lone run's.
  const std::pair<const char *, const char *> same[] = {{"Intercept", "Intercept"},
                                                        {"grpa_b2", "grpa_b"},
                                                        {"grpa_b3", "grpa_b2"},
                                                        {"_SCALE_", "_SCALE_"}};
  double worst = 0;
  std::string where;
  for (size_t o = 0; o < alone.nobs; ++o) {
    const std::string lone = alone.text(o, 1);
    const std::string want = lone == "grpa_b" ? "grpa_b2" : lone == "grpa_b2" ? "grpa_b3" : lone;
    EXPECT_EQ(by.text(first + o, nm), want) << "row " << o;
    EXPECT_TRUE(stathost::data::is_missing(by.number(first + o, size_t(var(by, "grpa_b")))))
        << "row " << o;
    for (const auto &[b, a] : same) {
      const double x = by.number(first + o, size_t(var(by, b))),
                   y = alone.number(o, size_t(var(alone, a)));
      const double err = std::fabs(x - y) / std::fmax(std::fabs(y), 1e-3);
      if (!(err <= worst)) worst = err, where = lone + " " + b;
    }
  }
  EXPECT_LT(worst, 1e-9) << "worst relative error " << worst << " at " << where;
  // The draws of group 2: a,b and the intercept drawn, a b missing, a-b (the reference) missing.
  const DataSet post = readback(s.dir() / "bpost.csv", NameRule::V7);
  const size_t pg = size_t(var(post, "g"));
  int rows2 = 0;
  for (size_t o = 0; o < post.nobs; ++o) {
    if (post.number(o, pg) != 2) continue;
    ++rows2;
    EXPECT_TRUE(stathost::data::is_missing(post.number(o, size_t(var(post, "grpa_b")))));
    EXPECT_FALSE(stathost::data::is_missing(post.number(o, size_t(var(post, "grpa_b2")))));
  }
  EXPECT_EQ(rows2, 100);
}

// Levels too long for a name: the column names are cut to 32 characters and numbered where they
// then repeat; under NEVAL the evaluation counts' columns (nEval_ and the name) are cut and
// numbered the same way, so that OUTPOST= is written.
TEST(LevelNames, LongLevelsAndTheirEvaluationCounts) {
  hostrun::Scratch s("levelnames-long", {"output/data/levelnames.csv"});
  std::ifstream in(s.dir() / "levelnames.csv");
  std::string text, row;
  while (std::getline(in, row)) {
    for (const auto &[from, to] : {std::pair<std::string, std::string>{
                                       "\"Driver only\"", "\"Driver and front passenger airbags\""},
                                   {"\"None\"", "\"Driver and front passenger airbags off\""}})
      if (const size_t at = row.find(from); at != std::string::npos)
        row.replace(at, from.size(), to);
    text += row + "\n";
  }
  std::ofstream(s.dir() / "long.csv") << text;
  auto r = s.run("velmora data=long outest=est;\n  class bags;\n  model time*cens(0) = bags;\n"
                 "  bayes seed=5 nbi=50 nmc=100 neval outpost=post;\nrun;\n");
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const DataSet est = readback(s.dir() / "est.csv", NameRule::V7);
  EXPECT_EQ(names(est),
            "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,time,Intercept,bagsDriver___Passenger,"
            "bagsDriver_and_front_passenger_a,bagsDriver_and_front_passenger_2,_SCALE_");
  EXPECT_EQ(est.vars[size_t(var(est, "bagsDriver_and_front_passenger_2"))].label,
            "bags Driver and front passenger airbags off");
  const DataSet post = readback(s.dir() / "post.csv", NameRule::V7);
  EXPECT_EQ(names(post),
            "Iteration,Intercept,bagsDriver___Passenger,bagsDriver_and_front_passenger_a,"
            "bagsDriver_and_front_passenger_2,Scale,LogLike,LogPost,nEval_Intercept,"
            "nEval_bagsDriver___Passenger,nEval_bagsDriver_and_front_passe,"
            "nEval_bagsDriver_and_front_pass2,nEval_Scale");
}

// Levels that differ only in case give names a data set would take as one variable: the second
// is numbered, and both data sets are written.
TEST(LevelNames, LevelsThatDifferOnlyInCase) {
  hostrun::Scratch s("levelnames-case", {});
  std::ofstream(s.dir() / "cased.csv")
      << "time,cens,t\n6,1,a\n6,1,a\n7,0,a\n10,1,A\n1,1,A\n2,1,A\n3,0,b\n5,1,b\n9,1,b\n";
  auto r = s.run("velmora data=cased outest=est;\n  class t;\n  model time*cens(0) = t;\n"
                 "  bayes seed=5 nbi=50 nmc=100 coeffprior=normal outpost=post;\nrun;\n");
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const DataSet est = readback(s.dir() / "est.csv", NameRule::V7);
  EXPECT_EQ(names(est),
            "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,time,Intercept,tA,ta2,tb,_SCALE_");
  EXPECT_EQ(est.vars[size_t(var(est, "ta2"))].label, "t a");
  const DataSet post = readback(s.dir() / "post.csv", NameRule::V7);
  EXPECT_EQ(names(post), "Iteration,Intercept,tA,ta2,tb,Scale,LogLike,LogPost");
}
