// The Wald step of the Type 3 table on hand-made hypothesis rows: a full-rank pair, contrasts
// whose variance is zero (rank 0) or negative (a covariance that is not positive definite), and
// a row that repeats another (rank 1, not swept on its rounding residue).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "output/ztype3tab.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

namespace {

TEST(Type3Wald, RankAndStatistic) {
  TestHost host;
  fakes::install_sweep(host);
  zhostctx = host.ctx();
  const std::vector<double> b = {0.5, 1.5, -2.0};
  // Packed lower covariances of three parameters.
  const std::vector<double> Vpd = {1.0, 0.1, 0.25, 0.0, 0.05, 0.5};
  const std::vector<double> Vzero = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const std::vector<double> Vneg = {1.0, 0.0, -0.3, 0.0, 0.0, 0.5};
  // Full rank over parameters 1 and 2: W = c' S^-1 c with S = [[0.25, 0.05], [0.05, 0.5]].
  const double det = 0.25 * 0.5 - 0.05 * 0.05;
  const double wfull = (0.5 * 1.5 * 1.5 - 2 * 0.05 * 1.5 * -2.0 + 0.25 * 4.0) / det;
  struct Case {
    const char *what;
    const std::vector<double> &V;
    std::vector<double> L;
    int r, rank;
    double W;
  } cases[] = {
      {"full rank", Vpd, {0, 1, 0, 0, 0, 1}, 2, 2, wfull},
      {"zero contrast variance", Vzero, {0, 1, 0, 0, 0, 1}, 2, 0, 0.0},
      {"negative contrast variance", Vneg, {0, 1, 0}, 1, 0, 0.0},
      {"negative first, positive second", Vneg, {0, 1, 0, 0, 0, 1}, 2, 1, 4.0 / 0.5},
      {"repeated row", Vpd, {0, 1, 0, 0, 2, 0}, 2, 1, 1.5 * 1.5 / 0.25},
      {"repeated row with rounding", Vpd, {0, 0.1, 0, 0, 0.3, 0}, 2, 1, 1.5 * 1.5 / 0.25},
  };
  for (const Case &c : cases) {
    const int r = c.r;
    std::vector<double> H(size_t((r + 1) * (r + 2) / 2 + r), -9.0), work(size_t(std::max(r + 1, 3)));
    std::vector<char> flags(size_t(r + 2), 'x');
    double W = -1;
    const int rank = ztype3wald(c.V.data(), 3, b.data(), c.L.data(), r, 1e-12, H.data(), work.data(), flags.data(), &W);
    EXPECT_EQ(rank, c.rank) << c.what;
    EXPECT_NEAR(W, c.W, 1e-12 * std::fmax(1.0, c.W)) << c.what;
  }
}

}  // namespace
