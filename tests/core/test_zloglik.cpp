// The likelihood's gradient and Hessian against central differences of its value, for every
// response type with the scale, the shape, the natural rates and the ordinal cut points, and
// for the rows of a CLASS effect; the active-first packing; rows read from a store equal to
// rows held in memory, bit for bit; each short path equal to the general path, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/datapass/zrowstore.h"
#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlinit.h"
#include "core/fit/zpackactive.h"
#include "tests/core/fitfixture.h"
#include "tests/support/lcg.h"

using namespace fitfixture;

namespace {

using Case = LoglikCase;

double objective(ZFitState &fs) { return zmlobjval(&fs); }

// The worst relative error of FS's gradient and Hessian at fs->x against central differences
// of the value and of the gradient.
double worstcentral(ZFitState &fs) {
  const int p = fs.p;
  zloglik(&fs, 1);
  std::vector<double> g(fs.g, fs.g + p), H(fs.H, fs.H + p * (p + 1) / 2);
  double worst = 0;
  for (int i = 0; i < p; i++) {
    const double x = fs.x[i], h = 1e-5 * std::max(1.0, std::fabs(x));
    fs.x[i] = x + h;
    double fp = objective(fs);
    zloglik(&fs, 1);
    std::vector<double> gp(fs.g, fs.g + p);
    fs.x[i] = x - h;
    double fm = objective(fs);
    zloglik(&fs, 1);
    std::vector<double> gm(fs.g, fs.g + p);
    fs.x[i] = x;
    double gd = (fp - fm) / (2 * h);
    worst = std::max(worst, std::fabs(gd - g[i]) / std::max(1.0, std::fabs(g[i])));
    for (int j = 0; j < p; j++) {
      double hd = (gp[j] - gm[j]) / (2 * h);
      double ha = H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
      worst = std::max(worst, std::fabs(hd - ha) / std::max(1.0, std::fabs(ha)));
    }
  }
  return worst;
}

TEST(Loglik, DerivativesAgainstCentralDifferences) {
  const std::vector<Case> cases = {
      {"weibull", ZRESP_INTERVAL, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}},
      {"lognormal", ZRESP_INTERVAL, ZFAM_NORMAL, znormloglik, znormderiv, 1, 0, {0.8}},
      {"loglogistic", ZRESP_INTERVAL, ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 1, 0, {0.5}},
      {"gamma", ZRESP_INTERVAL, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 0, {0.7, 0.8}},
      {"events probit C estimated", ZRESP_EVENTS, ZFAM_NORMAL, znormloglik, znormderiv, 0, 1, {0.12}},
      {"events gompertz", ZRESP_EVENTS, ZFAM_EV, zevrevloglik, zevrevderiv, 0, 0, {}},
      {"events logistic C fixed", ZRESP_EVENTS, ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 0, 2, {}},
      {"ordinal normal", ZRESP_ORDINAL, ZFAM_NORMAL, znormloglik, znormderiv, 0, 0, {0.9, 1.7}},
      {"ordinal logistic C estimated", ZRESP_ORDINAL, ZFAM_LOGISTIC, zlogisloglik, zlogisderiv, 0, 1,
       {0.08, 0.9, 1.7}},
      {"ordinal gompertz C fixed", ZRESP_ORDINAL, ZFAM_EV, zevrevloglik, zevrevderiv, 0, 2, {0.9, 1.7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    if (c.type == ZRESP_INTERVAL) m.build(survrows(true), c.type, true);
    else if (c.type == ZRESP_EVENTS) m.build(csvrows("core/data/fit_events.csv", true), c.type, false);
    else m.build(csvrows("core/data/fit_ordinal.csv", false), c.type, true);
    if (c.type == ZRESP_EVENTS) {
      m.fs.ctlevents = 3;
      m.fs.ctltrials = 20;
    }
    setparams(m, c);
    const double worst = worstcentral(m.fs);
    EXPECT_LT(worst, 2e-6) << "worst relative error " << worst;
  }
}

// The rows of a CLASS effect (six levels, one of them dropped, one rare so that many blocks of
// rows miss it, rows of zero weight between the others, chunks ending inside the blocks): the
// gradient and Hessian against central differences, on the general path (interval rows) and
// on the extreme-value rows' short path.
TEST(Loglik, ClassLevelsAgainstCentralDifferences) {
  const Case cases[] = {
      {"weibull interval", ZRESP_INTERVAL, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}},
      {"weibull exact and right-censored", ZRESP_CENSVAR, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}},
  };
  constexpr int kLevels = 6, kDropped = 2, kRare = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Obs> rows;
    TestLcg lcg{17};
    for (int r = 0; r < 4; r++)
      for (Obs o : survrows(true)) {
        if (c.type == ZRESP_CENSVAR && o.code == ZCENS_INTERVAL) o.code = ZCENS_EXACT;
        const double u = lcg.unif();
        o.level = u < 0.02 ? kRare : int(u * 5.0) == kRare ? kLevels - 1 : int(u * 5.0);
        if (rows.size() % 7 == 3) o.w = 0;
        rows.push_back(o);
      }
    Model m;
    m.nclass = kLevels;
    m.build(rows, c.type, true);
    ASSERT_TRUE(m.fs.inmemory && m.fs.compact);
    m.fs.llchunk = 300;
    setparams(m, c);
    // The dropped level's column leaves the parameters; those after it move up one.
    ZFitState &fs = m.fs;
    const int n = fs.ncols, dropped = n - kLevels + kDropped;
    for (int j = 0; j < n; j++) fs.colparam[j] = j < dropped ? j : j == dropped ? -1 : j - 1;
    for (int j = dropped; j + 1 < fs.p; j++) fs.x[j] = fs.x[j + 1];
    fs.nkept = n - 1;
    fs.p -= 1;
    fs.nactive = fs.p;
    const double worst = worstcentral(fs);
    EXPECT_LT(worst, 2e-6) << "worst relative error " << worst;
  }
}

// Outside the model's domain the log-likelihood is minus the largest double, without failure.
TEST(Loglik, OutsideTheDomain) {
  Model m;
  m.build(csvrows("core/data/fit_ordinal.csv", false), ZRESP_ORDINAL, true);
  Case c{"ordinal", ZRESP_ORDINAL, ZFAM_NORMAL, znormloglik, znormderiv, 0, 0, {1.7, 0.9}};
  setparams(m, c);   // cut points not increasing
  EXPECT_EQ(zmlobjval(&m.fs), 1.7976931348623157e308);
  Model s;
  s.build(survrows(true), ZRESP_INTERVAL, true);
  Case w{"weibull", ZRESP_INTERVAL, ZFAM_EV, zevloglik, zevderiv, 1, 0, {1.4e-154}};
  setparams(s, w);
  EXPECT_EQ(zmlobjval(&s.fs), 1.7976931348623157e308);
}

// Doubling every weight doubles the log-likelihood, the scale's Jacobian term included.
TEST(Loglik, WeightsScaleTheLikelihood) {
  std::vector<Obs> rows = survrows(true);
  Model a, b;
  a.build(rows, ZRESP_INTERVAL, true);
  for (Obs &o : rows) o.w *= 2;
  b.build(rows, ZRESP_INTERVAL, true);
  Case c{"weibull", ZRESP_INTERVAL, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}};
  setparams(a, c);
  setparams(b, c);
  EXPECT_NEAR(zmlobjval(&b.fs), 2 * zmlobjval(&a.fs), 1e-9 * std::fabs(zmlobjval(&a.fs)));
}

// Each short path of the likelihood gives the general path's sums bit for bit: the value, the
// derivatives alone and the value with the derivatives beside it, over a few chunks of compact
// rows (segments and derivative blocks cut everywhere), with the path switched off alone and
// with every short path off. The passes take the path under test unless it is off (the fit
// state records the paths of each pass): the equality is of the path against the general one.
TEST(Loglik, ShortPathsGiveTheGeneralPathsSums) {
  std::vector<Obs> surv, one = survrows(true), ord, events;
  for (int r = 0; r < 150; r++) surv.insert(surv.end(), one.begin(), one.end());
  std::vector<Obs> single = surv;   // interval rows read as exact ones
  for (Obs &o : single)
    if (o.code == ZCENS_INTERVAL) o.code = ZCENS_EXACT;
  for (int r = 0; r < 100; r++) {
    const std::vector<Obs> o = csvrows("core/data/fit_ordinal.csv", false), e = csvrows("core/data/fit_events.csv", true);
    ord.insert(ord.end(), o.begin(), o.end());
    events.insert(events.end(), e.begin(), e.end());
  }
  struct Row {
    Case c;
    uint8_t off;   // the short path under test
    uint8_t with;  // ... and those it is taken beside (the extreme-value rows take the segment's
                   // exponentials, the PROBIT rows the normal segment kernel's values)
  };
  const Row rows[] = {
      {{"weibull", ZRESP_CENSVAR, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}},
       ZLL_SHORT_EV,
       ZLL_SHORT_EVSEG},
      {{"weibull", ZRESP_CENSVAR, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}}, ZLL_SHORT_EVSEG, 0},
      {{"exponential", ZRESP_CENSVAR, ZFAM_EXP, zevloglik, zevderiv, 0, 0, {}},
       ZLL_SHORT_EV,
       ZLL_SHORT_EVSEG},
      {{"lognormal", ZRESP_CENSVAR, ZFAM_NORMAL, znormloglik, znormderiv, 1, 0, {0.8}},
       ZLL_SHORT_NORMAL,
       0},
      {{"lognormal interval", ZRESP_INTERVAL, ZFAM_NORMAL, znormloglik, znormderiv, 1, 0, {0.8}},
       ZLL_SHORT_NORMAL,
       0},
      {{"ordinal probit", ZRESP_ORDINAL, ZFAM_NORMAL, znormloglik, znormderiv, 0, 0, {0.9, 1.7}},
       ZLL_SHORT_PROBIT,
       ZLL_SHORT_NORMAL},
      {{"ordinal probit", ZRESP_ORDINAL, ZFAM_NORMAL, znormloglik, znormderiv, 0, 0, {0.9, 1.7}},
       ZLL_SHORT_NORMAL,
       0},
      {{"events probit C estimated",
        ZRESP_EVENTS,
        ZFAM_NORMAL,
        znormloglik,
        znormderiv,
        0,
        1,
        {0.12}},
       ZLL_SHORT_NORMAL,
       0},
      {{"least-squares start", ZRESP_CENSVAR, ZFAM_NORMAL, zdisttrivll, zdisttrivder, 0, 0, {}},
       ZLL_SHORT_LSSTART,
       0},
  };
  constexpr uint8_t kAll = ZLL_SHORT_EVSEG | ZLL_SHORT_EV | ZLL_SHORT_NORMAL | ZLL_SHORT_PROBIT | ZLL_SHORT_LSSTART;
  for (const Row &row : rows) {
    const Case &c = row.c;
    SCOPED_TRACE(std::string(c.name) + ", short path bits " + std::to_string(row.off));
    const std::vector<Obs> &use = c.type == ZRESP_INTERVAL ? surv
                                  : c.type == ZRESP_CENSVAR ? single
                                  : c.type == ZRESP_ORDINAL ? ord
                                                            : events;
    Model m;
    m.build(use, c.type, c.type != ZRESP_EVENTS, true);
    ASSERT_TRUE(m.fs.inmemory && m.fs.compact);
    if (c.type == ZRESP_EVENTS) {
      m.fs.ctlevents = 3;
      m.fs.ctltrials = 20;
    }
    setparams(m, c);
    m.fs.llchunk = 1000;
    ZFitState &fs = m.fs;
    const int p = fs.p;
    // l, then g and H alone, then l, g and H of one pass; in PATHS the short paths they took.
    uint8_t paths = 0;
    auto sums = [&](uint8_t off) {
      fs.lloff = off;
      paths = 0;
      std::vector<double> out;
      zloglik(&fs, 0);
      paths |= fs.llpaths;
      out.push_back(fs.ll);
      out.push_back(fs.ll2);
      for (int deriv : {1, 2}) {
        zloglik(&fs, deriv);
        paths |= fs.llpaths;
        out.insert(out.end(), fs.g, fs.g + p);
        out.insert(out.end(), fs.H, fs.H + p * (p + 1) / 2);
      }
      out.push_back(fs.ll);
      return out;
    };
    const std::vector<double> general = sums(kAll);
    EXPECT_EQ(paths, 0);
    ASSERT_GT(std::fabs(general[0]), 0);
    ASSERT_LT(std::fabs(general[0]), 1e300);
    // All on, the path alone off, and the path alone on (with those it is taken beside).
    const uint8_t needs = row.off | row.with;
    for (uint8_t off : {uint8_t(0), row.off, uint8_t(kAll & ~needs)}) {
      const std::vector<double> got = sums(off);
      EXPECT_EQ((paths & row.off) != 0, (off & needs) == 0)
          << "bits off " << int(off) << ": paths taken " << int(paths);
      ASSERT_EQ(got.size(), general.size());
      size_t differ = got.size();
      for (size_t i = 0; i < got.size() && differ == got.size(); i++)
        if (std::memcmp(&got[i], &general[i], sizeof(double)) != 0) differ = i;
      EXPECT_EQ(differ, got.size()) << "bits off " << int(off) << ": sum " << differ << " is " << got[differ]
                                    << ", the general path's " << general[differ];
    }
  }
}

// Rows read from a store, block by block, give the same sums as rows held in memory (in
// several chunks of compact blocks here), for the general kernels and for the extreme-value
// rows whose exponentials are taken a segment at a time; the compact rows read back through
// zrowsblock are the rows the store holds.
TEST(Loglik, StoreEqualsMemoryBitForBit) {
  std::vector<Obs> rows, one = survrows(true);
  for (int r = 0; r < 150; r++) rows.insert(rows.end(), one.begin(), one.end());
  const Case cases[] = {{"gamma", ZRESP_INTERVAL, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 0, {0.7, 0.8}},
                        {"weibull", ZRESP_CENSVAR, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}}};
  std::vector<Obs> single = rows;   // interval rows read as exact ones
  for (Obs &o : single)
    if (o.code == ZCENS_INTERVAL) o.code = ZCENS_EXACT;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Obs> &use = c.type == ZRESP_INTERVAL ? rows : single;
    Model a, b;
    a.build(use, c.type, true, true);
    b.build(use, c.type, true, false);
    ASSERT_TRUE(a.fs.inmemory);
    ASSERT_TRUE(a.fs.compact);
    ASSERT_GT(a.fs.nchunks, 1);
    ASSERT_FALSE(b.fs.inmemory);
    setparams(a, c);
    setparams(b, c);
    EXPECT_EQ(zmlobjval(&a.fs), zmlobjval(&b.fs));
    zloglik(&a.fs, 1);
    zloglik(&b.fs, 1);
    const int p = a.fs.p;
    for (int i = 0; i < p * (p + 1) / 2; i++) EXPECT_EQ(a.fs.H[i], b.fs.H[i]) << i;
    for (int i = 0; i < p; i++) EXPECT_EQ(a.fs.g[i], b.fs.g[i]) << i;

    const int N = a.fs.nslots;
    std::vector<ZRowSlot> ra, rb;
    ZRowSlot *r = nullptr;
    for (int64_t k = 0, got; (got = zrowsblock(&a.fs, k, &r)) > 0; k += got) ra.insert(ra.end(), r, r + got * N);
    for (int64_t k = 0, got; (got = zrowsblock(&b.fs, k, &r)) > 0; k += got) rb.insert(rb.end(), r, r + got * N);
    ASSERT_EQ(ra.size(), size_t(a.fs.nrows) * N);
    ASSERT_EQ(ra.size(), rb.size());
    EXPECT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(ZRowSlot)), 0);
  }
}

TEST(PackActive, MovesActiveFirstAndBack) {
  const char *mask = "0110100";
  const int n = 7;
  std::vector<double> v(n), a(n * (n + 1) / 2);
  for (int i = 0; i < n; i++) v[i] = i;
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) a[i * (i + 1) / 2 + j] = 10 * i + j;
  std::vector<double> v0 = v, a0 = a;
  int front = zpackactive(v.data(), mask, n, a.data());
  EXPECT_EQ(front, 3);
  EXPECT_EQ(v[0], 4);   // exchanged with position 0
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 2);
  // Element (i, j) of the reordered matrix is element (pi, pj) of the original.
  auto at = [](const std::vector<double> &m, int i, int j) {
    return i >= j ? m[i * (i + 1) / 2 + j] : m[j * (j + 1) / 2 + i];
  };
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) EXPECT_EQ(at(a, i, j), at(a0, int(v[i]), int(v[j])));
  zpackactive(v.data(), mask, n, a.data());
  EXPECT_EQ(v, v0);
  EXPECT_EQ(a, a0);
  zpackrowzero(a.data(), 2, n);
  for (int j = 0; j < n; j++) EXPECT_EQ(at(a, 2, j), 0);
  EXPECT_EQ(at(a, 3, 1), at(a0, 3, 1));
}

}  // namespace
