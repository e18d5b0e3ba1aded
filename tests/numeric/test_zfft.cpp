// Real FFT: every length 1..1000 and the long lengths against FFTW (both signs), the factor
// list, the packed layout and the lengths the transform refuses.
#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "numeric/zfft.h"
#include "tests/support/lcg.h"

namespace {

// Deterministic data in [-1, 1).
std::vector<double> series(int n, unsigned seed) {
  std::vector<double> x(n);
  TestLcg rng{0x9E3779B97F4A7C15ull * (seed + 1)};
  for (double &v : x) v = static_cast<double>(rng.next() >> 11) * 0x1p-52 - 1.0;
  return x;
}

// FFTW's transform with exponent sign isign (FFTW_FORWARD is -1).
std::vector<std::complex<double>> oracle(const std::vector<double> &x, int isign) {
  const int n = static_cast<int>(x.size());
  fftw_complex *in = fftw_alloc_complex(n), *out = fftw_alloc_complex(n);
  for (int i = 0; i < n; ++i) {
    in[i][0] = x[i];
    in[i][1] = 0.0;
  }
  fftw_plan p = fftw_plan_dft_1d(n, in, out, isign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(p);
  std::vector<std::complex<double>> X(n);
  for (int i = 0; i < n; ++i) X[i] = {out[i][0], out[i][1]};
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
  return X;
}

// Worst error of the packed result relative to the largest |X_k| (the transform's scale).
double packederr(const std::vector<double> &a, const std::vector<double> &b,
                 const std::vector<std::complex<double>> &X) {
  const int n = static_cast<int>(X.size()), m = n / 2;
  double scale = 0.0, err = 0.0;
  for (auto &z : X) scale = std::fmax(scale, std::abs(z));
  for (int k = 0; k <= m; ++k) {
    err = std::fmax(err, std::fabs(a[k] - X[k].real()));
    err = std::fmax(err, std::fabs(b[k] - X[k].imag()));
  }
  for (int k = 1; k <= n - 1 - m; ++k) err = std::fmax(err, std::fabs(a[m + k] - X[k].imag()));
  return err / scale;
}

// The product of the primes of odd exponent in n, or 0 when a prime exceeds 23.
int squarefree(int n) {
  int s = 1;
  for (int p = 2; p <= n; ++p) {
    int e = 0;
    while (n % p == 0) {
      n /= p;
      ++e;
    }
    if (e > 0 && p > 23) return 0;
    if (e % 2) s *= p;
  }
  return s;
}

// A length transforms when every prime is at most 23 and the square-free part fits within 209,
// either of n or, for even n, of the halved length.
bool smooth(int n) {
  const int s = squarefree(n);
  if (s == 0) return false;
  return s <= 209 || (n % 2 == 0 && squarefree(n / 2) <= 209);
}

// Error bound of the transform: its rotation factors come from a recurrence whose rounding
// errors add up along a span like a random walk.
double bound(int n) { return 8.0 * std::sqrt(static_cast<double>(n)) * 2.220446049250313e-16; }

TEST(ZFftReal, EveryLengthTo1000AgainstFftw) {
  double worst = 0.0;
  std::string where;
  int refused = 0;
  for (int n = 2; n <= 1000; ++n) {
    for (int isign : {1, -1}) {
      std::vector<double> x = series(n, n), a = x, b(n);
      const int rc = zfftreal(a.data(), b.data(), n, isign);
      if (!smooth(n)) {
        EXPECT_EQ(rc, 1) << "n=" << n;
        ++refused;
        continue;
      }
      ASSERT_EQ(rc, 0) << "n=" << n;
      const double e = packederr(a, b, oracle(x, isign)) / bound(n);
      if (e > worst) {
        worst = e;
        where = "n=" + std::to_string(n) + " isign=" + std::to_string(isign);
      }
    }
  }
  EXPECT_LT(worst, 1.0) << "worst error " << worst << " x bound at " << where;
  EXPECT_GT(refused, 0);
}

TEST(ZFftReal, LongLengthsAgainstFftw) {
  // 2^22 halves to 11 factors; 2^23 would need 12 and is transformed directly; 420 halves to 210,
  // whose square-free part 210 exceeds 209, and is transformed directly.
  for (int n : {420, 1 << 22, 1 << 23}) {
    for (int isign : {1, -1}) {
      std::vector<double> x = series(n, 7), a = x, b(n);
      ASSERT_EQ(zfftreal(a.data(), b.data(), n, isign), 0) << n;
      const double e = packederr(a, b, oracle(x, isign));
      EXPECT_LT(e, bound(n)) << "n=" << n << " isign=" << isign << " worst " << e;
    }
  }
}

TEST(ZFftReal, ImpulseConstantAndSmallLengths) {
  for (int n : {2, 3, 8, 15, 200}) {
    std::vector<double> a(n, 0.0), b(n);
    a[0] = 1.0;
    ASSERT_EQ(zfftreal(a.data(), b.data(), n, -1), 0);
    const int m = n / 2;
    for (int k = 0; k <= m; ++k) {
      EXPECT_NEAR(a[k], 1.0, 1e-15) << n << " " << k;
      EXPECT_NEAR(b[k], 0.0, 1e-15) << n << " " << k;
    }
    for (int k = m + 1; k < n; ++k) EXPECT_NEAR(a[k], 0.0, 1e-15) << n << " " << k;
    std::vector<double> c(n, 2.5), d(n);
    ASSERT_EQ(zfftreal(c.data(), d.data(), n, 1), 0);
    EXPECT_NEAR(c[0], 2.5 * n, 1e-12);
    for (int k = 1; k < n; ++k) EXPECT_NEAR(c[k], 0.0, 1e-12) << n << " " << k;
  }
  double a[2] = {3.0, 5.0}, b[2];
  ASSERT_EQ(zfftreal(a, b, 2, 1), 0);
  EXPECT_EQ(a[0], 8.0);
  EXPECT_EQ(a[1], -2.0);
}

TEST(ZFftReal, RefusedLengthsAndArguments) {
  double a[64] = {1.0}, b[64];
  EXPECT_EQ(zfftreal(a, b, 1, 1), 1);
  EXPECT_EQ(zfftreal(a, b, 0, 1), 1);
  EXPECT_EQ(zfftreal(a, b, -5, 1), 1);
  EXPECT_EQ(zfftreal(a, b, 29, 1), 1);
  EXPECT_EQ(zfftreal(a, b, 58, -1), 1);  // halved 29, then 58 = 2 x 29 directly
  EXPECT_EQ(zfftreal(a, b, 31, 1), 1);
  EXPECT_EQ(zfftreal(a, b, 8, 0), 1);
  EXPECT_EQ(zfftmixed(a, b, 1, 1, 1, 1), 1);
  EXPECT_EQ(zfftmixed(a, b, 8, 8, 8, 0), 1);
  EXPECT_EQ(zfftmixed(a, b, 8, 3, 8, 1), 1);
}

TEST(ZFftFactor, ListsAndLimits) {
  struct Case {
    int n;
    std::vector<int> fac;
    int nsquare, maxf, maxp;
  };
  const Case cases[] = {
      {1, {}, 0, 0, 0},
      {2, {2}, 0, 2, 1},
      {4, {2, 2}, 1, 2, 1},
      {16, {4}, 0, 4, 1},  // 16 alone: one square factor would need a mirror; see below
      {210, {}, 0, 0, 0},  // square-free product 210 > 209
      {420, {2, 3, 5, 7, 2}, 1, 7, 105},
      {1 << 21, {4, 4, 4, 4, 4, 2, 4, 4, 4, 4, 4}, 5, 4, 1},
      {29, {}, 0, 0, 0},
      {3 * 3 * 29 * 29, {}, 0, 0, 0},
      {2 * 3 * 5 * 9, {3, 2, 3, 5, 3}, 1, 5, 30},
      {2 * 3 * 5 * 7 * 9, {}, 0, 0, 0},  // square-free 210
  };
  for (const Case &c : cases) {
    int fac[ZFFT_MAXFAC], nf = -1, nsq = -1, maxf = 23, maxp = 209;
    zfftfactor(fac, c.n, &nf, &nsq, &maxf, &maxp);
    std::vector<int> got(fac, fac + (nf > 0 ? nf : 0));
    if (c.n == 16) {
      // 16 = 4^2: the square factor 4 before and after the (empty) middle.
      EXPECT_EQ(got, (std::vector<int>{4, 4})) << c.n;
      EXPECT_EQ(nsq, 1);
      continue;
    }
    EXPECT_EQ(got, c.fac) << c.n;
    if (c.fac.empty()) continue;
    EXPECT_EQ(nsq, c.nsquare) << c.n;
    EXPECT_EQ(maxf, c.maxf) << c.n;
    EXPECT_EQ(maxp, c.maxp) << c.n;
  }
  // The longest list of a 32-bit length: 3^16 x 2^3 x 5 has 20 entries.
  int fac[ZFFT_MAXFAC], nf, nsq, maxf = 23, maxp = 209;
  zfftfactor(fac, 43046721 * 40, &nf, &nsq, &maxf, &maxp);
  EXPECT_EQ(nf, 20);
}

}  // namespace
