// The exact check that a direction of the coefficients leaves no row's likelihood falling
// (zconecheck), against the maximum-likelihood fit of the same rows, which it must cost less
// than: 100,000 Weibull rows with an intercept, one covariate and a CLASS effect of 50, 100 or
// 200 levels (the reference level with events, and without: then the check finds the direction
// and the fit has no maximum, so only the check runs), and 100,000 rows of 420 columns. The
// check reads each row from the compact record (covariates, level, censoring) as a caller reads
// its own rows; its counter "MB" is the memory it asks for (bench/program_memory.sh measures a
// whole step's), and "path", "passes", "subset" and "reads/row" how it decided (ZConeTrace: 1 a
// subset, 2 the pinned test on it, 3 constraint generation, 4 the full simplex). The quick answer
// for rows that pin every direction (zconepinned) on the same rows, and on a small step's
// events/trials rows beside the full check. The check as a fit runs it, beside the fit, at
// 100,000 and 1,000,000 rows: BM_ExistVsFit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zmlexist.h"
#include "core/zprocctx.h"
#include "numeric/zcone.h"
#include "tests/core/fitfixture.h"

using namespace fitfixture;

namespace {

// Rows of a Weibull model: NX covariates and, with LEVELS > 0, a CLASS level (the last the
// reference, with no events unless REFEVENTS); 20% right-censored.
std::vector<Obs> rows(int n, int nx, int levels, bool refevents) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud;
  std::vector<Obs> out(size_t(n), Obs{});
  for (Obs &o : out) {
    o.x.resize(size_t(nx));
    double eta = 1.0;
    for (int j = 0; j < nx; j++) o.x[size_t(j)] = nd(rng), eta += 0.05 * o.x[size_t(j)];
    if (levels > 0) o.level = int(ud(rng) * levels), eta += 0.002 * o.level;
    o.y = eta + 0.7 * std::log(-std::log(ud(rng)));
    o.code = ud(rng) < 0.2 ? ZCENS_RIGHT : ZCENS_EXACT;
    if (levels > 0 && o.level == levels - 1 && !refevents) o.code = ZCENS_RIGHT;
  }
  return out;
}

struct Source {
  const std::vector<Obs> *obs;
  int nx, levels;
  uint64_t bytes = 0;
  std::deque<std::vector<double>> blocks;
};

int8_t readrow(void *arg, int64_t i, double *x) {
  const Source &s = *static_cast<Source *>(arg);
  const Obs &o = (*s.obs)[size_t(i)];
  x[0] = 1;
  for (int j = 0; j < s.nx; j++) x[1 + j] = o.x[size_t(j)];
  for (int l = 0; l + 1 < s.levels; l++) x[1 + s.nx + l] = o.level == l ? 1.0 : 0.0;
  return o.code == ZCENS_RIGHT ? ZCONE_GE : ZCONE_EQ;
}

void *take(void *arg, uint64_t bytes) {
  auto &s = *static_cast<Source *>(arg);
  s.bytes += bytes;
  return s.blocks.emplace_back(size_t((bytes + 7) / 8)).data();
}

void BM_Check(benchmark::State &state) {
  const int n = 100000, nx = int(state.range(0)), levels = int(state.range(1));
  const bool refevents = state.range(2) != 0;
  const std::vector<Obs> obs = rows(n, nx, levels, refevents);
  const int q = 1 + nx + (levels > 0 ? levels - 1 : 0);
  std::vector<double> d(static_cast<size_t>(q), 0.0);
  int rc = 0;
  uint64_t bytes = 0;
  ZConeTrace tr{};
  for (auto _ : state) {
    Source s{&obs, nx, levels, 0, {}};
    ZConeRows r{n, q, &s, readrow, take};
    r.trace = &tr;
    rc = zconecheck(&r, d.data(), nullptr);
    bytes = s.bytes;
  }
  state.counters["path"] = tr.path;
  state.counters["passes"] = tr.passes;
  state.counters["subset"] = double(tr.subset);
  state.counters["reads/row"] = double(tr.visited) / n;
  if (rc != (refevents ? ZCONE_NONE : ZCONE_FREE)) state.SkipWithError("a wrong answer");
  state.counters["MB"] = double(bytes) / 1048576.0;
}
BENCHMARK(BM_Check)
    ->Args({1, 0, 1})
    ->Args({1, 10, 1})
    ->Args({1, 50, 1})
    ->Args({1, 50, 0})
    ->Args({1, 100, 1})
    ->Args({1, 100, 0})
    ->Args({1, 200, 1})
    ->Args({1, 200, 0})
    ->Args({419, 0, 1})
    ->Unit(benchmark::kMillisecond);

// The quick answer for rows that pin every direction (zconepinned) on the data sets above whose
// reference level has events (every exact row an equality, so the check has no direction to
// find either). The existence check asks it only for models of up to 16 coefficients: on wide
// ones its cross-product, a row at a time, costs more than the check's blocked passes.
void BM_Pinned(benchmark::State &state) {
  const int n = 100000, nx = int(state.range(0)), levels = int(state.range(1));
  const std::vector<Obs> obs = rows(n, nx, levels, true);
  const int q = 1 + nx + (levels > 0 ? levels - 1 : 0);
  int rc = 0;
  for (auto _ : state) {
    Source s{&obs, nx, levels, 0, {}};
    const ZConeRows r{n, q, &s, readrow, take};
    rc = zconepinned(&r);
  }
  if (rc != 1) state.SkipWithError("the rows were not found pinned");
}
BENCHMARK(BM_Pinned)->Args({1, 0})->Args({1, 10})->Args({1, 50})->Args({419, 0})->Unit(
    benchmark::kMillisecond);

// A small step's check: events/trials at 40 doses read as the existence check reads them (per
// dose its events as a right-censored row and the others as a left-censored one, none or all
// events at every tenth dose), through zconepinned (0) and zconecheck (1).
int8_t doserow(void *, int64_t i, double *x) {
  const int64_t dose = i / 2;
  x[0] = 1;
  x[1] = double(dose + 1);
  if (dose % 10 == 0 && i % 2 == 0) return ZCONE_SKIP;
  return i % 2 == 0 ? ZCONE_GE : ZCONE_LE;
}

void BM_SmallEventsTrials(benchmark::State &state) {
  const bool check = state.range(0) != 0;
  std::vector<double> d(2, 0.0);
  int rc = 0;
  for (auto _ : state) {
    Source s{nullptr, 0, 0, 0, {}};
    const ZConeRows r{80, 2, &s, doserow, take};
    rc = check ? zconecheck(&r, d.data(), nullptr) : zconepinned(&r);
  }
  if (rc != (check ? ZCONE_NONE : 1)) state.SkipWithError("a wrong answer");
}
BENCHMARK(BM_SmallEventsTrials)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Fit(benchmark::State &state) {
  const int n = 100000, nx = int(state.range(0)), levels = int(state.range(1));
  const std::vector<Obs> obs = rows(n, nx, levels, true);
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Model>();
    m->nclass = levels;
    m->build(obs, ZRESP_SINGLE, false, true);
    ZFitState &fs = m->fs;
    setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
    state.ResumeTiming();
    zmlfitwork(&fs);
    zmlfit(&fs);
    benchmark::DoNotOptimize(fs.x[0]);
    if (fs.convstatus != 0) state.SkipWithError("no convergence");
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Fit)->Args({1, 50})->Args({1, 100})->Args({1, 200})->Args({419, 0})->Unit(
    benchmark::kMillisecond);

// The existence check as a fit runs it (zmlexist, between the initial estimates and the
// optimiser, on the rows the fit holds), its processor time beside the whole fit's, on one
// thread: binary probit and four-level ordinal probit (10 covariates), events/trials probit
// (10 covariates, 1 to 10 trials), Weibull with 10 covariates and a 5-level CLASS effect (20%
// right-censored), and Weibull with a covariate and a CLASS effect of 200 levels. Counters:
// "check ms" and "check/fit" (the check's share of the fit's processor time). The estimates
// exist in each, so the check decides on a subset of the rows.
std::vector<Obs> existrows(int kind, int n) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud;
  if (kind == 4) return rows(n, 1, 200, true);
  std::vector<Obs> out(size_t(n), Obs{});
  for (Obs &o : out) {
    o.x.resize(10);
    double lat = 0.2;
    for (int j = 0; j < 10; j++) o.x[size_t(j)] = nd(rng), lat += 0.05 * (j + 1) * o.x[size_t(j)];
    if (kind == 3) {
      o.level = int(ud(rng) * 5);
      o.y = 1 + 0.1 * lat + 0.2 * o.level + 0.7 * std::log(-std::log(ud(rng)));
      o.code = ud(rng) < 0.2 ? ZCENS_RIGHT : ZCENS_EXACT;
    } else if (kind == 2) {
      o.u = 1 + int(ud(rng) * 10);
      o.y = 0;
      for (int t = 0; t < int(o.u); t++) o.y += lat + nd(rng) > 0;
    } else {
      lat += nd(rng);
      o.code = kind == 0 ? (lat > 0) : (lat < -0.8 ? 0 : lat < 0.1 ? 1 : lat < 0.9 ? 2 : 3);
    }
  }
  return out;
}

struct ExistClock {
  ZProcContext *ctx;
  double cpu;
};
void timedexist(ZFitState *fs, void *arg) {
  auto &c = *static_cast<ExistClock *>(arg);
  const std::clock_t t0 = std::clock();
  zmlexist(fs, c.ctx);
  c.cpu += double(std::clock() - t0) / CLOCKS_PER_SEC;
}

void BM_ExistVsFit(benchmark::State &state) {
  const int kind = int(state.range(0)), n = int(state.range(1));
  const std::vector<Obs> obs = existrows(kind, n);
  auto ctx = std::make_unique<ZProcContext>();
  ExistClock clock{ctx.get(), 0};
  double fitcpu = 0;
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Model>();
    m->nclass = kind == 3 ? 5 : kind == 4 ? 200 : 0;
    m->build(obs, kind <= 1 ? ZRESP_ORDINAL : kind == 2 ? ZRESP_EVENTS : ZRESP_SINGLE, false, true);
    ZFitState &fs = m->fs;
    if (kind <= 2) {
      if (kind <= 1) fs.mode = 1;
      setdist(fs, ZFAM_NORMAL, znormloglik, znormderiv);
    } else {
      setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
    }
    fs.nused = int64_t(obs.size());  // the observations the data pass would have counted
    fs.exist = timedexist;
    fs.existarg = &clock;
    state.ResumeTiming();
    const std::clock_t t0 = std::clock();
    zmlfitwork(&fs);
    zmlfit(&fs);
    fitcpu += double(std::clock() - t0) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(fs.x[0]);
    failed = failed || fs.convstatus != 0 || ctx->mlnoexist;
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("no fit, or no estimates");
  const double it = double(state.iterations());
  state.counters["check ms"] = 1000 * clock.cpu / it;
  state.counters["check/fit"] = clock.cpu / fitcpu;
}
BENCHMARK(BM_ExistVsFit)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
