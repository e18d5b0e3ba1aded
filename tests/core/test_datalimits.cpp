// Whole runs of stathost on data at the limits of a double and on data without a usable
// observation: a covariate scaled far up or down gives the unscaled fit's results in its own
// units while they can be held, else an error naming it; weights whose total overflows are an
// error naming the weight variable; a data set with a header only, or whose model variable is
// always missing, ends the step with 1008 and its message, not as an internal error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/hostrun.h"
#include "tests/support/sanitizers.h"

namespace {

// A Weibull sample (t, c, x) with x also scaled by 1e150 and 1e300, and weights 1 and 1e308.
std::string sample() {
  std::string s = "t,c,x,x150,x300,w,wbig\n";
  for (int i = 0; i < 200; ++i) {
    const double x = ((i * 37) % 101) / 50.0 - 1, u = ((i * 7919) % 1000 + 0.5) / 1000;
    char line[200];
    std::snprintf(line, sizeof line, "%.17g,%d,%.17g,%.17g,%.17g,1,1e308\n",
                  std::exp(1 + 0.5 * x) * std::pow(-std::log(u), 1 / 1.5), i % 5 ? 1 : 0, x, x * 1e150,
                  x * 1e300);
    s += line;
  }
  return s;
}

// The log lines of step K ("line K" of the program: one step a line), its end line included.
std::string steplog(const std::string &log, int k) {
  const std::string end = " step that begins at line " + std::to_string(k) + " of t.prg ";
  const size_t e = log.find(end);
  if (e == std::string::npos) return "";
  size_t b = 0;
  if (k > 1) b = log.find(" step that begins at line " + std::to_string(k - 1) + " of t.prg ");
  b = b == 0 || b == std::string::npos ? 0 : log.find('\n', b) + 1;
  return log.substr(b, log.find('\n', e) - b);
}

// The rows of each step's ParameterEstimates table, by step.
std::vector<nlohmann::json> estimates(const hostrun::Result &r, int step) {
  for (const auto *t : r.named("ParameterEstimates"))
    if ((*t)["step"] == step) return (*t)["rows"];
  return {};
}

}  // namespace

TEST(DataLimits, ScaledCovariatesAndOverflowingWeights) {
  hostrun::Scratch s("datalimits");
  std::ofstream(s.dir() / "d.csv") << sample();
  auto r = s.run("velmora data=d; model t*c(0) = x; run;\n"
                 "velmora data=d; model t*c(0) = x150; run;\n"
                 "velmora data=d; model t*c(0) = x300; run;\n"
                 "velmora data=d; model t*c(0) = x / dist=exponential; weight wbig; run;\n"
                 "velmora data=d; model t*c(0) = x; weight wbig; run;\n"
                 "velmora data=d; model t*c(0) = x; weight w; run;\n");
  EXPECT_EQ(r.status, 1);
  // Scaled by 1e150: the unscaled fit in the data's units.
  const auto base = estimates(r, 1), big = estimates(r, 2);
  ASSERT_EQ(base.size(), 4u) << r.log;
  ASSERT_EQ(big.size(), 4u) << r.log;
  double worst = 0;
  for (size_t row = 0; row < 4; ++row)
    for (size_t col : {2, 3, 6}) {   // estimate, standard error, chi-square
      if (!base[row][col].is_number()) continue;   // a missing value
      const double scale = row == 1 && col != 6 ? 1e-150 : 1.0;
      const double want = base[row][col].get<double>() * scale, got = big[row][col].get<double>();
      worst = std::max(worst, std::fabs(got - want) / std::fabs(want));
    }
  EXPECT_LT(worst, 1e-6) << "worst relative difference " << worst;
  // Scaled by 1e300 its information overflows in the data's units: an error, no estimates.
  EXPECT_NE(steplog(r.log, 3).find("ERROR: The estimates of x300 cannot be given in the units of the data"),
            std::string::npos) << steplog(r.log, 3);
  EXPECT_NE(steplog(r.log, 3).find("ended with return code 1."), std::string::npos) << steplog(r.log, 3);
  EXPECT_TRUE(estimates(r, 3).empty());
  // Weights whose total overflows: an error naming them, whatever the distribution.
  for (int k : {4, 5}) {
    const std::string l = steplog(r.log, k);
    EXPECT_NE(l.find("ERROR: The total of the weights of the WEIGHT variable wbig is not a finite number."),
              std::string::npos) << l;
    EXPECT_NE(l.find("ended with return code 1."), std::string::npos) << l;
    EXPECT_TRUE(estimates(r, k).empty()) << k;
  }
  EXPECT_NE(steplog(r.log, 6).find("ended normally"), std::string::npos) << r.log;
}

TEST(DataLimits, NoUsableObservationEndsWith1008) {
  hostrun::Scratch s("nousable");
  std::ofstream(s.dir() / "empty.csv") << "t,c,x,g\n";
  std::ofstream(s.dir() / "nox.csv") << "t,c,x,g\n1,1,.,a\n2,0,.,b\n3,1,.,a\n";
  const char *steps[] = {
      "velmora data=empty; model t*c(0) = x; run;",
      "velmora data=empty; class g; model t*c(0) = x g; run;",
      "velmora data=empty; by g; model t*c(0) = x; run;",
      "probit data=empty; model c = x; run;",
      "velmora data=nox; model t*c(0) = x; run;",
  };
  std::string program;
  for (const char *st : steps) program += std::string(st) + "\n";
  auto r = s.run(program);
  EXPECT_EQ(r.status, 1);
  for (int k = 1; k <= int(std::size(steps)); ++k) {
    const std::string l = steplog(r.log, k);
    EXPECT_NE(l.find("ERROR: The input data set has no usable observation"), std::string::npos) << steps[k - 1] << "\n" << l;
    EXPECT_NE(l.find("ended with return code 1008."), std::string::npos) << steps[k - 1] << "\n" << l;
    EXPECT_EQ(l.find("levelized"), std::string::npos) << steps[k - 1] << "\n" << l;
  }
}

// Out of memory (an address-space limit): a data set whose column cannot be had ends its step
// with 1016 and the size asked for; a probability plot whose rows outgrow the memory ends with
// 1016; each lets go of what it held, and the next step runs.
TEST(DataLimits, OutOfMemoryEndsTheStepAndTheNextRuns) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("outofmemory");
  {
    std::ofstream big(s.dir() / "big.csv");
    big << "x\n";
    const std::string chunk = [] {
      std::string c;
      for (int i = 0; i < 100000; ++i) c += "1\n";
      return c;
    }();
    for (int i = 0; i < 200; ++i) big << chunk;   // 20,000,000 rows: a column of 160 MB
    std::ofstream pp(s.dir() / "pp.csv");
    pp << "t,c,x\n";
    for (long i = 0; i < 1000000; ++i)
      pp << 1 + (i * 7919 % 100000) / 10000.0 << ',' << (i % 3 > 0) << ',' << (i % 17) / 10.0 << '\n';
    std::ofstream(s.dir() / "d.csv") << sample();
  }
  auto r = s.run_wrapped("prlimit --as=100000000",
                         "velmora data=big; model x = x; run;\n"
                         "velmora data=pp; model t*c(0) = x; probplot / ppout; run;\n"
                         "velmora data=d; model t*c(0) = x; run;\n",
                         "--option threads=0 --option statgraphics=0");
  EXPECT_EQ(r.status, 1);
  const std::string one = steplog(r.log, 1), two = steplog(r.log, 2);
  long long asked = 0;
  const size_t at = one.find("ERROR: Out of memory: a request for ");
  ASSERT_NE(at, std::string::npos) << one;
  EXPECT_EQ(std::sscanf(one.c_str() + at, "ERROR: Out of memory: a request for %lld bytes", &asked), 1) << one;
  EXPECT_GE(asked, 160000000) << one;   // the column of the data set
  EXPECT_NE(one.find("ended with return code 1016."), std::string::npos) << one;
  EXPECT_NE(two.find("ERROR: Out of memory: a request for "), std::string::npos) << two;
  EXPECT_NE(two.find("ended with return code 1016."), std::string::npos) << two;
  EXPECT_NE(steplog(r.log, 3).find("ended normally."), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("-1 bytes"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("1012"), std::string::npos) << r.log;
  EXPECT_EQ(estimates(r, 3).size(), 4u);
}
