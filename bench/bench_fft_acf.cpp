// Real FFT beside FFTW (plan made outside the timed loop) at 200 points (the spectral density's
// batch means) and 2^20 points, and the autocorrelations of a long chain (10^6 values, 500
// lags, as an effective sample size needs them).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "numeric/zacf.h"
#include "numeric/zfft.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

std::vector<double> series(size_t n) {
  std::vector<double> x(n);
  double v = 0.0;
  uint64_t s = 12345;
  for (double &e : x) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = 0.9 * v + (static_cast<double>(s >> 11) * 0x1p-53 - 0.5);  // AR(1)
    e = v;
  }
  return x;
}

void BM_zfftreal(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  const std::vector<double> x = series(n);
  std::vector<double> a(n), b(n);
  for (auto _ : st) {
    a = x;
    benchmark::DoNotOptimize(zfftreal(a.data(), b.data(), n, -1));
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_zfftreal)->Arg(200)->Arg(1 << 20);

void BM_fftw_r2c(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  const std::vector<double> x = series(n);
  double *in = fftw_alloc_real(n);
  fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan p = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (auto _ : st) {
    std::copy(x.begin(), x.end(), in);
    fftw_execute(p);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * n);
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_fftw_r2c)->Arg(200)->Arg(1 << 20);

void BM_zacfcalc(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0)), L = static_cast<int>(st.range(1));
  const std::vector<double> x = series(n);
  std::vector<double> y(n), acov(L + 1), acf(L + 1);
  std::vector<int32_t> cnt(L + 1);
  double mean;
  for (auto _ : st) {
    y = x;  // zacfcalc centres its input
    benchmark::DoNotOptimize(zacfcalc(y.data(), n, L, &mean, acov.data(), cnt.data(), acf.data(), nullptr));
  }
}
BENCHMARK(BM_zacfcalc)->Args({1000000, 500})->Unit(benchmark::kMillisecond);

}  // namespace
