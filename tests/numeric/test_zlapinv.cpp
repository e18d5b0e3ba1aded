// The diagonal of the inverse of a grounded graph Laplacian, against the effective resistances
// of small networks of unit resistors (node k to ground), known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/zlapinv.h"
#include "tests/numeric/fpfixture.h"

namespace {

using LapInv = FpTest;

struct Edge {
  int i, j;
  double c;
};

// A laid out by profile from its edges and ground weights.
struct Lap {
  int n;
  std::vector<int32_t> first, list;
  std::vector<int64_t> off;
  std::vector<double> a, g, diag, work;
  Lap(int n_, const std::vector<Edge> &edges, std::vector<double> ground)
      : n(n_), first(n_), list(n_), off(n_ + 1), g(std::move(ground)), diag(n_), work(size_t(1 + 2 * ZLAPPANEL) * n_) {
    for (int i = 0; i < n; i++) first[i] = i;
    for (const Edge &e : edges) first[std::max(e.i, e.j)] = std::min(first[std::max(e.i, e.j)], std::min(e.i, e.j));
    for (int i = 0; i < n; i++) off[i + 1] = off[i] + i - first[i] + 1;
    a.assign(size_t(off[n]), 0.0);
    for (const Edge &e : edges) {
      const int hi = std::max(e.i, e.j), lo = std::min(e.i, e.j);
      a[off[hi] + lo - first[hi]] += e.c;
    }
  }
  int run() { return zlapinvdiag(n, first.data(), off.data(), a.data(), g.data(), diag.data(), work.data(), list.data()); }
};

std::vector<Edge> path(int n) {
  std::vector<Edge> e;
  for (int k = 0; k + 1 < n; k++) e.push_back({k, k + 1, 1.0});
  return e;
}

}  // namespace

TEST_F(LapInv, ResistancesToGround) {
  const int n = 100;   // several panels of columns
  auto ground = [&](std::initializer_list<std::pair<int, double>> at) {
    std::vector<double> g(n, 0.0);
    for (auto [k, c] : at) g[k] = c;
    return g;
  };
  std::vector<Edge> cycle = path(n);
  cycle.push_back({0, n - 1, 1.0});
  std::vector<Edge> doubled = path(n);
  for (int k = 0; k + 1 < n; k++) doubled.push_back({k, k + 1, 1.0});
  struct Case {
    const char *what;
    std::vector<Edge> edges;
    std::vector<double> g;
    std::function<double(int)> resistance;
  } cases[] = {
      {"a chain grounded at its start", path(n), ground({{0, 1}}), [](int k) { return k + 1.0; }},
      {"a chain grounded at both ends", path(n), ground({{0, 1}, {n - 1, 1}}),
       [&](int k) { return (k + 1.0) * (n - k) / (n + 1.0); }},
      {"a ring grounded at one node (the profile fills in whole)", cycle, ground({{0, 1}}),
       [&](int k) { return 1 + double(k) * (n - k) / n; }},
      {"the chain's edges given twice", doubled, ground({{0, 2}}), [](int k) { return (k + 1) / 2.0; }},
      // Eliminated in order, the last pivot is (1 + 1e-12) - 1 by subtraction, 1e-4 off.
      {"a chain grounded weakly at its end", path(n), ground({{n - 1, 1e-12}}),
       [&](int k) { return 1e12 + (n - 1 - k); }},
      {"ground only", {}, std::vector<double>(n, 4.0), [](int) { return 0.25; }},
  };
  for (auto &c : cases) {
    Lap l(n, c.edges, c.g);
    ASSERT_EQ(l.run(), 0) << c.what;
    double worst = 0;
    int at = -1;
    for (int k = 0; k < n; k++) {
      const double r = std::fabs(l.diag[k] / c.resistance(k) - 1);
      if (r > worst) worst = r, at = k;
    }
    EXPECT_LT(worst, 1e-14) << c.what << ": worst relative error " << worst << " at node " << at;
  }
}

TEST_F(LapInv, APartWithoutGroundIsSingular) {
  // Nodes 0-2 grounded; nodes 3-5 a chain of their own: pivot 5 (the last of that part) is zero.
  std::vector<Edge> e = {{0, 1, 1}, {1, 2, 1}, {3, 4, 1}, {4, 5, 1}};
  Lap l(6, e, {1, 0, 0, 0, 0, 0});
  EXPECT_EQ(l.run(), 6);
}
