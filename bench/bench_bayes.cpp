// The Gibbs sampler of a Bayesian AFT regression: n = 1000 rows (log times of a Weibull model),
// 5 covariates (7 parameters with the intercept and the scale), 2000 burn-in and 10000 kept
// draws, flat coefficient priors and the default gamma scale prior, under each distribution:
// Weibull, lognormal, log-logistic, normal, logistic and generalized gamma (8 parameters with
// the shape), each fitted to the same rows. Reported: draws per second, the
// smallest effective sample size over the parameters per second of burn-in and sampling, of
// wall time and of processor time (ESS by Geyer's initial monotone sequence; the measure
// bench/bayes_vs_stan.sh compares with a hand-written Stan model), and the log-density
// evaluations per draw. Beside it, where the time goes: one evaluation of the full conditional
// of a covariate's coefficient over the 1000 rows alone and eight and fourteen together (eight
// under the lognormal, log-logistic and generalized gamma too), the
// intercept's draw (a column of one value: a pass over the rows, after a move of the predictor
// by another coefficient, then fourteen points), and the envelope's own work per draw on a
// target that costs nothing. Then the draws along directions at scale: 100,000 rows with a
// covariate and a CLASS effect of 50 or 200 levels (every level with events), whose
// coefficients the sampler draws jointly; reported the seconds per sweep of the chain and of
// the start-up (mode search and the directions) before it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zloglik.h"
#include "rng/zrngstream.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"

using namespace fitfixture;

namespace {

std::vector<Obs> rows(int n) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud;
  std::vector<Obs> r(static_cast<size_t>(n));
  for (Obs &o : r) {
    o.x.resize(5);
    double eta = 2.0;
    for (int j = 0; j < 5; j++) {
      o.x[j] = nd(rng);
      eta += 0.2 * (j + 1) * o.x[j];
    }
    const double t = eta + 0.7 * std::log(-std::log(ud(rng)));
    o.code = ud(rng) < 0.2 ? ZCENS_RIGHT : ZCENS_EXACT;
    o.y = o.code == ZCENS_RIGHT ? t - 0.5 * ud(rng) : t;
  }
  return r;
}

// Effective sample size: n / (1 + 2 sum of autocorrelations), the sum over Geyer's initial
// monotone positive sequence of pair sums.
double ess(const std::vector<double> &x) {
  const size_t n = x.size();
  double m = 0;
  for (double v : x) m += v / double(n);
  std::vector<double> c(n / 2 + 2, 0);
  for (size_t k = 0; k < c.size(); k++) {
    double s = 0;
    for (size_t i = 0; i + k < n; i++) s += (x[i] - m) * (x[i + k] - m);
    c[k] = s / double(n);
    if (k > 2 && k % 2 == 1 && c[k - 1] + c[k] < 0) break;
  }
  double tau = -c[0], prev = 1e300;
  for (size_t k = 0; k + 1 < c.size(); k += 2) {
    double p = c[k] + c[k + 1];
    if (p <= 0) break;
    p = std::min(p, prev);
    prev = p;
    tau += 2 * p;
  }
  return double(n) * c[0] / tau;
}

struct Collect {
  std::vector<std::vector<double>> cols;
  double evals = 0;  // log-density evaluations of the retained sweeps
  static void row(void *u, int32_t, int64_t, const double *v, const double *e, double, double) {
    auto *c = static_cast<Collect *>(u);
    for (size_t j = 0; j < c->cols.size(); j++) {
      c->cols[j].push_back(v[j]);
      c->evals += e[j];
    }
  }
};

double cpuseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Weibull rows with a covariate and a CLASS level out of LEVELS, 20% right-censored.
std::vector<Obs> classrows(int n, int levels) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud;
  std::vector<Obs> r(static_cast<size_t>(n));
  for (Obs &o : r) {
    o.x = {nd(rng)};
    o.level = int(ud(rng) * levels);
    const double t = 1.0 + 0.3 * o.x[0] + 0.002 * o.level + 0.7 * std::log(-std::log(ud(rng)));
    o.code = ud(rng) < 0.2 ? ZCENS_RIGHT : ZCENS_EXACT;
    o.y = o.code == ZCENS_RIGHT ? t - 0.5 * ud(rng) : t;
  }
  return r;
}

// The distributions of the benchmark: family, kernels, ancillary parameters, log response.
struct Dist {
  const char *name;
  int family;
  ZDistLoglikFn ll;
  ZDistDerivFn dd;
  int nanc, logresp;
};
constexpr Dist kDists[] = {
    {"weibull", ZFAM_EV, zevloglik, zevderiv, 1, 1},
    {"lognormal", ZFAM_NORMAL, znormloglik, znormderiv, 1, 1},
    {"llogistic", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 1, 1},
    {"normal", ZFAM_NORMAL, znormloglik, znormderiv, 1, 0},
    {"logistic", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 1, 0},
    {"gamma", ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 1},
};

// The benchmark's model fitted, with the sampler's work record, priors and a random stream.
struct Fitted {
  std::unique_ptr<Model> m = std::make_unique<Model>();
  ZBayesOptions o{};
  ZBayesGroup *b = nullptr;
  explicit Fitted(int n, const Dist &d = kDists[0]) : Fitted(rows(n), 0, d) {}
  explicit Fitted(const std::vector<Obs> &obs, int nclass = 0, const Dist &d = kDists[0]) {
    m->nclass = nclass;
    m->build(obs, ZRESP_SINGLE, false);
    ZFitState &fs = m->fs;
    setdist(fs, d.family, d.ll, d.dd, d.nanc, d.logresp);
    fs.prep = d.nanc >= 2 ? zggamprep : nullptr;
    fs.bayes = 1;
    zmlfitwork(&fs);
    zmlfit(&fs);
    zmlpostfit(&fs);
    o.nbi = 2000;
    o.nmc = 10000;
    o.thin = 1;
    o.maxit = 100;
    o.converge = ZMISSING;
    o.scale = {10, 0, 0.001, 0.001, ZMISSING};
    o.wscale.relshape = o.wshape.relshape = o.escale.relshape = ZMISSING;
    o.gshaperelvar = ZMISSING;
    b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
    {
      stathost::Log log(nullptr);
      stathost::Host host(log);
      const ZHostContext *was = zhostctx;
      zhostinstall(host.ctx(), nullptr);
      static ZRngStream keep;
      keep = *zrngstreamnew(17);
      keep.desc = &keep.desccopy;
      keep.state = keep.statearea;
      zhostinstall(const_cast<ZHostContext *>(was), nullptr);
      b->stream = &keep;
    }
    zbayesprior(b);
  }
  // The start-up, then the point where the sampler begins, its ranges and its predictor.
  void start() {
    zbayesstart(b);
    zbayesrange(b, b->theta, b->ranges);
    std::vector<double> c(size_t(b->n));
    zbayeslikcoords(b, b->theta, c.data());
    zbayesfastset(b, c.data());
  }
};

void BM_GibbsAft(benchmark::State &state, int dist) {
  double minesssum = 0, secs = 0, cpu = 0, evals = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fitted f(1000, kDists[dist]);
    ZBayesGroup *b = f.b;
    Collect col;
    col.cols.resize(size_t(b->n));
    ZBayesSink sink{Collect::row, &col, 0, 1, nullptr, nullptr, 0};
    int64_t kept = 0;
    double L = 0, M = 0;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuseconds();
    state.ResumeTiming();
    zbayesstart(b);
    zbayesrun(b, &sink, &kept, &L, &M);
    state.PauseTiming();
    cpu += cpuseconds() - c0;
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mn = 1e300;
    for (const auto &c : col.cols) mn = std::min(mn, ess(c));
    minesssum += mn;
    evals += col.evals / (double(b->n) * double(kept));
    state.ResumeTiming();
  }
  const double it = double(state.iterations());
  state.counters["min_ESS_per_s"] = minesssum / secs;
  state.counters["min_ESS_per_cpu_s"] = minesssum / cpu;
  state.counters["draws_per_s"] = benchmark::Counter(12000.0 * it / secs);
  state.counters["evals_per_draw"] = evals / it;
}
BENCHMARK_CAPTURE(BM_GibbsAft, weibull, 0)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_GibbsAft, lognormal, 1)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_GibbsAft, llogistic, 2)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_GibbsAft, normal, 3)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_GibbsAft, logistic, 4)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_GibbsAft, gamma, 5)->Unit(benchmark::kSecond)->Iterations(2);

// A chain of NBI = 1 and NMC = 3 (four sweeps) after the start-up, on 100,000 rows with a CLASS
// effect of range(0) levels: the coefficients are drawn along directions.
void BM_DirectionSweeps(benchmark::State &state) {
  const int levels = int(state.range(0));
  const std::vector<Obs> obs = classrows(100000, levels);
  double startsecs = 0, secs = 0;
  int32_t ndir = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fitted f(obs, levels);
    ZBayesGroup *b = f.b;
    f.o.nbi = 1;
    f.o.nmc = 3;
    ZBayesSink sink{nullptr, nullptr, 0, 1, nullptr, nullptr, 0};
    int64_t kept = 0;
    double L = 0, M = 0;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    zbayesstart(b);
    const auto t1 = std::chrono::steady_clock::now();
    const int rc = zbayesrun(b, &sink, &kept, &L, &M);
    const auto t2 = std::chrono::steady_clock::now();
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("the chain stopped");
    startsecs += std::chrono::duration<double>(t1 - t0).count();
    secs += std::chrono::duration<double>(t2 - t1).count();
    ndir = b->ndir;
    state.ResumeTiming();
  }
  const double it = double(state.iterations());
  state.counters["start_s"] = startsecs / it;
  state.counters["s_per_sweep"] = secs / (4 * it);
  state.counters["directions"] = ndir;
}
BENCHMARK(BM_DirectionSweeps)->Arg(50)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1);

// The full conditional of coefficient K at range(0) points (one call each, or together); with
// MOVED the predictor moves before each call, as it does between draws (the intercept's pass
// over the rows is made again).
void conditional(benchmark::State &state, int k, bool together, bool moved = false, int dist = 0) {
  Fitted f(1000, kDists[dist]);
  f.start();
  ZBayesGroup *b = f.b;
  const int m = int(state.range(0));
  std::vector<double> x(static_cast<size_t>(m)), y(static_cast<size_t>(m)), c(size_t(b->n));
  for (int j = 0; j < m; j++) x[size_t(j)] = b->theta[k] + (j - m / 2) * 0.5 * b->spread[k];
  zbayeslikcoords(b, b->theta, c.data());
  ZBayesTargetArg arg{b, k, b->theta};
  for (auto _ : state) {
    if (moved) {
      c[1] += 1e-9;
      zbayesfastcommit(b, 1, c.data());
    }
    if (together) {
      zbayestargets(x.data(), y.data(), m, &arg);
    } else {
      for (int j = 0; j < m; j++) y[size_t(j)] = zbayestarget(x[size_t(j)], &arg);
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["points_per_s"] =
      benchmark::Counter(double(m), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_CovariateAlone(benchmark::State &state) { conditional(state, 1, false); }
void BM_CovariateTogether(benchmark::State &state) { conditional(state, 1, true); }
void BM_InterceptTogether(benchmark::State &state) { conditional(state, 0, true, true); }
BENCHMARK(BM_CovariateAlone)->Arg(1);
BENCHMARK(BM_CovariateTogether)->Arg(8)->Arg(14);
BENCHMARK(BM_InterceptTogether)->Arg(14);
// A covariate's eight points together under the other distributions.
void BM_CovariateOf(benchmark::State &state, int dist) { conditional(state, 1, true, false, dist); }
BENCHMARK_CAPTURE(BM_CovariateOf, lognormal, 1)->Arg(8);
BENCHMARK_CAPTURE(BM_CovariateOf, llogistic, 2)->Arg(8);
BENCHMARK_CAPTURE(BM_CovariateOf, gamma, 5)->Arg(8);

// The envelope's own work per draw: the sampler's settings (five abscissae and the bounds
// spread by the spread 1 from the mode, the tail check, the Metropolis step) on a standard
// normal full conditional whose log density costs nothing.
double normalld(double x, void *) { return -0.5 * x * x; }
void normallds(const double *x, double *y, int32_t n, void *) {
  for (int32_t i = 0; i < n; i++) y[i] = -0.5 * x[i] * x[i];
}
void BM_EnvelopeAlone(benchmark::State &state) {
  Fitted f(10);  // only for its random stream
  double abs[5] = {-3.3333, -1.6667, 0, 1.6667, 3.3333}, out = 0, cur = 0, evals = 0;
  std::vector<ZArsPoint> hull(size_t(zarshullsize(5)));
  ZArsState s{};
  s.abscissae = abs;
  s.abscissaCount = 5;
  s.target = normalld;
  s.targets = normallds;
  s.convexity = 1.0;
  s.hullCapacity = int32_t(hull.size());
  s.metropolis = 1;
  s.draws = &out;
  s.drawCount = 1;
  s.stream = f.b->stream;
  s.hullPoints = hull.data();
  s.proposalsPerDraw = 50;
  s.tailGap = 25;
  s.tailStep = 1;
  s.tailLimit = 200;
  s.tailFloor = -9007199254740992.0;
  for (auto _ : state) {
    s.lowerBound = -5;
    s.upperBound = 5;
    s.currentValue = cur;
    zarssample(&s);
    cur = out;
    evals += s.evalCount;
  }
  state.counters["evals_per_draw"] = evals / double(state.iterations());
}
BENCHMARK(BM_EnvelopeAlone);

}  // namespace
