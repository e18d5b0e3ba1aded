// Numeric library kernels against the standard library: dot product, packed Cholesky factor and
// solve, quicksort of doubles against std::sort, order-statistic selection against
// std::nth_element; the panel sweep of every pivot against the host's sweep service called pivot
// by pivot (the generalized inverse of the Turnbull information, m of a few thousand).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "numeric/zordstat.h"
#include "numeric/zpack.h"
#include "numeric/zqsort.h"
#include "numeric/zvec.h"
#include "stathost/data/sweep.h"

namespace {

std::vector<double> uniform(size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (auto &e : v) e = u(g);
  return v;
}

void BM_zdot(benchmark::State &state) {
  auto x = uniform(state.range(0), 1), y = uniform(state.range(0), 2);
  for (auto _ : state) benchmark::DoNotOptimize(zdot(x.data(), y.data(), int64_t(x.size())));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_zdot)->Arg(50)->Arg(1000)->Arg(100000);

void BM_std_inner_product(benchmark::State &state) {
  auto x = uniform(state.range(0), 1), y = uniform(state.range(0), 2);
  for (auto _ : state) benchmark::DoNotOptimize(std::inner_product(x.begin(), x.end(), y.begin(), 0.0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_std_inner_product)->Arg(50)->Arg(1000)->Arg(100000);

// A positive-definite packed matrix of order n: I n + a random symmetric matrix with entries in
// (-1, 1).
std::vector<double> spd(int n) {
  auto r = uniform(size_t(n) * (n + 1) / 2, 3);
  for (int i = 0; i < n; ++i) r[zpackidx(i, i)] = n + 1.0;
  return r;
}

void BM_packed_cholesky_and_solve(benchmark::State &state) {
  const int n = int(state.range(0));
  auto a = spd(n), b0 = uniform(n, 4);
  std::vector<double> f(a.size()), b(n);
  for (auto _ : state) {
    std::copy(a.begin(), a.end(), f.begin());
    for (int i = 0; i < n; ++i) zcholrow(i, f.data(), 1e-12);
    std::copy(b0.begin(), b0.end(), b.begin());
    zcholfwd(n, f.data(), b.data());
    zcholback(n, f.data(), b.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_packed_cholesky_and_solve)->Arg(50);

// Every pivot of a packed positive-definite matrix of order n swept in order: one at a time by
// the host's service, and in panels of b (range 1) by zpacksweepall.
void BM_sweep_pivot_by_pivot(benchmark::State &state) {
  const int n = int(state.range(0));
  auto a = spd(n);
  std::vector<double> f(a.size()), tol(n, 1e-9), work(n);
  std::string st;
  for (auto _ : state) {
    std::copy(a.begin(), a.end(), f.begin());
    st.assign(size_t(n), '0');
    for (int k = 0; k < n; ++k) stathost::data::matrix_sweep(f.data(), k, n, st.data(), work.data(), tol[k]);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_sweep_pivot_by_pivot)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_zpacksweepall(benchmark::State &state) {
  const int n = int(state.range(0)), b = int(state.range(1));
  auto a = spd(n);
  std::vector<double> f(a.size()), tol(n, 1e-9), work(n), panel(size_t(2) * b * n);
  std::string st;
  for (auto _ : state) {
    std::copy(a.begin(), a.end(), f.begin());
    st.assign(size_t(n), '0');
    zpacksweepall(f.data(), n, st.data(), tol.data(), work.data(), panel.data(), b);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_zpacksweepall)->Args({1000, 32})->Args({3000, 32})->Args({3000, 64})->Unit(benchmark::kMillisecond);

void BM_packed_solve(benchmark::State &state) {
  const int n = int(state.range(0));
  auto f = spd(n), b0 = uniform(n, 4);
  for (int i = 0; i < n; ++i) zcholrow(i, f.data(), 1e-12);
  std::vector<double> b(n);
  for (auto _ : state) {
    std::copy(b0.begin(), b0.end(), b.begin());
    zcholfwd(n, f.data(), b.data());
    zcholback(n, f.data(), b.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_packed_solve)->Arg(50);

template <class Sort> void sortbench(benchmark::State &state, Sort sort) {
  auto x0 = uniform(state.range(0), 5);
  std::vector<double> x(x0.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(x0.begin(), x0.end(), x.begin());
    state.ResumeTiming();
    sort(x);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_zqsortd(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) { zqsortd(x.data(), nullptr, 0, int(x.size()) - 1); });
}
void BM_std_sort(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) { std::sort(x.begin(), x.end()); });
}
BENCHMARK(BM_zqsortd)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The median, and the five ranks of a percentile summary (2.5, 25, 50, 75, 97.5 %).
void BM_zordstatsel_median(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) {
    double r = double(x.size() / 2), at, next;
    zordstatsel(int(x.size()), x.data(), nullptr, 1, &r, &at, &next, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(at);
  });
}
void BM_std_nth_element_median(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) {
    auto mid = x.begin() + x.size() / 2;
    std::nth_element(x.begin(), mid, x.end());
    benchmark::DoNotOptimize(*mid);
  });
}
void BM_zordstatsel_five(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) {
    const double n = double(x.size());
    double r[5] = {std::floor(0.025 * n), std::floor(0.25 * n), std::floor(0.5 * n),
                   std::floor(0.75 * n), std::floor(0.975 * n)};
    double at[5], next[5];
    zordstatsel(int(x.size()), x.data(), nullptr, 5, r, at, next, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(at);
  });
}
// std::nth_element for the same five ranks, each on the part left by the one before.
void BM_std_nth_element_five(benchmark::State &state) {
  sortbench(state, [](std::vector<double> &x) {
    const size_t n = x.size();
    size_t r[5] = {size_t(0.025 * n), size_t(0.25 * n), size_t(0.5 * n), size_t(0.75 * n),
                   size_t(0.975 * n)};
    auto lo = x.begin();
    for (size_t k : r) {
      std::nth_element(lo, x.begin() + k, x.end());
      lo = x.begin() + k;
    }
    benchmark::DoNotOptimize(x[r[2]]);
  });
}
BENCHMARK(BM_zordstatsel_median)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_nth_element_median)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zordstatsel_five)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_nth_element_five)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
