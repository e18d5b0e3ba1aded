// OUTPUT data sets of whole runs of stathost: the computed values against R
// (tools/reference/output_outputds.R: survreg, glm probit with the observed information, polr
// probit), the variables' names, labels and order, the rows per observation (quantiles in
// order, ordinal levels), censoring status, CONTROL=, unusable observations, zero doses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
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

bool missing(const std::string &s) { return s.empty() || s == "."; }

TEST(OutputDs, ValuesAgainstR) {
  hostrun::Scratch s("outputds", {"output/data/type3_surv.csv", "output/data/type3_probit.csv"});
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/examples/probit/grades.csv", s.dir() / "grades.csv");
  auto r = s.run(
      "velmora data=type3_surv;\n class a g;\n model t*dead(0) = a g a*g x / dist=weibull;\n"
      " output out=w p=p xbeta=xb std=std cdf=cdf cresidual=cres sresidual=sres censored=cens"
      " quantiles=0.9 0.1 0.5 0.1;\nrun;\n"
      "probit data=type3_probit;\n class s;\n model r/n = s dose;\n output out=pb p=p xbeta=xb std=std;\nrun;\n"
      "probit data=grades;\n model y = x1 x2;\n weight w;\n output out=od p=p xbeta=xb std=std;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::map<std::string, std::pair<Csv, int>> mods{{"weibull", {readcsv(s.dir() / "w.csv"), 3}},
                                                  {"probit", {readcsv(s.dir() / "pb.csv"), 1}},
                                                  {"ordinal", {readcsv(s.dir() / "od.csv"), 3}}};
  EXPECT_EQ(join(mods["weibull"].first.header), "t,dead,a,g,x,x2,_PROB_,p,xb,std,cdf,sres,cres,cens");
  EXPECT_EQ(join(mods["probit"].first.header), "dose,s,n,r,p,xb,std");
  EXPECT_EQ(join(mods["ordinal"].first.header), "x1,x2,y,w,p,_LEVEL_,xb,std");
  const std::vector<std::pair<std::string, std::string>> cols{
      {"p", "p"}, {"xbeta", "xb"}, {"std", "std"}, {"cdf", "cdf"}, {"cres", "cres"}, {"sres", "sres"}};
  double worst = 0;
  std::string where;
  int n = 0;
  for (const auto &ref : refdata::cells("output/data/outputds_ref.csv", ',')) {
    if (ref[0] == "model") continue;
    const auto &[c, per] = mods.at(ref[0]);
    const size_t row = size_t((std::stoi(ref[1]) - 1) * per + std::stoi(ref[2]) - 1);
    ASSERT_LT(row, c.rows.size());
    for (size_t k = 0; k < cols.size(); ++k) {
      const std::string &want = ref[3 + k];
      if (want == "." || c.col(cols[k].second) < 0) continue;
      const std::string &got = c.at(row, cols[k].second);
      ASSERT_FALSE(missing(got)) << ref[0] << " row " << row << " " << cols[k].first;
      const double e = refdata::number(want);
      const double err = std::fabs(std::stod(got) - e) / std::fmax(std::fabs(e), 1.0);
      ++n;
      if (err > worst) worst = err, where = ref[0] + " row " + std::to_string(row) + " " + cols[k].first;
    }
  }
  EXPECT_GT(n, 2000);
  EXPECT_LT(worst, 1e-6) << "worst error " << worst << " at " << where;
  // Quantiles in increasing order, repeats dropped; _PROB_ on every row.
  const Csv &w = mods["weibull"].first;
  EXPECT_EQ(w.at(0, "_PROB_") + w.at(1, "_PROB_") + w.at(2, "_PROB_"), "0.10.50.9");
  // Ordinal: L - 1 rows per observation, the levels in order, increasing probabilities.
  const Csv &od = mods["ordinal"].first;
  EXPECT_EQ(od.at(0, "_LEVEL_") + od.at(1, "_LEVEL_") + od.at(2, "_LEVEL_"), "123");
  EXPECT_LT(std::stod(od.at(0, "p")), std::stod(od.at(1, "p")));
  EXPECT_LT(std::stod(od.at(1, "p")), std::stod(od.at(2, "p")));
  // Labels of the new variables.
  const std::string meta = slurp(s.dir() / "w.meta.csv");
  for (const char *l : {"_PROB_,num,8,Estimated Probability,", "p,num,8,Predicted Value,", "xb,num,8,Linear Predictor,",
                        "std,num,8,Standard Error of Predicted Value,", "cens,num,8,Censoring Indicator,"})
    EXPECT_NE(meta.find(l), std::string::npos) << l;
  EXPECT_NE(slurp(s.dir() / "pb.meta.csv").find("p,num,8,Predicted Probability,"), std::string::npos);
}

TEST(OutputDs, CensoringControlAndUnusableObservations) {
  hostrun::Scratch s("outputds2");
  // Interval responses: both bounds, lower missing, upper missing, equal, upper below lower,
  // a missing covariate, and CONTROL= values 1, 2 and missing.
  std::ostringstream data;
  data << "lo,hi,x,ok\n2,3,1,1\n.,4,2,1\n5,.,1,1\n3,3,2,1\n6,4,1,1\n2,5,.,1\n4,6,2,2\n1,2,1,.\n";
  // Then the first 32 specimens of the interval example (low, high, load).
  Csv sp = readcsv(VELMORA_SOURCE_DIR "/examples/interval/specimens.csv");
  for (size_t i = 0; i < 32; ++i) data << sp.rows[i][0] << "," << sp.rows[i][1] << "," << sp.rows[i][2] << ",1\n";
  std::ofstream(s.dir() / "iv.csv") << data.str();
  auto r = s.run(
      "velmora data=iv;\n model (lo, hi) = x / dist=weibull;\n"
      " output out=o p=p std=std sres=sres cdf=cdf censored=cens control=ok;\nrun;\n"
      "velmora data=iv;\n model lo = x / dist=lnormal;\n output out=o2 p=p censored=cens;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv o = readcsv(s.dir() / "o.csv");
  ASSERT_EQ(o.rows.size(), 38u);   // the rows with ok = 2 and ok missing are absent
  const char *cens[] = {"3", "2", "1", "0", "", "3"};
  for (size_t i = 0; i < o.rows.size(); ++i) {
    EXPECT_EQ(o.at(i, "ok"), "1");
    const std::string &lo = o.at(i, "lo"), &hi = o.at(i, "hi");
    const char *want = i < 6 ? cens[i] : missing(lo) ? "2" : missing(hi) ? "1" : lo == hi ? "0" : "3";
    EXPECT_EQ(o.at(i, "cens"), want) << "row " << i;
  }
  // Lower bound missing: no residual; the missing covariate: no computed value, inputs kept.
  EXPECT_TRUE(missing(o.at(1, "sres")));
  EXPECT_FALSE(missing(o.at(1, "p")));
  EXPECT_EQ(o.at(5, "lo") + "," + o.at(5, "hi"), "2,5");
  for (const char *c : {"p", "std", "sres", "cdf"}) EXPECT_TRUE(missing(o.at(5, c))) << c;
  EXPECT_EQ(o.at(5, "cens"), "3");
  // No QUANTILES=: one row per observation with the median; no censoring variable: 0.
  Csv o2 = readcsv(s.dir() / "o2.csv");
  ASSERT_EQ(o2.rows.size(), 40u);
  for (size_t i = 0; i < o2.rows.size(); ++i) {
    EXPECT_EQ(o2.at(i, "_PROB_"), "0.5");
    EXPECT_EQ(o2.at(i, "cens"), "0");
  }
}

// Predicted probabilities and distribution functions come from the kernels' one-value paths
// (one standardized value handed over, no second bound): each against its closed form in the
// row's linear predictor or standardized residual. A kernel that read past the value (a fault
// the sanitizer build reports) would have shown here.
TEST(OutputDs, OneValueProbabilities) {
  hostrun::Scratch s("outputds-onevalue", {"output/data/type3_probit.csv", "output/data/type3_surv.csv"});
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/examples/devplots/binary.csv", s.dir() / "binary.csv");
  constexpr auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  // Each step writes o with the value p and its argument arg.
  const struct {
    const char *step;
    double (*F)(double);
  } cases[] = {
      {"probit data=binary; class resp; model resp = dose; output out=o p=p xbeta=arg; run;", Phi},
      {"probit data=type3_probit; model r/n = dose / d=gompertz; output out=o p=p xbeta=arg; run;",
       +[](double x) { return -std::expm1(-std::exp(x)); }},
      {"velmora data=type3_surv; model t*dead(0) = x / dist=lognormal; output out=o cdf=p sres=arg; run;", Phi},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.step);
    auto r = s.run(c.step);
    ASSERT_EQ(r.status, 0) << r.log;
    Csv o = readcsv(s.dir() / "o.csv");
    ASSERT_FALSE(o.rows.empty());
    double worst = 0;
    for (size_t i = 0; i < o.rows.size(); ++i) {
      ASSERT_FALSE(missing(o.at(i, "p")) || missing(o.at(i, "arg"))) << "row " << i;
      worst = std::max(worst, std::fabs(std::stod(o.at(i, "p")) - c.F(std::stod(o.at(i, "arg")))));
    }
    EXPECT_LT(worst, 1e-12) << "worst error " << worst;
  }
}

TEST(OutputDs, ZeroDose) {
  hostrun::Scratch s("outputds3");
  std::ofstream(s.dir() / "dz.csv") << "dose,n,r\n0,40,4\n1,40,6\n2,40,11\n4,40,20\n8,40,31\n16,40,37\n";
  auto r = s.run(
      "probit data=dz log10 optc;\n model r/n = dose;\n output out=nat p=p xbeta=xb std=std;\nrun;\n"
      "probit data=dz log10;\n model r/n = dose;\n output out=plain p=p xbeta=xb std=std;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv nat = readcsv(s.dir() / "nat.csv"), plain = readcsv(s.dir() / "plain.csv");
  Csv est;
  ASSERT_EQ(nat.rows.size(), 6u);
  ASSERT_EQ(plain.rows.size(), 6u);
  // With a natural rate, dose 0 gets P = C and missing XBETA and STD; without, all missing.
  EXPECT_FALSE(missing(nat.at(0, "p")));
  EXPECT_TRUE(missing(nat.at(0, "xb")));
  EXPECT_TRUE(missing(nat.at(0, "std")));
  const double C = std::stod(nat.at(0, "p"));
  EXPECT_GT(C, 0.0);
  EXPECT_LT(C, 0.2);
  for (size_t i = 1; i < 6; ++i) EXPECT_GT(std::stod(nat.at(i, "p")), C);
  for (const char *c : {"p", "xb", "std"}) EXPECT_TRUE(missing(plain.at(0, c))) << c;
  EXPECT_FALSE(missing(plain.at(1, "p")));
}

TEST(OutputDs, GeneralizedGammaQuantileAndItsStandardError) {
  // The reference was computed at the module's own estimates (outputds_gamma_est.csv); the
  // standard error carries the shape derivative of the quantile as sigma dw/dlambda.
  hostrun::Scratch s("outputds4", {"output/data/type3_surv.csv"});
  auto r = s.run("velmora data=type3_surv outest=gest covout;\n model t*dead(0) = x / dist=gamma;\n"
                 " output out=gp p=p std=std quantiles=0.1 0.5 0.9;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Csv est = readcsv(s.dir() / "gest.csv"), ref = readcsv(VELMORA_SOURCE_DIR "/tests/output/data/outputds_gamma_est.csv");
  ASSERT_EQ(est.rows.size(), ref.rows.size());
  for (const char *c : {"Intercept", "x", "_SCALE_", "_SHAPE1_"})
    EXPECT_NEAR(std::stod(est.at(0, c)), std::stod(ref.at(0, c)), 1e-9 * std::fabs(std::stod(ref.at(0, c)))) << c;
  Csv gp = readcsv(s.dir() / "gp.csv");
  double worst = 0;
  std::string where;
  for (const auto &row : refdata::cells("output/data/outputds_gamma_ref.csv", ',')) {
    if (row[0] == "obs") continue;
    const int k = row[1] == "0.1" ? 0 : row[1] == "0.5" ? 1 : 2;
    const size_t i = size_t((std::stoi(row[0]) - 1) * 3 + k);
    for (int j : {2, 3}) {
      const double want = refdata::number(row[size_t(j)]);
      const double got = std::stod(gp.at(i, j == 2 ? "p" : "std"));
      const double err = std::fabs(got - want) / std::fabs(want);
      if (err > worst) worst = err, where = "obs " + row[0] + " p " + row[1] + (j == 2 ? " P" : " STD");
    }
  }
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst << " at " << where;
}

}  // namespace

// Text values that read as missing values or numbers survive an OUTPUT data set read again: a
// CLASS variable's levels "NA" (quoted in the input: text), ".", ".A", "001", "1e5", "-0", and a
// character variable whose values all look like numbers (declared char in the input's
// metadata), are the same levels when the output is read by the next step.
TEST(OutputDs, TextLevelsSurviveTheRoundTrip) {
  hostrun::Scratch s("outputds_text");
  {
    std::ofstream d(s.dir() / "d.csv");
    d << "t,c,x,g,h\n";
    const char *levels[] = {"\"NA\"", "\".\"", ".A", "001", "1e5", "-0", "x"};
    for (int i = 0; i < 70; ++i)
      d << 1 + (i * 7) % 23 << "," << (i % 5 != 0) << "," << (i % 9) * 0.5 << "," << levels[i % 7]
        << "," << (i % 2 ? "010" : "2e0") << "\n";
    std::ofstream(s.dir() / "d.meta.csv") << "name,type\nh,char\n";
  }
  auto r = s.run("velmora data=d; class g h; model t*c(0) = x g h; output out=pred p=p; run;\n"
                 "velmora data=pred; class g h; model t*c(0) = x g h; run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto levels = r.named("ClassLevels");
  ASSERT_EQ(levels.size(), 2u) << r.log;
  EXPECT_EQ((*levels[0])["rows"], (*levels[1])["rows"]);
  std::ostringstream shown;
  shown << (*levels[1])["rows"];
  for (const char *level : {"NA", ".A", "001", "1e5", "-0", "010", "2e0"})
    EXPECT_NE(shown.str().find(level), std::string::npos) << level << ": " << shown.str();
}
