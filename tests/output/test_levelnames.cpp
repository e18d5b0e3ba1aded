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
#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"
#include "tests/support/utf8.h"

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
  // Every control row has cens = 1, so the fit has no maximum: a warning, no error. It names the
  // level's coefficient as the estimates table shows it (effect and level), not by its column.
  EXPECT_NE(
      r.log.find("WARNING: Intercept and treat 6-MP have no finite maximum-likelihood estimate"),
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

// BY groups whose levels differ: group P has the levels C, a, "a b" and u, group Q has A, C,
// "a-b", v and w. OUTEST= and OUTPOST= hold one column per level of any group, named over all
// groups (a beside A is ga2, "a-b" beside "a b" is ga_b2) and labelled by the level; a group's
// values are those of its fit alone (matched by label), missing under the levels it lacks; and
// OUTEST= read back as INEST= starts each group from its own row (MAXITER=0 keeps it).
TEST(LevelNames, ByGroupsWithDifferentLevels) {
  hostrun::Scratch s("levelnames-bylevels", {});
  const std::pair<std::string, std::vector<std::string>> groups[] = {
      {"p", {"u", "C", "a", "a b"}}, {"q", {"v", "C", "w", "A", "a-b"}}};
  std::string all = "b,g,t,c,x\n";
  int i = 0;
  for (const auto &[b, levels] : groups) {
    std::string one = "g,t,c,x\n";
    for (int k = 0; k < 4; ++k)
      for (size_t l = 0; l < levels.size(); ++l, ++i) {
        const std::string row = "\"" + levels[l] + "\"," +
                                std::to_string(2 + (i * 13) % 17 + int(l)) + "," +
                                (i % 5 == 0 ? "0" : "1") + "," + std::to_string((i * 7) % 11 / 4.0);
        all += b + "," + row + "\n";
        one += row + "\n";
      }
    std::ofstream(s.dir() / ("alone" + b + ".csv")) << one;
  }
  std::ofstream(s.dir() / "byl.csv") << all;
  const std::string model = "  class g;\n  model t*c(0) = x g / dist=weibull;\n";
  auto r = s.run("velmora data=byl outest=est;\n  by b;\n" + model +
                 "  bayes seed=3 nbi=50 nmc=100 coeffprior=normal outpost=post;\nrun;\n"
                 "velmora data=alonep outest=estp;\n" +
                 model + "run;\n" + "velmora data=aloneq outest=estq;\n" + model + "run;\n" +
                 "velmora data=byl inest=est outest=back;\n  by b;\n  class g;\n"
                 "  model t*c(0) = x g / dist=weibull maxiter=0;\nrun;\n");
  // The last step ends with 1: MAXITER=0 stops each group before it converges.
  ASSERT_EQ(r.status, 1) << r.log;
  EXPECT_EQ(r.log.find("ERROR"), r.log.find("ERROR: The VELMORA step that begins at line 15"))
      << r.log;
  const DataSet est = readback(s.dir() / "est.csv", NameRule::V7);
  ASSERT_EQ(names(est), "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,t,Intercept,x,gA,gC,ga2,"
                        "ga_b,ga_b2,gu,gv,gw,_SCALE_,b");
  const std::pair<const char *, const char *> labels[] = {
      {"gA", "g A"},      {"gC", "g C"}, {"ga2", "g a"}, {"ga_b", "g a b"},
      {"ga_b2", "g a-b"}, {"gu", "g u"}, {"gv", "g v"},  {"gw", "g w"}};
  for (const auto &[n, l] : labels) EXPECT_EQ(est.vars[size_t(var(est, n))].label, l) << n;
  ASSERT_EQ(est.nobs, 2u);
  const DataSet back = readback(s.dir() / "back.csv", NameRule::V7);
  ASSERT_EQ(names(back), names(est));
  ASSERT_EQ(back.nobs, 2u);
  double worst = 0;
  std::string where;
  auto compare = [&](double x, double y, const std::string &at) {
    const double err = std::fabs(x - y) / std::fmax(std::fabs(y), 1e-3);
    if (!(err <= worst)) worst = err, where = at;
  };
  for (size_t o = 0; o < 2; ++o) {
    const std::string b = o == 0 ? "p" : "q";
    EXPECT_EQ(est.text(o, size_t(var(est, "b"))), b);
    const DataSet alone = readback(s.dir() / ("est" + b + ".csv"), NameRule::V7);
    // Every column of the union: the lone fit's column of the same label, else missing.
    for (size_t v = size_t(var(est, "Intercept")); v <= size_t(var(est, "_SCALE_")); ++v) {
      int a = -1;
      for (size_t w = 0; w < alone.vars.size(); ++w)
        if (alone.vars[w].label == est.vars[v].label && !est.vars[v].label.empty()) a = int(w);
      if (est.vars[v].name == "x" || est.vars[v].name == "t") a = var(alone, est.vars[v].name);
      const std::string at = b + " " + est.vars[v].name;
      if (a < 0) {
        EXPECT_TRUE(stathost::data::is_missing(est.number(o, v))) << at;
      } else {
        compare(est.number(o, v), alone.number(0, size_t(a)), at);
      }
      // Read back as INEST= and kept by MAXITER=0: the group's own row.
      if (!stathost::data::is_missing(est.number(o, v)))
        compare(back.number(o, v), est.number(o, v), "INEST " + at);
    }
  }
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
  // OUTPOST=: the same columns and labels; each group's draws under its own levels only.
  const DataSet post = readback(s.dir() / "post.csv", NameRule::V7);
  ASSERT_EQ(names(post),
            "b,Iteration,Intercept,x,gA,gC,ga2,ga_b,ga_b2,gu,gv,gw,Scale,LogLike,LogPost");
  for (const auto &[n, l] : labels) EXPECT_EQ(post.vars[size_t(var(post, n))].label, l) << n;
  const std::map<std::string, std::vector<std::string>> drawn = {
      {"p", {"gC", "ga2", "ga_b"}},
      {"q", {"gA", "gC", "ga_b2", "gv"}}};  // the last level: reference
  int rows = 0;
  for (size_t o = 0; o < post.nobs; ++o, ++rows) {
    const auto &d = drawn.at(post.text(o, size_t(var(post, "b"))));
    for (const auto &[n, l] : labels) {
      const bool has = std::find(d.begin(), d.end(), n) != d.end();
      EXPECT_EQ(stathost::data::is_missing(post.number(o, size_t(var(post, n)))), !has)
          << n << " row " << o;
    }
  }
  EXPECT_EQ(rows, 200);
}

// A parameter whose name is that of a fixed column of OUTPOST= (the covariates scale, Iteration
// and LogPost, a level making LogLike) gets a column of its own there, numbered as a repeated
// name is; the fixed column keeps its own values (Iteration the draw's number, Scale the scale's
// draws). OUTEST= has no such column: it names the parameter as a step without BAYES does, and
// the same model takes it back as INEST= (a fit from it ends where it started).
TEST(LevelNames, ParametersNamedLikeFixedColumns) {
  hostrun::Scratch s("levelnames-fixed", {});
  std::string text = "t,c,scale,Iteration,LogPost,Log\n";
  for (int i = 0; i < 24; ++i)
    text += std::to_string(3 + (i * 13) % 17) + "," + (i % 6 == 0 ? "0" : "1") + "," +
            std::to_string((i * 7) % 11 / 4.0) + "," + std::to_string((i * 5) % 9 / 3.0) + "," +
            std::to_string((i * 3) % 7 / 2.0) + "," + (i % 2 ? "Like" : "Less") + "\n";
  std::ofstream(s.dir() / "fixed.csv") << text;
  const struct {
    const char *effects, *names, *own, *outest;
  } cases[] = {
      {"scale", "Iteration,Intercept,scale2,Scale,LogLike,LogPost", "scale2", "scale"},
      {"Iteration", "Iteration,Intercept,Iteration2,Scale,LogLike,LogPost", "Iteration2",
       "Iteration"},
      {"LogPost", "Iteration,Intercept,LogPost2,Scale,LogLike,LogPost", "LogPost2", "LogPost"},
      {"Log", "Iteration,Intercept,LogLess,LogLike2,Scale,LogLike,LogPost", "LogLess", "LogLike"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.effects);
    const std::string cls = std::string(c.effects) == "Log" ? "  class Log;\n" : "";
    const std::string model = cls + "  model t*c(0) = " + c.effects + " / dist=weibull;\n";
    auto r =
        s.run("velmora data=fixed outest=est;\n" + model +
              "  bayes seed=5 nbi=50 nmc=100 coeffprior=normal outpost=post;\nrun;\n"
              "velmora data=fixed outest=plain;\n" +
              model + "run;\n" + "velmora data=fixed inest=est outest=back;\n" + model + "run;\n");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
    const DataSet post = readback(s.dir() / "post.csv", NameRule::V7);
    ASSERT_EQ(names(post), c.names);
    const DataSet est = readback(s.dir() / "est.csv", NameRule::V7);
    ASSERT_GE(var(est, c.outest), 0) << names(est);
    EXPECT_LT(var(est, std::string(c.outest) + "2"), 0) << names(est);
    // Named and labelled as without BAYES.
    const DataSet plain = readback(s.dir() / "plain.csv", NameRule::V7);
    ASSERT_EQ(names(est), names(plain));
    for (size_t v = 0; v < est.vars.size(); ++v)
      EXPECT_EQ(est.vars[v].label, plain.vars[v].label) << est.vars[v].name;
    // The fit from INEST= starts at its maximum: each estimate comes back as it went in.
    const DataSet back = readback(s.dir() / "back.csv", NameRule::V7);
    ASSERT_EQ(names(back), names(est));
    double worst = 0;
    std::string where;
    for (size_t v = size_t(var(est, "Intercept")); v <= size_t(var(est, "_SCALE_")); ++v) {
      const double x = back.number(0, v), y = est.number(0, v);
      const double err = std::fabs(x - y) / std::fmax(std::fabs(y), 1e-3);
      if (!(err <= worst)) worst = err, where = est.vars[v].name;
    }
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
    const size_t it = size_t(var(post, "Iteration")), sc = size_t(var(post, "Scale")),
                 own = size_t(var(post, c.own)), ll = size_t(var(post, "LogLike")),
                 lp = size_t(var(post, "LogPost"));
    ASSERT_EQ(post.nobs, 100u);
    bool differs = false;
    for (size_t o = 0; o < post.nobs; ++o) {
      EXPECT_EQ(post.number(o, it), double(51 + o)) << o;
      EXPECT_GT(post.number(o, sc), 0) << o;
      EXPECT_FALSE(stathost::data::is_missing(post.number(o, own))) << o;
      differs = differs || (post.number(o, own) != post.number(o, ll) &&
                            post.number(o, own) != post.number(o, lp) &&
                            post.number(o, own) != post.number(o, sc));
    }
    EXPECT_TRUE(differs) << c.own << " holds another column's values";
  }
}

// A name made from a level that equals a fixed column of OUTEST= (_TYP with the level E_) or a
// BY variable (gu beside g with the level u) is numbered, and both data sets are written.
TEST(LevelNames, LevelNamesEqualToFixedColumnsAndByVariables) {
  hostrun::Scratch s("levelnames-reserved", {});
  std::string text = "gu,t,c,_TYP,g\n";
  for (int i = 0; i < 24; ++i)
    text += std::string(i < 12 ? "1" : "2") + "," + std::to_string(3 + (i * 13) % 17) + "," +
            (i % 6 == 0 ? "0" : "1") + "," + (i % 2 ? "E_" : "F") + "," + (i % 3 ? "u" : "v") +
            "\n";
  std::ofstream(s.dir() / "res.csv") << text;
  auto r = s.run("velmora data=res outest=est;\n  by gu;\n  class _TYP g;\n"
                 "  model t*c(0) = _TYP g / dist=weibull;\n"
                 "  bayes seed=5 nbi=50 nmc=100 coeffprior=normal outpost=post;\nrun;\n");
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const DataSet est = readback(s.dir() / "est.csv", NameRule::V7);
  ASSERT_EQ(names(est),
            "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,t,Intercept,_TYPE_2,_TYPF,gu2,gv,"
            "_SCALE_,gu");
  EXPECT_EQ(est.vars[size_t(var(est, "_TYPE_2"))].label, "_TYP E_");
  EXPECT_EQ(est.vars[size_t(var(est, "gu2"))].label, "g u");
  EXPECT_EQ(est.text(0, size_t(var(est, "_TYPE_"))), "PARMS");
  const DataSet post = readback(s.dir() / "post.csv", NameRule::V7);
  EXPECT_EQ(names(post), "gu,Iteration,Intercept,_TYPE_2,_TYPF,gu2,gv,Scale,LogLike,LogPost");
  EXPECT_EQ(post.nobs, 200u);
}

// A level of 200 two-byte characters: its label is cut to 256 bytes and its name (under ANY) to
// 32 between two characters, whatever the length of the variable's name before it, so that the
// data sets, their metadata files and the listing read as UTF-8 (a strict decoder's check).
TEST(LevelNames, CutsFallBetweenUtf8Characters) {
  hostrun::Scratch s("levelnames-utf8", {});
  std::string e200;
  for (int k = 0; k < 200; ++k) e200 += "\xc3\xa9";
  std::string text = "t,c,gg,ggg\n";
  for (int i = 0; i < 16; ++i)
    text += std::to_string(3 + (i * 13) % 17) + "," + (i % 5 == 0 ? "0" : "1") + "," +
            (i % 2 ? e200 : "b") + "," + (i % 3 ? e200 : "b") + "\n";
  std::ofstream(s.dir() / "wide.csv") << text;
  const struct {
    const char *option;
    NameRule rule;
  } rules[] = {{"", NameRule::V7}, {"options validvarname=any;\n", NameRule::Any}};
  std::string e126;
  for (int k = 0; k < 126; ++k) e126 += "\xc3\xa9";
  for (const auto &rule : rules) {
    SCOPED_TRACE(rule.option);
    auto r =
        s.run(std::string(rule.option) + "velmora data=wide outest=est covout;\n  class gg ggg;\n"
                                         "  model t*c(0) = gg ggg;\n  bayes seed=5 nbi=50 nmc=100 "
                                         "coeffprior=normal outpost=post;\nrun;\n");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
    for (const char *f : {"est.csv", "est.meta.csv", "post.csv", "post.meta.csv"}) {
      const std::string bytes = slurp(s.dir() / f);
      EXPECT_EQ(utf8::first_invalid(bytes), std::string::npos) << f;
    }
    EXPECT_EQ(utf8::first_invalid(r.listing), std::string::npos);
    EXPECT_EQ(utf8::first_invalid(r.json), std::string::npos);
    const DataSet est = readback(s.dir() / "est.csv", rule.rule);
    // "gg " and 253 bytes of the level: 126 characters; "ggg " and 252: 126.
    std::vector<std::string> labels;
    for (const auto &v : est.vars) labels.push_back(v.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "gg " + e126), labels.end()) << names(est);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "ggg " + e126), labels.end()) << names(est);
    if (rule.rule == NameRule::Any) {
      // "ggg" and 29 bytes of the level: 14 characters.
      EXPECT_GE(var(est, "ggg" + e126.substr(0, 28)), 0) << names(est);
      EXPECT_GE(var(est, "gg" + e126.substr(0, 30)), 0) << names(est);
    }
  }
}

// Every other place where a user's text is cut to a byte length, in whole runs: the parser's cut
// of an option value (VAXISLABEL= to 40 bytes, drawn as a stack of whole characters; HREFLABELS=
// to 16), a device graph's entry name (8) and long name and description (256), a dose
// variable's name shortened to 8 in PROBIT's title, a $5. format on a CLASS level and on an
// ordinal response (_LEVEL_ of OUTPUT OUT=), a BY line longer than the line, and a level list in
// a message. Each text holds a one-byte letter and then two-byte characters, so that every
// limit would split one; every output of the run (log, listing, HTML, JSON lines, data sets, their
// metadata, graphs) reads as UTF-8 with a strict decoder and holds no replacement character
// (which the report puts for a broken sequence), and the cut text stands where it is shown.
TEST(LevelNames, EveryCutOfAUsersTextFallsBetweenUtf8Characters) {
  hostrun::Scratch s("levelnames-utf8cuts", {"plots/data/ovarian.csv"});
  auto e = [](int k) {
    std::string t;
    for (int i = 0; i < k; ++i) t += "\xc3\xa9";
    return t;
  };
  const std::string a200 = "a" + e(200);
  std::ofstream(s.dir() / "doses.csv")
      << "r,n,a" + e(4) + "\n1,20,1\n4,20,2\n9,20,3\n14,20,4\n18,20,5\n";
  std::string cls = "bv,g,t,c\n", ord = "y,x\n", lev = "y,x\n";
  for (int i = 0; i < 40; ++i) {
    cls += (i < 20 ? "x" + e(100) : e(100)) + "," + (i % 2 ? e(4) : e(2) + "b") + "," +
           std::to_string(3 + (i * 13) % 17) + "," + (i % 5 ? "1" : "0") + "\n";
    ord += std::string(i % 3 == 0   ? e(4)
                       : i % 3 == 1 ? e(2) + "b"
                                    : e(1) + "cc") +
           "," + std::to_string(i % 5) + "\n";
    lev += std::string(i % 3 ? "ab" : "b") + e(200) + "," + std::to_string(i) + "\n";
  }
  std::ofstream(s.dir() / "cls.csv") << cls;
  std::ofstream(s.dir() / "cls.meta.csv") << "name,format\ng,$5.\n";
  std::ofstream(s.dir() / "ord.csv") << ord;
  std::ofstream(s.dir() / "ord.meta.csv") << "name,format\ny,$5.\n";
  std::ofstream(s.dir() / "lev.csv") << lev;
  const struct {
    const char *what;
    std::string program;
    std::vector<std::string> shown;  // texts the outputs hold, cut between two characters
  } cases[] = {
      {"device graph",
       "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
       " probplot / name='" +
           a200 + "' description='" + a200 + "' href=365 hreflabels=('" + a200 + "') vaxislabel='" +
           a200 + "';\nrun;\n",
       {"\"name\":\"a" + e(3) + "\"", "\"label\":\"a" + e(127) + "\"",
        "\"description\":\"a" + e(127) + "\"", ">a" + e(7) + "</text>", ">" + e(1) + "</text>"}},
      {"probit title",
       "options validvarname=any;\nprobit data=doses;\n model r/n = 'a" + e(4) +
           "'n / inversecl;\nrun;\n",
       {"Dose of a" + e(3) + " (name shortened) at each probability"}},
      {"formats and BY line",
       "velmora data=cls;\n by bv;\n class g;\n model t*c(0) = g;\nrun;\n"
       "probit data=ord;\n class y;\n model y = x;\n output out=o p=p;\nrun;\n",
       {" bv=x" + e(63) + "\n", e(2) + " " + e(2) + "b", "," + e(2) + "\n"}},
      {"level list",
       "probit data=lev;\n model y(event='zz') = x;\nrun;\n",
       {"whose levels are ab" + e(137) + ", ..."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = s.run(c.program);
    ASSERT_NE(r.status, -1) << r.log;
    std::string all;
    for (const auto &f : std::filesystem::recursive_directory_iterator(s.dir())) {
      if (!f.is_regular_file()) continue;
      const std::string bytes = slurp(f.path());
      EXPECT_EQ(utf8::first_invalid(bytes), std::string::npos) << f.path();
      EXPECT_EQ(bytes.find("\xef\xbf\xbd"), std::string::npos) << f.path();
      all += bytes;
    }
    for (const auto &t : c.shown) EXPECT_NE(all.find(t), std::string::npos) << t;
  }
}

// The warning for a parameter the Hessian where the iterations stopped does not determine names
// a CLASS level's column as the estimates table shows it (its effect, a blank, its level: "g
// a"), not by the column's name ("ga"), which the table never shows.
TEST(LevelNames, UndeterminedParametersNamedAsTheTableShowsThem) {
  hostrun::Scratch s("levelnames-undetermined");
  std::ofstream(s.dir() / "ud.csv") << "t,s,g\n11.327,1,a\n33.981,0,b\n1.815,0,c\n9.241,0,a\n"
                                       "3.710,0,b\n6.563,0,c\n";
  auto r = s.run("velmora data=ud;\n  class g;\n  model t*s(0) = g / dist=llogistic;\nrun;\n");
  for (const char *level : {"a", "b"}) {
    SCOPED_TRACE(level);
    EXPECT_NE(r.log.find(std::string("WARNING: g ") + level +
                         " is not determined where the iterations stopped"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find(std::string("WARNING: g") + level + " is not determined"),
              std::string::npos)
        << r.log;
  }
}
