// The data pass gives the same rows and sums whether it runs on one thread or on the thread
// puddle (THREADS off, on at CPUCOUNT 2 to 8) and whether the rows are held in memory or in the
// record store (OUTCORE): the listing, log and JSON of stathost runs are equal byte for byte.
// 24,000 observations (three batches of the pass, enough for its threads) with weights that
// keep observations out (zero, negative, missing), missing covariates and responses, an offset,
// interval censoring, events/trials with control doses under LN, an ordinal response, and a
// CLASS effect (rows of the general pass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/hostrun.h"

namespace {

std::string data(int n) {
  std::string s = "t,c,lo,hi,x,z,g,w,off,r,m,dose,k\n";
  uint64_t st = 11;
  auto unif = [&] { return double((st = st * 6364136223846793005ull + 1442695040888963407ull) >> 11) * 0x1p-53; };
  auto num = [](double v) { return std::to_string(v); };
  for (int i = 0; i < n; ++i) {
    const double x = unif() * 4 - 2, z = unif(), e = std::log(-std::log(unif() + 1e-12));
    const int g = int(unif() * 3);
    const double t = std::exp(1 + 0.3 * x - 0.5 * z + 0.2 * g + 0.6 * e);
    const double lo = unif() < 0.1 ? NAN : t * 0.9, hi = unif() < 0.1 ? NAN : t * 1.2;
    const double u = unif();
    const std::string w = u < 0.01 ? "" : u < 0.02 ? "0" : u < 0.03 ? "-1" : num(0.5 + unif());
    const double dose = unif() < 0.05 ? 0.0 : 0.5 + 4 * unif();
    const int m = 1 + int(unif() * 20);
    const double p = 0.5 + 0.5 * std::erf((std::log(dose + 1e-9) - 0.6 + 0.3 * z) / std::sqrt(2.0));
    int r = 0;
    for (int j = 0; j < m; ++j) r += unif() < p;
    const double lat = 0.4 * x - z + 0.3 * (unif() * 2 - 1) + std::log(unif() + 1e-12) + 1;
    s += num(t) + "," + (unif() < 0.25 ? "0" : "1") + "," + (std::isnan(lo) ? "" : num(lo)) + "," +
         (std::isnan(hi) ? "" : num(hi)) + "," + (unif() < 0.01 ? "" : num(x)) + "," + num(z) + "," +
         std::to_string(g) + "," + w + "," + num(0.1 * unif()) + "," + std::to_string(r) + "," + std::to_string(m) +
         "," + num(dose) + "," + (unif() < 0.01 ? "" : std::to_string(lat < -1 ? 1 : lat < 0 ? 2 : 3)) + "\n";
  }
  return s;
}

TEST(DataPassThreads, SameRowsOnThreadsAndInTheStore) {
  hostrun::Scratch s("datapassthreads");
  std::ofstream(s.dir() / "d.csv") << data(24000);
  // Each model with the rows in memory, then (%s) in the record store.
  const std::string models[] = {
      "velmora data=d; model t*c(0) = x z / dist=weibull offset=off itprint%s; weight w; run;\n",
      "velmora data=d; model (lo, hi) = x z / dist=lnormal itprint%s; run;\n",
      "probit data=d ln; model r/m = dose z / itprint%s; run;\n",
      "probit data=d; model k = x z / itprint%s; weight w; run;\n",
      "velmora data=d; class g; model t*c(0) = x g / itprint%s; weight w; run;\n",
  };
  std::string memory, store;
  for (const std::string &m : models) {
    char b[256];
    std::snprintf(b, sizeof b, m.c_str(), "");
    memory += b;
    std::snprintf(b, sizeof b, m.c_str(), " outcore");
    store += b;
  }
  auto same = [](const hostrun::Result &a, const hostrun::Result &b) {
    return a.status == b.status && a.listing == b.listing && a.log == b.log && a.items == b.items;
  };
  const hostrun::Result serial = s.run(memory, "--option threads=0");
  ASSERT_EQ(serial.status, 0) << serial.log;
  for (const char *label : {"Weibull", "Lognormal", "Iteration History", "Ln(dose)"})
    ASSERT_NE(serial.listing.find(label), std::string::npos) << label << "\n" << serial.listing;
  for (int n : {2, 5, 8})
    EXPECT_TRUE(same(s.run(memory, "--option threads=1 --option cpucount=" + std::to_string(n)), serial))
        << "CPUCOUNT " << n;
  EXPECT_TRUE(same(s.run(store, "--option threads=1 --option cpucount=8"), serial)) << "OUTCORE";
}

}  // namespace
