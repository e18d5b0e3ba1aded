// Incomplete gamma, incomplete beta and chi-square quantile beside Boost.Math's equivalents,
// on the same argument sets in the same run.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "numeric/zbeta.h"
#include "numeric/zgamma.h"
#include "numeric/zquantinv.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

// Boost.Math by default promotes double arguments to long double internally; the second
// variant of each Boost case computes in double, as the module's routines do.
using DoublePolicy =
    boost::math::policies::policy<boost::math::policies::promote_double<false>>;

struct Point {
  double a, b, x;
};

// Shapes from 0.1 to 1e4 with points across the body and the tails; a second set near the
// mode of shapes from 1e3 to 1e8 (the uniform expansion).
std::vector<Point> gammapoints(bool large) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> la(large ? 3.0 : -1.0, large ? 8.0 : 4.0), z(-4.0, 4.0);
  std::vector<Point> v;
  for (int i = 0; i < 1024; ++i) {
    const double a = std::pow(10.0, la(rng));
    double x = a + z(rng) * std::sqrt(a) * (large ? 1.0 : 1.5);
    if (x <= 0.0) x = 0.05 * a;
    v.push_back({a, 0.0, x});
  }
  return v;
}

std::vector<Point> betapoints() {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> ls(-1.0, 3.0), u(0.001, 0.999);
  std::vector<Point> v;
  for (int i = 0; i < 1024; ++i)
    v.push_back({std::pow(10.0, ls(rng)), std::pow(10.0, ls(rng)), u(rng)});
  return v;
}

std::vector<Point> chisqpoints() {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> ld(0.0, 3.0), lp(-10.0, -0.0001);
  std::vector<Point> v;
  for (int i = 0; i < 1024; ++i) {
    const double p = std::pow(10.0, lp(rng));
    v.push_back({std::round(std::pow(10.0, ld(rng))), 0.0, i % 2 ? p : 1.0 - 0.5 * p});
  }
  return v;
}

void BM_zgammainc(benchmark::State &st) {
  const auto pts = gammapoints(st.range(0) != 0);
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    double P, Q, f;
    zgammainc(p.x, p.a, &P, &Q, &f);
    benchmark::DoNotOptimize(P + Q + f);
  }
}
template <class Pol>
void BM_boost_gamma_p_q(benchmark::State &st) {
  const auto pts = gammapoints(st.range(0) != 0);
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    // P, Q and the density, as zgammainc delivers them.
    const double P = boost::math::gamma_p(p.a, p.x, Pol());
    const double f = boost::math::gamma_p_derivative(p.a, p.x, Pol());
    benchmark::DoNotOptimize(P + (1.0 - P) + f);
  }
}
void BM_zbetainc(benchmark::State &st) {
  const auto pts = betapoints();
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    double I, f;
    zbetainc(p.x, p.a, p.b, &I, &f);
    benchmark::DoNotOptimize(I + f);
  }
}
template <class Pol>
void BM_boost_ibeta(benchmark::State &st) {
  const auto pts = betapoints();
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    const double I = boost::math::ibeta(p.a, p.b, p.x, Pol());
    const double f = boost::math::ibeta_derivative(p.a, p.b, p.x, Pol());
    benchmark::DoNotOptimize(I + f);
  }
}
void BM_zchisqinv(benchmark::State &st) {
  const auto pts = chisqpoints();
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    double x;
    zchisqinv(p.x, p.a, &x);
    benchmark::DoNotOptimize(x);
  }
}
template <class Pol>
void BM_boost_chisq_quantile(benchmark::State &st) {
  const auto pts = chisqpoints();
  size_t i = 0;
  for (auto _ : st) {
    const Point &p = pts[i++ & 1023];
    const double x =
        boost::math::quantile(boost::math::chi_squared_distribution<double, Pol>(p.a), p.x);
    benchmark::DoNotOptimize(x);
  }
}

using DefaultPolicy = boost::math::policies::policy<>;
BENCHMARK(BM_zgammainc)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_boost_gamma_p_q, DefaultPolicy)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_boost_gamma_p_q, DoublePolicy)->Arg(0)->Arg(1);
BENCHMARK(BM_zbetainc);
BENCHMARK_TEMPLATE(BM_boost_ibeta, DefaultPolicy);
BENCHMARK_TEMPLATE(BM_boost_ibeta, DoublePolicy);
BENCHMARK(BM_zchisqinv);
BENCHMARK_TEMPLATE(BM_boost_chisq_quantile, DefaultPolicy);
BENCHMARK_TEMPLATE(BM_boost_chisq_quantile, DoublePolicy);

}  // namespace
