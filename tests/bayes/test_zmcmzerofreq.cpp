// Spectral density at frequency zero on the paths of its batching and transform, against coda's
// spectrum0 on the same series: its GLM iterated to convergence to 1e-6, coda's own (stopped at
// a relative deviance change of 1e-8) to 5e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/bayes/mcmcfix.h"

using namespace mcmctest;

// On the host, whose hook records the exceptions the fit may raise.
namespace {
class McmcSpec0 : public McmcHost {};
}  // namespace

TEST_F(McmcSpec0, LengthPaths) {
  const auto refs = refdata::named("bayes/data/mcmc_summary.txt");
  const std::vector<double> x = ar1(1000, 0.5, 12345);
  // 8: K = 4; 9: odd, no batches; 201: b = 2, m = 100, the last value left out; 400: b = 2,
  // m = 200; 401: b = 3, m = 133 (odd); 1000: b = 5, m = 200.
  double worst = 0.0, loose = 0.0;
  int at = 0;
  for (int n : {8, 9, 201, 400, 401, 1000}) {
    std::vector<double> s(x.begin(), x.begin() + n), w1(n), w2(n);
    double est;
    ASSERT_EQ(zmcmspec0(s.data(), n, w1.data(), w2.data(), &est), 0) << n;
    double e = std::fabs(est / refs.at("spec0_len." + std::to_string(n))[0] - 1.0);
    if (e > worst) { worst = e; at = n; }
    loose = std::max(loose, std::fabs(est / refs.at("coda_spec0_len." + std::to_string(n))[0] - 1));
    // The series may serve as the first work vector.
    double same;
    ASSERT_EQ(zmcmspec0(s.data(), n, s.data(), w2.data(), &same), 0);
    EXPECT_EQ(same, est) << n;
  }
  EXPECT_LE(worst, 1e-6) << "at length " << at;
  EXPECT_LE(loose, 5e-5);
}

TEST_F(McmcSpec0, ShortMissingConstant) {
  std::vector<double> w1(16), w2(16), x(16, 2.5);
  double est = 0.0;
  EXPECT_EQ(zmcmspec0(x.data(), 7, w1.data(), w2.data(), &est), 2);
  EXPECT_TRUE(zismissing(est));
  EXPECT_EQ(zmcmspec0(x.data(), 16, w1.data(), w2.data(), &est), 0);
  EXPECT_EQ(est, 0.0);
  x[3] = ZMISSING;
  EXPECT_EQ(zmcmspec0(x.data(), 16, w1.data(), w2.data(), &est), 1);
  EXPECT_TRUE(zismissing(est));
}
