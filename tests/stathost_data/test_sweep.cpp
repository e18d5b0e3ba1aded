// The matrix sweep against reference inverses and least-squares fits (numpy; the script is
// tools/reference/data_sweep.py). Tolerance: the matrices are well conditioned (condition
// numbers below 100), so Gauss-Jordan elimination agrees with LAPACK's inverse to a few
// hundred units in the last place; 1e-12 relative is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "stathost/data/sweep.h"
#include "tests/support/refdata.h"

using namespace stathost::data;

namespace {
std::map<std::string, std::vector<double>> load() {
  return refdata::named("stathost_data/data/sweep_ref.txt");
}
void expect_near_rel(const std::vector<double> &got, const std::vector<double> &want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
}
int order(size_t packed) { return int((std::sqrt(8.0 * double(packed) + 1) - 1) / 2 + 0.5); }
}  // namespace

TEST(Sweep, WorkedExampleAndFullInverse) {
  auto ref = load();
  ASSERT_FALSE(ref.empty());
  for (const char *name : {"inv3", "inv5"}) {
    std::vector<double> a = ref[std::string(name) + "_in"];
    int n = order(a.size());
    std::string st(size_t(n), '0');
    std::vector<double> w(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) ASSERT_EQ(matrix_sweep(a.data(), k, n, st.data(), w.data(), 1e-10), 0);
    EXPECT_EQ(st, std::string(size_t(n), '1'));
    expect_near_rel(a, ref[std::string(name) + "_out"], 1e-12);
    // Sweeping every pivot again restores the matrix, in any order.
    for (int k = n - 1; k >= 0; --k) matrix_sweep(a.data(), k, n, st.data(), w.data(), 1e-10);
    EXPECT_EQ(st, std::string(size_t(n), '0'));
    expect_near_rel(a, ref[std::string(name) + "_in"], 1e-12);
  }
  // The worked example of host/zsvc_data.h after pivot 0 alone.
  std::vector<double> a = ref["inv3_in"];
  std::string st = "000";
  double w[3];
  matrix_sweep(a.data(), 0, 3, st.data(), w, 1e-10);
  expect_near_rel(a, {0.25, 0.5, 4, 0.5, 0, 5}, 1e-15);
}

TEST(Sweep, BorderedRegressionGivesCoefficientsAndResidualSumOfSquares) {
  auto ref = load();
  std::vector<double> a = ref["reg_in"];  // (p+1) x (p+1): X'X bordered by X'y and y'y
  int n = order(a.size()), p = n - 1;
  std::string st(size_t(n), '0');
  std::vector<double> w(static_cast<size_t>(n));
  for (int k = 0; k < p; ++k) matrix_sweep(a.data(), k, n, st.data(), w.data(), 1e-10);
  const double *border = a.data() + size_t(p) * size_t(p + 1) / 2;
  expect_near_rel(std::vector<double>(border, border + p), ref["reg_b"], 1e-11);
  EXPECT_NEAR(border[p], ref["reg_rss"][0], 1e-10 * ref["reg_rss"][0]);
  expect_near_rel(std::vector<double>(a.begin(), a.begin() + p * (p + 1) / 2), ref["reg_inv"], 1e-12);
}

TEST(Sweep, SingularPivotsAndSigns) {
  // x2 duplicates x1: its pivot is skipped and its row holds +1 on x1 (the dependency).
  std::vector<double> a{4, 4, 4, 2, 2, 3};  // [[4,4,2],[4,4,2],[2,2,3]]
  std::string st = "000";
  double w[3];
  matrix_sweep(a.data(), 0, 3, st.data(), w, 1e-9);
  matrix_sweep(a.data(), 1, 3, st.data(), w, 1e-9);
  EXPECT_EQ(st, "100");
  EXPECT_DOUBLE_EQ(a[1], 1.0);   // (1,0): coefficient of x1 for x2
  EXPECT_NEAR(a[2], 0.0, 1e-15); // the skipped pivot's remaining diagonal
  // A swept row above an unswept column holds the coefficient negated: sweep pivot 2 only.
  std::vector<double> b{4, 2, 5, 2, 1, 6};
  std::string s2 = "000";
  matrix_sweep(b.data(), 2, 3, s2.data(), w, 1e-9);
  EXPECT_DOUBLE_EQ(b[3], -2.0 / 6);  // (2,0): row of the swept pivot
  EXPECT_DOUBLE_EQ(b[4], -1.0 / 6);
  // Excluded pivots, bad arguments and a diagonal at the tolerance change nothing.
  std::vector<double> c{1, 0, 1};
  std::string s3 = "*0";
  double w2[2];
  EXPECT_EQ(matrix_sweep(c.data(), 0, 2, s3.data(), w2, 1e-9), 0);
  EXPECT_EQ(matrix_sweep(c.data(), 1, 2, s3.data(), w2, 1.0), 0);
  EXPECT_EQ(matrix_sweep(c.data(), 2, 2, s3.data(), w2, 1e-9), -1);
  EXPECT_EQ(s3, "*0");
  EXPECT_EQ(c, (std::vector<double>{1, 0, 1}));
}

TEST(Sweep, ZeroCornerGivesMinusTheQuadraticForm) {
  // A Hessian bordered by a gradient g with a zero corner: after sweeping the Hessian block the
  // corner holds -g'H^-1 g (the convergence criterion and the Wald statistic read its negation).
  auto ref = load();
  std::vector<double> h = ref["inv3_in"], hinv = ref["inv3_out"];
  const double g[3] = {1.0, -2.0, 0.5};
  std::vector<double> a = h;
  a.insert(a.end(), {g[0], g[1], g[2], 0.0});
  std::string st = "0000";
  double w[4];
  for (int k = 0; k < 3; ++k) matrix_sweep(a.data(), k, 4, st.data(), w, 1e-10);
  auto at = [&](int i, int j) { return hinv[size_t(std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j))]; };
  double q = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q += g[i] * at(i, j) * g[j];
  EXPECT_NEAR(a[9], -q, 1e-14);
  EXPECT_EQ(st, "1110");
}
