// The log-scale distribution services (gamma, beta, noncentral chi-square, noncentral t): log
// tails over argument sets that reach their series, their complements of a tail near 1 and their
// trapezoidal integrals.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "numeric/zbetadist.h"
#include "numeric/zgammadist.h"
#include "numeric/znchisqdist.h"
#include "numeric/znct.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

struct Point {
  double a, b, x;
};

// Log-uniform A over [10^lo, 10^hi], B over [10^blo, 10^bhi], X from MAKEX(a, b, u).
template <class F>
std::vector<Point> points(unsigned seed, double lo, double hi, double blo, double bhi, F makex) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> la(lo, hi), lb(blo, bhi), u(0.0, 1.0);
  std::vector<Point> v;
  for (int i = 0; i < 512; ++i) {
    const double a = std::pow(10.0, la(rng)), b = std::pow(10.0, lb(rng));
    v.push_back({a, b, makex(a, b, u(rng))});
  }
  return v;
}

// Runs CALL(i, point) over the points at each iteration; CALL returns the result it computed.
template <class F>
void over(benchmark::State &st, const std::vector<Point> &pts, F call) {
  for (auto _ : st)
    for (size_t i = 0; i < pts.size(); ++i) benchmark::DoNotOptimize(call(i, pts[i]));
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(pts.size()));
}

// Arg 0: log tails of the gamma service; arg 1: its tail integral alone.
void BM_zgammadist(benchmark::State &st) {
  const bool quad = st.range(0) != 0;
  over(st,
       points(11, -1.0, 4.0, 0.0, 0.0,
              [](double a, double, double u) { return a * std::exp(8 * u - 4); }),
       [quad](size_t, const Point &p) {
         ZGammaRequest g{};
         g.mode = ZDIST_LOGTAILS;
         g.x = p.x;
         g.shape = p.a;
         g.tolerance = 1e-15;
         quad ? zgamtailquad(&g) : zgammadist(&g);
         return g.logP;
       });
}

void BM_zbetadist(benchmark::State &st) {
  over(st, points(12, -1.5, 3.0, -1.5, 3.0, [](double, double, double u) { return u; }),
       [](size_t, const Point &p) {
         ZBetaRequest r{};
         r.mode = ZDIST_LOGTAILS;
         r.x = p.x;
         r.a = p.a;
         r.b = p.b;
         r.tolerance = 1e-15;
         zbetadist(&r);
         return r.logI;
       });
}

// Arg 0: noncentralities up to 500 (the Poisson series); arg 1: above it (the integral).
void BM_znchisqdist(benchmark::State &st) {
  const bool big = st.range(0) != 0;
  over(st,
       points(13, -0.5, 2.5, big ? 2.8 : -1.0, big ? 3.7 : 2.6,
              [](double k, double l, double u) { return (k + l) * std::exp(2 * u - 1); }),
       [](size_t, const Point &p) {
         ZNcChisqRequest r{};
         r.mode = ZDIST_LOGTAILS;
         r.x = p.x;
         r.df = p.a;
         r.nc = p.b;
         r.tolerance = 1e-15;
         znchisqdist(&r);
         return r.logP;
       });
}

// Arg 0: the distribution function; arg 1: the log tails; arg 2: the log density. Every other
// point has t and delta negated.
void BM_znct(benchmark::State &st) {
  const int64_t what = st.range(0);
  over(st,
       points(14, -0.3, 2.5, -1.0, 1.3, [](double, double d, double u) { return d + 8 * u - 4; }),
       [what](size_t i, const Point &p) {
         const double t = i % 2 ? -p.x : p.x, delta = i % 2 ? -p.b : p.b;
         double v = 0;
         if (what == 0) {
           znctcdf(t, p.a, delta, &v);
         } else if (what == 1) {
           ZNctRequest r{};
           r.mode = ZDIST_LOGTAILS;
           r.t = t;
           r.df = p.a;
           r.delta = delta;
           r.tolerance = 1e-15;
           znctdist(&r);
           v = r.logP;
         } else {
           znctlogpdf(t, p.a, delta, &v);
         }
         return v;
       });
}

}  // namespace

BENCHMARK(BM_zgammadist)->Arg(0)->Arg(1);
BENCHMARK(BM_zbetadist);
BENCHMARK(BM_znchisqdist)->Arg(0)->Arg(1);
BENCHMARK(BM_znct)->Arg(0)->Arg(1)->Arg(2);
