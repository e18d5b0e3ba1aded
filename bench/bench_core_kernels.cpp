// Throughput of the per-observation distribution kernels (observations per second, by family,
// censoring code and callback), and newrap on a 15-parameter problem: a Weibull regression with
// 13 covariates, the intercept and the scale on 100,000 rows (the kernels plus the gradient and Hessian sums a
// fit does per row), and a cheap smooth objective that shows newrap's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/newrap.h"
#include "numeric/znormv.h"
#include "tests/core/newrapconv.h"
#include "tests/support/testhost.h"

namespace {

struct Family {
  const char *name;
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
  double lambda;
};

const Family families[] = {{"ev", zevloglik, zevderiv, 0},
                           {"logistic", zlogisloglik, zlogisderiv, 0},
                           {"normal", znormloglik, znormderiv, 0},
                           {"gamma(0.6)", zggamloglik, zggamderiv, 0.6},
                           {"gamma(0.01)", zggamloglik, zggamderiv, 0.01}};

constexpr int NOBS = 4096;

// Standardized values spread over the body and the tails.
std::vector<double> zvalues() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> nd(0.0, 1.5);
  std::vector<double> z(NOBS);
  for (double &v : z) v = nd(rng);
  return z;
}

void BM_Kernel(benchmark::State &state) {
  static TestHost host;
  const Family &f = families[state.range(0)];
  int code = -static_cast<int>(state.range(1));
  bool deriv = state.range(2) != 0;
  std::vector<double> zs = zvalues();
  double c[ZDIST_NCONST] = {0}, lam = f.lambda, out[9];
  zggamprep(&lam, c);
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < NOBS; i++) {
      double z[2] = {zs[i], 0.25};
      if (deriv)
        f.deriv(code, z, c, out);
      else
        f.loglik(code, z, c, out);
      sink += out[0];
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * NOBS);
  static const char *codes[] = {"exact", "right", "left", "interval"};
  state.SetLabel(std::string(f.name) + " " + codes[state.range(1)] +
                 (deriv ? " derivatives" : " value"));
}
BENCHMARK(BM_Kernel)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}, {0, 1}});

// The generalized gamma's block forms as the sampler calls them, 128 rows a call (values
// alone): exact rows (zggamexactv), right-censored ones (zggamtailv), at the shape of a Weibull
// model (1), one between (0.6) and one near 0 (0.01).
void BM_GammaBlocks(benchmark::State &state) {
  static TestHost host;
  const bool censored = state.range(0) != 0;
  const double shapes[] = {1.0, 0.6, 0.01};
  double c[ZDIST_NCONST] = {0}, lam = shapes[state.range(1)];
  zggamprep(&lam, c);
  std::vector<double> zs = zvalues(), out(NOBS);
  const std::vector<uint8_t> right(NOBS, 1);
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < NOBS; i += 128) {
      if (censored)
        zggamtailv(zs.data() + i, right.data() + i, c, out.data() + i, 128);
      else
        zggamexactv(zs.data() + i, c, out.data() + i, 128);
    }
    sink += out[NOBS - 1];
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * NOBS);
  state.SetLabel(std::string(censored ? "right-censored" : "exact") + " gamma(" +
                 std::to_string(lam).substr(0, 4) + ")");
}
BENCHMARK(BM_GammaBlocks)->ArgsProduct({{0, 1}, {0, 1, 2}});

// The normal family's rows a segment of 64 at a time, as the likelihood takes them (value and
// derivatives in one call): censored rows of random side (a binary probit's rows), or a mix of
// both tails and intervals of half-width 0.25 to 1 (an ordinal probit's).
void BM_NormRows(benchmark::State &state) {
  static TestHost host;
  const bool ordinal = state.range(0) != 0;
  std::vector<double> zs = zvalues(), hs(NOBS);
  std::vector<int32_t> codes(NOBS);
  std::mt19937_64 rng(9);
  for (int i = 0; i < NOBS; i++) {
    const int k = int(rng() % (ordinal ? 4 : 2));
    codes[i] = k == 0 ? ZCENS_RIGHT : k == 1 ? ZCENS_LEFT : ZCENS_INTERVAL;
    hs[i] = 0.25 + 0.25 * k;
  }
  std::vector<double> out(6 * 64);
  uint8_t done[64];
  double sink = 0;
  for (auto _ : state) {
    for (int b = 0; b < NOBS; b += 64) {
      znormrows(64, codes.data() + b, zs.data() + b, hs.data() + b, out.data(), 64, done);
      sink += out[0];
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * NOBS);
  state.SetLabel(ordinal ? "tails and intervals" : "tails");
}
BENCHMARK(BM_NormRows)->Arg(0)->Arg(1);

// ln Phi eight arguments at a time, as the sampler takes its censored normal rows: 208 arguments
// in order of w (as the sampler keeps them) within one region of the forms (near 0, the lower
// tail, the upper tail) or spread over all three as a lognormal posterior's censored rows are.
void BM_NormLogCdfLanes(benchmark::State &state) {
  constexpr int n = 208;
  static const double span[4][2] = {{-0.66, 0.66}, {-4.0, -0.67}, {0.67, 4.0}, {-1.3, 3.6}};
  const double *s = span[state.range(0)];
  std::vector<double> w(n), lp(n);
  std::vector<uint8_t> bad(n);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(s[0], s[1]);
  for (double &v : w) v = u(rng);
  std::sort(w.begin(), w.end());
  for (auto _ : state) {
    znormlogcdfv(w.data(), lp.data(), bad.data(), n);
    benchmark::DoNotOptimize(lp.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  static const char *what[] = {"near 0", "lower tail", "upper tail", "all regions"};
  state.SetLabel(what[state.range(0)]);
}
BENCHMARK(BM_NormLogCdfLanes)->DenseRange(0, 3);

// Weibull regression on log times with about 30% right-censored rows: an intercept, 13
// covariates and the scale, 15 parameters.
struct Fit {
  int n = 15, p = 14;  // parameters; coefficients (intercept and 13 covariates), then sigma
  int rows;
  std::vector<double> X, y, x, start, g, H, space;
  std::vector<int> code;
  ZNewrapWork w{};
  ZNewrapOptions o{};
  double ridge = 0;
  int values = 0, derivs = 0;

  explicit Fit(int nrows) : rows(nrows) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> nd;
    std::exponential_distribution<double> ed;
    X.resize((size_t)rows * p);
    y.resize(rows);
    code.resize(rows);
    for (int i = 0; i < rows; i++) {
      double eta = 1.0;
      X[(size_t)i * p] = 1.0;
      for (int j = 1; j < p; j++) {
        X[(size_t)i * p + j] = nd(rng);
        eta += 0.1 * j / p * X[(size_t)i * p + j];
      }
      double t = eta + 0.7 * std::log(ed(rng)), c = eta + 0.7 * std::log(ed(rng)) + 0.5;
      y[i] = std::min(t, c);
      code[i] = t <= c ? ZCENS_EXACT : ZCENS_RIGHT;
    }
  }
  double eval(bool derivs) {
    double sigma = x[p], f = 0, wexact = 0;
    if (!(sigma > 1e-150)) return 1.7976931348623157e308;
    if (derivs) {
      std::fill(g.begin(), g.end(), 0.0);
      std::fill(H.begin(), H.end(), 0.0);
    }
    double c[ZDIST_NCONST] = {0}, d[9], v;
    for (int i = 0; i < rows; i++) {
      const double *xi = &X[(size_t)i * p];
      double eta = 0;
      for (int j = 0; j < p; j++) eta += x[j] * xi[j];
      double z[2] = {(y[i] - eta) / sigma, 0};
      wexact += code[i] == ZCENS_EXACT;
      if (!derivs) {
        zevloglik(code[i], z, c, &v);
        f += v;
        continue;
      }
      zevderiv(code[i], z, c, d);
      for (int j = 0; j < p; j++) {
        g[j] -= d[0] * xi[j];
        double *Hj = &H[(size_t)j * (j + 1) / 2];
        double a = d[1] * xi[j];
        for (int k = 0; k <= j; k++) Hj[k] += a * xi[k];
        H[(size_t)p * (p + 1) / 2 + j] += z[0] * d[1] * xi[j] + d[0] * xi[j];
      }
      g[p] -= d[0] * z[0];
      H[(size_t)p * (p + 1) / 2 + p] += 2 * d[0] * z[0] + d[1] * z[0] * z[0];
    }
    if (!derivs) return f + wexact * std::log(sigma);
    double s2 = sigma * sigma;
    for (int j = 0; j < p; j++) {
      g[j] /= sigma;
      for (int k = 0; k <= j; k++) H[(size_t)j * (j + 1) / 2 + k] /= s2;
      H[(size_t)p * (p + 1) / 2 + j] /= s2;
    }
    g[p] = (g[p] + wexact) / sigma;
    H[(size_t)p * (p + 1) / 2 + p] = (H[(size_t)p * (p + 1) / 2 + p] - wexact) / s2;
    return 0;
  }
  static double value(void *u) {
    static_cast<Fit *>(u)->values++;
    return static_cast<Fit *>(u)->eval(false);
  }
  static int32_t derivative(void *u) {
    static_cast<Fit *>(u)->derivs++;
    static_cast<Fit *>(u)->eval(true);
    return 0;
  }
  static int32_t report(void *u) {
    Fit *m = static_cast<Fit *>(u);
    return newrap_moved(m->x.data(), m->start.data(), m->n, 1e-8);
  }
  int run() {
    x.assign(n, 0.0);
    x[0] = 1.0;
    x[p] = 1.0;
    start.assign(n, 0);
    g.assign(n, 0);
    H.assign(n * (n + 1) / 2, 0);
    space.assign(n * n + 2 * n + n * (n + 1) / 2 + 8, 0);
    w = ZNewrapWork{};
    w.space = space.data();
    w.hessian = H.data();
    w.gradient = g.data();
    w.start = start.data();
    w.x = x.data();
    o = ZNewrapOptions{};
    o.n = n;
    o.defaults = 1;
    return newrap(this, &w, &o, &ridge, value, derivative, report);
  }
};

void BM_NewrapWeibull15(benchmark::State &state) {
  static TestHost host;
  Fit fit(static_cast<int>(state.range(0)));
  int rc = 0;
  for (auto _ : state) {
    fit.values = fit.derivs = 0;
    rc = fit.run();
  }
  if (rc != 0) state.SkipWithError("newrap did not converge");
  state.counters["value passes"] = fit.values;
  state.counters["derivative passes"] = fit.derivs;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NewrapWeibull15)->Arg(100000)->Unit(benchmark::kMillisecond);

// newrap's own cost: f = sum_i log cosh(x_i - i/15) + 0.1 (sum_i x_i)^2, 15 parameters.
struct Cheap {
  double x[15], start[15], g[15], H[120], space[15 * 15 + 30 + 120 + 8];
  static double value(void *u) {
    Cheap *c = static_cast<Cheap *>(u);
    double f = 0, s = 0;
    for (int i = 0; i < 15; i++) {
      f += std::log(std::cosh(c->x[i] - i / 15.0));
      s += c->x[i];
    }
    return f + 0.1 * s * s;
  }
  static int32_t derivative(void *u) {
    Cheap *c = static_cast<Cheap *>(u);
    double s = 0;
    for (int i = 0; i < 15; i++) s += c->x[i];
    for (int i = 0; i < 15; i++) {
      double t = std::tanh(c->x[i] - i / 15.0);
      c->g[i] = t + 0.2 * s;
      for (int j = 0; j < i; j++) c->H[i * (i + 1) / 2 + j] = 0.2;
      c->H[i * (i + 1) / 2 + i] = 1 - t * t + 0.2;
    }
    return 0;
  }
  static int32_t report(void *u) {
    Cheap *c = static_cast<Cheap *>(u);
    for (int i = 0; i < 15; i++)
      if (std::fabs(c->x[i] - c->start[i]) > 1e-10) return 1;
    return 0;
  }
};

void BM_NewrapCheap15(benchmark::State &state) {
  static TestHost host;
  Cheap c;
  ZNewrapOptions o{};
  ZNewrapWork w{};
  double ridge;
  for (auto _ : state) {
    for (double &v : c.x) v = 2.0;
    o = ZNewrapOptions{};
    o.n = 15;
    o.defaults = 1;
    w = ZNewrapWork{};
    w.space = c.space;
    w.hessian = c.H;
    w.gradient = c.g;
    w.start = c.start;
    w.x = c.x;
    benchmark::DoNotOptimize(
        newrap(&c, &w, &o, &ridge, Cheap::value, Cheap::derivative, Cheap::report));
  }
}
BENCHMARK(BM_NewrapCheap15)->Unit(benchmark::kMicrosecond);

}  // namespace
