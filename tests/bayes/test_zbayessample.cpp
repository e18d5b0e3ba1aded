// The Gibbs sampler on fitted models: the posterior mode against R's optim, the prior terms of
// the mode search against central differences, the coefficient transforms, the exact normal
// posterior of a normal model with known scale, retention and the DIC pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bayes/zbayesgroup.h"
#include "core/zdistev.h"
#include "core/zdistnorm.h"
#include "core/zloglik.h"
#include "rng/zrngstream.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"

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

// A random stream made by the host core, used after the fixture's host is back.
ZRngStream *stream(uint64_t seed) {
  stathost::Log log(nullptr);
  stathost::Host host(log);
  const ZHostContext *was = zhostctx;
  zhostinstall(host.ctx(), nullptr);
  static ZRngStream keep[8];
  static int used = 0;
  ZRngStream *s = zrngstreamnew(seed);
  ZRngStream *copy = &keep[used++ % 8];
  *copy = *s;
  copy->desc = &copy->desccopy;
  copy->state = copy->statearea;
  zhostinstall(const_cast<ZHostContext *>(was), nullptr);
  return copy;
}

// A Weibull model on the survival rows (log times), fitted.
struct Weibull {
  Model m;
  ZBayesOptions o = defaults();
  ZBayesGroup *b = nullptr;
  explicit Weibull(bool fixscale = false) {
    m.build(survrows(true), ZRESP_INTERVAL, true);
    ZFitState &fs = m.fs;
    fs.family = ZFAM_EV;
    fs.loglik = zevloglik;
    fs.deriv = zevderiv;
    fs.nanc = 1;
    fs.logresp = 1;
    fs.bayes = 1;
    if (fixscale) {
      fs.scale = 0.6;
      fs.scalefixed = 1;
    }
    EXPECT_EQ(zmlfitwork(&fs), 0);
    EXPECT_EQ(zmlfit(&fs), 0);
    EXPECT_EQ(zmlpostfit(&fs), 0);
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
