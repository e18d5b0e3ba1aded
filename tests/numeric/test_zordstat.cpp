// Order-statistic selection against a full sort, weighted selection against the cumulative
// weights of the sorted sample, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "numeric/zordstat.h"

namespace {

struct Result {
  std::vector<double> at, next;
};

// The unweighted table: rank r < 0 gives x(0) twice, r = n-1 gives x(n-1) twice, else x(r), x(r+1).
Result bysort(std::vector<double> x, const std::vector<double> &ranks) {
  std::sort(x.begin(), x.end());
  Result r;
  int n = int(x.size());
  for (double q : ranks) {
    int i = q < 0 ? 0 : int(q);
    r.at.push_back(x[i]);
    r.next.push_back(q < 0 || i == n - 1 ? x[i] : x[i + 1]);
  }
  return r;
}

Result select(std::vector<double> x, std::vector<double> *w, const std::vector<double> &ranks,
              int *code = nullptr) {
  Result r;
  r.at.assign(ranks.size(), -999);
  r.next.assign(ranks.size(), -999);
  int c = zordstatsel(int(x.size()), x.data(), w ? w->data() : nullptr, int(ranks.size()),
                      ranks.data(), r.at.data(), r.next.data(), nullptr, 0, nullptr);
  if (code) *code = c;
  return r;
}

std::vector<double> draw(int n, int distinct, std::mt19937_64 &g) {
  std::vector<double> x(n);
  for (auto &v : x) v = distinct ? double(g() % distinct) : std::uniform_real_distribution<double>(-5, 5)(g);
  return x;
}

} // namespace

TEST(OrdStat, AgreesWithAFullSort) {
  std::mt19937_64 g(2121);
  for (int trial = 0; trial < 400; ++trial) {
    int n = 1 + int(g() % (trial < 200 ? 60 : 5000));
    int distinct = int(g() % 4) == 0 ? 0 : 1 + int(g() % (n + 1));
    auto x = draw(n, distinct, g);
    int k = 1 + int(g() % (trial % 3 == 0 ? 400 : 40));   // beyond 32 ranks too
    std::vector<double> ranks(k);
    for (auto &r : ranks) r = double(int(g() % (n + 1)) - 1);
    std::sort(ranks.begin(), ranks.end());
    auto want = bysort(x, ranks);
    int code = 99;
    auto got = select(x, nullptr, ranks, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(got.at, want.at) << "trial " << trial << " n " << n;
    EXPECT_EQ(got.next, want.next) << "trial " << trial << " n " << n;
  }
}

TEST(OrdStat, SixtyFourBitCountAndRecordsTravel) {
  std::mt19937_64 g(99);
  auto x = draw(3000, 50, g);
  std::vector<double> ranks{0, 17, 1500, 1500, 2998, 2999};
  auto want = bysort(x, ranks);
  // Records: each holds its value's bits, so after the call record i must match x[i].
  std::vector<double> y = x, recs = x, at(6), next(6);
  double scratch;
  ASSERT_EQ(zordstatsel64(int64_t(y.size()), y.data(), nullptr, 6, ranks.data(), at.data(),
                          next.data(), reinterpret_cast<unsigned char *>(recs.data()), 8, &scratch),
            0);
  EXPECT_EQ(at, want.at);
  EXPECT_EQ(next, want.next);
  EXPECT_EQ(recs, y);
  auto s1 = x, s2 = y;
  std::sort(s1.begin(), s1.end());
  std::sort(s2.begin(), s2.end());
  EXPECT_EQ(s1, s2);   // the same multiset
}

TEST(OrdStat, EdgeTables) {
  // n = 1.
  auto r1 = select({4.5}, nullptr, {-1, 0});
  EXPECT_EQ(r1.at, (std::vector<double>{4.5, 4.5}));
  EXPECT_EQ(r1.next, (std::vector<double>{4.5, 4.5}));
  // All equal.
  auto r2 = select(std::vector<double>(25, 3.0), nullptr, {-1, 0, 12, 24});
  EXPECT_EQ(r2.at, std::vector<double>(4, 3.0));
  EXPECT_EQ(r2.next, std::vector<double>(4, 3.0));
  // The smallest value 40 times, then 1..20: ranks 0..39 give it, rank 39's next is 1.
  std::vector<double> x(40, -2.0);
  for (int i = 1; i <= 20; ++i) x.push_back(i);
  std::shuffle(x.begin(), x.end(), std::mt19937_64(5));
  std::vector<double> ranks;
  for (int r = 0; r < 40; ++r) ranks.push_back(r);
  auto r3 = select(x, nullptr, ranks);
  for (int r = 0; r < 40; ++r) {
    EXPECT_EQ(r3.at[r], -2.0);
    EXPECT_EQ(r3.next[r], r == 39 ? 1.0 : -2.0) << r;
  }
  // 20 values: eight copies of the smallest, six of one in between, six of the largest.
  std::vector<double> y;
  for (int i = 0; i < 8; ++i) y.push_back(1);
  for (int i = 0; i < 6; ++i) y.push_back(5);
  for (int i = 0; i < 6; ++i) y.push_back(9);
  std::shuffle(y.begin(), y.end(), std::mt19937_64(8));
  auto r4 = select(y, nullptr, {0, 13, 19});
  EXPECT_EQ(r4.at, (std::vector<double>{1, 5, 9}));
  EXPECT_EQ(r4.next, (std::vector<double>{1, 9, 9}));
  // A long run equal to the pivot: the rank at its end gets the next larger value.
  std::vector<double> z(200, 50.0);
  for (int i = 0; i < 100; ++i) z.push_back(i < 50 ? i : 100 + i);
  std::shuffle(z.begin(), z.end(), std::mt19937_64(3));
  auto r5 = select(z, nullptr, {249, 250});
  EXPECT_EQ(r5.at, (std::vector<double>{50, 150}));
  EXPECT_EQ(r5.next, (std::vector<double>{150, 151}));
  // Weighted: the end ranks follow the unweighted table.
  std::vector<double> wx{4, 2, 9, 2, 7}, ww{1, 5, 1, 1, 2}, wat(3), wnext(3);
  const double wr[3] = {-1, 0, 4};
  ASSERT_EQ(zordstatsel(5, wx.data(), ww.data(), 3, wr, wat.data(), wnext.data(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(wat, (std::vector<double>{2, 2, 9}));
  EXPECT_EQ(wnext, (std::vector<double>{2, 2, 9}));
  // `next` may be null.
  std::vector<double> v{3, 1, 2}, at(1);
  double rk = 1;
  EXPECT_EQ(zordstatsel(3, v.data(), nullptr, 1, &rk, at.data(), nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(at[0], 2);
}

TEST(OrdStat, ArgumentChecksMoveNothing) {
  struct Case {
    int n, k;
    std::vector<double> ranks;
    bool weighted;
    int code;
  };
  const Case cases[] = {
      {0, 1, {0}, false, -1},       {5, 0, {0}, false, -1},      {5, 1, {-1.5}, false, -1},
      {5, 2, {3, 2}, false, -1},    {5, 1, {5}, false, -1},      {5, 2, {2, 2}, false, 0},
      {5, 1, {7}, true, 0},         // with weights the upper end is not checked
  };
  for (const auto &c : cases) {
    std::vector<double> x{5, 4, 3, 2, 1}, w{1, 1, 1, 1, 1}, at(4), next(4);
    int code = zordstatsel(c.n, x.data(), c.weighted ? w.data() : nullptr, c.k, c.ranks.data(),
                           at.data(), next.data(), nullptr, 0, nullptr);
    EXPECT_EQ(code, c.code) << c.n << " " << c.k;
    if (code != 0) {
      EXPECT_EQ(x, (std::vector<double>{5, 4, 3, 2, 1}));
    }
  }
  std::vector<double> x{5, 4, 3, 2, 1}, w(5, 0.0), at(1), next(1);
  double r = 2;
  EXPECT_EQ(zordstatsel(5, x.data(), w.data(), 1, &r, at.data(), next.data(), nullptr, 0, nullptr), -2);
  EXPECT_EQ(x, (std::vector<double>{5, 4, 3, 2, 1}));
}

// Weighted: with scaled weights adding up to n and cumulative sums C over the sorted sample, the
// rank r (target t = r + 1) gets the first value whose C exceeds t; a t on a value's end
// (within 2^-42) gets that value and the next one.
TEST(OrdStat, WeightedSelection) {
  std::mt19937_64 g(6121);
  for (int trial = 0; trial < 300; ++trial) {
    int n = 2 + int(g() % (trial < 150 ? 30 : 3000));
    auto x = draw(n, int(g() % 2) ? 0 : 1 + int(g() % n), g);
    // Weights in pairs adding up to 2 (a lone 1 for odd n): the total is n, the scale exactly 1
    // and every cumulative sum exact, so boundaries are hit exactly.
    std::vector<double> w(n, 1.0);
    for (int i = 0; i + 1 < n; i += 2) {
      double h = 0.25 * double(1 + g() % 7);
      w[i] = h;
      w[i + 1] = 2.0 - h;
    }
    std::shuffle(w.begin(), w.end(), g);
    std::vector<size_t> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
    double total = 0;
    for (double v : w) total += v;
    double scale = n / total;
    std::vector<double> cum(n), sx(n);
    double c = 0;
    for (int j = 0; j < n; ++j) {
      c += w[order[j]] * scale;
      cum[j] = c;
      sx[j] = x[order[j]];
    }
    // Ranks on boundaries (C_j - 1) and between them, strictly inside (0, n - 1).
    std::vector<double> ranks;
    for (int q = 0; q < 6; ++q) {
      int j = int(g() % n);
      double t = (q % 2) ? cum[j] : cum[j] - 0.37 * w[order[j]] * scale;
      if (t - 1 > 0 && t - 1 < n - 1) ranks.push_back(t - 1);
    }
    // Half the trials also ask for end ranks, answered by the end pass as without weights; that
    // pass moves copies of the extremes aside, which the inner ranks must allow for.
    bool ends = trial % 2 == 0;
    if (ends) {
      ranks.push_back(trial % 4 == 0 ? -1.0 : 0.0);
      ranks.push_back(double(n - 1));
    }
    if (ranks.empty()) continue;
    std::sort(ranks.begin(), ranks.end());
    std::vector<double> wantat, wantnext;
    for (double r : ranks) {
      if (r <= 0 || r >= n - 1) {
        int i = r < 0 ? 0 : int(r);
        wantat.push_back(sx[i]);
        wantnext.push_back(r < 0 || i == n - 1 ? sx[i] : sx[i + 1]);
        continue;
      }
      double t = r + 1;
      int j = 0;
      while (j < n - 1 && !(cum[j] > t) && !(t >= cum[j] && t <= cum[j] * 1.0000000000002274)) ++j;
      // A boundary of an element inside a run of equal values is not the end of the value.
      bool boundary = t >= cum[j] && t <= cum[j] * 1.0000000000002274;
      wantat.push_back(sx[j]);
      wantnext.push_back(boundary && j + 1 < n ? sx[j + 1] : sx[j]);
    }
    auto wc = w;
    auto got = select(x, &wc, ranks);
    EXPECT_EQ(got.at, wantat) << "trial " << trial << " n " << n;
    EXPECT_EQ(got.next, wantnext) << "trial " << trial << " n " << n;
  }
}
