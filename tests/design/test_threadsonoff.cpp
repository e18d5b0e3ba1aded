// Programs run by stathost with THREADS off and on at CPUCOUNT 1 to 8 (and with the level
// collection kept on one thread by _testthreadzlev=0) give the same listing, log and JSON, byte
// for byte, and never hang: CLASS variables with formats, missing values, character values,
// ORDER= and DESCENDING options, TRUNCATE (the formatted widths of the workers' formats), a
// frequency variable, a weight variable (zero weights among its values) and BY groups.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"

namespace {

std::string data(int n) {
  std::string s = "grp,g,s,h,x,t,c,r,m,f\n";
  TestLcg rng{99};
  auto next = [&] { return rng.next() >> 33; };
  const char *chars[] = {"b", "a", "A", "", "zz", "Cat", "cat"};
  for (int i = 0; i < n; ++i) {
    const uint64_t k = next();
    const std::string g = k % 31 == 0 ? "." : k % 37 == 0 ? ".B" : std::to_string(double(k % 40) / 7.0);
    s += std::to_string(i * 3 / n) + "," + g + "," + chars[next() % 7] + "," + std::to_string(next() % 23) + "," +
         std::to_string(double(next() % 1000) / 100.0) + "," + std::to_string(0.1 + double(next() % 500) / 50.0) + "," +
         std::to_string(next() % 2) + "," + std::to_string(next() % 6) + ",6," + std::to_string(1 + next() % 3) + "\n";
  }
  return s;
}

TEST(ThreadsOnOff, SameOutputAtEveryCpuCount) {
  hostrun::Scratch s("threadsonoff");
  std::ofstream(s.dir() / "d.csv") << data(2500);
  std::ofstream(s.dir() / "d.meta.csv") << "name,format\ng,6.2\ns,$3.\n";
  const std::string program = "velmora data=d;\n  class g s h;\n  model t*c(0) = g s x h / dist=weibull;\n"
                              "  freq f;\nrun;\n"
                              "velmora data=d;\n  by grp;\n  class s g;\n  model t*c(0) = s*g x;\nrun;\n"
                              "probit data=d;\n  class g (order=freq) s (order=data descending) h / missing;\n"
                              "  model c = g s h x;\nrun;\n"
                              "probit data=d;\n  class h (order=internal) s (order=formatted);\n"
                              "  model r/m = h s x;\nrun;\n"
                              "probit data=d;\n  class g s (missing);\n  weight x;\n"
                              "  model c = g s h g*s;\nrun;\n"
                              "velmora data=d;\n  class g s / truncate=3;\n  model t*c(0) = g s x;\nrun;\n"
                              "probit data=d;\n  class g h / truncate;\n  model c = g h;\nrun;\n";
  auto run = [&](const std::string &text, const std::string &opts) {
    const hostrun::Result r = s.run(text, opts);
    EXPECT_TRUE(r.status != -1 && r.status != 124) << opts << ": the run did not end";
    return r.whole();
  };
  const std::string serial = run(program, "--option threads=0");
  ASSERT_NE(serial.find("VELMORA"), std::string::npos) << serial;
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(run(program, "--option threads=1 --option cpucount=" + std::to_string(n)), serial) << "CPUCOUNT " << n;
  EXPECT_EQ(run("let _testthreadzlev=0; " + program, "--option threads=1 --option cpucount=4"), serial);
}

}  // namespace
