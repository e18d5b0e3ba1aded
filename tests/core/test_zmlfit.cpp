// Maximum-likelihood fits from the initial estimates through newrap to the estimates in data
// units, against R: survreg for every survival distribution (exact, right-, left- and
// interval-censored rows with weights, on log times and untransformed), glm for events/trials
// with probit, logit and complementary log-log links (observed information), MASS::polr for an ordinal probit model.
// Standard errors come from the inverse of the information matrix; survreg's scale SE is
// sigma x SE(log sigma) in the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/zdistev.h"
#include "core/zdistlogis.h"
#include "core/zdistnorm.h"
#include "core/zdistgg.h"
#include "core/zloglik.h"
#include "tests/core/fitfixture.h"

using namespace fitfixture;

namespace {

std::vector<Obs> csvrows(const char *file, bool events) {
  std::vector<Obs> rows;
  const auto c = refdata::cells(file, ',');
  for (size_t i = 1; i < c.size(); i++) {
    Obs o{};
    o.x = {std::stod(c[i][0]), std::stod(c[i][1])};
    if (events) {
      o.u = std::stod(c[i][2]);
      o.y = std::stod(c[i][3]);
    } else {
      o.code = std::stoi(c[i][2]) - 1;
      o.w = std::stod(c[i][3]);
    }
    rows.push_back(o);
  }
  return rows;
}

double rel(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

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
    fs.family = c.family;
    fs.loglik = c.ll;
    fs.deriv = c.dd;
    fs.nanc = 1;
    fs.logresp = c.log;
    if (c.family == ZFAM_EXP) fs.scale = 1.0;
    ASSERT_EQ(zmlfitwork(&fs), 0);
    ASSERT_EQ(zmlfit(&fs), 0);
    EXPECT_EQ(fs.convstatus, 0);
    ASSERT_EQ(zmlpostfit(&fs), 0);
    auto &r = ref[c.name];
    const char *names[] = {"b0", "b1", "b2", "scale"};
    double worst = 0;
    for (int i = 0; i < 4; i++) worst = std::max(worst, rel(fs.x[i], r[names[i]]));
    worst = std::max(worst, rel(fs.ll2, r["loglik"]) );
    // The scale's SE only where it is estimated; the exponential's information matrix keeps the
    // fixed scale out.
    int nse = c.family == ZFAM_EXP ? 3 : 4;
    std::vector<double> se = stderrs(fs.info, nse);
    const char *sen[] = {"se_b0", "se_b1", "se_b2", "se_scale"};
    for (int i = 0; i < nse; i++) worst = std::max(worst, rel(se[i], r[sen[i]]));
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
    fs.family = c.family;
    fs.loglik = c.ll;
    fs.deriv = c.dd;
    ASSERT_EQ(zmlfitwork(&fs), 0);
    ASSERT_EQ(zmlfit(&fs), 0);
    EXPECT_EQ(fs.convstatus, 0);
    ASSERT_EQ(zmlpostfit(&fs), 0);
    auto &r = ref[c.name];
    std::vector<double> se = stderrs(fs.info, 3);
    double worst = rel(fs.ll, r["loglik"]);
    const char *b[] = {"b0", "b1", "b2"}, *s[] = {"se_b0", "se_b1", "se_b2"};
    for (int i = 0; i < 3; i++) worst = std::max({worst, rel(fs.x[i], r[b[i]]), rel(se[i], r[s[i]])});
    EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
  }
}

TEST(MlFit, OrdinalProbitAgainstPolr) {
  auto r = reference()["ordinal_probit"];
  Model m;
  m.build(csvrows("core/data/fit_ordinal.csv", false), ZRESP_ORDINAL, true);
  ZFitState &fs = m.fs;
  fs.mode = 1;
  fs.family = ZFAM_NORMAL;
  fs.loglik = znormloglik;
  fs.deriv = znormderiv;
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  ASSERT_EQ(fs.p, 5);
  // Parameters: intercept, x1, x2, then the increments of cut points 2 and 3.
  double worst = rel(fs.ll, r["loglik"]);
  worst = std::max(worst, rel(fs.x[0], r["zeta1"]));
  worst = std::max(worst, rel(fs.x[0] + fs.x[3], r["zeta2"]));
  worst = std::max(worst, rel(fs.x[0] + fs.x[4], r["zeta3"]));
  worst = std::max(worst, rel(-fs.x[1], r["x1"]));
  worst = std::max(worst, rel(-fs.x[2], r["x2"]));
  std::vector<double> se = stderrs(fs.info, 5);
  worst = std::max(worst, rel(se[1], r["se_x1"]));
  worst = std::max(worst, rel(se[2], r["se_x2"]));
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
  fs.family = ZFAM_EV;
  fs.loglik = zevloglik;
  fs.deriv = zevderiv;
  fs.nanc = 1;
  fs.logresp = 1;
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
  fs.family = ZFAM_GAMMA;
  fs.loglik = zggamloglik;
  fs.deriv = zggamderiv;
  fs.prep = zggamprep;
  fs.nanc = 2;
  fs.shape1 = 1.0;
  fs.shapefixed = 1;
  fs.logresp = 1;
  ASSERT_EQ(zmlfitwork(&fs), 0);
  ASSERT_EQ(zmlfit(&fs), 0);
  EXPECT_EQ(fs.convstatus, 0);
  ASSERT_EQ(zmlpostfit(&fs), 0);
  auto r = reference()["weibull"];
  double worst = rel(fs.ll2, r["loglik"]);
  const char *b[] = {"b0", "b1", "b2", "scale"};
  for (int i = 0; i < 4; i++) worst = std::max(worst, rel(fs.x[i], r[b[i]]));
  EXPECT_EQ(fs.x[4], 1.0);
  EXPECT_LT(worst, 1e-6) << "worst relative error " << worst;
}

}  // namespace
