// The Gibbs sampler of a Bayesian Weibull AFT regression: n = 1000 rows, 5 covariates (7
// parameters with the intercept and the scale), 2000 burn-in and 10000 kept draws, flat
// coefficient priors and the default gamma scale prior. Reported: draws per second and the
// smallest effective sample size over the parameters per second of burn-in and sampling
// (ESS by Geyer's initial monotone sequence), the measure bench/bayes_vs_stan.sh compares with
// a hand-written Stan model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistev.h"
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
  static void row(void *u, int32_t, int64_t, const double *v, const double *, double, double) {
    auto *c = static_cast<Collect *>(u);
    for (size_t j = 0; j < c->cols.size(); j++) c->cols[j].push_back(v[j]);
  }
};

void BM_GibbsWeibullAft(benchmark::State &state) {
  const auto data = rows(1000);
  double minesssum = 0, secs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Model>();
    m->build(data, ZRESP_SINGLE, false);
    ZFitState &fs = m->fs;
    fs.family = ZFAM_EV;
    fs.loglik = zevloglik;
    fs.deriv = zevderiv;
    fs.nanc = 1;
    fs.logresp = 1;
    fs.bayes = 1;
    zmlfitwork(&fs);
    zmlfit(&fs);
    zmlpostfit(&fs);
    ZBayesOptions o{};
    o.nbi = 2000;
    o.nmc = 10000;
    o.thin = 1;
    o.maxit = 100;
    o.converge = ZMISSING;
    o.scale = {10, 0, 0.001, 0.001, ZMISSING};
    o.wscale.relshape = o.wshape.relshape = o.escale.relshape = ZMISSING;
    o.gshaperelvar = ZMISSING;
    ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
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
    Collect col;
    col.cols.resize(size_t(b->n));
    ZBayesSink sink{Collect::row, &col, 0, 1, nullptr, nullptr, 0};
    int64_t kept = 0;
    double L = 0, M = 0;
    auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    zbayesstart(b);
    zbayesrun(b, &sink, &kept, &L, &M);
    state.PauseTiming();
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mn = 1e300;
    for (const auto &c : col.cols) mn = std::min(mn, ess(c));
    minesssum += mn;
    state.ResumeTiming();
  }
  state.counters["min_ESS_per_s"] = minesssum / secs;
  state.counters["draws_per_s"] = benchmark::Counter(12000.0 * double(state.iterations()) / secs);
}
BENCHMARK(BM_GibbsWeibullAft)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
