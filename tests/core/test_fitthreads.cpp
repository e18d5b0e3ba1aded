// Fits run by stathost with THREADS off and on at CPUCOUNT 1 to 8 give the same listing, log and
// JSON, byte for byte: 30,000 rows (8 chunks of the likelihood's rows, summed on the thread
// puddle) for a Weibull model with a CLASS variable and ITPRINT, a binary and an ordinal probit
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"

namespace {

std::string data(int n) {
  std::string s = "t,c,x,z,g,y,k\n";
  TestLcg rng{7};
  auto unif = [&] { return rng.unif(); };
  for (int i = 0; i < n; ++i) {
    const double x = unif() * 4 - 2, z = unif(), e = std::log(-std::log(unif() + 1e-12));
    const int g = int(unif() * 4);
    const double t = std::exp(1 + 0.3 * x - 0.5 * z + 0.2 * g + 0.6 * e);
    const double lat = 0.4 * x - z + 0.3 * (unif() * 2 - 1) + std::log(unif() + 1e-12) + 1;
    s += std::to_string(t) + "," + std::to_string(unif() < 0.2 ? 0 : 1) + "," + std::to_string(x) + "," +
         std::to_string(z) + "," + std::to_string(g) + "," + std::to_string(lat > 0 ? 1 : 0) + "," +
         std::to_string(lat < -1 ? 1 : lat < 0 ? 2 : 3) + "\n";
  }
  return s;
}

TEST(FitThreads, SameOutputAtEveryCpuCount) {
  hostrun::Scratch s("fitthreads");
  std::ofstream(s.dir() / "d.csv") << data(30000);
  const std::string program = "velmora data=d;\n  class g;\n  model t*c(0) = x z g / dist=weibull itprint;\nrun;\n"
                              "probit data=d;\n  model y = x z / itprint;\nrun;\n"
                              "probit data=d;\n  model k = x z;\nrun;\n";
  auto run = [&](const std::string &opts) {
    const hostrun::Result r = s.run(program, opts);
    EXPECT_TRUE(r.status != -1 && r.status != 124) << opts << ": the run did not end";
    return r.whole();
  };
  const std::string serial = run("--option threads=0");
  ASSERT_NE(serial.find("Weibull"), std::string::npos) << serial;
  ASSERT_NE(serial.find("Loglike"), std::string::npos) << serial;
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(run("--option threads=1 --option cpucount=" + std::to_string(n)), serial) << "CPUCOUNT " << n;
}

}  // namespace
