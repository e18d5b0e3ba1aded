// Maximum-likelihood fits from the initial estimates through newrap to the estimates in data
// units, against R: survreg for every survival distribution (exact, right-, left- and
// interval-censored rows with weights, on log times and untransformed), glm for events/trials
// with probit, logit and complementary log-log links (observed information), MASS::polr for an ordinal probit model.
// Standard errors come from the inverse of the information matrix; survreg's scale SE is
// sigma x SE(log sigma) in the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/dist/zdistgg.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlexist.h"
#include "core/zprocctx.h"
#include "numeric/zconst.h"
#include "tests/core/fitfixture.h"
#include "tests/support/numtest.h"

using namespace fitfixture;

namespace {

struct SurvCase {
  const char *name;
  int family;
  ZDistLoglikFn ll;
  ZDistDerivFn dd;
  bool log;
};

TEST(MlFit, SurvivalAgainstSurvreg) {
  auto ref = reference();
  const SurvCase cases[] = {
      {"weibull", ZFAM_EV, zevloglik, zevderiv, true},
      {"lognormal", ZFAM_NORMAL, znormloglik, znormderiv, true},
      {"loglogistic", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, true},
      {"exponential", ZFAM_EXP, zevloglik, zevderiv, true},
      {"extreme", ZFAM_EV, zevloglik, zevderiv, false},
      {"normal", ZFAM_NORMAL, znormloglik, znormderiv, false},
      {"logistic", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, false},
  };
  for (const SurvCase &c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.build(survrows(c.log), ZRESP_INTERVAL, true);
    ZFitState &fs = m.fs;
    setdist(fs, c.family, c.ll, c.dd, 1, c.log);
    if (c.family == ZFAM_EXP) fs.scale = 1.0;
    ASSERT_EQ(zmlfitwork(&fs), 0);
    ASSERT_EQ(zmlfit(&fs), 0);
    EXPECT_EQ(fs.convstatus, 0);
    ASSERT_EQ(zmlpostfit(&fs), 0);
    auto &r = ref[c.name];
    const char *names[] = {"b0", "b1", "b2", "scale"};
    double worst = 0;
    for (int i = 0; i < 4; i++) worst = std::max(worst, mixederr(fs.x[i], r[names[i]]));
    worst = std::max(worst, mixederr(fs.ll2, r["loglik"]) );
    // The scale's SE only where it is estimated; the exponential's information matrix keeps the
    // fixed scale out.
    int nse = c.family == ZFAM_EXP ? 3 : 4;
    std::vector<double> se = stderrs(fs.info, nse);
    const char *sen[] = {"se_b0", "se_b1", "se_b2", "se_scale"};
    for (int i = 0; i < nse; i++) worst = std::max(worst, mixederr(se[i], r[sen[i]]));
    // The covariance of the estimates, fixed parameters left at 0.
    for (int i = 0; i < nse; i++)
      worst = std::max(worst, mixederr(std::sqrt(fs.cov[i * (i + 1) / 2 + i]), r[sen[i]]));
    if (nse == 3) {
      EXPECT_EQ(fs.cov[9], 0.0);
    }
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
  }
}

TEST(MlFit, EventsTrialsAgainstGlm) {
  auto ref = reference();
  struct {
    const char *name;
    int family;
    ZDistLoglikFn ll;
    ZDistDerivFn dd;
  } cases[] = {{"events_probit", ZFAM_NORMAL, znormloglik, znormderiv},
               {"events_logit", ZFAM_LOGISTIC, zlogisloglik, zlogisderiv},
               {"events_cloglog", ZFAM_EV, zevrevloglik, zevrevderiv}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.build(csvrows("core/data/fit_events.csv", true), ZRESP_EVENTS, false);
    ZFitState &fs = m.fs;
    fs.mode = 1;
    setdist(fs, c.family, c.ll, c.dd);
    ASSERT_EQ(zmlfitwork(&fs), 0);
    ASSERT_EQ(zmlfit(&fs), 0);
    EXPECT_EQ(fs.convstatus, 0);
    ASSERT_EQ(zmlpostfit(&fs), 0);
    auto &r = ref[c.name];
    std::vector<double> se = stderrs(fs.info, 3);
    double worst = mixederr(fs.ll, r["loglik"]);
    const char *b[] = {"b0", "b1", "b2"}, *s[] = {"se_b0", "se_b1", "se_b2"};
    for (int i = 0; i < 3; i++)
      worst = std::max({worst, mixederr(fs.x[i], r[b[i]]), mixederr(se[i], r[s[i]])});
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
  }
}

TEST(MlFit, OrdinalProbitAgainstPolr) {
  auto r = reference()["ordinal_probit"];
  Model m;
  m.build(csvrows("core/data/fit_ordinal.csv", false), ZRESP_ORDINAL, true);
  ZFitState &fs = m.fs;
  fs.mode = 1;
  setdist(fs, ZFAM_NORMAL, znormloglik, znormderiv);
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  ASSERT_EQ(fs.p, 5);
  // Parameters: intercept, x1, x2, then the increments of cut points 2 and 3.
  double worst = mixederr(fs.ll, r["loglik"]);
  worst = std::max(worst, mixederr(fs.x[0], r["zeta1"]));
  worst = std::max(worst, mixederr(fs.x[0] + fs.x[3], r["zeta2"]));
  worst = std::max(worst, mixederr(fs.x[0] + fs.x[4], r["zeta3"]));
  worst = std::max(worst, mixederr(-fs.x[1], r["x1"]));
  worst = std::max(worst, mixederr(-fs.x[2], r["x2"]));
  std::vector<double> se = stderrs(fs.info, 5);
  worst = std::max(worst, mixederr(se[1], r["se_x1"]));
  worst = std::max(worst, mixederr(se[2], r["se_x2"]));
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
}

// Two equal columns: the second is dropped by the initial sweep, coefficient 0, and found
// aliased with a dependency 1 on the first.
TEST(MlFit, DuplicateColumnDroppedAndAliased) {
  std::vector<Obs> rows = survrows(true);
  for (Obs &o : rows) o.x.push_back(o.x[0]);
  Model m;
  m.build(rows, ZRESP_INTERVAL, true);
  ZFitState &fs = m.fs;
  setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.colparam[3], -1);
  EXPECT_EQ(fs.p, 4);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  EXPECT_EQ(fs.aliased[3], 1);
  EXPECT_EQ(fs.aliased[1], 0);
  EXPECT_NEAR(fs.depmat[1 * 4 + 3], 1.0, 1e-12);
  EXPECT_NEAR(fs.x[1], reference()["weibull"]["b1"], 1e-6);
}

// Generalized gamma with the shape fixed at 1 is the Weibull model.
TEST(MlFit, GammaWithShapeOneFixedIsWeibull) {
  Model m;
  m.build(survrows(true), ZRESP_INTERVAL, true);
  ZFitState &fs = m.fs;
  setdist(fs, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 1);
  fs.prep = zggamprep;
  fs.shape1 = 1.0;
  fs.shapefixed = 1;
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  auto r = reference()["weibull"];
  double worst = mixederr(fs.ll2, r["loglik"]);
  const char *b[] = {"b0", "b1", "b2", "scale"};
  for (int i = 0; i < 4; i++) worst = std::max(worst, mixederr(fs.x[i], r[b[i]]));
  EXPECT_EQ(fs.x[4], 1.0);
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
}

// Generalized gamma against its likelihood maximised in R (optim; estimates good to a few 1e-7).
TEST(MlFit, GammaAgainstOptim) {
  std::map<std::string, double> r;
  const auto c = refdata::cells("core/data/survfit_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++)
    if (c[i][0] == "gamma") r[c[i][1]] = refdata::number(c[i][2]);
  Model m;
  m.build(survrows(true), ZRESP_INTERVAL, true);
  ZFitState &fs = m.fs;
  setdist(fs, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 1);
  fs.prep = zggamprep;
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  const char *names[] = {"b0", "b1", "b2", "scale", "lambda"};
  double worst = 0;
  for (int i = 0; i < 5; i++) worst = std::max(worst, mixederr(fs.x[i], r[names[i]]));
  // The reference log-likelihood is on the log-time scale.
  worst = std::max(worst, mixederr(fs.ll, r["loglik"]));
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
}

// A work pool that cannot give the fit's space: the host's no-memory report, and the fit
// reports the failure instead of running.
TEST(MlFit, NoMemoryForTheWorkSpace) {
  Model m;
  m.build(survrows(true), ZRESP_INTERVAL, true);
  ZFitState &fs = m.fs;
  setdist(fs, ZFAM_EV, zevloglik, zevderiv, 1, 1);
  ZPool none{[](ZPool *, uint64_t, uint32_t) -> void * { return nullptr; }, [](ZPool *, void *, int64_t, uint32_t) {}};
  fs.pool = &none;
  fakes::messages().clear();
  EXPECT_EQ(zmlfitwork(&fs), 1);
  EXPECT_FALSE(fakes::messages().empty());
  EXPECT_TRUE(fakes::messages()[0].no_memory());   // the no-memory report
}

}  // namespace

// What newrap's active set holds when it returns, in natural order: the optimiser's parameters
// are the mask's '1' entries in turn (a fixed one between them is skipped); a parameter held
// (state 0) on its lower bound is -1, on its upper 1; a free one, and one whose state is 0 but
// that is not on a bound, 0.
TEST(MlFit, HeldParametersInNaturalOrder) {
  ZFitState fs{};
  ZNewrapOptions o{};
  ZNewrapWork w{};
  char mask[] = "10111";
  int8_t atbound[5] = {9, 9, 9, 9, 9};
  double x[] = {0.3, 0.0, 1.0, 0.5}, state[] = {1.0, 0.0, 0.0, 0.0};
  double lo[] = {-ZBIG, 0.0, 0.0, 0.0}, hi[] = {ZBIG, 1.0, 1.0, 1.0};
  o.bounds = 1;
  w.x = x;
  w.state = state;
  w.lower = lo;
  w.upper = hi;
  fs.p = 5;
  fs.mask = mask;
  fs.opts = &o;
  fs.work = &w;
  fs.atbound = atbound;
  zmlheld(&fs);
  EXPECT_EQ(std::vector<int>(atbound, atbound + 5), (std::vector<int>{0, 0, -1, 1, 0}));
  EXPECT_EQ(fs.nheld, 2);
  o.bounds = 0;  // no bounds: nothing held
  zmlheld(&fs);
  EXPECT_EQ(fs.nheld, 0);
}

// Both natural rates estimated (_D_ and _C_; no statement asks for _D_, a caller of the fit
// may): a step in the dose explains the responses by _C_ below it and by events but for _D_
// above it (each side's share, printed), with the middle dose on the step, where the likelihood
// rises toward the saturated value (each dose its observed share) as the slope runs off. The
// fit says it converged there, on the plateau; the step check names the coefficients with both
// rates all the same. With _D_ alone, no events below the step. Responses that rise smoothly
// name nothing.
TEST(MlFit, TwoRatesAndAStepInTheDoseAreNamed) {
  const struct {
    const char *name;
    int events[6];
    bool lower, upper;          // _D_ and _C_ estimated
    const char *below, *above;  // the warning's phrases, or null for none
  } cases[] = {
      {"both rates",
       {2, 2, 2, 10, 18, 18},
       true,
       true,
       "the natural response rate _C_ (0.1)",
       "events but for the rate _D_ (0.1)"},
      {"_D_ alone",
       {0, 0, 0, 9, 18, 18},
       true,
       false,
       "no events",
       "events but for the rate _D_ (0.1)"},
      {"smooth", {1, 3, 7, 12, 16, 19}, true, true, nullptr, nullptr},
      {"wider rates",
       {4, 4, 4, 10, 16, 16},
       true,
       true,
       "the natural response rate _C_ (0.2)",
       "events but for the rate _D_ (0.2)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Obs> rows;
    double saturated = 0;
    for (int k = 0; k < 6; k++) {
      Obs o{};
      o.x = {double(k + 1)};
      o.y = c.events[k];
      o.u = 20;
      rows.push_back(o);
      const double p = o.y / o.u;
      saturated += (p > 0 ? o.y * std::log(p) : 0) + (p < 1 ? (o.u - o.y) * std::log1p(-p) : 0);
    }
    Model m;
    m.build(rows, ZRESP_EVENTS, false);
    ZFitState &fs = m.fs;
    fs.mode = 1;
    fs.ratemodel = 1;
    fs.rateest[0] = c.lower;
    fs.rateest[1] = c.upper;
    fs.nrates = int(c.lower) + int(c.upper);
    setdist(fs, ZFAM_NORMAL, znormloglik, znormderiv);
    ASSERT_EQ(zmlfitwork(&fs), 0);
    ASSERT_EQ(zmlfit(&fs), 0);
    ZParmRecord recs[2] = {{3, "_D_", 0, nullptr, nullptr}, {3, "_C_", 0, nullptr, nullptr}};
    auto ctx = std::make_unique<ZProcContext>();
    ctx->fit = &fs;
    ctx->mode = 1;
    ctx->parmrecs = c.lower ? recs : recs + 1;
    fakes::reset();
    fakes::message_args() = [](fakes::Message &msg, va_list ap) {
      if (msg.number != 9527) return;
      for (int k = 0; k < 5; k++) msg.name += std::string(va_arg(ap, const char *)) + "|";
    };
    zmlrateexist(ctx.get());
    fakes::message_args() = nullptr;
    const auto &said = fakes::messages();
    if (!c.below) {
      EXPECT_TRUE(said.empty()) << fs.convstatus;
      EXPECT_EQ(ctx->rc, 0);
      continue;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].code(), 3259527);
    EXPECT_EQ(said[0].name, std::string("Intercept and Parameter|have|") + c.below + "|" + c.above +
                                "|Intercept decreases and Parameter increases together|");
    EXPECT_EQ(ctx->rc, 4);
    // Where the fit stopped (said to have converged with both rates) lies on the plateau
    // below the saturated value the step approaches.
    EXPECT_LE(fs.ll, saturated + 1e-9);
    EXPECT_GT(fs.ll, saturated - 0.01);
  }
}
