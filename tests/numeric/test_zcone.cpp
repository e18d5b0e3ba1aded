// Directions of recession of homogeneous constraints: each case's answer worked out by hand (or
// built in: rows laid about a hidden direction), and every direction returned checked against
// every counted row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "numeric/zcone.h"
#include "numeric/zconeint.h"
#include "tests/support/refdata.h"
#include "tests/numeric/fpfixture.h"

namespace {

using Cone = FpTest;

struct Row {
  std::vector<double> x;
  int8_t kind;
};

// The worst violation of D over the counted rows (relative to each row's size), and whether
// some inequality row is strictly kept or D is nonzero at all.
double violation(const std::vector<Row> &rows, const std::vector<double> &d) {
  double worst = 0;
  for (const Row &r : rows) {
    if (r.kind == ZCONE_SKIP) continue;
    double s = 0, big = 0;
    for (size_t k = 0; k < d.size(); k++)
      s += r.x[k] * d[k], big = std::fmax(big, std::fabs(r.x[k]));
    if (big == 0) continue;
    s /= big;
    const double v = r.kind == ZCONE_EQ ? std::fabs(s) : r.kind == ZCONE_GE ? -s : s;
    worst = std::fmax(worst, v);
  }
  return worst;
}

int solve(const std::vector<Row> &rows, int q, std::vector<double> &d) {
  const int64_t m = int64_t(rows.size());
  std::vector<double> X(static_cast<size_t>(m * q));
  std::vector<int8_t> kind(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; i++) {
    kind[size_t(i)] = rows[size_t(i)].kind;
    for (int k = 0; k < q; k++) X[size_t(i * q + k)] = rows[size_t(i)].x[size_t(k)];
  }
  std::vector<double> work(size_t(zconework(m, q)));
  d.assign(size_t(q), 0.0);
  return zconeray(m, q, X.data(), kind.data(), d.data(), work.data());
}

// The same rows through zconecheck, read one at a time; 1 for ZCONE_FREE as zconeray's 1. Rows
// that zconepinned finds pinning every direction must leave zconecheck no direction either.
struct Source {
  const std::vector<Row> *rows;
  std::deque<std::vector<char>> blocks;
};
ZConeRows source(Source &src, int q) {
  auto row = [](void *arg, int64_t i, double *x) -> int8_t {
    const Row &r = (*static_cast<Source *>(arg)->rows)[size_t(i)];
    for (size_t k = 0; k < r.x.size(); k++) x[k] = r.x[k];
    return r.kind;
  };
  auto alloc = [](void *arg, uint64_t bytes) -> void * {
    return static_cast<Source *>(arg)->blocks.emplace_back(size_t(bytes)).data();
  };
  return ZConeRows{int64_t(src.rows->size()), q, &src, row, alloc};
}
int check(const std::vector<Row> &rows, int q, std::vector<double> &d, double *worst = nullptr,
          bool exact = true) {
  Source src{&rows, {}};
  ZConeRows r = source(src, q);
  r.exact = exact;
  d.assign(size_t(q), 0.0);
  double w = -1;
  const int rc = zconecheck(&r, d.data(), &w);
  if (worst) *worst = w;
  if (zconepinned(&r)) {
    EXPECT_EQ(rc, ZCONE_NONE) << "pinned rows, yet zconecheck found a direction";
  }
  return rc;
}
int pinned(const std::vector<Row> &rows, int q) {
  Source src{&rows, {}};
  const ZConeRows r = source(src, q);
  return zconepinned(&r);
}

constexpr int8_t E = ZCONE_EQ, G = ZCONE_GE, L = ZCONE_LE, S = ZCONE_SKIP;

}  // namespace

TEST_F(Cone, CasesWorkedOutByHand) {
  struct Case {
    const char *name;
    int q;
    std::vector<Row> rows;
    int expect;
    std::vector<double> ray;  // the only direction (up to a positive factor), when one is
  } cases[] = {
      // Columns intercept, indicator of level 0 (level 1 the reference).
      {"reference level without events",
       2,
       {{{1, 1}, E}, {{1, 1}, E}, {{1, 1}, G}, {{1, 0}, G}, {{1, 0}, G}, {{1, 0}, G}},
       1,
       {1, -1}},
      {"other level without events",
       2,
       {{{1, 1}, G}, {{1, 1}, G}, {{1, 0}, E}, {{1, 0}, G}},
       1,
       {0, 1}},
      {"an event in every level", 2, {{{1, 1}, E}, {{1, 1}, G}, {{1, 0}, E}, {{1, 0}, G}}, 0, {}},
      {"every row right-censored", 2, {{{1, 1}, G}, {{1, 0}, G}}, 1, {}},
      {"every row left-censored", 1, {{{1}, L}, {{1}, L}}, 1, {-1}},
      {"every row an event", 2, {{{1, 3}, E}, {{1, 5}, E}, {{1, 9}, E}}, 0, {}},
      {"one event: a line of directions", 2, {{{1, 3}, E}}, 1, {}},
      {"dependent columns", 2, {{{1, 2}, E}, {{2, 4}, E}, {{-1, -2}, G}}, 1, {}},
      // Intercept and a covariate: right-censored at 4, 5, 6, left-censored at 1, 2: the
      // predictor may rise without end above 3 and fall below it.
      {"a covariate separates the censored rows",
       2,
       {{{1, 4}, G}, {{1, 5}, G}, {{1, 6}, G}, {{1, 1}, L}, {{1, 2}, L}},
       1,
       {}},
      {"the censored rows overlap",
       2,
       {{{1, 4}, G}, {{1, 5}, G}, {{1, 6}, G}, {{1, 1}, L}, {{1, 2}, L}, {{1, 5}, L}},
       0,
       {}},
      {"the predictor turns about an event between the censored rows",
       2,
       {{{1, 4}, G}, {{1, 5}, G}, {{1, 1}, L}, {{1, 3}, E}},
       1,
       {-3, 1}},
      {"an event among the right-censored rows holds the predictor",
       2,
       {{{1, 4}, G}, {{1, 6}, G}, {{1, 1}, L}, {{1, 5}, E}},
       0,
       {}},
      {"a row of weight 0 does not count",
       2,
       {{{1, 1}, E}, {{1, 1}, G}, {{1, 0}, S}, {{1, 0}, G}},
       1,
       {1, -1}},
      {"a zero row does not count", 1, {{{0}, E}, {{1}, G}}, 1, {1}},
      {"no row counts", 3, {{{1, 2, 3}, S}}, 1, {}},
      // Three levels (intercept, a, b; c the reference): a and b have events, c none, so the
      // intercept rises while a and b fall by as much.
      {"reference of three levels",
       3,
       {{{1, 1, 0}, E}, {{1, 0, 1}, E}, {{1, 0, 0}, G}, {{1, 0, 0}, G}},
       1,
       {1, -1, -1}},
      // Events/trials: per dose an events row (right) and a non-events row (left); a dose whose
      // every trial is an event leaves only its right row.
      {"events/trials with an overlap at every dose",
       2,
       {{{1, 1}, G}, {{1, 1}, L}, {{1, 2}, G}, {{1, 2}, L}},
       0,
       {}},
      {"events/trials separated by dose",
       2,
       {{{1, 1}, L}, {{1, 2}, L}, {{1, 3}, G}, {{1, 4}, G}},
       1,
       {}},
  };
  for (const Case &c : cases)
    for (int way = 0; way < 2; way++) {
      SCOPED_TRACE(std::string(c.name) + (way ? " (zconecheck)" : " (zconeray)"));
      std::vector<double> d;
      ASSERT_EQ(way ? check(c.rows, c.q, d) : solve(c.rows, c.q, d), c.expect);
      if (c.expect != 1) continue;
      double big = 0;
      for (double v : d) big = std::fmax(big, std::fabs(v));
      EXPECT_EQ(big, 1.0);
      EXPECT_LE(violation(c.rows, d), 1e-12);
      if (c.ray.empty()) continue;
      double rbig = 0;
      for (double v : c.ray) rbig = std::fmax(rbig, std::fabs(v));
      double worst = 0;
      for (size_t k = 0; k < d.size(); k++)
        worst = std::fmax(worst, std::fabs(d[k] - c.ray[k] / rbig));
      EXPECT_LE(worst, 1e-12) << "the direction differs from the only one there is";
    }
}

// Rows laid about a hidden direction h in eight dimensions: each random row keeps h (equality
// rows orthogonal to it, the others on h's side), so h is a direction. In integers the equality
// rows are orthogonal to h exactly (x (h'h) - (x'h) h): a direction (ZCONE_FREE). Projected in
// floating point they are orthogonal only to rounding, and in their exact values 80 random rows
// span all eight dimensions: the rows bound every direction, by no more than rounding
// (ZCONE_NEAR). Rows that hold every direction back leave none: the unit vectors as equality
// rows (the rows then span every dimension), or the unit vectors and their sum's negative as >=
// rows (a pointed cone: d >= 0 and sum d <= 0 only at d = 0, so the inequality rows'
// multipliers decide, Farkas's side).
TEST_F(Cone, RowsAboutAHiddenDirection) {
  const int q = 8;
  std::mt19937_64 g(5);
  std::normal_distribution<double> z(0, 1);
  std::uniform_int_distribution<int> n5(-5, 5), n20(-20, 20);
  for (int rep = 0; rep < 20; rep++) {
    const bool ints = rep % 2 == 0;
    SCOPED_TRACE(std::to_string(rep) + (ints ? " in integers" : " in floating point"));
    std::vector<double> h(q);
    for (double &v : h) v = ints ? n5(g) : z(g);
    if (ints) h[0] = 3;
    double hh = 0;
    for (double v : h) hh += v * v;
    std::vector<Row> rows;
    for (int i = 0; i < 400; i++) {
      Row r{std::vector<double>(q), G};
      for (double &v : r.x) v = (ints ? n20(g) : z(g)) * (1 + 100 * (i % 3));
      double s = 0;
      for (int k = 0; k < q; k++) s += r.x[k] * h[k];
      if (i % 5 == 0) {
        for (int k = 0; k < q; k++) r.x[k] = ints ? r.x[k] * hh - s * h[k] : r.x[k] - s / hh * h[k];
        r.kind = E;
      } else {
        r.kind = s >= 0 ? G : L;
      }
      rows.push_back(r);
    }
    std::vector<double> d;
    ASSERT_EQ(solve(rows, q, d), 1);
    EXPECT_LE(violation(rows, d), 1e-9);
    double worst = 0;
    ASSERT_EQ(check(rows, q, d, &worst), ints ? ZCONE_FREE : ZCONE_NEAR);
    EXPECT_LE(violation(rows, d), 1e-9);
    EXPECT_LE(worst, ints ? ZCONE_EXACT : zconeround(q));
    EXPECT_GT(worst, ints ? -1.0 : 0.0);
    for (const int8_t held : {E, G}) {
      SCOPED_TRACE(held == E ? "unit vectors as equality rows"
                             : "unit vectors and -sum as >= rows");
      std::vector<Row> more = rows;
      for (int k = 0; k < q; k++) {
        Row r{std::vector<double>(q), held};
        r.x[size_t(k)] = 1;
        more.push_back(r);
      }
      if (held == G) more.push_back({std::vector<double>(q, -1.0), G});
      EXPECT_EQ(solve(more, q, d), 0);
      EXPECT_EQ(check(more, q, d), ZCONE_NONE);
    }
  }
}

// A proper design of many rows: an intercept and three covariates, each row an event or censored
// either way at random, events in number enough to pin every direction down.
TEST_F(Cone, ManyRowsWithEventsHaveNoDirection) {
  const int q = 4;
  std::mt19937_64 g(9);
  std::uniform_real_distribution<double> u(0, 50);
  std::uniform_int_distribution<int> k3(0, 2);
  std::vector<Row> rows;
  for (int i = 0; i < 5000; i++) {
    const int8_t kinds[] = {E, G, L};
    rows.push_back({{1, u(g), u(g), u(g)}, kinds[k3(g)]});
  }
  std::vector<double> d;
  EXPECT_EQ(solve(rows, q, d), 0);
  EXPECT_EQ(check(rows, q, d), ZCONE_NONE);
}

// Rank-deficient designs through zconecheck: its answer, the coefficients it names and the
// direction's breach of the rows, also with a column in other units.
TEST_F(Cone, RankDeficientDesigns) {
  // An intercept and the indicators of L - 1 levels, rows per level: events (=) and right-
  // censored (>=); the reference level (no indicator) with or without events.
  auto levels = [](int nl, bool refevents, bool onelevelleft) {
    std::vector<Row> rows;
    for (int l = 0; l < nl; l++)
      for (int r = 0; r < 4; r++) {
        Row row{std::vector<double>(size_t(nl)), r == 0 ? E : G};
        row.x[0] = 1;
        if (l > 0) row.x[size_t(l)] = 1;
        if (l == 0 && r == 0 && !refevents) row.kind = G;
        // The last level's left-censored rows hold its coefficient from below.
        if (onelevelleft && l == nl - 1 && r == 0) row.kind = L;
        rows.push_back(row);
      }
    return rows;
  };
  {
    SCOPED_TRACE("reference level without events: the intercept rises, every level falls");
    const int nl = 60;
    std::vector<double> d;
    double worst = -1;
    ASSERT_EQ(check(levels(nl, false, false), nl, d, &worst), ZCONE_FREE);
    EXPECT_LE(worst, 1e-13);
    EXPECT_NEAR(d[0], 1.0, 1e-13);
    for (int l = 1; l < nl; l++) EXPECT_NEAR(d[size_t(l)], -1.0, 1e-13) << l;
  }
  {
    SCOPED_TRACE("every level with events");
    std::vector<double> d;
    EXPECT_EQ(check(levels(60, true, false), 60, d), ZCONE_NONE);
  }
  {
    // The equality rows leave the last level's coefficient free; its right- and left-censored
    // rows hold it either way, so the simplex in the null space finds no direction.
    SCOPED_TRACE("a level without events held by censoring on both sides");
    std::vector<Row> rows = levels(30, true, true);
    Row extra{std::vector<double>(30), G};
    extra.x[0] = 1, extra.x[29] = 1;
    rows.push_back(extra);
    std::vector<double> d;
    EXPECT_EQ(check(rows, 30, d), ZCONE_NONE);
  }
  // Two pairs of equal columns (x1 = x2, x3 = x4) on events only: two directions, each of two
  // coefficients; the one named has two.
  {
    SCOPED_TRACE("two independent directions");
    std::mt19937_64 g(3);
    std::normal_distribution<double> z(0, 1);
    std::vector<Row> rows;
    for (int i = 0; i < 50; i++) {
      const double a = z(g), b = z(g);
      rows.push_back({{a, a, b, b, z(g)}, i % 2 ? E : G});
    }
    std::vector<double> d;
    double worst = -1;
    ASSERT_EQ(check(rows, 5, d, &worst), ZCONE_FREE);
    EXPECT_LE(worst, 1e-14);
    int named = 0;
    for (double v : d) named += v != 0;
    EXPECT_EQ(named, 2);
    EXPECT_LE(violation(rows, d), 1e-14);
  }
  // A covariate that is a combination of the others: x2 = 2 x1 + 3 on every row, so that
  // (3, 2, -1) moves no predictor; in the data's units and with x2 in units a million times
  // smaller. With x1 in quarters the rows hold it exactly (ZCONE_FREE); with x1 any double,
  // 2 x1 + 3 is rounded and in their exact values the rows bound it, by no more than rounding
  // (ZCONE_NEAR), the same direction named.
  for (const bool quarters : {true, false})
    for (const double unit : {1.0, 1e6}) {
      SCOPED_TRACE(std::to_string(unit) + (quarters ? " in quarters" : ""));
      std::mt19937_64 g(11);
      std::uniform_real_distribution<double> u(0, 40);
      std::vector<Row> rows;
      for (int i = 0; i < 300; i++) {
        const double x1 = quarters ? std::round(4 * u(g)) / 4 : u(g);
        rows.push_back({{1, x1, (2 * x1 + 3) * unit}, i % 3 == 0 ? E : i % 3 == 1 ? G : L});
      }
      std::vector<double> d;
      double worst = -1;
      ASSERT_EQ(check(rows, 3, d, &worst), quarters ? ZCONE_FREE : ZCONE_NEAR);
      EXPECT_LE(worst, quarters ? ZCONE_EXACT : zconeround(3));
      const double want[] = {3, 2, -1 / unit};
      const double sgn = d[0] > 0 ? 1.0 : -1.0;
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(d[size_t(k)], sgn * want[k] / 3, 1e-12 * std::fabs(want[k])) << k;
    }
}

// x1 is 0 on every event but one, where it is eps, and 1 on the right-censored rows: only that
// one event holds x1 from rising, so the data bound it for every eps > 0, more weakly as eps
// falls. The answer is the same with x1 in units a million times larger: none for an eps the
// check can tell from 0, else a direction free to within the tolerance (ZCONE_NEAR, breaching
// the scaled rows by eps), down to the least double above 0: below a dot product's rounding the
// rows' exact values still hold x1. Only at eps = 0 is x1 free (ZCONE_FREE).
TEST_F(Cone, NearlyFreeTheSameInAnyUnits) {
  struct Case {
    double eps;
    int expect;
  } cases[] = {{1e-3, ZCONE_NONE},   {1e-6, ZCONE_NONE},      {1e-9, ZCONE_NEAR},
               {1e-10, ZCONE_NEAR},  {1e-12, ZCONE_NEAR},     {1e-13, ZCONE_NEAR},
               {1e-14, ZCONE_NEAR},  {1e-16, ZCONE_NEAR},     {1e-200, ZCONE_NEAR},
               {1e-310, ZCONE_NEAR}, {0x1p-1074, ZCONE_NEAR}, {0.0, ZCONE_FREE}};
  for (const Case &c : cases)
    for (const double unit : {1.0, 1e6}) {
      SCOPED_TRACE(std::to_string(c.eps) + " in units " + std::to_string(unit));
      std::vector<Row> rows;
      for (int i = 0; i < 20; i++) rows.push_back({{1, (i == 7 ? c.eps : 0.0) * unit}, E});
      for (int i = 0; i < 10; i++) rows.push_back({{1, 1.0 * unit}, G});
      std::vector<double> d;
      double worst = -1;
      ASSERT_EQ(check(rows, 2, d, &worst), c.expect);
      if (c.expect == ZCONE_NONE) continue;
      EXPECT_EQ(d[1], 1.0);
      EXPECT_EQ(d[0], 0.0);
      if (c.expect == ZCONE_NEAR) {
        EXPECT_NEAR(worst, c.eps, 1e-6 * c.eps);
      }
    }
}

// Designs decided in exact rational arithmetic (tools/reference/numeric_cone_exact.py): a
// direction exactly where the rows' exact values have one (ZCONE_FREE), never where they bound
// every direction however weakly (an event at eps down to the least double above 0, a
// combination that holds only to rounding: ZCONE_NEAR or ZCONE_NONE), and a direction whose
// exact form is no double (the separated sides about an event at 5 + 2^-40) found all the same.
TEST_F(Cone, DirectionsAsExactArithmeticDecides) {
  const auto lines = refdata::cells("numeric/data/cone_exact.txt");
  ASSERT_FALSE(lines.empty());
  struct Design {
    std::string name;
    int answer, q;
    std::vector<Row> rows;
  };
  std::vector<Design> designs;
  for (const auto &l : lines) {
    if (l[0] == "case") {
      designs.push_back({l[1], std::stoi(l[2]), std::stoi(l[3]), {}});
      continue;
    }
    Row r{{}, l[1] == "E" ? E : l[1] == "G" ? G : L};
    for (size_t k = 2; k < l.size(); k++) r.x.push_back(std::strtod(l[k].c_str(), nullptr));
    designs.back().rows.push_back(r);
  }
  ASSERT_GE(designs.size(), 20u);
  for (const Design &c : designs) {
    SCOPED_TRACE(c.name);
    std::vector<double> d;
    double worst = -1;
    const int rc = check(c.rows, c.q, d, &worst);
    EXPECT_EQ(rc == ZCONE_FREE, c.answer == 1) << "answer " << rc << ", worst breach " << worst;
    if (rc == ZCONE_NEAR) {
      EXPECT_GT(worst, 0.0);
    }
  }
}

// Want of memory at each block in turn, on the designs of exact arithmetic (integers of
// thousands of bits among them): the check's own blocks answer ZCONE_NOMEM, the exact witness's
// (the rows' memory too, given back through release) throw std::bad_alloc; nothing aborts, every
// block given back is one handed out and not given back before, and once nothing fails the
// answer is the one without a limit.
TEST_F(Cone, WantOfMemoryAtEachBlockEndsTheCheckCleanly) {
  const auto lines = refdata::cells("numeric/data/cone_exact.txt");
  std::vector<std::vector<Row>> designs;
  std::vector<int> qs;
  for (const auto &l : lines) {
    if (l[0] == "case") {
      designs.emplace_back(), qs.push_back(std::stoi(l[3]));
      continue;
    }
    Row r{{}, l[1] == "E" ? E : l[1] == "G" ? G : L};
    for (size_t k = 2; k < l.size(); k++) r.x.push_back(std::strtod(l[k].c_str(), nullptr));
    designs.back().push_back(r);
  }
  ASSERT_FALSE(designs.empty());
  struct Limited {
    Source src;
    int64_t left;  // blocks still to be had (the next after them fails)
    std::set<void *> live;
    bool bad = false;  // a block given back that was not out
  };
  int thrown = 0;
  for (size_t c = 0; c < designs.size(); c++) {
    SCOPED_TRACE("design " + std::to_string(c));
    std::vector<double> want;
    const int answer = check(designs[c], qs[c], want);
    for (int64_t k = 0;; k++) {
      Limited lim{{&designs[c], {}}, k, {}, false};
      ZConeRows r = source(lim.src, qs[c]);
      r.arg = &lim;
      r.row = [](void *arg, int64_t i, double *x) -> int8_t {
        const Row &w = (*static_cast<Limited *>(arg)->src.rows)[size_t(i)];
        std::copy(w.x.begin(), w.x.end(), x);
        return w.kind;
      };
      r.alloc = [](void *arg, uint64_t bytes) -> void * {
        auto &l = *static_cast<Limited *>(arg);
        if (l.left-- <= 0) return nullptr;
        void *p = std::malloc(size_t(bytes));
        l.live.insert(p);
        return p;
      };
      r.release = [](void *arg, void *p) {
        auto &l = *static_cast<Limited *>(arg);
        l.bad = l.bad || l.live.erase(p) != 1;
        std::free(p);
      };
      std::vector<double> d(size_t(qs[c]));
      int rc = 0;
      bool threw = false;
      try {
        rc = zconecheck(&r, d.data(), nullptr);
      } catch (const std::bad_alloc &) {
        threw = true, thrown++;
      }
      for (void *p : lim.live) std::free(p);
      EXPECT_FALSE(lim.bad) << "a block given back twice or never handed out, failing at " << k;
      if (threw || rc == ZCONE_NOMEM) continue;
      ASSERT_GE(lim.left, 0) << "block " << k << " failed, yet the check answered " << rc;
      EXPECT_EQ(rc, answer);
      EXPECT_EQ(d, want);
      break;
    }
  }
  EXPECT_GT(thrown, 0) << "the witness took no block of the rows' memory";
}

// A response on a line of decimals, y = 2 x + 1 at x = 0.1, 0.2, 0.3, 0.7 and 1.3, as the
// scale's question asks it (rows (1, x, -y) held at 0, and t >= 0): the doubles meet the line
// only to rounding, so that their exact values hold every direction (not ZCONE_FREE), while rows
// whose relations stand for decimals (exact unset) take the direction within rounding as free.
// On a line of integers both find it.
TEST_F(Cone, ALineOfDecimalsMeetsItsRowsAsTheCallerAsks) {
  for (const double step : {0.1, 1.0}) {
    std::vector<Row> rows;
    for (const double k : {1.0, 2.0, 3.0, 7.0, 13.0}) {
      const double x = k * step;
      rows.push_back({{1, x, -(2 * x + 1)}, E});
    }
    rows.push_back({{0, 0, 1}, G});
    for (const bool exact : {true, false}) {
      SCOPED_TRACE(std::to_string(step) + (exact ? " exactly" : " to rounding"));
      std::vector<double> d;
      const int rc = check(rows, 3, d, nullptr, exact);
      EXPECT_EQ(rc == ZCONE_FREE, step == 1.0 || !exact) << rc;
      if (rc != ZCONE_FREE) continue;
      EXPECT_NEAR(d[1] / d[2], 2.0, 1e-12);
      EXPECT_NEAR(d[0] / d[2], 1.0, 1e-12);
    }
  }
}

// The lists of named coefficients: whole when short, else the names that fit and the count of
// the rest with the ways they move; the names given and the count make up every moving one.
TEST_F(Cone, ListsNameEveryCoefficientOrCountTheRest) {
  auto name = [](void *arg, int j, int *len) -> const char * {
    auto &names = *static_cast<std::vector<std::string> *>(arg);
    *len = int(names[size_t(j)].size());
    return names[size_t(j)].c_str();
  };
  struct Case {
    std::vector<double> d;
    bool ways;
    const char *want;  // the whole list, or the tail of a long one
  } cases[] = {
      {{1}, true, "c0 increases"},
      {{1, 0, -0.5}, false, "c0 and c2"},
      {{1, 0, -0.5}, true, "c0 increases and c2 decreases together"},
      {{-1, 1, 1}, true, "c0 decreases, c1 increases and c2 increases together"},
      {std::vector<double>(200, -1.0), true, "more coefficients decrease together"},
      {std::vector<double>(200, 1.0), false, "more coefficients"},
  };
  std::vector<double> mixed(200, 1.0);
  for (size_t j = 100; j < 200; j += 2) mixed[j] = -1;
  for (const Case &c : cases) {
    const int q = int(c.d.size());
    std::vector<std::string> names;
    for (int j = 0; j < q; j++) names.push_back("c" + std::to_string(j));
    std::vector<char> out(ZCONE_LISTBYTES + 160);
    zconelist(c.d.data(), q, c.ways, name, &names, out.data());
    const std::string got = out.data();
    SCOPED_TRACE(got);
    EXPECT_LE(got.size(), size_t(ZCONE_LISTBYTES + 80));
    if (q < 10) {
      EXPECT_EQ(got, c.want);
      continue;
    }
    EXPECT_NE(got.find(c.want), std::string::npos);
    const size_t and_ = got.rfind(" and ");
    const int shown = 1 + int(std::count(got.begin(), got.begin() + long(and_), ','));
    EXPECT_EQ(shown + std::stoi(got.substr(and_ + 5)), q);
  }
  {
    SCOPED_TRACE("mixed ways");
    std::vector<std::string> names;
    for (int j = 0; j < 200; j++) names.push_back("c" + std::to_string(j));
    std::vector<char> out(ZCONE_LISTBYTES + 160);
    zconelist(mixed.data(), 200, true, name, &names, out.data());
    const std::string got = out.data();
    const size_t and_ = got.rfind(" and ");
    int rest = 0, up = 0, down = 0;
    ASSERT_EQ(std::sscanf(got.c_str() + and_,
                          " and %d more coefficients (%d increase, %d decrease)", &rest, &up,
                          &down),
              3)
        << got;
    const int shown = 1 + int(std::count(got.begin(), got.begin() + long(and_), ','));
    EXPECT_EQ(shown + rest, 200);
    EXPECT_EQ(up + down, rest);
    EXPECT_EQ(down, 50) << got;
  }
}

// Rows that pin every direction: equality rows, and an inequality row repeated by the next row
// with the other inequality (an events/trials observation with events and others), spanning
// every dimension with room to spare; anything less leaves the question to zconecheck.
TEST_F(Cone, PinnedRowsLeaveNoDirection) {
  const std::vector<Row> overlap = {{{1, 1}, G}, {{1, 1}, L}, {{1, 2}, L}, {{1, 2}, G}};
  std::vector<Row> doses;  // events/trials at 40 doses, none or all events at every tenth
  for (int i = 0; i < 40; i++) {
    if (i % 10 != 0) doses.push_back({{1, double(i + 1)}, G});
    doses.push_back({{1, double(i + 1)}, L});
  }
  std::vector<Row> scaled = doses;  // the dose in units of 1e-200 and a constant row skipped
  for (Row &r : scaled) r.x[1] *= 1e200;
  scaled.insert(scaled.begin() + 3, Row{{1, 0}, S});
  struct Case {
    const char *name;
    int q;
    std::vector<Row> rows;
    int expect;
  } cases[] = {
      {"an overlap at two doses", 2, overlap, 1},
      {"events/trials at 40 doses", 2, doses, 1},
      {"the same in other units, a skipped row among them", 2, scaled, 1},
      {"an event in every level", 2, {{{1, 1}, E}, {{1, 1}, G}, {{1, 0}, E}, {{1, 0}, G}}, 1},
      {"an overlap and an event", 2, {{{1, 1}, G}, {{1, 1}, L}, {{1, 3}, E}}, 1},
      {"an overlap at one dose only", 2, {{{1, 1}, G}, {{1, 1}, L}, {{1, 2}, G}, {{1, 3}, L}}, 0},
      {"the pair's rows apart", 2, {{{1, 1}, G}, {{1, 2}, G}, {{1, 1}, L}, {{1, 2}, L}}, 0},
      {"a row repeated with the same inequality",
       2,
       {{{1, 1}, G}, {{1, 1}, G}, {{1, 2}, L}, {{1, 2}, L}},
       0},
      {"a row of three repeats pins once",
       2,
       {{{1, 1}, G}, {{1, 1}, L}, {{1, 1}, G}, {{1, 2}, G}},
       0},
      {"the pair split by a skipped row",
       2,
       {{{1, 1}, G}, {{1, 1}, S}, {{1, 1}, L}, {{1, 2}, G}, {{1, 2}, L}},
       0},
      {"separated by dose", 2, {{{1, 1}, L}, {{1, 2}, L}, {{1, 3}, G}, {{1, 4}, G}}, 0},
      // Doses 1 and 1 + 1e-9: the rows span both dimensions, but a direction breaks them by
      // less than ZCONE_PINNED.
      {"pinned rows nearly dependent",
       2,
       {{{1, 1}, G}, {{1, 1}, L}, {{1, 1 + 1e-9}, G}, {{1, 1 + 1e-9}, L}},
       0},
      {"a column the pinned rows leave at 0",
       3,
       {{{1, 1, 0}, E}, {{1, 2, 0}, E}, {{1, 1, 1}, G}, {{1, 3, 0}, E}},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pinned(c.rows, c.q), c.expect);
    std::vector<double> d;
    const int rc = check(c.rows, c.q, d);
    if (c.expect) {
      EXPECT_EQ(rc, ZCONE_NONE);
    }
  }
  // Many columns (room taken from the rows' allocator): the unit vectors as pinned pairs.
  std::vector<Row> units;
  for (int k = 0; k < 40; k++) {
    Row r{std::vector<double>(40, 0.0), G};
    r.x[size_t(k)] = 1 + k;
    units.push_back(r);
    r.kind = L;
    units.push_back(r);
  }
  EXPECT_EQ(pinned(units, 40), 1);
  units.pop_back();
  EXPECT_EQ(pinned(units, 40), 0);
}

// How zconecheck decides on rows enough for a subset to be tried first: the path it takes (a
// subset, the pinned test on it, constraint generation, the full simplex), the rows it reads,
// and an answer the same as the full check's on every row (zconefull), direction and all; the
// same again when the rows come through a visit routine that hands them over in reverse order
// on three slots.
TEST_F(Cone, DecidesOnASubsetWhereItCan) {
  std::mt19937_64 g(21);
  std::normal_distribution<double> z(0, 1);
  // Rows of an intercept and two covariates; KINDS gives each row's constraint.
  auto covariates = [&](int m, auto kinds) {
    std::vector<Row> rows;
    for (int i = 0; i < m; i++) {
      Row r{{1, z(g), z(g)}, E};
      r.kind = kinds(i, r.x);
      rows.push_back(r);
    }
    return rows;
  };
  // An intercept and the indicators of 11 of 12 levels; events (=) and right-censored rows in
  // every level, the reference level (no indicator) with or without events.
  auto levels = [&](int m, bool refevents) {
    std::vector<Row> rows;
    for (int i = 0; i < m; i++) {
      const int l = i % 12;
      Row r{std::vector<double>(12, 0.0), i % 5 == 0 ? G : E};
      r.x[0] = 1;
      if (l < 11) r.x[size_t(l + 1)] = 1;
      if (l == 11 && !refevents) r.kind = G;
      rows.push_back(r);
    }
    return rows;
  };
  auto binary = [&](int, const std::vector<double> &x) {
    return int8_t(x[1] + x[2] + z(g) > 0 ? G : L);
  };
  auto events = [&](int i, const std::vector<double> &) { return int8_t(i % 4 == 3 ? G : E); };
  // Left-censored rows only at places the first subset does not take (odd rows far from its
  // pairs), the rest right-censored: the subset leaves the intercept free until a pass brings
  // them in.
  auto rare = [&](int i, const std::vector<double> &) { return int8_t(i % 100 == 51 ? L : G); };
  // Events/trials pairs: an observation with events and others as a right- and a left-censored
  // row of the same values.
  std::vector<Row> pairs = covariates(1500, events);
  std::vector<Row> trials;
  for (const Row &r : pairs) trials.push_back({r.x, G}), trials.push_back({r.x, L});
  // One event holds x1 (the second column) by 1e-9 of its size: the full check calls it nearly
  // free, and no subset can show a margin for it.
  std::vector<Row> near;
  for (int i = 0; i < 900; i++) near.push_back({{1, i == 407 ? 1e-9 : 0.0}, E});
  for (int i = 0; i < 300; i++) near.push_back({{1, 1}, G});
  struct Case {
    const char *name;
    std::vector<Row> rows;
    uint8_t path;
    int expect;
    bool pass;  // read every row at least once
  } const cases[] = {
      {"binary response", covariates(3000, binary), ZCONE_BYSUBSET, ZCONE_NONE, false},
      {"events and censored rows", covariates(3000, events), ZCONE_BYPINNED, ZCONE_NONE, false},
      {"events/trials pairs", trials, ZCONE_BYPINNED, ZCONE_NONE, false},
      {"rare left-censored rows", covariates(3000, rare), ZCONE_BYGENERATION, ZCONE_NONE, true},
      {"every level with events", levels(3000, true), ZCONE_BYPINNED, ZCONE_NONE, false},
      {"reference level without events", levels(3000, false), ZCONE_BYGENERATION, ZCONE_FREE, true},
      {"nearly free", near, ZCONE_BYFULL, ZCONE_NEAR, true},
      {"too few rows for a subset", covariates(120, binary), ZCONE_BYFULL, ZCONE_NONE, true},
  };
  struct Reverse {
    Source *src;
    int8_t (*row)(void *, int64_t, double *);
  };
  for (const Case &c : cases)
    for (const bool visit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (visit ? " (visited)" : ""));
      const int q = int(c.rows[0].x.size());
      const int64_t m = int64_t(c.rows.size());
      Source src{&c.rows, {}};
      ZConeRows r = source(src, q);
      Reverse rev{&src, r.row};
      if (visit) {
        r.arg = &rev;
        r.row = [](void *arg, int64_t i, double *x) {
          const Reverse &v = *static_cast<Reverse *>(arg);
          return v.row(v.src, i, x);
        };
        r.alloc = [](void *arg, uint64_t bytes) -> void * {
          return static_cast<Reverse *>(arg)->src->blocks.emplace_back(size_t(bytes)).data();
        };
        r.visit = [](void *arg, ZConeVisitFn fn, void *ctx) {
          const Reverse &v = *static_cast<Reverse *>(arg);
          const int64_t n = int64_t(v.src->rows->size());
          std::vector<double> x(v.src->rows->at(0).x.size());
          for (int64_t i = n - 1; i >= 0; i--)
            fn(ctx, int(i % 3), i, x.data(), v.row(v.src, i, x.data()));
          return true;
        };
        r.slots = 3;
      }
      ZConeTrace tr{};
      r.trace = &tr;
      std::vector<double> d(static_cast<size_t>(q)), want(static_cast<size_t>(q));
      double worst = -1, wantworst = 0;  // zconefull leaves it where it finds no direction
      const int rc = zconecheck(&r, d.data(), &worst);
      EXPECT_EQ(rc, c.expect);
      EXPECT_EQ(int(tr.path), int(c.path)) << zconepath(tr.path);
      EXPECT_EQ(tr.visited >= m, c.pass) << tr.visited << " rows read of " << m;
      if (c.path != ZCONE_BYFULL) {
        EXPECT_EQ(tr.passes > 0, c.path == ZCONE_BYGENERATION) << tr.passes;
      }
      Source all{&c.rows, {}};
      const ZConeRows ra = source(all, q);
      ASSERT_EQ(zconefull(&ra, want.data(), &wantworst), rc);
      double diff = 0;
      for (int k = 0; k < q; k++) diff = std::fmax(diff, std::fabs(d[size_t(k)] - want[size_t(k)]));
      EXPECT_LE(diff, 1e-12) << "a direction other than the full check's";
      EXPECT_NEAR(worst, wantworst, 1e-15);
    }
}
