// Summary statistics of one parameter (zmcmstats with every statistic enabled: mean and SD,
// percentiles, equal-tail and HPD intervals, autocorrelations, ESS, MCSE, Heidelberger-Welch,
// Geweke, Raftery-Lewis, Gelman-Rubin over three chains) on AR(1) draws with rho = 0.5;
// the time per parameter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "tests/support/testhost.h"

namespace {

ZPool *pool_create(int64_t, int64_t, uint32_t) { return zmainpool(); }
int message_issue(int, int, ...) { return 0; }
int log_note(const char *, ...) { return 0; }

// The same Park-Miller AR(1) chain as the tests' reference chains.
std::vector<double> chain(int n) {
  std::vector<double> x(n);
  double s = 12345.0, prev = 0.0;
  for (int t = 0; t < n; t++) {
    double a = 0.0;
    for (int k = 0; k < 12; k++) {
      s = std::fmod(16807.0 * s, 2147483647.0);
      a = a + s / 2147483647.0;
    }
    prev = x[t] = 0.5 * prev + (a - 6.0);
  }
  return x;
}

void BM_Zmcmstats(benchmark::State &state) {
  TestHost host;
  host.set(vxPoolCreate_V, vxPoolCreate_S, reinterpret_cast<void *>(&pool_create));
  host.set(vxMessageIssue_V, vxMessageIssue_S, reinterpret_cast<void *>(&message_issue));
  host.set(vxLogNotePrintf_V, vxLogNotePrintf_S, reinterpret_cast<void *>(&log_note));
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> x = chain(n);
  int32_t lags[4] = {1, 5, 10, 50};
  double perc[3] = {0.25, 0.5, 0.75}, eqt[1] = {0.05}, hpd[1] = {0.05};
  ZMcmcSummary *s = nullptr;
  if (zmcmssc(&s, nullptr, n, 1, 1, 1, 0, lags, 4, 1, perc, 3, eqt, 1, 5, 1, hpd, 1, 1, 0, 1,
              ZMISSING, ZMISSING, ZMISSING, 1, ZMISSING, ZMISSING, ZMISSING, 1, ZMISSING,
              ZMISSING, ZMISSING, ZMISSING, 1) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  s->name->text = "beta";
  s->name->len = 4;
  double sums[3], sumsq[3];
  for (auto _ : state) {
    for (int i = 0; i < n; i++)
      s->draws[i] = x[i];
    s->filled = n;
    for (int j = 0; j < 3; j++) {
      sums[j] = 0.1 * j * n;
      sumsq[j] = 1.3 * n + j;
    }
    s->gelman->n = n;
    s->gelman->m = 3;
    s->gelman->sums = sums;
    s->gelman->sumsq = sumsq;
    benchmark::DoNotOptimize(zmcmstats(s));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_Zmcmstats)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
