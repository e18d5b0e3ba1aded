// Variate samplers: distributions checked on 10^5 draws per branch from fixed seeds
// (Kolmogorov-Smirnov against Boost.Math's distribution functions for continuous laws,
// chi-square for discrete ones, the normal-approximation branches against the rounded normal
// they draw), moments within 4 standard errors, the worked cases, the stream caches, parameters
// outside each domain, and streams stuck at one value.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/inverse_gaussian.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "numeric/zmissing.h"
#include "rng/zrngsample.h"
#include "rng/zrngstates.h"
#include "tests/rng/rngfake.h"

namespace {

constexpr int N = 100000;
namespace bm = boost::math;

bool ismissing(double v) {
  return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(ZMISSING);
}

// Kolmogorov-Smirnov statistic sqrt(n) D of the sample against CDF.
double ks(std::vector<double> x, const std::function<double(double)> &cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double f = cdf(x[i]);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return std::sqrt(n) * d;
}
constexpr double KS_LIMIT = 1.95;   // P(sqrt(n) D > 1.95) is about 0.001

// Chi-square of integer draws against PMF, cells with expectation below 5 pooled into the two
// tails; returns the upper tail probability.
double chisq(const std::vector<double> &x, const std::function<double(double)> &pmf, double mode) {
  std::map<double, double> count;
  for (double v : x) count[v] += 1;
  const double n = static_cast<double>(x.size());
  double lo = mode, hi = mode;
  while (lo > 0 && pmf(lo - 1) * n >= 5) lo -= 1;
  while (pmf(hi + 1) * n >= 5) hi += 1;
  double stat = 0, inner = 0;
  int cells = 0;
  for (double k = lo; k <= hi; k += 1) {
    const double e = pmf(k) * n;
    inner += pmf(k);
    const double o = count.count(k) ? count[k] : 0;
    stat += (o - e) * (o - e) / e;
    ++cells;
  }
  double olow = 0, ohigh = 0;
  for (auto &[k, c] : count) {
    if (k < lo) olow += c;
    if (k > hi) ohigh += c;
  }
  double plow = 0;
  for (double k = 0; k < lo; k += 1) plow += pmf(k);
  const double phigh = std::max(0.0, 1.0 - inner - plow);
  for (auto [o, p] : {std::pair{olow, plow}, std::pair{ohigh, phigh}}) {
    if (p * n < 1e-9) {
      EXPECT_EQ(o, 0.0);
      continue;
    }
    stat += (o - p * n) * (o - p * n) / (p * n);
    ++cells;
  }
  return bm::cdf(bm::complement(bm::chi_squared(cells - 1), stat));
}

struct Moments {
  double mean, var, se_mean, se_var;
};
Moments moments(const std::vector<double> &x) {
  const double n = static_cast<double>(x.size());
  double m = 0;
  for (double v : x) m += v;
  m /= n;
  double m2 = 0, m4 = 0;
  for (double v : x) {
    const double d = (v - m) * (v - m);
    m2 += d;
    m4 += d * d;
  }
  m2 /= n;
  m4 /= n;
  return {m, m2 * n / (n - 1), std::sqrt(m2 / n), std::sqrt(std::max(m4 - m2 * m2, 0.0) / n)};
}

class SampleTest : public ::testing::Test {
protected:
  RngFake fake;
  std::unique_ptr<ZRngStream> rec{new ZRngStream};

  ZRngStream *open(const char *method, uint64_t seed, uint64_t stream = 0) {
    std::memset(rec.get(), 0, sizeof *rec);
    ZRngStream *s = rec.get();
    s->method = method;
    s->seed = seed;
    s->stream = stream;
    s->fillcount = 1;
    zrngstreamopen(s);
    return s;
  }
  std::vector<double> draw(const std::function<double()> &f) {
    std::vector<double> x(N);
    for (double &v : x) v = f();
    return x;
  }
  // Mean and variance within 4 standard errors.
  static void check_moments(const std::vector<double> &x, double mean, double var,
                            const std::string &what) {
    Moments m = moments(x);
    EXPECT_LT(std::fabs(m.mean - mean), 4 * m.se_mean)
        << what << ": mean " << m.mean << " vs " << mean;
    EXPECT_LT(std::fabs(m.var - var), 4 * m.se_var) << what << ": variance " << m.var << " vs " << var;
  }
};

} // namespace

TEST_F(SampleTest, BetaBranches) {
  struct Case {
    double a, b;
  } cases[] = {{0.4, 0.6}, {0.05, 0.2}, {2.0, 3.5}, {3.5, 2.0}, {40.0, 25.0}, {0.5, 3.0},
               {3.0, 0.5}, {0.02, 7.0}, {1.0, 1.0}, {0.5, 1.0}, {1.0, 2.5}, {2.5, 1.0}};
  ZRngStream *s = open("MTHYBRID", 20261214);
  for (const Case &c : cases) {
    auto x = draw([&] { return zrngbeta(c.a, c.b, s); });
    bm::beta_distribution<> d(c.a, c.b);
    const std::string what = "beta(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    const double k = ks(x, [&](double v) { return bm::cdf(d, v); });
    EXPECT_LT(k, KS_LIMIT) << what << ": sqrt(n) D = " << k;
    check_moments(x, bm::mean(d), bm::variance(d), what);
    EXPECT_GE(*std::min_element(x.begin(), x.end()), 0.0) << what;
    EXPECT_LE(*std::max_element(x.begin(), x.end()), 1.0) << what;
  }
}

TEST_F(SampleTest, GammaBranches) {
  ZRngStream *s = open("PCG64I", 777);
  for (double a : {0.05, 0.3, 0.999, 1.0, 1.5, 3.0, 30.0}) {
    auto x = draw([&] { return zrnggamma(a, s); });
    bm::gamma_distribution<> d(a, 1.0);
    const std::string what = "gamma(" + std::to_string(a) + ")";
    const double k = ks(x, [&](double v) { return bm::cdf(d, v); });
    EXPECT_LT(k, KS_LIMIT) << what << ": sqrt(n) D = " << k;
    check_moments(x, a, a, what);
  }
}

TEST_F(SampleTest, PoissonMethods) {
  ZRngStream *s = open("XOR128", 4242);
  struct Case {
    double mean;
    int32_t method;
  } cases[] = {{0.0, 1}, {0.4, 0}, {3.7, 0}, {7.5, 0}, {7.0, 1}, {9.3, 1}, {20.5, 1}, {84.9, 1},
               {85.0, 2}, {400.0, 2}};
  for (const Case &c : cases) {
    auto x = draw([&] { return zrngpoisson(c.mean, s); });
    const std::string what = "Poisson(" + std::to_string(c.mean) + ")";
    EXPECT_EQ(s->poisson.method, c.method) << what;
    if (c.mean == 0) {
      EXPECT_EQ(*std::max_element(x.begin(), x.end()), 0.0);
      continue;
    }
    double p;
    if (c.method == 2) {
      // The rounded normal floor(mean + 1/2 + sqrt(mean) Z), negative values raised to 0.
      bm::normal_distribution<> z(c.mean, std::sqrt(c.mean));
      p = chisq(x, [&](double k) {
        return k == 0 ? bm::cdf(z, 0.5) : bm::cdf(z, k + 0.5) - bm::cdf(z, k - 0.5);
      }, std::floor(c.mean));
    } else {
      bm::poisson_distribution<> d(c.mean);
      p = chisq(x, [&](double k) { return bm::pdf(d, k); }, std::floor(c.mean));
      check_moments(x, c.mean, c.mean, what);
    }
    EXPECT_GT(p, 1e-3) << what << ": chi-square tail probability " << p;
  }
}

TEST_F(SampleTest, BinomialBranches) {
  ZRngStream *s = open("FRY4X64", 99);
  struct Case {
    uint64_t n;
    double p;
    bool normal;
  } cases[] = {{20, 0.3, false}, {20, 0.8, false}, {300, 0.5, false}, {1000, 0.002, false},
               {1000, 0.997, false}, {1, 0.5, false}, {1000, 0.5, true}, {5000, 0.9, true}};
  for (const Case &c : cases) {
    auto x = draw([&] { return zrngbinomial(c.n, c.p, s); });
    const std::string what = "binomial(" + std::to_string(c.n) + ", " + std::to_string(c.p) + ")";
    EXPECT_EQ(s->binomial.c[4] != 0, c.normal) << what;
    const double dn = static_cast<double>(c.n);
    double p;
    if (c.normal) {
      // The rounded normal floor(np + 1/2 + sigma Z), redrawn outside 0 .. n.
      bm::normal_distribution<> z(dn * c.p, std::sqrt(dn * c.p * (1 - c.p)));
      const double in = bm::cdf(z, dn + 0.5) - bm::cdf(z, -0.5);
      p = chisq(x, [&](double k) {
        return k < 0 || k > dn ? 0.0 : (bm::cdf(z, k + 0.5) - bm::cdf(z, k - 0.5)) / in;
      }, std::floor(dn * c.p));
    } else {
      bm::binomial_distribution<> d(dn, c.p);
      p = chisq(x, [&](double k) { return k > dn ? 0.0 : bm::pdf(d, k); }, std::floor(dn * c.p));
      check_moments(x, dn * c.p, dn * c.p * (1 - c.p), what);
    }
    EXPECT_GT(p, 1e-3) << what << ": chi-square tail probability " << p;
    EXPECT_LE(*std::max_element(x.begin(), x.end()), dn) << what;
  }
  // The edges of p: always 0 or always n.
  EXPECT_EQ(zrngbinomial(50, 0.0, s), 0.0);
  EXPECT_EQ(zrngbinomial(50, 1.0, s), 50.0);
  EXPECT_EQ(zrngbinomial(0, 0.3, s), 0.0);
}

TEST_F(SampleTest, ContinuousLaws) {
  ZRngStream *s = open("XORGENS", 31337);
  auto x = draw([&] { return zrngnormalpolar(s); });
  bm::normal_distribution<> z;
  double k = ks(x, [&](double v) { return bm::cdf(z, v); });
  EXPECT_LT(k, KS_LIMIT) << "normal: sqrt(n) D = " << k;
  check_moments(x, 0.0, 1.0, "normal");

  x = draw([&] { return zrngcauchy(s); });
  bm::cauchy_distribution<> c;
  k = ks(x, [&](double v) { return bm::cdf(c, v); });
  EXPECT_LT(k, KS_LIMIT) << "Cauchy: sqrt(n) D = " << k;

  for (auto [lambda, mu] : {std::pair{2.0, 1.0}, std::pair{0.5, 3.0}, std::pair{50.0, 2.0},
                            std::pair{1e-7, 1.0}}) {
    x = draw([&, lambda = lambda, mu = mu] { return zrnginvgauss(lambda, mu, s); });
    bm::inverse_gaussian_distribution<> ig(mu, lambda);
    k = ks(x, [&](double v) { return bm::cdf(ig, v); });
    EXPECT_LT(k, KS_LIMIT) << "inverse Gaussian(" << lambda << ", " << mu << "): sqrt(n) D = " << k;
  }
}

TEST_F(SampleTest, Tweedie) {
  ZRngStream *s = open("MT64", 2718);
  struct Case {
    double p, mu, phi;
  } cases[] = {{1.5, 2.0, 1.0}, {1.2, 0.5, 2.0}, {1.8, 10.0, 0.5}};
  for (const Case &c : cases) {
    int32_t status = 9;
    auto x = draw([&] { return zrngtweedie(c.p, c.mu, c.phi, s, &status); });
    EXPECT_EQ(status, 0);
    const std::string what = "Tweedie(" + std::to_string(c.p) + ", " + std::to_string(c.mu) +
                             ", " + std::to_string(c.phi) + ")";
    check_moments(x, c.mu, c.phi * std::pow(c.mu, c.p), what);
    const double lambda = std::pow(c.mu, 2 - c.p) / ((2 - c.p) * c.phi);
    const double p0 = std::exp(-lambda);
    const double zeros = static_cast<double>(std::count(x.begin(), x.end(), 0.0)) / N;
    EXPECT_LT(std::fabs(zeros - p0), 4 * std::sqrt(p0 * (1 - p0) / N)) << what << ": P(0) " << zeros;
  }
}

TEST_F(SampleTest, WorkedCases) {
  ZRngStream *s = open("MT2002", 5489);
  ZRngStream t{};
  t.method = "MT2002";
  t.seed = 5489;
  t.fillcount = 1;
  zrngstreamopen(&t);
  // beta(1, 1) is the uniform, beta(0.5, 1) its square, gamma(1) minus its logarithm.
  EXPECT_EQ(zrngbeta(1, 1, s), zrngunifill(&t));
  const double u = zrngunifill(&t);
  EXPECT_EQ(zrngbeta(0.5, 1, s), u * u);
  EXPECT_EQ(zrngbeta(1, 2, s), 1.0 - std::sqrt(zrngunifill(&t)));
  EXPECT_EQ(zrnggamma(1.0, s), -std::log(zrngunifill(&t)));
  // Cauchy is the ratio of the first accepted pair.
  double x, y;
  do {
    x = zrngunifill(&t) - 0.5;
    y = zrngunifill(&t) - 0.5;
  } while (x * x + y * y > 0.25);
  EXPECT_EQ(zrngcauchy(s), x / y);

  // A SUBKEY32 stream with stream 0 repeats its word: the uniform 0.25 on every draw.
  ZRngStream *q = open("SUBKEY32", 0x40000000u);
  EXPECT_EQ(zrngunifill(q), 0.25);
  const double probs[3] = {0.2, 0.3, 0.5};
  EXPECT_EQ(zrngdiscrete(3, probs, q), 2.0);
  const double low[2] = {0.1, 0.1};
  EXPECT_EQ(zrngdiscrete(2, low, q), 3.0);
  EXPECT_EQ(zrngdiscrete(0, probs, q), 1.0);
  EXPECT_EQ(zrngdiscrete(-4, nullptr, q), 1.0);
  const double exact[1] = {0.25};
  EXPECT_EQ(zrngdiscrete(1, exact, q), 1.0);   // the running sum reaches u
}

TEST_F(SampleTest, Caches) {
  ZRngStream *s = open("PCG32I", 17);
  // Re-opening resets the gamma, binomial and Poisson caches and the waiting normal deviate,
  // and keeps the beta cache.
  const double minus_pi = -3.141592653589793;
  EXPECT_EQ(s->gamma.a, minus_pi);
  EXPECT_EQ(s->binomial.p, minus_pi);
  EXPECT_EQ(s->binomial.n, -2147483647);
  EXPECT_EQ(s->poisson.mean, minus_pi);
  zrnggamma(2.5, s);
  zrngbinomial(40, 0.25, s);
  zrngpoisson(4.5, s);
  zrngbeta(2.0, 3.0, s);
  zrngnormalpolar(s);
  EXPECT_EQ(s->gamma.a, 2.5);
  EXPECT_EQ(s->binomial.p, 0.25);
  EXPECT_EQ(s->binomial.n, 40);
  EXPECT_EQ(s->poisson.mean, 4.5);
  EXPECT_EQ(s->polar.waiting, 1);
  // Reuse: a changed cached constant shows that the set-up was skipped for the same shape.
  const double c0 = s->gamma.c[0];
  s->gamma.c[0] = c0 * 1.0000001;
  zrnggamma(2.5, s);
  EXPECT_EQ(s->gamma.c[0], c0 * 1.0000001);
  zrnggamma(2.6, s);
  EXPECT_EQ(s->gamma.c[0], 1.0 / std::sqrt(4.2));
  zrngstreamopen(s);
  EXPECT_EQ(s->gamma.a, minus_pi);
  EXPECT_EQ(s->binomial.p, minus_pi);
  EXPECT_EQ(s->poisson.mean, minus_pi);
  EXPECT_EQ(s->polar.waiting, 0);
  EXPECT_EQ(s->beta.a, 2.0);
  EXPECT_EQ(s->beta.b, 3.0);
  // The waiting deviate is the second of the pair: two draws after re-opening replay.
  const double a1 = zrngnormalpolar(s), a2 = zrngnormalpolar(s);
  zrngstreamopen(s);
  EXPECT_EQ(zrngnormalpolar(s), a1);
  EXPECT_EQ(zrngnormalpolar(s), a2);
  // Tweedie shares the Poisson and gamma caches.
  int32_t status;
  zrngtweedie(1.5, 2.0, 1.0, s, &status);
  EXPECT_EQ(s->poisson.mean, std::pow(2.0, 0.5) / 0.5);
}

TEST_F(SampleTest, FillArrays) {
  ZRngStream *s = open("XOR64", 5);
  double fill[4] = {7, 7, 7, 7};
  s->fill = fill;
  s->fillcount = 0;
  EXPECT_EQ(zrngnormalpolar(s), 0.0);
  EXPECT_EQ(fill[0], 7.0);   // a fill count of 0 writes nothing
  s->fillcount = 3;
  EXPECT_EQ(zrngnormalpolar(s), 0.0);
  EXPECT_NE(fill[0], 7.0);
  EXPECT_NE(fill[2], 7.0);
  EXPECT_EQ(fill[3], 7.0);
  // The inverse Gaussian draws its normal and uniform singly whatever the fill array.
  fill[0] = 7;
  const double v = zrnginvgauss(1.0, 1.0, s);
  EXPECT_GT(v, 0.0);
  EXPECT_EQ(fill[0], 7.0);
}

TEST_F(SampleTest, OutsideTheDomain) {
  ZRngStream *s = open("MTHYBRID", 3);
  const double nan = std::nan(""), inf = INFINITY;
  const std::vector<std::pair<const char *, std::function<double()>>> cases = {
      {"beta a 0", [&] { return zrngbeta(0.0, 0.5, s); }},
      {"beta b -1", [&] { return zrngbeta(0.5, -1.0, s); }},
      {"beta a NaN", [&] { return zrngbeta(nan, 2.0, s); }},
      {"beta b inf", [&] { return zrngbeta(2.0, inf, s); }},
      {"beta missing", [&] { return zrngbeta(ZMISSING, 2.0, s); }},
      {"gamma 0", [&] { return zrnggamma(0.0, s); }},
      {"gamma -2", [&] { return zrnggamma(-2.0, s); }},
      {"gamma NaN", [&] { return zrnggamma(nan, s); }},
      {"binomial p -0.1", [&] { return zrngbinomial(10, -0.1, s); }},
      {"binomial p 1.5", [&] { return zrngbinomial(10, 1.5, s); }},
      {"binomial p NaN", [&] { return zrngbinomial(10, nan, s); }},
      {"Poisson -1", [&] { return zrngpoisson(-1.0, s); }},
      {"Poisson inf", [&] { return zrngpoisson(inf, s); }},
      {"Poisson NaN", [&] { return zrngpoisson(nan, s); }},
      {"inverse Gaussian shape 0", [&] { return zrnginvgauss(0.0, 1.0, s); }},
      {"inverse Gaussian mean -1", [&] { return zrnginvgauss(1.0, -1.0, s); }},
      {"inverse Gaussian NaN", [&] { return zrnginvgauss(nan, 1.0, s); }},
      {"discrete negative", [&] { const double p[2] = {0.5, -0.1}; return zrngdiscrete(2, p, s); }},
      {"discrete NaN", [&] { const double p[2] = {0.5, nan}; return zrngdiscrete(2, p, s); }},
      {"discrete null", [&] { return zrngdiscrete(2, nullptr, s); }},
  };
  for (const auto &[what, f] : cases) EXPECT_TRUE(ismissing(f())) << what;
  struct Tw {
    double p, mu, phi;
  } tw[] = {{1.0, 1, 1}, {2.0, 1, 1}, {0.5, 1, 1}, {1.5, 0, 1}, {1.5, -1, 1},
            {1.5, 1, 0}, {nan, 1, 1}, {1.5, inf, 1}, {1.5, 1, nan}};
  for (const Tw &c : tw) {
    int32_t status = 0;
    EXPECT_TRUE(ismissing(zrngtweedie(c.p, c.mu, c.phi, s, &status))) << c.p << " " << c.mu;
    EXPECT_EQ(status, 1);
  }
}

TEST_F(SampleTest, StuckStreamsEnd) {
  // A SUBKEY32 stream with stream 0 gives one uniform for ever. Samplers whose acceptance that
  // uniform never meets give up with the missing value instead of drawing for ever.
  ZRngStream *s = open("SUBKEY32", 42949673);   // u = 0.01 on every draw
  EXPECT_TRUE(ismissing(zrngcauchy(s)));
  EXPECT_TRUE(ismissing(zrngnormalpolar(s)));
  // Draws that need no rejection still come back: the rounded normal of 0.01 is in range.
  EXPECT_FALSE(ismissing(zrngbinomial(1000, 0.5, s)));
}

TEST_F(SampleTest, BinomialUnderflowOncePerOpening) {
  // The inversion branch runs only where f0 = (1 - p')^n is at least 2^-300 or so for valid
  // parameters; a cache holding an underflowing f0 shows the once-per-opening error.
  fake.set(u"OSENV.MYR_RNG_MESSAGES", std::u16string(u"ERROR"));
  ZRngStream *s = open("MT64", 8);
  zrngbinomial(10, 0.3, s);
  s->binomial.c[0] = 1e-310;
  EXPECT_TRUE(ismissing(zrngbinomial(10, 0.3, s)));
  EXPECT_TRUE(ismissing(zrngbinomial(10, 0.3, s)));
  auto m = fake.issued(ZRNG_MSG_BINOMUFLOW);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].level, 4);
  zrngstreamopen(s);
  zrngbinomial(10, 0.3, s);
  s->binomial.c[0] = 1e-310;
  zrngbinomial(10, 0.3, s);
  EXPECT_EQ(fake.issued(ZRNG_MSG_BINOMUFLOW).size(), 2u);
}
