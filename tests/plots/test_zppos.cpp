// Plotting positions, Kaplan-Meier estimate records, the band's critical value and the
// equal-precision band: worked cases, and R's survfit, qbeta and uniroot (tools/reference/
// plots_km_reference.R) on the lung, ovarian and veteran data and a weighted set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/zmissing.h"
#include "plots/zplot.h"
#include "tests/support/fakes.h"
#include "tests/plots/plotrig.h"
#include "tests/support/lcg.h"
#include "tests/support/refdata.h"

namespace {

struct Data {
  std::vector<ZPlotObs> obs;
  std::vector<double> w;   // the records' weights (empty without)
  bool weighted = false;
  const double *wp() const { return weighted ? w.data() : nullptr; }
};

// One response per observation, failures marked 1, weights (none without a weight variable).
Data make(const std::vector<double> &t, const std::vector<int> &ev, const std::vector<double> &w = {}) {
  Data d;
  for (size_t i = 0; i < t.size(); i++) d.obs.push_back({t[i], ev[i] ? 0 : -1, 0});
  d.w = w;
  d.weighted = !w.empty();
  fakes::CheckedPool pool;
  EXPECT_TRUE(
      zplotobssort(&pool, d.obs.data(), d.weighted ? d.w.data() : nullptr, int64_t(d.obs.size())));
  return d;
}

Data load(const std::string &set) {
  const auto c = refdata::cells("plots/data/" + set + ".csv", ',');
  std::vector<double> t, w;
  std::vector<int> e;
  for (size_t i = 1; i < c.size(); i++) {
    t.push_back(refdata::number(c[i][0]));
    e.push_back(int(refdata::number(c[i][1])));
    w.push_back(refdata::number(c[i][2]));
  }
  Data d = make(t, e, w);
  d.weighted = set == "weighted";
  return d;
}

// The positions of one rule in pass order (uncensored observations only).
std::vector<double> positions(const Data &d, int code, bool censored = true) {
  std::vector<double> F;
  zpppass(d.obs.data(), int64_t(d.obs.size()), d.wp(), censored, zppfunc(code),
          [&](int64_t, double f, double, double) { F.push_back(f); });
  return F;
}

double relerr(double a, double b) {
  if (std::isnan(b)) return zismissing(a) ? 0 : 1;
  return std::fabs(a - b) / std::max(std::fabs(b), 1e-300);
}

const char *kSets[] = {"lung", "ovarian", "veteran", "weighted"};

}  // namespace

TEST(PlottingPositions, WorkedCases) {
  const std::vector<double> t5 = {1, 2, 3, 4, 5};
  struct Case {
    const char *what;
    int code;
    std::vector<int> ev;
    std::vector<double> w;
    std::vector<double> expect;
  } cases[] = {
      {"MEDRANK", 1, {1, 1, 1, 1, 1}, {}, {0.7 / 5.4, 1.7 / 5.4, 2.7 / 5.4, 3.7 / 5.4, 4.7 / 5.4}},
      {"KM (the last is 1)", 3, {1, 1, 1, 1, 1}, {}, {0.2, 0.4, 0.6, 0.8, 1.0}},
      {"MKM", 4, {1, 1, 1, 1, 1}, {}, {0.1, 0.3, 0.5, 0.7, 0.9}},
      {"MEDRANK, second censored", 1, {1, 0, 1, 1, 1}, {}, {0.7 / 5.4, 1.95 / 5.4, 3.2 / 5.4, 4.45 / 5.4}},
      {"KM, weight 3 first", 3, {1, 1, 1, 1, 0}, {3, 1, 1, 1, 0}, {0.5, 4.0 / 6, 5.0 / 6, 1.0}},
  };
  for (const auto &c : cases) {
    Data d = make(t5, c.ev, c.w);
    if (!c.w.empty()) d.obs.pop_back(), d.w.pop_back();   // the weight case has 4 observations (N = 6)
    auto F = positions(d, c.code);
    ASSERT_EQ(F.size(), c.expect.size()) << c.what;
    for (size_t i = 0; i < F.size(); i++) EXPECT_NEAR(F[i], c.expect[i], 1e-14) << c.what << " " << i;
  }
  // EXPRANK with 4 observations: 0.2, 0.4, 0.6, 0.8, never 1.
  Data d = make({1, 2, 3, 4}, {1, 1, 1, 1});
  auto F = positions(d, 0);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(F[i], 0.2 * (i + 1), 1e-14);
}

// The pass made in pieces (as the plots make it, a piece's positions while the rows of the piece
// before are written) gives every position bit for bit as the whole pass, with the same n and d;
// the whole pass takes the product-limit rules inlined, the pieces call them through the rule's
// function: the same bits.
TEST(PlottingPositions, PassInPiecesIsTheWholePass) {
  for (const char *set : kSets) {
    const Data d = load(set);
    const int64_t n = int64_t(d.obs.size());
    for (int code = 0; code < 5; code++) {
      std::vector<double> whole, pieces;
      auto keep = [](std::vector<double> &v) {
        return [&v](int64_t k, double f, double at, double w) { v.insert(v.end(), {double(k), f, at, w}); };
      };
      zpppass(d.obs.data(), n, d.wp(), true, zppfunc(code), keep(whole));
      ZPPassState st = zppstart(d.wp(), n);
      for (int64_t from = 0, step = 1; from < n; from += step, step += 3)
        zppsteps(st, d.obs.data(), from, std::min(n, from + step), d.wp(), true, zppfunc(code), keep(pieces));
      ASSERT_EQ(whole.size(), pieces.size()) << set << " " << code;
      EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), 8 * whole.size()), 0) << set << " " << code;
    }
  }
}

// The pass taken up again at any of its marks (as the plots' rows make their positions on the
// puddle, range by range) gives every position bit for bit as the whole pass, and each mark
// holds the last position before it that is not missing. Several marks' worth of lifetimes with
// many ties, a third censored, with and without weights, every rule, censoring taken or not.
TEST(PlottingPositions, PassTakenUpAtItsMarksIsTheWholePass) {
  std::vector<double> t, w;
  std::vector<int> ev;
  TestLcg rng{11};
  for (int k = 0; k < 3 * int(ZPPMARKEVERY) + 77; k++) {
    t.push_back(std::round(20 * rng.unif()) / 4);
    ev.push_back(rng.unif() < 0.67);
    w.push_back(1 + std::floor(3 * rng.unif()));
  }
  plotrig::RigPool pool{{&plotrig::rigalloc, &plotrig::rigfree}, 0, {}};
  for (bool weighted : {false, true})
    for (bool cens : {true, false})
      for (int code = 0; code < 5; code++) {
        SCOPED_TRACE(::testing::Message() << "weighted " << weighted << " censored " << cens << " rule " << code);
        Data d = weighted ? make(t, ev, w) : make(t, ev);
        const int64_t n = int64_t(d.obs.size());
        std::vector<double> whole(size_t(n), ZMISSING), again(size_t(n), ZMISSING), prev(size_t(n), 0);
        ZPPMarks *m = zppmarksnew(&pool.pool, d.obs.data(), n, d.wp(), cens, zppfunc(code));
        ASSERT_NE(m, nullptr);
        zppmarkpass(m, [&](int64_t k, double f, double, double) { whole[size_t(k)] = f; });
        double last = 0;
        for (int64_t k = 0; k < n; k++) {
          prev[size_t(k)] = last;
          if (!zismissing(whole[size_t(k)])) last = whole[size_t(k)];
        }
        for (int64_t b = 0; b * ZPPMARKEVERY < n; b++) {
          const int64_t from = b * ZPPMARKEVERY, to = std::min(n, from + ZPPMARKEVERY);
          double p;
          ZPPassState st = zppmarkstate(m, b, &p);
          EXPECT_EQ(std::memcmp(&p, &prev[size_t(from)], 8), 0) << "the last position before mark " << b;
          zppsteps(st, d.obs.data(), from, to, d.wp(), cens, zppfunc(code),
                   [&](int64_t k, double f, double, double) { again[size_t(k)] = f; });
        }
        std::vector<double> plain(size_t(n), ZMISSING);
        zpppass(d.obs.data(), n, d.wp(), cens, zppfunc(code),
                [&](int64_t k, double f, double, double) { plain[size_t(k)] = f; });
        EXPECT_EQ(std::memcmp(whole.data(), plain.data(), 8 * size_t(n)), 0) << "the pass taking marks";
        EXPECT_EQ(std::memcmp(again.data(), plain.data(), 8 * size_t(n)), 0) << "the pass taken up at its marks";
      }
  for (void *b : pool.blocks) std::free(b);
}

TEST(PlottingPositions, MedianRankOfAFailedBetaQuantileIsNoPosition) {
  EXPECT_TRUE(zismissing(zppmedrank1(1, -1, 3, nullptr, 1)));
  EXPECT_NEAR(zppmedrank1(5, 1, 5, nullptr, 1), 1 - std::pow(0.5, 1.0 / 5), 1e-12);
}

TEST(PlottingPositions, AgainstAdjustedRanksAndSurvfit) {
  const char *names[] = {"EXPRANK", "MEDRANK", "MEDRANK1", "KM", "MKM"};
  for (const char *set : kSets) {
    Data d = load(set);
    const auto ref = refdata::numbers(refdata::cells(std::string("plots/data/") + set + "_pos.csv", ','));
    for (int code = 0; code < 5; code++) {
      auto F = positions(d, code);
      ASSERT_EQ(F.size(), ref.size() - 1) << set;
      double worst = 0;
      size_t at = 0;
      for (size_t i = 0; i < F.size(); i++) {
        const double r = ref[i + 1][2 + code];
        if (r == 1 || r == 0) continue;
        const double e = relerr(F[i], r);
        if (e > worst) worst = e, at = i;
      }
      EXPECT_LT(worst, code == 2 ? 1e-8 : 1e-10) << set << " " << names[code] << " record " << at;
    }
  }
}

TEST(ProbabilityEstimates, KaplanMeierGreenwoodAndLogitLimitsAgainstSurvfit) {
  for (const char *set : kSets) {
    Data d = load(set);
    const auto ref = refdata::numbers(refdata::cells(std::string("plots/data/") + set + "_km.csv", ','));
    std::vector<double> rec(d.obs.size() * ZEST_NSLOTS);
    double aL, aU;
    const int64_t n = zprobestcalc(d.obs.data(), int64_t(d.obs.size()), d.wp(), true, zppmkm, 0.05, 0,
                                   rec.data(), &aL, &aU, nullptr, nullptr);
    const double c = zsecantroot(aL, aU, 0.05);
    EXPECT_NEAR(c, ref[1][7], 1e-6) << set;
    zprobestband(rec.data(), n, c);
    // The last record of each tie group against R's row at that time.
    size_t row = 1;
    double worst[6] = {0};
    for (int64_t k = 0; k < n; k++) {
      const double *r = &rec[size_t(k) * ZEST_NSLOTS];
      if (k + 1 < n && rec[size_t(k + 1) * ZEST_NSLOTS + ZEST_LIFE] == r[ZEST_LIFE]) continue;
      ASSERT_LT(row, ref.size()) << set;
      ASSERT_EQ(r[ZEST_LIFE], ref[row][0]) << set;
      const double got[6] = {r[ZEST_KM], r[ZEST_SEKM], r[ZEST_LOWER], r[ZEST_UPPER], r[ZEST_BLOWER], r[ZEST_BUPPER]};
      for (int j = 0; j < 6; j++) {
        double want = ref[row][1 + j];
        // survfit's limits at S = 0 are missing; ours too.
        worst[j] = std::max(worst[j], relerr(got[j], want));
      }
      row++;
    }
    EXPECT_EQ(row, ref.size()) << set;
    EXPECT_LT(worst[0], 1e-10) << set << " KM";
    EXPECT_LT(worst[1], 1e-10) << set << " SeKM";
    EXPECT_LT(worst[2], 1e-10) << set << " Lower";
    EXPECT_LT(worst[3], 1e-10) << set << " Upper";
    EXPECT_LT(worst[4], 1e-5) << set << " band lower (critical value to 1e-7)";
    EXPECT_LT(worst[5], 1e-5) << set << " band upper";
  }
}

TEST(ProbabilityEstimates, EdgeRecords) {
  // One failure: nothing left at risk, F = 1, standard error 0, limits missing; no band.
  Data d = make({3}, {1});
  double rec[ZEST_NSLOTS];
  double aL, aU;
  ASSERT_EQ(zprobestcalc(d.obs.data(), 1, nullptr, true, zppmkm, 0.05, 0, rec, &aL, &aU, nullptr, nullptr), 1);
  EXPECT_EQ(rec[ZEST_KM], 1.0);
  EXPECT_EQ(rec[ZEST_SEKM], 0.0);
  EXPECT_TRUE(zismissing(rec[ZEST_LOWER]) && zismissing(rec[ZEST_UPPER]));
  EXPECT_TRUE(zismissing(zsecantroot(aL, aU, 0.05)));
  // Every observation censored: no record.
  Data c = make({1, 2, 3}, {0, 0, 0});
  EXPECT_EQ(zprobestcalc(c.obs.data(), 3, nullptr, true, zppmkm, 0.05, 0, nullptr, &aL, &aU, nullptr, nullptr), 0);
  // Logit limits whose exponent overflows: the whole unit interval, not the estimate.
  double lo, hi;
  zlogitlimits(1e-300, 0.5, 1.96, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
}

TEST(SecantRoot, AgainstUniroot) {
  const auto ref = refdata::numbers(refdata::cells("plots/data/secantroot.csv", ','));
  for (size_t i = 1; i < ref.size(); i++) {
    const double c = zsecantroot(ref[i][0], ref[i][1], ref[i][2]);
    EXPECT_NEAR(c, ref[i][3], 1e-6 * ref[i][3]) << ref[i][0] << " " << ref[i][1];
  }
  // Unusable bounds and a band without a solution.
  const double bad[][3] = {{0.5, 0.5, 0.05}, {0.6, 0.4, 0.05}, {0, 0.5, 0.05}, {0.2, 1, 0.05},
                           {0.3, 0.31, 0.05}, {ZMISSING, 0.5, 0.05}};
  for (const auto &b : bad) EXPECT_TRUE(zismissing(zsecantroot(b[0], b[1], b[2]))) << b[0] << " " << b[1];
}

TEST(AxisScale, WorkedCases) {
  const double cand[5] = {1, 2, 2.5, 5, 10};
  struct Case {
    double low, high;
    int intervals, fit;
    int result;
    double start, end, step;
    int index;
  } cases[] = {
      {0.3, 9.7, 4, 'X', 4, 0, 10, 2.5, 2},
      {12, 87, 4, 'X', 5, 0, 100, 20, 1},
      {12, 87, -4, 'X', 4, 0, 100, 25, 2},
      {3.2, 47.5, -4, 'L', 4, 3.2, 83.2, 20, 1},
      {3.2, 47.5, -4, 'U', 4, -32.5, 47.5, 20, 1},
      {5, 5, 4, 'X', 4, 0, 10, 2.5, 2},
      {0, 0, 4, 'X', 4, -1, 1, 0.5, 3},
      {2, 8, 0, 'X', -1, 2, 8, 3, 2},
  };
  for (const auto &c : cases) {
    ZAxisScale s;
    const int r = zaxisscale(c.low, c.high, c.intervals, 5, cand, &s, 'S', c.fit);
    EXPECT_EQ(r, c.result) << c.low << ".." << c.high << " " << c.intervals;
    EXPECT_NEAR(s.start, c.start, 1e-12) << c.low << ".." << c.high << " " << c.intervals;
    EXPECT_NEAR(s.end, c.end, 1e-12) << c.low << ".." << c.high << " " << c.intervals;
    EXPECT_NEAR(s.step, c.step, 1e-12) << c.low << ".." << c.high << " " << c.intervals;
    if (r >= 0) {
      EXPECT_EQ(s.index, c.index) << c.low << ".." << c.high;
    }
  }
  const double half[2] = {0.5, 2};
  ZAxisScale s;
  EXPECT_EQ(zaxisscale(0, 1, 4, 2, half, &s, 'S', 'X'), -2);
  // Unsorted candidates with order code 'N' give the same layout as sorted ones.
  const double shuffled[5] = {5, 1, 10, 2.5, 2};
  EXPECT_EQ(zaxisscale(0.3, 9.7, 4, 5, shuffled, &s, 'N', 'X'), 4);
  EXPECT_EQ(s.step, 2.5);
}
