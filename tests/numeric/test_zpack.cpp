// Packed symmetric storage, quadratic forms, the row-wise Cholesky factor and its solves, and the
// panel sweep against the host's sweep service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/zfpe.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "stathost/data/sweep.h"
#include "tests/numeric/fpfixture.h"

namespace {

using Pack = FpTest;

// A random lower-triangular L with a positive diagonal, packed, and A = L L' packed.
struct Spd {
  int n;
  std::vector<double> l, a;
  explicit Spd(int n_, unsigned seed = 1) : n(n_), l(size_t(n_) * (n_ + 1) / 2), a(l.size()) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) l[zpackidx(i, j)] = i == j ? 1.0 + std::fabs(u(g)) : u(g);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0;
        for (int k = 0; k <= j; ++k) s += l[zpackidx(i, k)] * l[zpackidx(j, k)];
        a[zpackidx(i, j)] = s;
      }
  }
};

} // namespace

TEST_F(Pack, IndexAndConversions) {
  EXPECT_EQ(zpackidx(2, 1), 4);
  EXPECT_EQ(zpackidx(1, 2), 4);
  EXPECT_EQ(zpackidx(0, 0), 0);
  EXPECT_EQ(zpackidx(100000, 99999), int64_t(100000) * 100001 / 2 + 99999);

  // Rows and columns 2..3 (1-based) of a 4 x 4 square with leading dimension 5.
  std::vector<double> sq(20);
  for (int i = 0; i < 20; ++i) sq[i] = i;
  double p[3];
  zpackfromsq(sq.data(), p, 2, 3, 5);
  EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{6, 11, 12}));

  // In place, for several orders: the packed triangle becomes the full symmetric square.
  for (int n : {1, 2, 3, 6}) {
    std::vector<double> buf(size_t(n) * n, -1.0);
    for (int k = 0; k < n * (n + 1) / 2; ++k) buf[k] = k + 1;
    std::vector<double> packed(buf.begin(), buf.begin() + n * (n + 1) / 2);
    zpacktosq(buf.data(), buf.data(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(buf[i * n + j], packed[zpackidx(i, j)]) << n;
  }
}

TEST_F(Pack, QuadraticForms) {
  Spd s(5);
  std::vector<double> x{1, -2, 0.5, 3, -1}, y{0, 1, 1, -1, 2};
  auto full = [&](const std::vector<double> &u, const std::vector<double> &v) {
    double q = 0;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) q += u[i] * s.a[zpackidx(i, j)] * v[j];
    return q;
  };
  double out = 0;
  zpackqform(s.a.data(), 5, x.data(), 1, &out, nullptr, 0);
  EXPECT_NEAR(out, full(x, x), 1e-13);
  zpackqform(s.a.data(), 5, x.data(), 1, &out, nullptr, 1);   // accumulate
  EXPECT_NEAR(out, 2 * full(x, x), 1e-13);

  std::vector<double> xx(x);
  xx.insert(xx.end(), y.begin(), y.end());
  double o3[3] = {1, 1, 1}, work[5];
  zpackqform(s.a.data(), 5, xx.data(), 2, o3, work, 0);
  EXPECT_NEAR(o3[0], full(x, x), 1e-13);
  EXPECT_NEAR(o3[1], full(x, y), 1e-13);
  EXPECT_NEAR(o3[2], full(y, y), 1e-13);
  zpackqform(s.a.data(), 0, xx.data(), 2, o3, work, 0);
  EXPECT_EQ(std::vector<double>(o3, o3 + 3), (std::vector<double>{0, 0, 0}));
}

TEST_F(Pack, CholeskyRowByRowAndSolve) {
  Spd s(12, 3);
  std::vector<double> f = s.a;
  for (int i = 0; i < s.n; ++i) EXPECT_GT(zcholrow(i, f.data(), 1e-12), 0.0);
  for (size_t k = 0; k < f.size(); ++k) EXPECT_NEAR(f[k], s.l[k], 1e-12) << k;
  EXPECT_EQ(zcholrow(-1, f.data(), 0.0), 0.0);

  // (L L') x = b for x = (1, ..., n).
  std::vector<double> x(s.n), b(s.n, 0.0);
  for (int i = 0; i < s.n; ++i) x[i] = i + 1;
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j < s.n; ++j) b[i] += s.a[zpackidx(i, j)] * x[j];
  zcholfwd(s.n, f.data(), b.data());
  zcholback(s.n, f.data(), b.data());
  for (int i = 0; i < s.n; ++i) EXPECT_NEAR(b[i], x[i], 1e-11);
}

TEST_F(Pack, SingularPivotGivesAZeroRow) {
  // Rank 2: the third row is the sum of the first two.
  double a[6] = {4, 2, 5, 6, 7, 13};
  EXPECT_EQ(zcholrow(0, a, 1e-10), 4.0);
  EXPECT_EQ(zcholrow(1, a, 1e-10), 4.0);
  double d = zcholrow(2, a, 1e-10);
  EXPECT_NEAR(d, 0.0, 1e-12);
  EXPECT_EQ(a[5], 0.0);
  // Solves leave the component of a zero pivot at 0 instead of dividing.
  double b[3] = {2, 1, 5};
  zcholfwd(3, a, b);
  EXPECT_EQ(b[2], 0.0);
  double c[3] = {2, 1, 5};
  zcholback(3, a, c);
  EXPECT_EQ(c[2], 0.0);
  EXPECT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]));
}

TEST_F(Pack, CovarianceToCorrelation) {
  // Variances 4, 0, 9; cov(0, 2) = 3 gives 0.5; a correlation of 1e-14 is stored as 0.
  double c[6] = {4, 1, 0, 3, 2, 9};
  double sd[3];
  zcovtocorr(3, c, sd);
  EXPECT_EQ(std::vector<double>(sd, sd + 3), (std::vector<double>{2, 0, 3}));
  EXPECT_EQ(std::vector<double>(c, c + 6), (std::vector<double>{1, 0, 0, 0.5, 0, 1}));
  double t[3] = {1, 1e-14, 1};
  zcovtocorr(2, t, sd);
  EXPECT_EQ(t[1], 0.0);
}

TEST_F(Pack, RankOneUpdate) {
  double a[6] = {1, 1, 1, 1, 1, 1};
  const double x[3] = {1, 0, 2};
  EXPECT_EQ(zpackrank1(x, 3, 2.0, a), 1);
  // Row 1 (x_1 = 0) untouched, others += 2 x_i x_j.
  EXPECT_EQ(std::vector<double>(a, a + 6), (std::vector<double>{3, 1, 1, 5, 1, 9}));
  EXPECT_TRUE(TestHost::raised().empty());

  double b[6] = {1, 1, 1, 1, 1, 1};
  const double xm[3] = {1, ZMISSING, 2};
  EXPECT_EQ(zpackrank1(xm, 3, 2.0, b), 0);
  EXPECT_EQ(zpackrank1(x, 3, 0.0, b), 0);
  EXPECT_EQ(zpackrank1(x, 3, ZMISSING, b), 0);
  EXPECT_EQ(std::vector<double>(b, b + 6), (std::vector<double>(6, 1.0)));
  EXPECT_EQ(zpackrank1(x, 0, 2.0, b), 1);
  EXPECT_EQ(zanymisstop(xm, 3), 1);
  EXPECT_EQ(zanymisstop(x, 3), 0);
  EXPECT_EQ(zanymisstop(xm, 0), 0);
}

TEST_F(Pack, PanelSweepIsTheOnePivotSweepBitForBit) {
  // The panel sweep against the host's sweep service called pivot by pivot: positive definite
  // and singular matrices (a row repeated: its pivot is skipped), pivots already swept once
  // (swept back), a pivot marked neither swept nor unswept (left alone), sizes around a panel.
  struct Case {
    const char *what;
    int n, panel;
    bool singular, preswept;
  } cases[] = {
      {"one pivot", 1, 32, false, false},
      {"panels of one", 9, 1, true, false},
      {"a panel and one more", 33, 32, false, false},
      {"singular, uneven panels", 70, 16, true, false},
      {"swept back", 45, 8, true, true},
  };
  for (const auto &c : cases) {
    Spd s(c.n, unsigned(c.n));
    std::vector<double> a = s.a;
    if (c.singular)   // row and column 3 repeat row and column 1
      for (int j = 0; j < c.n; ++j) a[zpackidx(3, j)] = a[zpackidx(1, j == 3 ? 1 : j)];
    std::vector<double> tol(size_t(c.n)), w(size_t(c.n));
    for (int k = 0; k < c.n; ++k) tol[k] = a[zpackidx(k, k)] * 1e-9;
    std::string st(size_t(c.n), '0');
    if (c.preswept)
      for (int k = 0; k < c.n; k += 3) stathost::data::matrix_sweep(a.data(), k, c.n, st.data(), w.data(), tol[k]);
    if (c.n > 5) st[5] = '*';   // excluded
    std::vector<double> one = a, panel = a;
    std::string st1 = st, st2 = st;
    for (int k = 0; k < c.n; ++k) stathost::data::matrix_sweep(one.data(), k, c.n, st1.data(), w.data(), tol[k]);
    std::vector<double> work(size_t(c.n)), pw(size_t(2 * c.panel * c.n));
    zpacksweepall(panel.data(), c.n, st2.data(), tol.data(), work.data(), pw.data(), c.panel);
    EXPECT_EQ(st2, st1) << c.what;
    if (c.singular && !c.preswept) {
      EXPECT_EQ(st1[3], '0') << c.what << ": the repeated row is skipped";
    }
    size_t differ = 0;
    for (size_t i = 0; i < one.size(); ++i) differ += std::memcmp(&one[i], &panel[i], 8) != 0;
    EXPECT_EQ(differ, 0u) << c.what;
  }
}
