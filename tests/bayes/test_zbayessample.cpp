// The Gibbs sampler on fitted models: the posterior mode against R's optim, the prior terms of
// the mode search against central differences, the coefficient transforms, the exact normal
// posterior of a normal model with known scale, retention and the DIC pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zloglik.h"
#include "core/fit/zpackactive.h"
#include "rng/zrngstream.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"
#include "tests/support/realhost.h"
#include "tests/support/refdata.h"
#include "tests/support/lcg.h"

using namespace fitfixture;

namespace {

ZBayesOptions defaults() {
  ZBayesOptions o{};
  o.nbi = 500;
  o.nmc = 2000;
  o.thin = 1;
  o.maxit = 100;
  o.converge = ZMISSING;
  o.nabscissa = 5;
  o.scale.kind = 10;
  o.scale.shape = o.scale.iscale = 0.001;
  o.scale.relshape = o.wscale.relshape = o.wshape.relshape = o.escale.relshape = ZMISSING;
  o.gshaperelvar = ZMISSING;
  return o;
}

// The maximum-likelihood fit of FS with the statistics after it; true when all three succeed.
bool fitml(ZFitState &fs) {
  return zmlfitwork(&fs) == 0 && zmlfit(&fs) == 0 && zmlpostfit(&fs) == 0;
}

// A random stream made by the host core, used after the fixture's host is back.
ZRngStream *stream(uint64_t seed) {
  hosttest::RealHost real(hosttest::RealHost::Core);
  static ZRngStream keep[8];
  static int used = 0;
  ZRngStream *s = zrngstreamnew(seed);
  ZRngStream *copy = &keep[used++ % 8];
  *copy = *s;
  copy->desc = &copy->desccopy;
  copy->state = copy->statearea;
  return copy;
}

// ROWS as a model with the extreme-value kernels on the log response (FAMILY Weibull or
// exponential), ready to fit for the sampler.
void evmodel(Model &m, const std::vector<Obs> &rows, int family = ZFAM_EV,
             uint8_t type = ZRESP_SINGLE, bool weights = false) {
  m.build(rows, type, weights);
  setdist(m.fs, family, zevloglik, zevderiv, 1, 1);
  m.fs.bayes = 1;
}

// A Weibull model on the survival rows (log times), fitted.
struct Weibull {
  Model m;
  ZBayesOptions o = defaults();
  ZBayesGroup *b = nullptr;
  explicit Weibull(bool fixscale = false) {
    evmodel(m, survrows(true), ZFAM_EV, ZRESP_INTERVAL, true);
    ZFitState &fs = m.fs;
    if (fixscale) {
      fs.scale = 0.6;
      fs.scalefixed = 1;
    }
    EXPECT_TRUE(fitml(fs));
  }
  ZBayesGroup *group() {
    b = zbayesgroupnew(nullptr, &m.fs, &o, m.fs.pool);
    return b;
  }
};

std::map<std::string, std::map<std::string, double>> moderef() {
  std::map<std::string, std::map<std::string, double>> r;
  const auto c = refdata::cells("bayes/data/mode_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) r[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  return r;
}

}  // namespace

TEST(BayesTransform, CentredAndNaturalAreInverse) {
  Weibull w;
  ZBayesGroup *b = w.group();
  std::vector<double> v = {0.7, -1.3, 2.1, 0.5};
  std::vector<double> u = v;
  zbayestocentred(b, u.data());
  zbayesfromcentred(b, u.data());
  for (int i = 0; i < 4; i++) EXPECT_NEAR(u[i], v[i], 1e-14);
  // The linear predictor is the same on both scales: x1 = 0.3, x2 = 1.
  std::vector<double> c = v;
  zbayestocentred(b, c.data());
  const double eta = v[0] + v[1] * 0.3 + v[2] * 1.0;
  const double etac = c[0] + c[1] * (0.3 - b->centre[1]) / b->scale[1] + c[2] * (1.0 - b->centre[2]) / b->scale[2];
  EXPECT_NEAR(eta, etac, 1e-13);
}

TEST(BayesMode, AgainstOptim) {
  auto ref = moderef();
  struct Case { const char *name; int coeff; bool wshape; } cases[] = {
      {"normal10_gammascale", 1, false},
      {"uniform_gammascale", 0, false},
      {"normal10_wshape", 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Weibull w;
    w.o.coeffkind = c.coeff;
    w.o.coeffvar = 10;
    if (c.wshape) {
      w.o.scale.kind = 0;
      w.o.wshape.kind = 10;
      w.o.wshape.shape = 2;
      w.o.wshape.iscale = 0.5;
    }
    ZBayesGroup *b = w.group();
    ASSERT_EQ(zbayesprior(b), 0);
    EXPECT_EQ(zbayesiterhist(b), 0);
    std::vector<double> x(w.m.fs.x, w.m.fs.x + 4);
    zbayesfromcentred(b, x.data());
    const char *names[] = {"b0", "b1", "b2", "scale"};
    double worst = 0;
    for (int i = 0; i < 4; i++) worst = std::max(worst, std::fabs(x[i] - ref[c.name][names[i]]));
    EXPECT_LT(worst, 1e-6) << "worst absolute error " << worst;
  }
}

TEST(BayesMode, PriorDerivativesAgainstCentralDifferences) {
  struct Case { const char *name; int form; bool cond, wshape; } cases[] = {
      {"common", ZBP_COMMON, false, false},
      {"common conditional", ZBP_COMMON, true, false},
      {"covariance with mean, conditional", ZBP_COVMEAN, true, false},
      {"independent, Weibull shape", ZBP_INDEPMEAN, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Weibull w;
    w.o.scale.shape = 2.5;
    w.o.scale.iscale = 1.5;
    if (c.wshape) {
      w.o.scale.kind = 0;
      w.o.wshape = {10, 0, 3.0, 2.0, ZMISSING};
    }
    ZBayesGroup *b = w.group();
    b->conditional = c.cond;
    std::vector<double> mean = {0.3, -0.2, 0.1}, prec = {0.5, 2.0, 1.5};
    std::vector<double> cov = {2.0, 0.3, 1.0, -0.2, 0.1, 0.5};
    ASSERT_EQ(zbayespriorset(b, c.form, mean.data(), prec.data(), cov.data()), 0);
    std::vector<double> x = {0.9, 0.4, -0.6, 0.7};
    std::vector<double> g(4, 0), H(10, 0);
    zbayesmodeprior(b, x.data(), g.data(), H.data());
    double worst = 0;
    const double h = 1e-5;
    for (int i = 0; i < 4; i++) {
      auto at = [&](int k, double d) {
        std::vector<double> y = x;
        y[k] += d;
        return zbayesmodeprior(b, y.data(), nullptr, nullptr);
      };
      const double d1 = (at(i, h) - at(i, -h)) / (2 * h);
      worst = std::max(worst, std::fabs(-d1 - g[i]));
      for (int j = 0; j <= i; j++) {
        auto at2 = [&](double di, double dj) {
          std::vector<double> y = x;
          y[i] += di;
          y[j] += dj;
          return zbayesmodeprior(b, y.data(), nullptr, nullptr);
        };
        const double d2 = (at2(h, h) - at2(h, -h) - at2(-h, h) + at2(-h, -h)) / (4 * h * h);
        worst = std::max(worst, std::fabs(-d2 - H[i * (i + 1) / 2 + j]) / 100);
      }
    }
    EXPECT_LT(worst, 1e-6) << "worst error " << worst;
  }
}

namespace {

// Rows of a normal regression with two covariates (exact responses).
std::vector<Obs> normalrows() {
  std::vector<Obs> rows;
  TestLcg rng{12345};
  auto unif = [&] { return (double(rng.next() >> 11) + 0.5) / 9007199254740992.0; };
  for (int i = 0; i < 60; i++) {
    Obs o{};
    const double x1 = i / 10.0 - 3, x2 = std::sin(1.7 * i);
    const double e = std::sqrt(-2 * std::log(unif())) * std::cos(6.283185307179586 * unif());
    o.code = ZCENS_EXACT;
    o.y = 1 + 0.5 * x1 - 0.3 * x2 + 0.8 * e;
    o.x = {x1, x2};
    rows.push_back(o);
  }
  return rows;
}

struct Collect {
  size_t n = 4;   // parameters of the model
  std::vector<std::vector<double>> rows;
  std::vector<double> ll, lp;
  std::vector<int64_t> counts;
  static void row(void *u, int32_t chain, int64_t count, const double *v, const double *,
                  double lpost, double loglik) {
    auto *c = static_cast<Collect *>(u);
    if (chain != 1) return;
    c->rows.emplace_back(v, v + c->n);
    c->counts.push_back(count);
    c->ll.push_back(loglik);
    c->lp.push_back(lpost);
  }
};

// Mean and its Monte Carlo standard error by 40 batch means.
std::pair<double, double> batchmean(const std::vector<double> &x) {
  const size_t nb = 40, len = x.size() / nb;
  double m = 0;
  std::vector<double> bm(nb, 0);
  for (size_t k = 0; k < nb; k++) {
    for (size_t i = 0; i < len; i++) bm[k] += x[k * len + i];
    bm[k] /= double(len);
    m += bm[k] / double(nb);
  }
  double v = 0;
  for (double b : bm) v += (b - m) * (b - m);
  return {m, std::sqrt(v / double(nb - 1) / double(nb))};
}

}  // namespace

// Normal model with the scale known and independent normal priors: the posterior of the
// coefficients is normal with precision X'X / s^2 + T and mean its inverse times
// (X'y / s^2 + T m).
TEST(BayesSample, ExactNormalPosterior) {
  const double s = 0.8;
  // Kind 3 stands for a prior data set's covariance matrix and means (form 4).
  struct Case { const char *name; int kind; double var; } cases[] = {
      {"VAR = 4", 1, 4.0},
      {"VAR = 0.05 (the prior dominates)", 1, 0.05},
      {"RELVAR = 2", 2, 2.0},
      {"covariance and means", 3, 0.0},
  };
  const double pmean[3] = {0.5, 0.2, -0.1};
  const double pcov[6] = {0.5, 0.1, 0.2, -0.05, 0.02, 0.1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    auto obs = normalrows();
    m.build(obs, ZRESP_SINGLE, false);
    ZFitState &fs = m.fs;
    fs.family = ZFAM_NORMAL;
    fs.loglik = znormloglik;
    fs.deriv = znormderiv;
    fs.nanc = 1;
    fs.scale = s;
    fs.scalefixed = 1;
    fs.bayes = 1;
    ASSERT_TRUE(fitml(fs));
    ZBayesOptions o = defaults();
    o.coeffkind = c.kind;
    o.coeffvar = c.var;
    o.nbi = 200;
    o.nmc = 8000;
    ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
    b->stream = stream(7);
    std::vector<double> se(4, 0);
    if (c.kind == 3) {
      ASSERT_EQ(zbayespriorset(b, ZBP_COVMEAN, pmean, nullptr, pcov), 0);
    } else {
      ASSERT_EQ(zbayesprior(b), 0);
      zbayesmlse(b, se.data());
    }
    zbayesstart(b);
    Collect col;
    ZBayesSink sink{Collect::row, &col, 0, 1, nullptr, nullptr, 0};
    int64_t kept = 0;
    double L = 0, M = 0;
    ASSERT_EQ(zbayesrun(b, &sink, &kept, &L, &M), 0);
    ASSERT_EQ(int64_t(col.rows.size()), kept);
    // Closed form: prior precision T and T m.
    double T[3][3] = {}, Tm[3] = {};
    if (c.kind == 3) {
      // Inverse of the packed covariance by Gauss-Jordan.
      double C[3][3], I3[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      for (int i = 0; i < 3; i++)
        for (int j = 0; j <= i; j++) C[i][j] = C[j][i] = pcov[i * (i + 1) / 2 + j];
      for (int k = 0; k < 3; k++) {
        const double d = C[k][k];
        for (int j = 0; j < 3; j++) {
          C[k][j] /= d;
          I3[k][j] /= d;
        }
        for (int i = 0; i < 3; i++)
          if (i != k) {
            const double f = C[i][k];
            for (int j = 0; j < 3; j++) {
              C[i][j] -= f * C[k][j];
              I3[i][j] -= f * I3[k][j];
            }
          }
      }
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
          T[i][j] = I3[i][j];
          Tm[i] += I3[i][j] * pmean[j];
        }
    } else {
      for (int i = 0; i < 3; i++) T[i][i] = c.kind == 1 ? 1 / c.var : 1 / (c.var * se[size_t(i)] * se[size_t(i)]);
    }
    // Closed form.
    double A[3][3] = {}, r[3] = {};
    for (const Obs &ob : obs) {
      const double x[3] = {1, ob.x[0], ob.x[1]};
      for (int i = 0; i < 3; i++) {
        r[i] += x[i] * ob.y / (s * s);
        for (int j = 0; j < 3; j++) A[i][j] += x[i] * x[j] / (s * s);
      }
    }
    for (int i = 0; i < 3; i++) {
      r[i] += Tm[i];
      for (int j = 0; j < 3; j++) A[i][j] += T[i][j];
    }
    // Inverse by Gauss-Jordan.
    double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; k++) {
      const double d = A[k][k];
      for (int j = 0; j < 3; j++) {
        A[k][j] /= d;
        I[k][j] /= d;
      }
      for (int i = 0; i < 3; i++)
        if (i != k) {
          const double f = A[i][k];
          for (int j = 0; j < 3; j++) {
            A[i][j] -= f * A[k][j];
            I[i][j] -= f * I[k][j];
          }
        }
    }
    double worst = 0;
    for (int i = 0; i < 3; i++) {
      double mu = 0;
      for (int j = 0; j < 3; j++) mu += I[i][j] * r[j];
      const double sd = std::sqrt(I[i][i]);
      std::vector<double> x, dev;
      for (const auto &row : col.rows) x.push_back(row[i]);
      auto [mean, mcse] = batchmean(x);
      for (double v : x) dev.push_back((v - mu) * (v - mu));
      auto [var, vse] = batchmean(dev);
      worst = std::max({worst, std::fabs(mean - mu) / mcse, std::fabs(var - sd * sd) / vse});
      // 2.5% and 97.5% points: the fraction of draws below mu -/+ 1.96 sd.
      std::vector<double> lo, hi;
      for (double v : x) {
        lo.push_back(v < mu - 1.959963984540054 * sd ? 1.0 : 0.0);
        hi.push_back(v < mu + 1.959963984540054 * sd ? 1.0 : 0.0);
      }
      auto [flo, flose] = batchmean(lo);
      auto [fhi, fhise] = batchmean(hi);
      worst = std::max({worst, std::fabs(flo - 0.025) / flose, std::fabs(fhi - 0.975) / fhise});
    }
    EXPECT_LT(worst, 4.0) << "worst error in Monte Carlo standard errors " << worst;
    // The scale is held constant: every draw has it.
    EXPECT_EQ(col.rows[0][3], s);
    // L is the mean of the retained log-likelihoods.
    double Lsum = 0;
    for (double v : col.ll) Lsum += v / double(kept);
    EXPECT_NEAR(L, Lsum, 1e-9 * std::fabs(L));
    EXPECT_LT(M, 0);
  }
}

// Draws 1, 1 + THIN, ... are retained, and the chain ends with the last of them (K): runs of
// the same burn-in and K leave the stream at the same place.
TEST(BayesSample, RetentionAndIterationCounts) {
  struct Case {
    int32_t nbi, nmc, thin;
    int64_t want, last;
  } cases[] = {
      {0, 10, 3, 4, 10}, {0, 9, 3, 3, 7}, {0, 7, 3, 3, 7}, {5, 7, 1, 7, 7},
      {3, 10, 4, 3, 9},  {3, 9, 4, 3, 9}, {2, 1, 5, 1, 1},
  };
  std::map<std::pair<int32_t, int64_t>, double> next;  // (NBI, K): the stream's next uniform
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nmc);
    Weibull w;
    w.o.nbi = c.nbi;
    w.o.nmc = c.nmc;
    w.o.thin = c.thin;
    ZBayesGroup *b = w.group();
    b->stream = stream(3);
    ASSERT_EQ(zbayesprior(b), 0);
    zbayesstart(b);
    Collect col;
    ZBayesSink sink{Collect::row, &col, 0, 1, nullptr, nullptr, 0};
    int64_t kept = 0;
    double L = 0, M = 0;
    ASSERT_EQ(zbayesrun(b, &sink, &kept, &L, &M), 0);
    EXPECT_EQ(kept, c.want);
    EXPECT_EQ(zbayeskept(c.nmc, c.thin), c.want);
    ASSERT_EQ(int64_t(col.counts.size()), c.want);
    for (int64_t i = 0; i < c.want; i++) EXPECT_EQ(col.counts[size_t(i)], i + 1);
    const double u = zrngunifill(b->stream);
    const auto [at, fresh] = next.emplace(std::make_pair(c.nbi, c.last), u);
    if (!fresh) {
      EXPECT_EQ(at->second, u);
    }
  }
  const double k10 = next[{0, 10}], k7 = next[{0, 7}];
  EXPECT_NE(k10, k7);
}

// A pivot at or below SINGULAR times its diagonal is skipped (variance 0); SINGULAR is the
// procedure's tolerance (0 stands for its default 1e-12).
TEST(BayesStart, SweepSkipsSingularPivots) {
  // [[4, 2, 0], [2, 1, 0], [0, 0, 9]]: the second pivot vanishes after the first.
  const double H[] = {4, 2, 1, 0, 0, 9};
  double var[3], work[9];
  EXPECT_EQ(zbayesinvdiag(H, 3, var, work, 1e-12), 1);
  EXPECT_NEAR(var[0], 0.25, 1e-15);
  EXPECT_EQ(var[1], 0.0);
  EXPECT_NEAR(var[2], 1.0 / 9, 1e-15);
  // [[4, 2], [2, 1.5]]: the second pivot is 0.5 after the first, a third of its diagonal.
  const double G[] = {4, 2, 1.5};
  struct Case {
    double singular;
    int skipped;
    double var1;
  } cases[] = {{0.0, 0, 2.0}, {1e-12, 0, 2.0}, {0.3, 0, 2.0}, {0.4, 1, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.singular);
    EXPECT_EQ(zbayesinvdiag(G, 2, var, work, c.singular), c.skipped);
    EXPECT_NEAR(var[1], c.var1, 1e-15);
  }
}

// Intercept-only exponential model with a gamma(a, b) prior on lambda = e^b0: the posterior of
// lambda is generalized inverse Gaussian, density proportional to lambda^(a - D - 1)
// exp(-b lambda - T / lambda) (D events, T the total time); its moments come from Bessel
// functions, its percentiles from the integrated density.
TEST(BayesSample, ExponentialScalePriorGivesGeneralizedInverseGaussian) {
  std::vector<Obs> obs;
  TestLcg rng{99};
  double D = 0, T = 0;
  for (int i = 0; i < 40; i++) {
    const double u = (double(rng.next() >> 11) + 0.5) / 9007199254740992.0;
    double t = -3.0 * std::log(u);
    Obs o{};
    o.code = t > 5 ? ZCENS_RIGHT : ZCENS_EXACT;
    if (t > 5) t = 5;
    o.y = std::log(t);
    D += o.code == ZCENS_EXACT;
    T += t;
    obs.push_back(o);
  }
  Model m;
  evmodel(m, obs, ZFAM_EXP);
  ZFitState &fs = m.fs;
  fs.scale = 1.0;
  ASSERT_TRUE(fitml(fs));
  ZBayesOptions o = defaults();
  o.scale.kind = 0;
  o.escale = {10, 0, 2.0, 0.5, ZMISSING};
  o.nbi = 100;
  o.nmc = 20000;
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  ASSERT_TRUE(b->lambda);
  b->stream = stream(11);
  ASSERT_EQ(zbayesprior(b), 0);
  zbayesstart(b);
  Collect col;
  col.n = 2;   // lambda and the fixed scale
  ZBayesSink sink{Collect::row, &col, 0, 1, nullptr, nullptr, 0};
  int64_t kept = 0;
  double L = 0, M = 0;
  ASSERT_EQ(zbayesrun(b, &sink, &kept, &L, &M), 0);
  std::vector<double> lam;
  for (const auto &r : col.rows) lam.push_back(r[0]);
  // GIG(p, a, b) with p = a0 - D, a = 2 b0, b = 2 T: E[x^k] = (b/a)^(k/2) K_(p+k)(w) / K_p(w).
  const double p = 2.0 - D, ga = 2 * 0.5, gb = 2 * T, w = std::sqrt(ga * gb);
  // K_(-v) = K_v.
  auto K = [&](double v) { return std::cyl_bessel_k(std::fabs(v), w); };
  const double K0 = K(p), K1 = K(p + 1), K2 = K(p + 2);
  const double mu = std::sqrt(gb / ga) * K1 / K0;
  const double m2 = (gb / ga) * K2 / K0;
  // Percentiles: the density integrated on a fine grid (trapezoid on the log scale).
  auto logf = [&](double x) { return (p - 1) * std::log(x) - 0.5 * (ga * x + gb / x); };
  const double lo = std::log(mu) - 4, hi = std::log(mu) + 4;
  const int G = 200000;
  std::vector<double> cdf(G + 1, 0);
  const double fmax = logf(mu);
  for (int i = 1; i <= G; i++) {
    const double u0 = lo + (hi - lo) * (i - 1) / G, u1 = lo + (hi - lo) * i / G;
    const double f0 = std::exp(logf(std::exp(u0)) - fmax + u0), f1 = std::exp(logf(std::exp(u1)) - fmax + u1);
    cdf[i] = cdf[i - 1] + 0.5 * (f0 + f1) * (u1 - u0);
  }
  auto quant = [&](double q) {
    const double target = q * cdf[G];
    int i = int(std::lower_bound(cdf.begin(), cdf.end(), target) - cdf.begin());
    return std::exp(lo + (hi - lo) * i / G);
  };
  const double q025 = quant(0.025), q975 = quant(0.975);
  auto [mean, mcse] = batchmean(lam);
  std::vector<double> sq, below, above;
  for (double v : lam) {
    sq.push_back(v * v);
    below.push_back(v < q025 ? 1.0 : 0.0);
    above.push_back(v < q975 ? 1.0 : 0.0);
  }
  auto [msq, msqse] = batchmean(sq);
  auto [fb, fbse] = batchmean(below);
  auto [fa, fase] = batchmean(above);
  const double worst = std::max({std::fabs(mean - mu) / mcse, std::fabs(msq - m2) / msqse,
                                 std::fabs(fb - 0.025) / fbse, std::fabs(fa - 0.975) / fase});
  EXPECT_LT(worst, 4.0) << "worst error in Monte Carlo standard errors " << worst << " (mean "
                        << mean << " vs " << mu << ")";
}

namespace {

// Fits FS by maximum likelihood, then samples the first chain with options O from a stream
// seeded SEED into COL.
void fitAndSample(ZFitState &fs, ZBayesOptions &o, uint64_t seed, Collect *col) {
  ASSERT_TRUE(fitml(fs));
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  b->stream = stream(seed);
  ASSERT_EQ(zbayesprior(b), 0);
  zbayesstart(b);
  ZBayesSink sink{Collect::row, col, 0, 1, nullptr, nullptr, 0};
  int64_t kept = 0;
  double L = 0, M = 0;
  ASSERT_EQ(zbayesrun(b, &sink, &kept, &L, &M), 0);
}

// The rows of a survival data set FILE: the log of the time in its first column, the status in
// its second (1 an event, else right-censored), the covariates in the columns COLS.
std::vector<Obs> survcsv(const char *file, std::vector<size_t> cols) {
  std::vector<Obs> obs;
  const auto c = refdata::cells(file, ',');
  for (size_t i = 1; i < c.size(); i++) {
    Obs o{};
    o.code = c[i][1] == "1" ? ZCENS_EXACT : ZCENS_RIGHT;
    o.y = std::log(std::stod(c[i][0]));
    for (size_t k : cols) o.x.push_back(std::stod(c[i][k]));
    obs.push_back(o);
  }
  return obs;
}

// The lung example's rows: age and sex.
std::vector<Obs> lungrows() { return survcsv("bayes/data/lung.csv", {2, 3}); }

// Fits FS by maximum likelihood, draws 1000 + 20000 sweeps at a fixed seed and checks every
// parameter's mean, standard deviation and 2.5% and 97.5% points against the reference file
// REF (one row per parameter: mean, sd, q025, q975 and their Monte Carlo standard errors):
// within 4 Monte Carlo standard errors, both samplers' combined (a reference point's error taken
// to the fraction of draws below it by the density there, as a normal posterior's).
void expectPosteriorOfReference(ZFitState &fs, const char *ref_file) {
  ZBayesOptions o = defaults();
  if (fs.family == ZFAM_GAMMA) {
    o.gshapekind = 1;
    o.gshapemean = 0;
    o.gshapeprec = 1e-6;
  }
  o.nbi = 1000;
  o.nmc = 20000;
  const auto ref = refdata::cells(ref_file, ',');
  Collect col;
  col.n = ref.size() - 1;
  fitAndSample(fs, o, 2026, &col);
  ASSERT_EQ(col.rows.size(), size_t(o.nmc));
  double worst = 0;
  std::string where;
  for (size_t k = 0; k < col.n; k++) {
    const auto &r = ref[k + 1];
    const double mu = std::stod(r[1]), sd = std::stod(r[2]), q025 = std::stod(r[3]), q975 = std::stod(r[4]);
    const double se_mu = std::stod(r[5]), se_sd = std::stod(r[6]);
    const double dens = 0.05844094433345147 / sd;  // phi(1.959964) / sd at either point
    const double se_flo = dens * std::stod(r[7]), se_fhi = dens * std::stod(r[8]);
    std::vector<double> x, dev, lo, hi;
    for (const auto &row : col.rows) x.push_back(row[k]);
    auto [mean, mcse] = batchmean(x);
    for (double v : x) {
      dev.push_back((v - mu) * (v - mu));
      lo.push_back(v < q025 ? 1.0 : 0.0);
      hi.push_back(v < q975 ? 1.0 : 0.0);
    }
    auto [var, vse] = batchmean(dev);
    auto [flo, flose] = batchmean(lo);
    auto [fhi, fhise] = batchmean(hi);
    const double e[] = {std::fabs(mean - mu) / std::hypot(mcse, se_mu),
                        std::fabs(std::sqrt(var) - sd) / std::hypot(vse / (2 * sd), se_sd),
                        std::fabs(flo - 0.025) / std::hypot(flose, se_flo),
                        std::fabs(fhi - 0.975) / std::hypot(fhise, se_fhi)};
    for (int t = 0; t < 4; t++)
      if (e[t] > worst) {
        worst = e[t];
        where = r[0] + " statistic " + std::to_string(t);
      }
  }
  EXPECT_LT(worst, 4.0) << "worst error " << worst << " Monte Carlo standard errors at " << where;
}

// survival's ovarian data (fustat 1 a death), with age and ecog_ps when COVARIATES.
std::vector<Obs> ovarianrows(bool covariates) {
  return survcsv("bayes/data/ovarian.csv",
                 covariates ? std::vector<size_t>{2, 5} : std::vector<size_t>{});
}

// ROWS as a generalized gamma regression on the log response, ready to fit for the sampler.
void gammamodel(Model &m, const std::vector<Obs> &rows, uint8_t type = ZRESP_SINGLE,
                bool weights = false) {
  m.build(rows, type, weights);
  setdist(m.fs, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 1);
  m.fs.prep = zggamprep;
  m.fs.bayes = 1;
}

// The generalized gamma regression of the lung example, ready to fit.
void gammalung(Model &m) { gammamodel(m, lungrows()); }

}  // namespace

// The Weibull regression of the lung example against 10^6 draws of an independent random-walk
// Metropolis sampler in R (tools/reference/bayes_weibull_rwm.R).
TEST(BayesSample, WeibullLungAgainstIndependentSampler) {
  Model m;
  evmodel(m, lungrows());
  expectPosteriorOfReference(m.fs, "bayes/data/weibull_lung_ref.csv");
}

// A small censored sample (ovarian: 26 patients, 12 deaths) with age and ecog_ps: the
// conditionals of the coefficients widen with the scale, so the posterior has mass well beyond
// the sampling ranges that the spreads at the mode give. Against 10^6 draws of random-walk
// Metropolis in R (tools/reference/bayes_ovarian.R).
TEST(BayesSample, OvarianCovariatesAgainstIndependentSampler) {
  Model m;
  evmodel(m, ovarianrows(true));
  expectPosteriorOfReference(m.fs, "bayes/data/ovarian_rwm_ref.csv");
}

// The intercept-only Weibull model of ovarian against its exact posterior (the intercept
// integrated out in closed form, tools/reference/bayes_ovarian.R): skewed, with 1% of the
// intercept's mass beyond 8.48 and 0.1% beyond 9.32, more than five spreads from the mode. Over
// 100,000 draws the standard deviations and the 0.1%, 1%, 99% and 99.9% points of both
// parameters within 4 Monte Carlo standard errors (batch means).
TEST(BayesSample, OvarianTailsAgainstExactPosterior) {
  Model m;
  evmodel(m, ovarianrows(false));
  ZBayesOptions o = defaults();
  o.nbi = 2000;
  o.nmc = 100000;
  Collect col;
  col.n = 2;
  fitAndSample(m.fs, o, 7, &col);
  ASSERT_EQ(col.rows.size(), size_t(o.nmc));
  const auto ref = refdata::cells("bayes/data/ovarian_exact_ref.csv", ',');
  ASSERT_EQ(ref.size(), 3u);
  const double probs[] = {0.001, 0.01, 0.99, 0.999};
  double worst = 0;
  std::string where;
  for (size_t k = 0; k < 2; k++) {
    const auto &r = ref[k + 1];
    const double mu = std::stod(r[1]), sd = std::stod(r[2]);
    std::vector<double> dev;
    for (const auto &row : col.rows) dev.push_back((row[k] - mu) * (row[k] - mu));
    auto [var, vse] = batchmean(dev);
    double e = std::fabs(std::sqrt(var) - sd) / (vse / (2 * sd));
    if (e > worst) worst = e, where = r[0] + " sd";
    for (size_t q = 0; q < 4; q++) {
      const double at = std::stod(r[3 + q]);
      std::vector<double> below;
      for (const auto &row : col.rows) below.push_back(row[k] < at ? 1.0 : 0.0);
      auto [f, fse] = batchmean(below);
      e = std::fabs(f - probs[q]) / std::max(fse, 1e-12);
      if (e > worst) worst = e, where = r[0] + " point " + std::to_string(probs[q]);
    }
  }
  EXPECT_LT(worst, 4.0) << "worst error " << worst << " Monte Carlo standard errors at " << where;
}

// The generalized gamma regression of the lung example (shape near 1, standard deviation about
// 0.2), default priors: flat coefficients, gamma(0.001, 0.001) scale, normal(0, 1e6) shape;
// against 10^6 draws of random-walk Metropolis in R (tools/reference/bayes_gamma_rwm.R).
TEST(BayesSample, GammaLungAgainstIndependentSampler) {
  Model m;
  gammalung(m);
  ZFitState &fs = m.fs;
  expectPosteriorOfReference(fs, "bayes/data/gamma_lung_ref.csv");
}

// Far in the scale's lower tail the generalized gamma kernel overflows (e^(lambda z) beyond the
// double range) where the log density is already below -1e140: the target must not rise there
// to the failure value -2^53, or the envelope is drawn to the tail and the draw fails (799).
TEST(BayesSample, GammaTargetFallsIntoTheScaleTail) {
  Model m;
  gammalung(m);
  ZFitState &fs = m.fs;
  ASSERT_TRUE(fitml(fs));
  ZBayesOptions o = defaults();
  o.gshapekind = 1;
  o.gshapeprec = 1e-6;
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  ASSERT_EQ(zbayesprior(b), 0);
  zbayesstart(b);
  const int nc = b->nc;
  b->theta[nc + 1] = 1.94;
  ZBayesTargetArg targ{b, nc, b->theta};
  double prev = zbayestarget(1e-4, &targ), worst = 0, at = 0;
  for (double s = 2e-4; s <= 0.3; s *= 1.05) {
    const double v = zbayestarget(s, &targ);
    if (prev - v > worst) worst = prev - v, at = s;
    prev = v;
  }
  EXPECT_EQ(worst, 0.0) << "the target falls by " << worst << " at scale " << at;
}

// The sampler's log-likelihood (rows laid out once, the predictor moved by one coefficient)
// against the core's at the same points: interval-, left- and right-censored rows with weights,
// for every family with its kernels (the normal and logistic ones through their vector forms,
// the logistic's rows of multiplier 1 through the log of a product, the generalized gamma's exact
// rows through the kernel's block form, its shape among the coordinates moved), and at a scale so small that the normal tails
// leave the vector forms' range and the logistic's exponentials underflow.
TEST(BayesSample, SamplerLikelihoodIsTheCoreLikelihood) {
  struct Case {
    const char *name;
    int family;
    ZDistLoglikFn ll;
    ZDistDerivFn dd;
    int nanc, logresp, rowkind;
    bool unit = false;  // every multiplier 1
  } cases[] = {
      {"weibull", ZFAM_EV, zevloglik, zevderiv, 1, 1, ZBR_NONE},
      {"lognormal", ZFAM_NORMAL, znormloglik, znormderiv, 1, 1, ZBR_NORMAL},
      {"normal", ZFAM_NORMAL, znormloglik, znormderiv, 1, 0, ZBR_NORMAL},
      {"log-logistic", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 1, 1, ZBR_LOGISTIC},
      {"log-logistic, multipliers 1", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 1, 1, ZBR_LOGISTIC,
       true},
      {"generalized gamma", ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 1, ZBR_GAMMA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    std::vector<Obs> obs = survrows(true);
    if (c.unit)
      for (Obs &o : obs) o.w = 1;
    m.build(obs, ZRESP_INTERVAL, true);
    ZFitState &fs = m.fs;
    setdist(fs, c.family, c.ll, c.dd, c.nanc, c.logresp);
    fs.prep = c.nanc >= 2 ? zggamprep : nullptr;
    fs.bayes = 1;
    ASSERT_TRUE(fitml(fs));
    ZBayesOptions o = defaults();
    ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
    ASSERT_NE(b->fast, nullptr);
    ASSERT_EQ(b->fast->rowkind, c.rowkind);
    ASSERT_EQ(b->fast->unit != 0, c.unit);
    std::vector<double> base = {1.1, 0.3, -0.4, 0.7}, pt;
    if (c.nanc >= 2) base.push_back(0.6);
    const int n = int(base.size());
    zbayesfastset(b, base.data());
    auto corell = [&](const std::vector<double> &x) {
      std::memcpy(fs.x, x.data(), sizeof(double) * size_t(n));
      zloglik(&fs, 0);
      return fs.ll;
    };
    double worst = 0;
    for (int k = 0; k < n; k++)
      for (double d : {-0.2, 0.05, 0.3}) {
        pt = base;
        pt[k] += d;
        const double fast = zbayesloglik(b, k, pt.data()), core = corell(pt);
        worst = std::max(worst, std::fabs(fast - core) / std::fabs(core));
      }
    // A committed move is the new base.
    pt = base;
    pt[2] += 0.5;
    zbayesfastcommit(b, 2, pt.data());
    double fast = zbayesloglik(b, 3, pt.data()), core = corell(pt);
    worst = std::max(worst, std::fabs(fast - core) / std::fabs(core));
    EXPECT_LT(worst, 1e-13) << "worst relative difference " << worst;
    // A scale of 1e-5 puts z in the hundreds of thousands: the kernels decide (where one fails,
    // the log-likelihood is the failure value in both).
    pt[3] = 1e-5;
    fast = zbayesloglik(b, 3, pt.data()), core = corell(pt);
    EXPECT_NEAR(fast, core, 1e-13 * std::fabs(core));
    // A scale at or below 0 is outside the model.
    pt[3] = 0;
    EXPECT_EQ(zbayesloglik(b, 3, pt.data()), -1.7976931348623157e308);
  }
}

// A coefficient's full conditional under the generalized gamma is log-concave, as the tail
// check's walk from the last draw's bounds takes it to be: the sampler's log-likelihood along
// each coefficient, over exact, right-, left- and interval-censored rows with weights, for shapes
// of either sign, within the uniform expansion's range and beyond it, has no second difference
// above rounding.
TEST(BayesSample, GammaCoefficientConditionalIsLogConcave) {
  Model m;
  gammamodel(m, survrows(true), ZRESP_INTERVAL, true);
  ZFitState &fs = m.fs;
  ASSERT_TRUE(fitml(fs));
  ZBayesOptions o = defaults();
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  ASSERT_NE(b->fast, nullptr);
  for (int k = 0; k < b->nc; k++) EXPECT_TRUE(zbayesconcave(b, k)) << k;
  double worst = -1e300, at[3] = {};
  for (double shape : {-1.3, -0.1, 0.01, 0.2, 0.9, 2.5}) {
    std::vector<double> base = {1.1, 0.3, -0.4, 0.7, shape}, pt;
    zbayesfastset(b, base.data());
    for (int k = 0; k < b->nc; k++) {
      std::vector<double> ll;
      const double h = 0.02;
      for (int j = -150; j <= 150; j++) {
        pt = base;
        pt[size_t(k)] += j * h;
        ll.push_back(zbayesloglik(b, k, pt.data()));
      }
      for (size_t j = 1; j + 1 < ll.size(); j++) {
        if (!(ll[j - 1] > -1e300 && ll[j + 1] > -1e300)) continue;  // outside the kernel's domain
        const double second = (ll[j - 1] - 2 * ll[j] + ll[j + 1]) / (1e-12 * std::fabs(ll[j]));
        if (second > worst) worst = second, at[0] = shape, at[1] = k, at[2] = (double(j) - 150) * h;
      }
    }
  }
  EXPECT_LE(worst, 1.0) << "a second difference of " << worst
                        << " (units of 1e-12 of the log-likelihood) at shape " << at[0]
                        << ", coefficient " << at[1] << " moved " << at[2];
}

// The design's two-valued columns (the intercept, CLASS levels: one held by 80% of the rows, so
// by its rows of 0) are held by the rows of their rarer value alone, the others as dense columns;
// a column laid out whole and read a row at a time, in order, backwards and in jumps, gives the
// same factors.
TEST(BayesSample, TwoValuedColumnsHaveNoDenseCopy) {
  std::vector<Obs> obs = lungrows();
  for (size_t i = 0; i < obs.size(); i++) {
    const size_t r = i % 20;
    obs[i].level = r < 16 ? 0 : r < 18 ? 1 : r < 19 ? 2 : 3;
  }
  Model m;
  m.nclass = 4;
  evmodel(m, obs);
  ZFitState &fs = m.fs;
  ASSERT_TRUE(fitml(fs));
  ZBayesOptions o = defaults();
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  ZBayesFast *f = b->fast;
  ASSERT_NE(f, nullptr);
  int two = 0, dense = 0;
  for (int k = 0; k < b->nc; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(f->xcol[k] == nullptr, f->two[k] != 0);
    two += f->two[k], dense += !f->two[k];
    const std::vector<double> col(zbayesfastcol(f, k), zbayesfastcol(f, k) + f->n);
    std::vector<int64_t> order;
    for (int64_t r = 0; r < f->n; r++) order.push_back(r);
    for (int64_t r = f->n - 1; r >= 0; r--) order.push_back(r);
    for (int64_t r = 0; r < f->n; r += 37) order.push_back(r);
    int wrong = 0;
    for (int64_t r : order) wrong += zbayesfastx(f, k, r) != col[size_t(r)];
    EXPECT_EQ(wrong, 0);
    if (!f->two[k]) continue;
    int64_t rare = 0;
    for (double v : col) {
      EXPECT_TRUE(v == f->spval[2 * k] || v == f->spval[2 * k + 1]);
      rare += v != f->spval[2 * k];
    }
    EXPECT_EQ(rare, f->spfirst[k + 1] - f->spfirst[k]);
    EXPECT_LE(2 * rare, f->n);
  }
  // The intercept, sex (1 or 2) and the three levels; age alone dense.
  EXPECT_EQ(two, 5);
  EXPECT_EQ(dense, 1);
}

// Exact and right-censored extreme-value rows take the vectorised sum, and the intercept and sex
// (a column of two values) the sums of one pass over the rows: the same values as the core's
// kernels, and the kernels again where z leaves the sums' range.
TEST(BayesSample, VectorisedExtremeValueSumIsTheCoreLikelihood) {
  std::vector<Obs> obs = lungrows();
  for (size_t i = 0; i < obs.size(); i++) obs[i].w = double(1 + (i + 1) % 3);
  Model m;
  evmodel(m, obs, ZFAM_EV, ZRESP_SINGLE, true);
  ZFitState &fs = m.fs;
  ASSERT_TRUE(fitml(fs));
  ZBayesOptions o = defaults();
  ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
  ASSERT_NE(b->fast, nullptr);
  ASSERT_TRUE(b->fast->evsimple);
  std::vector<double> base = {6.2, -0.1, 0.2, 0.75}, pt;
  zbayesfastset(b, base.data());
  double worst = 0;
  // Scales down to 0.005 push z beyond the sum's range (and the kernel's: -big).
  for (int k = 0; k < 4; k++)
    for (double d : {-0.7, -0.01, 0.02, 0.4}) {
      pt = base;
      pt[k] += k == 3 ? -0.745 * (d < 0) + 0.1 * d : d;
      const double fast = zbayesloglik(b, k, pt.data());
      std::memcpy(fs.x, pt.data(), sizeof(double) * 4);
      zloglik(&fs, 0);
      if (fs.ll <= -1.7976931348623157e308) {
        EXPECT_EQ(fast, fs.ll);
        continue;
      }
      worst = std::max(worst, std::fabs(fast - fs.ll) / std::fabs(fs.ll));
    }
  EXPECT_LT(worst, 1e-13) << "worst relative difference " << worst;
}

// The ways the sampler sums rows: through the kernels (with interval-censored rows), through the
// vectorised sums (exact and right-censored extreme-value rows only), and through the vector
// forms of the logistic and normal kernels (their interval rows through the kernels), the
// logistic's rows of multiplier 1 through the log of a product.
struct RowKind {
  const char *name;
  bool interval;
  int family = ZFAM_EV;
  ZDistLoglikFn ll = zevloglik;
  ZDistDerivFn dd = zevderiv;
  bool unit = false;  // every multiplier 1
};
constexpr RowKind kRowKinds[] = {
    {"kernels", true},
    {"sums", false},
    {"logistic forms", true, ZFAM_LOGISTIC, zlogisloglik, zlogisderiv},
    {"logistic products", true, ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, true},
    {"normal forms", true, ZFAM_NORMAL, znormloglik, znormderiv}};

// The rows of a row kind's model: with interval-censored rows (and multipliers, unless the kind
// takes them all 1), or those of the lung data.
std::vector<Obs> kindrows(const RowKind &c) {
  std::vector<Obs> obs = c.interval ? survrows(true) : lungrows();
  if (c.unit)
    for (Obs &o : obs) o.w = 1;
  return obs;
}

// The logistic's equally spaced points through their progression where rows lie far out (the
// scale a fortieth of the fit's: z in the hundreds either side, the rows above the progression's
// range reflected), as each point alone, along every dense covariate.
void farprogression(ZBayesGroup *b, ZFitState *fs) {
  const ZBayesFast *f = b->fast;
  const double is = 40.0 / b->theta[b->nc];
  int cols = 0;
  for (int k = 0; k < b->nc; k++) {
    if (!f->xcol[k]) continue;
    cols++;
    const double d[5] = {-0.2, -0.1, 0.0, 0.1, 0.2}, isv[5] = {is, is, is, is, is};
    double many[5], one[5];
    ASSERT_EQ(zbayesrowsums(f, fs, 5, d, f->xcol[k], isv, many, true), 0u);
    for (int j = 0; j < 5; j++) {
      ASSERT_EQ(zbayesrowsums(f, fs, 1, d + j, f->xcol[k], &is, one + j), 0u);
      EXPECT_NEAR(many[j], one[j], 1e-13 * std::fabs(one[j])) << "column " << k << " at " << d[j];
    }
  }
  EXPECT_GT(cols, 0);
}

// The full conditional at several points together is the full conditional at each: every
// parameter of Weibull models (with interval-censored rows, which go through the kernels, and
// with exact and right-censored rows only, which go through the vectorised sums), points outside
// the support, and scales so small that z leaves the sums' range. Bit for bit, but where a
// covariate's equally spaced points take their exponentials from a progression (within 1e-13):
// the extreme-value sums' covariates, every coefficient of the logistic's rows of multiplier 1
// (there also with rows far out: farprogression).
TEST(BayesSample, TargetAtSeveralPointsIsTheTargetAtEach) {
  for (const RowKind &c : kRowKinds) {
    SCOPED_TRACE(c.name);
    Model m;
    if (c.interval)
      evmodel(m, kindrows(c), ZFAM_EV, ZRESP_INTERVAL, true);
    else
      evmodel(m, kindrows(c));
    setdist(m.fs, c.family, c.ll, c.dd, 1, 1);
    ZFitState &fs = m.fs;
    ASSERT_TRUE(fitml(fs));
    ZBayesOptions o = defaults();
    ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
    ASSERT_EQ(b->fast != nullptr && b->fast->evsimple, !c.interval);
    ASSERT_EQ(zbayesprior(b), 0);
    zbayesstart(b);
    ASSERT_EQ(zbayesrange(b, b->theta, b->ranges), 0);  // the scale from its log
    std::vector<double> lc(size_t(b->n));
    ASSERT_TRUE(zbayeslikcoords(b, b->theta, lc.data()));
    zbayesfastset(b, lc.data());
    if (c.unit) farprogression(b, &fs);
    for (int k = 0; k < b->n; k++) {
      SCOPED_TRACE(k);
      const double t0 = b->theta[k], h = b->spread[k] > 0 ? b->spread[k] : 0.1;
      std::vector<double> x;
      for (int j = -12; j <= 12; j++) x.push_back(k == b->nc ? t0 * std::exp(0.3 * j) : t0 + j * h);
      if (k == b->nc) x.insert(x.end(), {0.0, -1.0, 1e-3, 5e-3});
      std::vector<double> many(x.size()), one(x.size());
      ZBayesTargetArg arg{b, k, b->theta};
      zbayestargets(x.data(), many.data(), int32_t(x.size()), &arg);
      for (size_t j = 0; j < x.size(); j++) one[j] = zbayestarget(x[j], &arg);
      b->theta[k] = t0;
      const bool progression = k < b->nc && (c.unit || (!c.interval && !b->fast->two[k]));
      for (size_t j = 0; j < x.size(); j++) {
        if (progression) {
          EXPECT_NEAR(many[j], one[j], 1e-13 * std::fabs(one[j])) << "at " << x[j];
        } else {
          EXPECT_EQ(many[j], one[j]) << "at " << x[j];
        }
      }
    }
  }
}

// A move along a direction of all the coefficients, its change of the predictor formed once from
// the columns' structure (a CLASS effect whose levels are held by 80%, 10%, 5% and 5% of the
// rows: read through the rarer value's rows, the common one 1 or 0), against the core's
// likelihood at each point, both ways of summing rows; the points together as each alone; and a
// committed move leaves the kept predictor at the new point.
TEST(BayesSample, MoveAlongADirectionIsTheCoreLikelihood) {
  for (const RowKind &c : kRowKinds) {
    SCOPED_TRACE(c.name);
    std::vector<Obs> obs = kindrows(c);
    for (size_t i = 0; i < obs.size(); i++) {
      const size_t r = i % 20;
      obs[i].level = r < 16 ? 0 : r < 18 ? 1 : r < 19 ? 2 : 3;
    }
    Model m;
    m.nclass = 4;
    evmodel(m, obs, ZFAM_EV, c.interval ? ZRESP_INTERVAL : ZRESP_SINGLE, c.interval);
    setdist(m.fs, c.family, c.ll, c.dd, 1, 1);
    ZFitState &fs = m.fs;
    ASSERT_TRUE(fitml(fs));
    ZBayesOptions o = defaults();
    ZBayesGroup *b = zbayesgroupnew(nullptr, &fs, &o, fs.pool);
    ASSERT_NE(b->fast, nullptr);
    ASSERT_EQ(b->fast->evsimple, !c.interval);
    ASSERT_EQ(zbayesprior(b), 0);
    zbayesstart(b);
    ASSERT_EQ(zbayesrange(b, b->theta, b->ranges), 0);
    const int n = b->n, nc = b->nc;
    // The three levels' columns by their rarer rows, one of them (80% of the rows) by its 0s.
    int sparse = 0, ones = 0;
    for (int k = 0; k < nc; k++)
      if (b->fast->sparse[k] && b->fast->spfirst[k + 1] > b->fast->spfirst[k])
        sparse++, ones += b->fast->spval[2 * k] == 1.0;
    ASSERT_EQ(sparse, 3);
    ASSERT_EQ(ones, 1);
    std::vector<double> lc(static_cast<size_t>(n)), w(static_cast<size_t>(nc), 0.0), x,
        pc(static_cast<size_t>(n));
    ASSERT_TRUE(zbayeslikcoords(b, b->theta, lc.data()));
    zbayesfastset(b, lc.data());
    for (int r = 0; r < b->P; r++) w[size_t(b->active[r])] = 0.05 * (r + 1) * (r % 2 ? -1 : 1);
    zbayesfastalong(b, w.data());
    // The core's log posterior at the point D along the direction.
    auto core = [&](double d) {
      x.assign(b->theta, b->theta + n);
      for (int k = 0; k < nc; k++) x[size_t(k)] += d * w[size_t(k)];
      zbayeslikcoords(b, x.data(), pc.data());
      std::memcpy(fs.x, pc.data(), sizeof(double) * size_t(n));
      if (fs.nactive != n) zpackactive(fs.x, fs.mask, n, nullptr);
      zloglik(&fs, 0);
      return fs.ll + zbayeslogprior(b, x.data());
    };
    if (!b->dirpoint) b->dirpoint = static_cast<double *>(zbayesalloc(fs.pool, 8 * uint64_t(n)));
    const std::vector<double> ds = {-3.0, -1.0, -0.25, 0.0, 0.5, 1.5, 4.0};
    std::vector<double> many(ds.size());
    zbayeslogposts(b, b->theta, ds.data(), int32_t(ds.size()), many.data());
    double worst = 0, apart = 0;
    for (size_t j = 0; j < ds.size(); j++) {
      x.assign(b->theta, b->theta + n);
      for (int k = 0; k < nc; k++) x[size_t(k)] += ds[j] * w[size_t(k)];
      const double one = zbayeslogpost(b, x.data(), ds[j]), ref = core(ds[j]);
      worst = std::max(worst, std::fabs(one - ref) / std::fabs(ref));
      apart = std::max(apart, std::fabs(many[j] - one) / std::fabs(one));
    }
    EXPECT_LT(worst, 1e-13) << "worst relative difference from the core " << worst;
    EXPECT_LT(apart, 1e-13) << "worst relative difference of the points together " << apart;
    // Committed: the kept predictor is the point's, whose coefficients' moves are then 0.
    zbayesfastmove(b, 0.5);
    const double ref = core(0.5);
    ASSERT_TRUE(zbayeslikcoords(b, x.data(), lc.data()));
    const double kept = zbayesloglik(b, nc, lc.data()) + zbayeslogprior(b, x.data());
    EXPECT_NEAR(kept, ref, 1e-13 * std::fabs(ref));
  }
}

// Three chains for the Gelman-Rubin diagnostic: chain 1 feeds the sample, every chain leaves one
// record of 2N doubles (sums of its second half's values, then sums of squares) in the store.
TEST(BayesSample, FurtherChainsAndTheirStore) {
  Weibull w;
  w.o.nbi = 20;
  w.o.nmc = 40;
  ZBayesGroup *b = w.group();
  b->stream = stream(5);
  ASSERT_EQ(zbayesprior(b), 0);
  zbayesstart(b);
  void *store = nullptr;
  fakes::store_open(&store, nullptr);
  fakes::store_mode(store, -2);
  Collect col;
  ZBayesSink sink{Collect::row, &col, 0, 3, store, nullptr, 0};
  int64_t kept = 0;
  double L = 0, M = 0;
  ASSERT_EQ(zbayesrun(b, &sink, &kept, &L, &M), 0);
  EXPECT_EQ(col.rows.size(), size_t(40));   // chain 1 only without ALLCHAINS
  auto *ms = static_cast<fakes::MemStore *>(store);
  ASSERT_EQ(ms->bytes.size(), size_t(3 * 2 * 4 * 8));
  // Chain 1's record: the sums over its retained draws 21..40.
  std::vector<double> rec(8);
  std::memcpy(rec.data(), ms->bytes.data(), 64);
  for (int j = 0; j < 4; j++) {
    double s = 0, ss = 0;
    for (size_t i = 20; i < 40; i++) {
      s += col.rows[i][size_t(j)];
      ss += col.rows[i][size_t(j)] * col.rows[i][size_t(j)];
    }
    EXPECT_NEAR(rec[size_t(j)], s, 1e-9 * std::fabs(s));
    EXPECT_NEAR(rec[size_t(4 + j)], ss, 1e-9 * std::fabs(ss));
  }
  fakes::store_close(store, 0);
}

// The figures of a tail warning from the draws and the range they were drawn in (positions in
// spreads): a range with two finite ends, and a log-scale range down to 0 (-infinity), which
// the lowest draw ends; each case's reach, share and the tenth's bounds worked out by hand.
TEST(BayesTail, ReachAndShareOnTheRangeActuallySampled) {
  struct Case {
    const char *name;
    double lo, hi;
    std::vector<float> draws;
    int cut;
    double reach, share, limit0, limit1;
  } cases[] = {
      // [-5, 15]: tenths up to -3 and from 13.
      {"upper end cut", -5, 15, {0, 1, 13, 14, 15, -4}, 2, 15, 50, -3, 13},
      {"lower end cut", -5, 15, {0, 1, 13, 14, 15, -4}, 1, 5, 100.0 / 6, -3, 13},
      {"both ends cut", -5, 15, {0, 1, 13, 14, 15, -4}, 3, 15, 400.0 / 6, -3, 13},
      // A lower end of 0 on the log scale: the range sampled runs from the lowest draw, -60, to
      // 5 (tenths up to -53.5 and from -1.5), not from -infinity.
      {"down to 0, lower end cut",
       -HUGE_VAL,
       5,
       {-60, -55, -53.5f, -20, 0, 4},
       1,
       60,
       50,
       -53.5,
       -1.5},
      {"down to 0, upper end cut",
       -HUGE_VAL,
       5,
       {-60, -55, -53.5f, -20, 0, 4},
       2,
       5,
       200.0 / 6,
       -53.5,
       -1.5},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZBayesTail t{};
    zbayestailclear(&t);
    t.cut = c.cut;
    t.lo = c.lo;
    t.hi = c.hi;
    t.pos = c.draws.data();
    t.cap = t.draws = int64_t(c.draws.size());
    const ZBayesTailFigures f = zbayestailmeasure(&t, c.cut);
    EXPECT_DOUBLE_EQ(f.reach, c.reach);
    EXPECT_DOUBLE_EQ(f.share, c.share);
    EXPECT_DOUBLE_EQ(f.limit[0], c.limit0);
    EXPECT_DOUBLE_EQ(f.limit[1], c.limit1);
  }
}

// The generalized gamma's censored rows through the sampler's pieces at a fixed shape,
// right- and left-censored, for shapes of either sign, near 0 (the uniform expansion) and beyond
// 1: against 50-digit values (tools/reference/bayes_gamma_tail_mp.py) from far in either tail,
// within a few units of the kernel's own error at each point (the pieces are made from its
// values: where it loses digits, far in a tail where v is tiny, they do too); and against the
// kernel over z in [-12, 8]. The error is counted in units of the last place of g = log v, which
// the pieces hold: relative error in v, (1 + |g|) 2^-52 a unit.
TEST(BayesSample, GammaTailPiecesAgainstReferenceAndKernel) {
  Model m;
  gammalung(m);
  ZBayesGGTab *t = zbayesggnew(m.fs.pool);
  auto units = [](double got, double want) {
    return std::fabs(got - want) / (want * std::max(1.0, std::fabs(std::log(want))) * 0x1p-52);
  };
  std::map<double, std::vector<std::array<double, 3>>> points;  // lambda: z, right, v
  for (const auto &r : refdata::numbers(refdata::cells("bayes/data/gamma_tail_mp.csv", ',')))
    if (r.size() == 4) points[r[0]].push_back({r[1], r[2], r[3]});
  ASSERT_EQ(points.size(), 12u);
  double worst[2] = {}, at[2][3] = {};
  auto note = [&](int which, double e, double lam, double z, double right) {
    if (!(e <= worst[which]))
      worst[which] = e, at[which][0] = lam, at[which][1] = z, at[which][2] = right;
  };
  for (const auto &[lam0, pts] : points) {
    double lam = lam0, c[ZDIST_NCONST] = {};
    zggamprep(&lam, c);
    zbayesggset(t, lam);
    ASSERT_TRUE(zbayesggserves(t, c));
    for (const auto &p : pts) {
      const uint8_t right = uint8_t(p[1]);
      double got, kern;
      ASSERT_EQ(zbayesggrows(t, &p[0], &right, c, &got, 1), 0) << lam << " " << p[0];
      ASSERT_EQ(zggamtailv(&p[0], &right, c, &kern, 1), 0) << lam << " " << p[0];
      note(0, units(got, p[2]) - units(kern, p[2]), lam, p[0], p[1]);
    }
    std::vector<double> z, want, got;
    std::vector<uint8_t> right;
    for (int side = 0; side < 2; side++)
      for (double x = -12; x <= 8; x += 0.001237) z.push_back(x), right.push_back(uint8_t(side));
    want.resize(z.size()), got.resize(z.size());
    const int64_t n = int64_t(z.size());
    ASSERT_EQ(zggamtailv(z.data(), right.data(), c, want.data(), n), 0);
    ASSERT_EQ(zbayesggrows(t, z.data(), right.data(), c, got.data(), n), 0);
    for (size_t i = 0; i < z.size(); i++)
      if (want[i] > 1e-300) note(1, units(got[i], want[i]), lam, z[i], right[i]);
  }
  const char *what[2] = {"beyond the kernel's own error against the 50-digit values",
                         "against the kernel"};
  const double bound[2] = {16, 256};
  for (int w = 0; w < 2; w++)
    EXPECT_LT(worst[w], bound[w]) << worst[w] << " units " << what[w] << " at shape " << at[w][0]
                                  << ", z " << at[w][1]
                                  << (at[w][2] != 0 ? ", right-censored" : ", left-censored");
}
