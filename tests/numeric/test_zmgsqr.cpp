// Modified Gram-Schmidt QR with its dependency count, and Householder reflectors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numeric/zhouse.h"
#include "numeric/zmgsqr.h"
#include "numeric/zpack.h"
#include "tests/numeric/fpfixture.h"

namespace {
using Qr = FpTest;

// max |A - Q R'| with R packed transposed.
double reconstruction(int m, int n, const std::vector<double> &a, const std::vector<double> &q,
                      const std::vector<double> &r) {
  // Column j of A is rebuilt from columns 0 to j of Q only, since R is upper triangular; R's entry
  // (l, j) is read as (j, l) of the packed transpose.
  double worst = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int l = 0; l <= j; ++l) s += q[i * n + l] * r[zpackidx(j, l)];
      worst = std::max(worst, std::fabs(s - a[i * n + j]));
    }
  return worst;
}
} // namespace

TEST_F(Qr, FullRankFactorization) {
  const int m = 7, n = 4;
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<double> a(m * n), q(m * n), r(n * (n + 1) / 2);
  for (auto &e : a) e = u(g);
  EXPECT_EQ(zmgsqr(m, n, a.data(), q.data(), r.data()), 0);
  EXPECT_LT(reconstruction(m, n, a, q, r), 1e-13);
  // Q is row-major with stride n, so columns j and l are dotted by stepping i; the result must be
  // the identity.
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < n; ++l) {
      double d = 0;
      for (int i = 0; i < m; ++i) d += q[i * n + j] * q[i * n + l];
      EXPECT_NEAR(d, j == l ? 1.0 : 0.0, 1e-14);
    }
}

TEST_F(Qr, DependentColumnsAreCountedAndZeroed) {
  // Columns: c0, c0 again, a zero column, c3.
  const int m = 4, n = 4;
  // Stored by rows, so c0 is (1, 2, 3, 4) and c3 is (2, 1, 5, 1): rank 2 of 4 columns, hence the
  // expected count of 2.
  std::vector<double> a = {1, 1, 0, 2, 2, 2, 0, 1, 3, 3, 0, 5, 4, 4, 0, 1};
  // Filling with 9 means the zeros checked below must have been written by the call.
  std::vector<double> q(m * n, 9), r(n * (n + 1) / 2, 9);
  EXPECT_EQ(zmgsqr(m, n, a.data(), q.data(), r.data()), 2);
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(q[i * n + 1], 0.0);
    EXPECT_EQ(q[i * n + 2], 0.0);
  }
  EXPECT_EQ(r[zpackidx(1, 1)], 0.0);
  EXPECT_EQ(r[zpackidx(3, 1)], 0.0);
  // The product still holds with Q's column 1 zero, because the repeated column comes entirely
  // from column 0.
  EXPECT_LT(reconstruction(m, n, a, q, r), 1e-13);
}

TEST_F(Qr, HouseholderReflectorsTriangularise) {
  // Column-wise reflectors on a 4 x 3 row-major matrix: column k from row k down (stride 3).
  const int n = 4, cols = 3;
  std::vector<double> a = {4, 1, 2, 3, 5, 1, 0, 2, 7, 1, 1, 1};
  std::vector<double> orig = a;
  std::vector<double> v(n * (n + 1) / 2);
  double beta[3];
  for (int k = 0; k < cols; ++k) {
    // Every later column must take reflector k before the next pass, which builds its own
    // reflector from the updated column k + 1.
    ASSERT_EQ(zhousegen(a.data() + k, v.data(), &beta[k], k, cols, n), 0);
    for (int c = k + 1; c < cols; ++c) EXPECT_EQ(zhouseapply(a.data() + c, v.data(), k, beta[k], cols, n), 0);
  }
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < std::min(i, cols); ++j) EXPECT_EQ(a[i * cols + j], 0.0);
  // Column norms are kept: |R column j| = |A column j|.
  for (int j = 0; j < cols; ++j) {
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) s1 += a[i * cols + j] * a[i * cols + j], s2 += orig[i * cols + j] * orig[i * cols + j];
    EXPECT_NEAR(s1, s2, 1e-12);
  }
  // The first column is (4, 3, 0, 1), of norm sqrt(26); the sign is left open.
  EXPECT_NEAR(std::fabs(a[0]), std::sqrt(16 + 9 + 0 + 1), 1e-14);

  std::vector<double> z(4, 0.0);
  // A nonzero start shows that the failing call on a zero column itself sets beta to 0.
  double b = 5;
  EXPECT_EQ(zhousegen(z.data(), v.data(), &b, 0, 1, 4), 1);
  EXPECT_EQ(b, 0.0);
  std::vector<double> y = {1, 2, 3, 4};
  EXPECT_EQ(zhouseapply(y.data(), v.data(), 0, 0.0, 1, 4), 1);
  EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4}));
}
