// Turnbull estimate on the plot rig: the innermost intervals of small mixes of exact, left-,
// right- and interval-censored values, the estimate against npsurv's NPMLE and the inverse
// information computed in R (tools/reference/plots_turnbull_reference.R), the status of each
// way the EM can end, polishing, a singular information matrix, and the indicator rows forced
// into the record store.
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "numeric/zmissing.h"
#include "tests/plots/plotrig.h"
#include "tests/support/refdata.h"

namespace {
constexpr double NA = NAN;
using Obs = std::vector<std::pair<double, double>>;

class Turnbull : public plotrig::Rig {
protected:
  void SetUp() override {
    Rig::SetUp();
    ctx.printing = 0;   // no TConvergenceStatus table on the rig
    ctx.singular = 1e-12;
  }
  ZTurnbull &tb() { return ps()->tb; }
  std::vector<double> arr(int k) { return {tb().a(k), tb().a(k) + tb().m}; }
  int estimate(ZStmtNode *s) {
    if (int rc = zplotopts(&ctx, s)) return rc;
    return zturnbullem(&ctx, s);
  }
  // The cosmesis group G (RT or RCT) on its own scale.
  Obs cosmesis(const std::string &g) {
    Obs v;
    for (const auto &c : refdata::cells("plots/data/cosmesis.csv", ',')) {
      if (c[0] == "\"group\"" || (!g.empty() && c[0] != "\"" + g + "\"")) continue;
      v.push_back({c[1].empty() ? NA : refdata::number(c[1]), c.size() < 3 || c[2].empty() ? NA : refdata::number(c[2])});
    }
    return v;
  }
  // Rows (lower, upper) of a file with those two columns, an empty cell missing.
  Obs bounds(const std::string &file) {
    Obs v;
    const auto rows = refdata::cells(file, ',');
    for (size_t r = 1; r < rows.size(); r++) {
      const auto &c = rows[r];
      v.push_back({c[0].empty() ? NA : refdata::number(c[0]),
                   c.size() < 2 || c[1].empty() ? NA : refdata::number(c[1])});
    }
    return v;
  }
};
}  // namespace

TEST_F(Turnbull, InnermostIntervals) {
  const double e1 = 2.220446049250314e-13;
  struct Case {
    const char *what;
    Obs obs;
    std::vector<double> q, r;
  } cases[] = {
      {"one exact value", {{3, 3}}, {3}, {3}},
      {"only right-censored at 5", {{5, NA}, {5, NA}}, {5 + 5 * e1}, {DBL_MAX}},
      {"left-censored and exact at 2", {{NA, 2}, {2, 2}}, {-DBL_MAX, 2}, {2 - 2 * e1, 2}},
      {"a mix", {{1, 3}, {2, 4}, {2.5, 2.5}, {3.5, NA}}, {2.5, 3.5 + 3.5 * e1}, {2.5, 4 - 4 * e1}},
      {"a right-censored 0 is not moved", {{0, NA}, {NA, 0.5}}, {0}, {0.5 - 0.5 * e1}},
      // A bound at 0 is open on its side as any other: a left-censored 0 and the interval
      // (0, 1) share no interval (the ends kept are 0, not moved).
      {"bounds at 0",
       {{NA, 0}, {0, 1}, {1, 2}, {1, 2}},
       {-DBL_MAX, 0, 1 + e1},
       {0, 1 - e1, 2 - 2 * e1}},
      {"bounds near 0, closer than the old move",
       {{NA, 1e-3}, {1e-3, 1}, {1e-3, 1e-3}},
       {-DBL_MAX, 1e-3, 1e-3 + 1e-3 * e1},
       {1e-3 - 1e-3 * e1, 1e-3, 1 - e1}},
  };
  for (const auto &c : cases) {
    intervals(c.obs);
    ASSERT_EQ(estimate(stmt()), 0) << c.what;
    ASSERT_EQ(tb().m, int(c.q.size())) << c.what;
    for (size_t j = 0; j < c.q.size(); j++) {
      EXPECT_DOUBLE_EQ(arr(ZTB_LEFT)[j], c.q[j]) << c.what << " " << j;
      EXPECT_DOUBLE_EQ(arr(ZTB_RIGHT)[j], c.r[j]) << c.what << " " << j;
    }
  }
}

TEST_F(Turnbull, AnIntervalTooNarrowToMoveIsClosed) {
  // Bounds near 5 that differ by 5e-13: more than 2.2e-13 apart, but moving them inwards by
  // their relative 2.2e-13 would cross them.
  intervals({{5, 5 + 5e-13}, {7, 8}});
  ASSERT_EQ(estimate(stmt()), 0);
  ASSERT_EQ(tb().m, 2);
  EXPECT_EQ(arr(ZTB_LEFT)[0], 5);
  EXPECT_EQ(tb().status, 0);
  EXPECT_NEAR(arr(ZTB_PROB)[0], 0.5, 1e-12);
}

TEST_F(Turnbull, CosmesisAgainstNpsurv) {
  for (const std::string g : {"RT", "RCT", ""}) {
    intervals(cosmesis(g));
    ZStmtNode *s = stmt();
    num(s, 61, 1e-13);   // TOLLIKE=
    num(s, 59, 200000);  // MAXITEM=
    ASSERT_EQ(estimate(s), 0) << g;
    EXPECT_EQ(tb().status, 0) << g;
    const auto ref = refdata::numbers(refdata::cells("plots/data/turnbull_" + (g.empty() ? std::string("all") : g == "RT" ? std::string("rt") : std::string("rct")) + ".csv", ','));
    ASSERT_EQ(size_t(tb().m), ref.size() - 1) << g;
    double wf = 0, ws = 0;
    for (int j = 0; j < tb().m; j++) {
      wf = std::max(wf, std::fabs(arr(ZTB_MASS)[j] - ref[j + 1][3]));
      if (ref[j + 1][4] > 0) ws = std::max(ws, std::fabs(arr(ZTB_STDERR)[j] / ref[j + 1][4] - 1));
    }
    EXPECT_LT(wf, 1e-6) << g << ": F_j";
    EXPECT_LT(ws, 1e-5) << g << ": standard error of F_j";
  }
}

TEST_F(Turnbull, DefaultsConvergeWhereMassesGoToZero) {
  // Data whose maximum puts no mass on many intervals, where the plain EM converges so slowly
  // that the defaults stopped it at the iteration limit: both cosmesis groups together against
  // npsurv's NPMLE, and 200 finely observed lifetimes (101 intervals), where F was off by up to
  // 1.4e-3 (the tables print four decimals), against the plain EM run for 10^6 iterations
  // (tools/reference/plots_turnbull_em.py).
  struct Case {
    const char *what;
    Obs obs;
    const char *ref;
  } cases[] = {
      {"cosmesis", cosmesis(""), "plots/data/turnbull_all.csv"},
      {"fine visits", bounds("plots/data/turnbull_fine.csv"), "plots/data/turnbull_fine_em.csv"},
  };
  for (const auto &c : cases) {
    plotrig::messages().clear();
    intervals(c.obs);
    ASSERT_EQ(estimate(stmt()), 0) << c.what;
    EXPECT_EQ(tb().status, 0) << c.what;
    EXPECT_TRUE(issued(516)) << c.what;
    const auto ref = refdata::numbers(refdata::cells(c.ref, ','));
    ASSERT_EQ(size_t(tb().m), ref.size() - 1) << c.what;
    double wf = 0;
    int at = 0;
    for (int j = 0; j < tb().m; j++) {
      EXPECT_NEAR(arr(ZTB_LEFT)[j], ref[j + 1][0], 1e-9 * std::fabs(ref[j + 1][0]))
          << c.what << " " << j;
      const double e = std::fabs(arr(ZTB_MASS)[j] - ref[j + 1][3]);
      if (e > wf) wf = e, at = j;
    }
    EXPECT_LT(wf, 5e-6) << c.what << ": F_" << at;
  }
}

TEST_F(Turnbull, HowTheEmEnds) {
  const Obs data = {{1, 3}, {2, 4}, {2.5, 2.5}, {3.5, NA}, {0.5, 1.5}, {NA, 2}};
  struct Case {
    const char *what;
    std::vector<std::pair<int, double>> slots;
    int status;
    int msg;
  } cases[] = {
      {"defaults", {}, 0, 516},
      {"MAXITEM=0", {{59, 0}}, 2, 534},
      {"TOLLIKE=0", {{61, 0}, {59, 50}}, 2, 510},
      {"PROBLIST= short: an observation without mass stops the first iteration", {{57, 1}}, 2, 534},
      {"TOLPROB= above every probability: the polish run is undone", {{58, 0.9}}, 0, 516},
  };
  std::vector<double> Fdefault;
  for (const auto &c : cases) {
    plotrig::messages().clear();
    intervals(data);
    ZStmtNode *s = stmt();
    for (auto [k, v] : c.slots) {
      if (k == 57)
        list(s, 57, {1});
      else
        num(s, k, v);
    }
    ASSERT_EQ(estimate(s), 0) << c.what;
    EXPECT_EQ(tb().status, c.status) << c.what;
    EXPECT_TRUE(issued(c.msg)) << c.what;
    if (Fdefault.empty()) Fdefault = arr(ZTB_MASS);
    if (c.slots.size() == 1 && c.slots[0].first == 58) {
      for (int j = 0; j < tb().m; j++) EXPECT_NEAR(arr(ZTB_MASS)[j], Fdefault[j], 1e-12) << c.what;
    }
  }
  EXPECT_EQ(tb().m, 3);
}

TEST_F(Turnbull, ProblistWithoutAPositiveTotalStartsEqual) {
  intervals({{1, 3}, {2, 4}, {2.5, 2.5}, {3.5, NA}});
  ZStmtNode *s = stmt();
  list(s, 57, {-1, 1});
  ASSERT_EQ(estimate(s), 0);
  EXPECT_TRUE(issued(9020));
  EXPECT_EQ(tb().status, 0);
}

TEST_F(Turnbull, SingularInformationGivesAGeneralizedInverse) {
  // Exact 1, 2, 3 and (0.5, 2.5) started at (0, 0, 1): the first observation has no mass, the
  // EM stops at once, and the information in (p_0, p_1) is [[1, 1], [1, 1]].
  intervals({{1, 1}, {2, 2}, {3, 3}, {0.5, 2.5}});
  ZStmtNode *s = stmt();
  list(s, 57, {0, 0, 1});
  ASSERT_EQ(estimate(s), 0);
  ASSERT_EQ(tb().m, 3);
  EXPECT_EQ(tb().status, 2);
  EXPECT_TRUE(issued(534));
  EXPECT_DOUBLE_EQ(arr(ZTB_STDERR)[0], 1);
  EXPECT_DOUBLE_EQ(arr(ZTB_STDERR)[1], 1);   // not sqrt 3
  EXPECT_EQ(arr(ZTB_STDERR)[2], 0);
}

TEST_F(Turnbull, TheInverseInFAndTheSweepGiveOneStandardError) {
  // The variances from the information in F (the default) and from the sweep of the
  // information in p (when the rows of the former cannot be had), on the cosmesis data and on
  // 400 lifetimes seen at irregular visits (interval-, left- and right-censored; runs of many
  // intervals).
  std::mt19937_64 gen(20261215);
  std::exponential_distribution<double> gap(0.25);
  std::weibull_distribution<double> life(1.5, 25);
  Obs visits;
  for (int i = 0; i < 400; i++) {
    const double t = life(gen);
    double before = NA, after = NA;
    for (double v = std::round(10 * gap(gen)) / 10; v <= 60; v += std::round(10 * gap(gen)) / 10) {
      if (v < t) before = v;
      if (v > t) {
        after = v;
        break;
      }
    }
    visits.push_back({before, after});
  }
  for (const std::string g : {"RT", "RCT", "", "visits"}) {
    std::vector<double> se[2];
    int m = 0;
    for (int pass = 0; pass < 2; pass++) {
      intervals(g == "visits" ? visits : cosmesis(g));
      ZStmtNode *s = stmt();
      num(s, 61, 1e-10);   // TOLLIKE=
      num(s, 59, 20000);   // MAXITEM=
      wp.refused = 0;
      wp.refuse = pass == 1 ? 32 * uint64_t(m - 1) + 16 : 0;
      ASSERT_EQ(estimate(s), 0) << g;
      m = tb().m;
      EXPECT_EQ(wp.refused, pass) << g;
      se[pass] = arr(ZTB_STDERR);
    }
    double worst = 0;
    for (int k = 0; k + 1 < m; k++) {
      ASSERT_GT(se[1][k], 0) << g << " " << k;
      worst = std::max(worst, std::fabs(se[0][k] / se[1][k] - 1));
    }
    EXPECT_LT(worst, 1e-12) << g << " (" << m << " intervals): worst relative difference " << worst;
    EXPECT_EQ(se[0][m - 1], 0) << g;
  }
}

TEST_F(Turnbull, TheWorkBoundCountsFormingAndSweepNotTheRunsLengths) {
  // 3,000 intervals between two of 101 times (some open above): about 100 innermost intervals,
  // each observation spanning a third of them on average, so that the squares of the runs'
  // lengths add up to some eight times half the cube of the interval count. The dense
  // information is formed in work that does not grow with the runs' lengths (q^2 for q free
  // probabilities), and the sweep takes q^3 / 2: the standard errors by the sweep (the rows of
  // the information in F refused) are given when the bound holds both, and are those of the
  // information in F; when it holds the sweep but not the forming, they are not.
  std::mt19937_64 gen(20261217);
  std::uniform_int_distribution<int> at(0, 100);
  Obs wide;
  for (int i = 0; i < 3000; i++) {
    const int a = at(gen), b = at(gen);
    if (a != b)
      wide.push_back({double(std::min(a, b)), b > 95 && a < b ? NA : double(std::max(a, b))});
  }
  const double saved = zturnbullsework;
  std::vector<double> se0;
  int m = 0;
  double runs2 = 0;
  struct Case {
    double cube, square;  // the bound: cube q^3 / 2 + square q^2; both 0: the default bound
    bool given;
  } cases[] = {{0, 0, true}, {1, 1.6, true}, {1, 0.9, false}, {0.95, 0, false}};
  for (const auto &c : cases) {
    intervals(wide);
    ZStmtNode *s = stmt();
    num(s, 61, 1e-12);  // TOLLIKE=
    wp.refused = 0;
    const bool bound = c.cube > 0;
    const double q = m - 1;
    wp.refuse = bound ? 32 * uint64_t(q) + 16 : 0;
    zturnbullsework = bound ? c.cube * q * q * q / 2 + c.square * q * q : saved;
    fakes::messages().clear();
    const int rc = estimate(s);
    zturnbullsework = saved;
    ASSERT_EQ(rc, 0);
    if (!bound) {
      m = tb().m;
      se0 = arr(ZTB_STDERR);
      for (int64_t g = 0; g < tb().ngroups; g++)
        runs2 += double(tb().g1[g] - tb().g0[g] + 1) * (tb().g1[g] - tb().g0[g] + 1);
      ASSERT_GT(m, 90);
      EXPECT_GT(runs2, 5 * double(m) * m * m / 2);
      continue;
    }
    const std::string what = std::to_string(c.cube) + " " + std::to_string(c.square);
    ASSERT_EQ(tb().m, m);
    EXPECT_EQ(wp.refused, 1) << what;
    EXPECT_EQ(issued(9021), !c.given) << what;
    double worst = 0;
    for (int k = 0; k + 1 < m; k++) {
      const double se = arr(ZTB_STDERR)[k];
      if (!c.given) {
        EXPECT_TRUE(zismissing(se)) << what << " " << k;
        continue;
      }
      ASSERT_GT(se0[k], 0) << k;
      worst = std::max(worst, std::fabs(se / se0[k] - 1));
    }
    EXPECT_LT(worst, 1e-12) << what << ": worst relative difference from the information in F";
  }
}

TEST_F(Turnbull, OneIntervalAndThePlotRanges) {
  intervals({{2, 2}, {2, 2}});
  ASSERT_EQ(estimate(stmt()), 0);
  ASSERT_EQ(tb().m, 1);
  EXPECT_EQ(arr(ZTB_MASS)[0], 1);
  EXPECT_EQ(arr(ZTB_STDERR)[0], 0);
  EXPECT_EQ(arr(ZTB_LOWER)[0], 1);
  EXPECT_EQ(arr(ZTB_UPPER)[0], 1);
  EXPECT_EQ(tb().lrange[0], 1);
  EXPECT_EQ(tb().lrange[1], 3);
}

TEST_F(Turnbull, TheBandWithoutGivenTimes) {
  intervals(cosmesis("RT"));
  ZStmtNode *s = stmt();
  num(s, 62, 1);
  num(s, 61, 1e-13);
  num(s, 59, 200000);
  ASSERT_EQ(estimate(s), 0);
  const int m = tb().m;
  for (int k = 0; k + 1 < m; k++) {
    const double lo = arr(ZTB_SLOWER)[k], hi = arr(ZTB_SUPPER)[k], F = arr(ZTB_MASS)[k];
    ASSERT_FALSE(zismissing(lo) || zismissing(hi)) << k;
    EXPECT_LE(lo, F) << k;
    EXPECT_GE(hi, F) << k;
    if (k > 0) {
      EXPECT_GE(lo, arr(ZTB_SLOWER)[k - 1]) << k;
    }
  }
  EXPECT_TRUE(zismissing(arr(ZTB_SLOWER)[m - 1]));
}

TEST_F(Turnbull, RowsOneByOneAndInTheStoreGiveTheSameEstimate) {
  // Grouped runs (the default); each observation's run one by one (no room for the groups); the
  // indicator matrix (no room for the runs either); the rows in the record store (no room for
  // the matrix either).
  const Obs data = cosmesis("RCT");
  const uint64_t n = data.size();
  std::vector<double> F, se, F1, se1;
  for (int pass = 0; pass < 4; pass++) {
    intervals(data);
    ZStmtNode *s = stmt();
    num(s, 61, 1e-12);
    wp.refuse = pass == 1 ? 16 * n : pass >= 2 ? 8 * n : 0;   // the groups' runs; the runs
    wp.refuse2 = pass == 3 ? n * uint64_t(18) : 0;             // the indicator matrix (18 intervals)
    const size_t stores = plotrig::stores().size();
    ASSERT_EQ(estimate(s), 0) << pass;
    ASSERT_EQ(tb().m, 18);
    ASSERT_EQ(plotrig::stores().size(), stores + (pass == 3)) << pass;
    if (pass == 3) {
      EXPECT_EQ(plotrig::stores().back().bytes.size(), n * 18);
    }
    EXPECT_EQ(tb().ngroups > 0, pass == 0) << pass;
    EXPECT_EQ(tb().orun != nullptr, pass < 2) << pass;
    ASSERT_EQ(tb().ind, nullptr);   // released after the estimate
    EXPECT_EQ(tb().store, nullptr);
    if (pass == 0) {
      F = arr(ZTB_MASS);
      se = arr(ZTB_STDERR);
      continue;
    }
    // The rows one by one take the same steps in the same order whether their runs come from
    // memory, from the matrix or from the store: the same bits. The groups sum the same terms in
    // another order, which the iterations do not let grow: the same estimate to its last digits.
    if (pass == 1) {
      F1 = arr(ZTB_MASS);
      se1 = arr(ZTB_STDERR);
    }
    for (int j = 0; j < 18; j++) {
      EXPECT_EQ(arr(ZTB_MASS)[j], F1[j]) << pass << " " << j;
      EXPECT_EQ(arr(ZTB_STDERR)[j], se1[j]) << pass << " " << j;
      EXPECT_NEAR(arr(ZTB_MASS)[j], F[j], 1e-10) << pass << " " << j;
      EXPECT_NEAR(arr(ZTB_STDERR)[j], se[j], 1e-10) << pass << " " << j;
    }
  }
}

TEST_F(Turnbull, NoRoomForTheInformationMatrix) {
  // Without the block the estimate stands and its standard errors and limits are missing (not
  // 0, which would be a wrong number), with the warning 325/511 and no out-of-memory report: the
  // step goes on and ends as it would have.
  intervals(cosmesis("RT"));
  ZStmtNode *s = stmt();
  num(s, 62, 1);   // NPINTERVALS=SIMUL
  // 14 intervals: the rows of the information in F (32 bytes a row and 16), and then the
  // sweep's block: 13 x 14 / 2 packed entries, 2 x 14 for the tolerances and the work vector.
  wp.refuse = 32 * 13 + 16;
  wp.refuse2 = 8 * (13 * 14 / 2 + 2 * 14);
  ASSERT_EQ(estimate(s), 0);
  ASSERT_EQ(tb().m, 14);
  EXPECT_EQ(wp.refused, 2);
  EXPECT_TRUE(issued(511));
  EXPECT_TRUE(fakes::out_of_memory().empty());
  EXPECT_EQ(tb().status, 0);
  EXPECT_EQ(arr(ZTB_MASS)[13], 1);
  for (int k = 0; k < 14; k++) {
    EXPECT_TRUE(zismissing(arr(ZTB_STDERR)[k])) << k;
    EXPECT_TRUE(zismissing(arr(ZTB_LOWER)[k])) << k;
    EXPECT_TRUE(zismissing(arr(ZTB_UPPER)[k])) << k;
    EXPECT_TRUE(zismissing(arr(ZTB_SLOWER)[k])) << k;
    EXPECT_TRUE(zismissing(arr(ZTB_SUPPER)[k])) << k;
  }
}
