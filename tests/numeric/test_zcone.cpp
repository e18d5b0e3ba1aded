// Directions of recession of homogeneous constraints: each case's answer worked out by hand (or
// built in: rows laid about a hidden direction), and every direction returned checked against
// every counted row.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "numeric/zcone.h"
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
    for (int k = 0; k < q; k++) X[size_t(k * m + i)] = rows[size_t(i)].x[size_t(k)];
  }
  std::vector<double> work(size_t(zconework(m, q)));
  d.assign(size_t(q), 0.0);
  return zconeray(m, q, X.data(), kind.data(), d.data(), work.data());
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> d;
    ASSERT_EQ(solve(c.rows, c.q, d), c.expect);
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
// rows orthogonal to it, the others on h's side), so h is a direction; adding rows that hold h
// back on every side (the unit vectors and their sum's negative as equality rows) leaves none.
TEST_F(Cone, RowsAboutAHiddenDirection) {
  const int q = 8;
  std::mt19937_64 g(5);
  std::normal_distribution<double> z(0, 1);
  for (int rep = 0; rep < 20; rep++) {
    SCOPED_TRACE(rep);
    std::vector<double> h(q);
    for (double &v : h) v = z(g);
    std::vector<Row> rows;
    for (int i = 0; i < 400; i++) {
      Row r{std::vector<double>(q), G};
      for (double &v : r.x) v = z(g) * (1 + 100 * (i % 3));
      double s = 0;
      for (int k = 0; k < q; k++) s += r.x[k] * h[k];
      if (i % 5 == 0) {
        double hh = 0;
        for (double v : h) hh += v * v;
        for (int k = 0; k < q; k++) r.x[k] -= s / hh * h[k];
        r.kind = E;
      } else {
        r.kind = s >= 0 ? G : L;
      }
      rows.push_back(r);
    }
    std::vector<double> d;
    ASSERT_EQ(solve(rows, q, d), 1);
    EXPECT_LE(violation(rows, d), 1e-9);
    for (int k = 0; k < q; k++) {
      Row r{std::vector<double>(q), E};
      r.x[k] = 1;
      rows.push_back(r);
    }
    EXPECT_EQ(solve(rows, q, d), 0);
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
}
