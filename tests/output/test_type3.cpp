// Type 3 analysis of whole runs of stathost against R (tools/reference/output_type3.R): Wald
// chi-squares of CLASS and continuous main effects, a crossed CLASS interaction, NOINT and
// PROBIT, from fits refitted in R with sum-to-zero contrasts; the table's name and columns;
// an effect aliased with another gets DF 0 and missing statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace {

using nlohmann::json;

struct Row {
  int df;
  json wald, p;
};

// Type3Analysis tables of a run, as effect name -> row, one map per table in order.
std::vector<std::map<std::string, Row>> type3(const hostrun::Result &r) {
  std::vector<std::map<std::string, Row>> out;
  for (const json *t : r.named("Type3Analysis")) {
    std::map<std::string, Row> m;
    for (const auto &row : (*t)["rows"]) {
      std::string name = row[0];
      while (!name.empty() && name.back() == ' ') name.pop_back();
      m[name] = {row[1].get<int>(), row[2], row[3]};
    }
    out.push_back(m);
  }
  return out;
}

bool missing(const json &v) { return v.is_object() && v.contains("missing"); }

TEST(Type3, WaldTestsAgainstR) {
  hostrun::Scratch s("type3", {"output/data/type3_surv.csv", "output/data/type3_probit.csv"});
  auto r = s.run(
      "velmora data=type3_surv;\n class a g;\n model t*dead(0) = a g a*g x / dist=weibull type3;\nrun;\n"
      "velmora data=type3_surv;\n class a;\n model t*dead(0) = a x / dist=weibull noint type3;\nrun;\n"
      "probit data=type3_probit;\n class s;\n model r/n = s dose / type3;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  auto tabs = type3(r);
  ASSERT_EQ(tabs.size(), 3u) << r.log;
  const std::map<std::string, int> which{{"surv1", 0}, {"surv2", 1}, {"probit", 2}};
  double worst = 0;
  std::string where;
  int nref = 0;
  for (const auto &c : refdata::cells("output/data/type3_ref.csv", ',')) {
    if (c[0] == "model") continue;
    ++nref;
    const auto &tab = tabs[size_t(which.at(c[0]))];
    auto it = tab.find(c[1]);
    ASSERT_NE(it, tab.end()) << c[0] << " lacks " << c[1];
    EXPECT_EQ(it->second.df, std::stoi(c[2])) << c[0] << " " << c[1];
    ASSERT_TRUE(it->second.wald.is_number()) << c[0] << " " << c[1];
    for (int k : {3, 4}) {
      const double ref = refdata::number(c[size_t(k)]);
      const double got = (k == 3 ? it->second.wald : it->second.p).get<double>();
      const double err = std::fabs(got - ref) / std::fabs(ref);
      if (err > worst) worst = err, where = c[0] + " " + c[1] + (k == 3 ? " W" : " p");
    }
  }
  EXPECT_GT(nref, 0);
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
  // The intercept is never a row; the NOINT model tests its first effect.
  EXPECT_EQ(tabs[0].count("Intercept"), 0u);
  EXPECT_EQ(tabs[0].size(), 4u);
  EXPECT_EQ(tabs[1].size(), 2u);
}

TEST(Type3, TableColumnsAndAliasedEffect) {
  // x2 = 2 x: neither x nor x2 can be tested after the other (DF 0, missing statistics).
  hostrun::Scratch s("type3b", {"output/data/type3_surv.csv"});
  auto r = s.run("velmora data=type3_surv;\n class a;\n model t*dead(0) = a x x2 / dist=weibull type3;\nrun;\n");
  auto tabs = type3(r);
  ASSERT_EQ(tabs.size(), 1u) << r.log;
  for (const char *e : {"x", "x2"}) {
    ASSERT_EQ(tabs[0].count(e), 1u) << e;
    EXPECT_EQ(tabs[0][e].df, 0) << e;
    EXPECT_TRUE(missing(tabs[0][e].wald)) << e;
    EXPECT_TRUE(missing(tabs[0][e].p)) << e;
  }
  EXPECT_EQ(tabs[0]["a"].df, 2);
  const json *t = r.named("Type3Analysis")[0];
  ASSERT_EQ((*t)["columns"].size(), 4u);
  const char *names[] = {"Variable", "DF", "WaldChiSq", "ProbChiSq"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*t)["columns"][i]["name"], names[i]);
}

}  // namespace

namespace {

// A Weibull data set with a CLASS variable of LEVELS levels, three uncensored observations per
// level, and a continuous x.
std::string manylevels(int levels) {
  std::string s = "t,dead,c,x\n";
  uint64_t u = 88172645463325252ull;
  auto unif = [&u]() {
    u ^= u << 13, u ^= u >> 7, u ^= u << 17;
    return double(u >> 11) / 9007199254740992.0;
  };
  for (int l = 0; l < levels; ++l)
    for (int r = 0; r < 3; ++r) {
      const double x = unif() * 2 - 1;
      const double w = std::log(-std::log(1 - 0.999 * unif() - 0.0005));
      const double t = std::exp(1 + 0.05 * (l % 9) + 0.4 * x + 0.7 * w);
      char line[128];
      std::snprintf(line, sizeof line, "%.12g,1,L%03d,%.12g\n", t, l, x);
      s += line;
    }
  return s;
}

}  // namespace

TEST(Type3, ThreeHundredColumnsWithThreadsOnEqualThreadsOff) {
  // 310 levels: 312 design columns. With THREADS on and two CPUs or more the hypothesis rows
  // are split over the host's thread pool (no 172/600), and the table is that of THREADS=off.
  hostrun::Scratch s("type3thr");
  std::ofstream(s.dir() / "many.csv") << manylevels(310);
  const std::string step = "velmora data=many;\n class c;\n model t*dead(0) = c x / dist=weibull type3;\nrun;\n";
  auto on = s.run("options threads=on cpucount=4;\n" + step);
  auto off = s.run("options threads=off;\n" + step);
  ASSERT_EQ(on.status, 0) << on.log;
  ASSERT_EQ(off.status, 0) << off.log;
  const auto ton = on.named("Type3Analysis"), toff = off.named("Type3Analysis");
  ASSERT_EQ(ton.size(), 1u) << on.log;
  ASSERT_EQ(toff.size(), 1u) << off.log;
  EXPECT_EQ((*ton[0])["rows"], (*toff[0])["rows"]);
  auto rows = type3(on)[0];
  EXPECT_EQ(rows["c"].df, 309);
  EXPECT_EQ(rows["x"].df, 1);
  EXPECT_TRUE(rows["c"].wald.is_number());
  const std::string note = "thread pool for the Type 3 hypothesis rows could not be created";
  size_t count = 0;
  for (size_t at = on.log.find(note); at != std::string::npos; at = on.log.find(note, at + 1)) ++count;
  EXPECT_EQ(count, 0u) << on.log;
  EXPECT_EQ(off.log.find(note), std::string::npos) << off.log;
}
