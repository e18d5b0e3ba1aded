// The maximum-likelihood fit of a BY group without reading data: the rows of a Weibull model
// with 10 covariates and a 5-level CLASS effect (15 parameters, 20% right-censored) held in
// memory (as compact blocks) or in a record store, from the initial estimates to convergence; a binary probit
// model (10 covariates) and a four-level ordinal probit model. The last argument is the number of
// threads of the likelihood pass (above 1 the fit runs on the real host core, whose thread puddle
// sums the chunks of rows). bench/fit_vs_peers.sh compares whole runs of stathost with R and
// statsmodels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zloglik.h"
#include "host/zhostctx.h"
#include "stathost/areas.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"

using namespace fitfixture;

namespace {

// The fit of M with THREADS threads: on more than one, under the real host core's services.
void fitwith(Model &m, int threads) {
  static stathost::Log log(nullptr);
  static stathost::Host *real = [] {
    auto *h = new stathost::Host(log);
    stathost::install_areas(*h);
    return h;
  }();
  ZFitState &fs = m.fs;
  fs.llthreads = threads;
  if (threads > 1) zhostinstall(real->ctx(), nullptr);
  zmlfitwork(&fs);
  zmlfit(&fs);
  if (threads > 1) zhostinstall(m.host.th.ctx(), &m.host.th);
}

std::vector<Obs> weibullrows(int n) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud;
  std::vector<Obs> rows(static_cast<size_t>(n));
  for (Obs &o : rows) {
    o.x.resize(10);
    double eta = 1.0;
    for (int j = 0; j < 10; j++) {
      o.x[j] = nd(rng);
      eta += 0.1 * (j + 1) / 10.0 * o.x[j];
    }
    o.level = int(ud(rng) * 5);
    eta += 0.2 * o.level;
    double t = eta + 0.7 * std::log(-std::log(ud(rng)));
    o.y = t;
    o.code = ud(rng) < 0.2 ? ZCENS_RIGHT : ZCENS_EXACT;
    if (o.code == ZCENS_RIGHT) o.y = t - 0.5 * ud(rng);
  }
  return rows;
}

void BM_FitWeibull15(benchmark::State &state) {
  const int n = int(state.range(0));
  const bool incore = state.range(1) != 0;
  static std::vector<Obs> rows = weibullrows(1000000);
  std::vector<Obs> sub(rows.begin(), rows.begin() + n);
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Model>();
    m->nclass = 5;
    m->build(sub, ZRESP_SINGLE, false, incore);
    ZFitState &fs = m->fs;
    setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
    state.ResumeTiming();
    fitwith(*m, int(state.range(2)));
    benchmark::DoNotOptimize(fs.x[0]);
    if (fs.convstatus != 0) state.SkipWithError("no convergence");
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FitWeibull15)
    ->Args({100000, 1, 1})
    ->Args({1000000, 1, 1})
    ->Args({1000000, 1, 8})
    ->Args({1000000, 0, 1})
    ->UseRealTime()   // the calling thread waits while the puddle's threads sum
    ->Unit(benchmark::kMillisecond);

// Binary probit (an ordinal response with two levels) and a four-level ordinal probit.
std::vector<Obs> probitrows(int n, int K) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> nd;
  std::vector<Obs> rows(static_cast<size_t>(n));
  for (Obs &o : rows) {
    o.x.resize(10);
    double lat = 0.2;
    for (int j = 0; j < 10; j++) {
      o.x[j] = nd(rng);
      lat += 0.05 * (j + 1) * o.x[j];
    }
    lat += nd(rng);
    o.code = K == 2 ? (lat > 0) : (lat < -0.8 ? 0 : lat < 0.1 ? 1 : lat < 0.9 ? 2 : 3);
  }
  return rows;
}

void BM_FitProbit(benchmark::State &state) {
  const int n = int(state.range(0)), K = int(state.range(1));
  const std::vector<Obs> rows = probitrows(n, K);
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Model>();
    m->build(rows, ZRESP_ORDINAL, false, true);
    ZFitState &fs = m->fs;
    fs.mode = 1;
    setdist(fs, ZFAM_NORMAL, znormloglik, znormderiv);
    state.ResumeTiming();
    fitwith(*m, int(state.range(2)));
    if (fs.convstatus != 0) state.SkipWithError("no convergence");
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FitProbit)
    ->Args({1000000, 2, 1})
    ->Args({1000000, 2, 8})
    ->Args({100000, 4, 1})
    ->Args({100000, 4, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// One pass of the likelihood over 1,000,000 rows at the least-squares start: the value (0), the
// derivatives (1), both (2, the fit's own pass).
void BM_LoglikPass(benchmark::State &state) {
  const int deriv = int(state.range(0));
  static std::vector<Obs> rows = weibullrows(1000000);
  auto m = std::make_unique<Model>();
  m->nclass = 5;
  m->build(rows, ZRESP_SINGLE, false, true);
  ZFitState &fs = m->fs;
  setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
  fs.maxiter = 0;
  zmlfitwork(&fs);
  zmlfit(&fs);
  for (auto _ : state) zloglik(&fs, deriv);
  state.counters["rows/s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoglikPass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// One probit pass (value and derivatives, the fit's own pass) on the calling thread at the
// estimates: binary on 1,000,000 rows, four-level ordinal on 100,000.
void BM_LoglikProbitPass(benchmark::State &state) {
  const int n = int(state.range(0)), K = int(state.range(1));
  auto m = std::make_unique<Model>();
  m->build(probitrows(n, K), ZRESP_ORDINAL, false, true);
  ZFitState &fs = m->fs;
  fs.mode = 1;
  setdist(fs, ZFAM_NORMAL, znormloglik, znormderiv);
  zmlfitwork(&fs);
  zmlfit(&fs);
  for (auto _ : state) zloglik(&fs, 2);
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoglikProbitPass)->Args({1000000, 2})->Args({100000, 4})->Unit(benchmark::kMillisecond);
}  // namespace
