// Quicksort of doubles with and without a companion array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/zqsort.h"

namespace {
// The same arguments give the same data, so a failure can be repeated from the printed n and kind.
// The default kind alternates signs with growing size: 0, 1, -2, 3, -4.
std::vector<double> sample(int n, int kind, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) {
    switch (kind) {
    case 0: v[i] = std::uniform_real_distribution<double>(-1e6, 1e6)(g); break;
    case 1: v[i] = double(g() % 5); break;   // many equal values
    case 2: v[i] = i; break;                 // sorted
    case 3: v[i] = n - i; break;             // reversed
    case 4: v[i] = 7.0; break;               // all equal
    default: v[i] = (i % 2) ? i : -i; break; // organ pipe-ish
    }
  }
  return v;
}
} // namespace

TEST(QSort, SortsEveryShapeAndCarriesTheCompanion) {
  for (int n : {0, 1, 2, 8, 9, 10, 100, 1000, 100000})
    for (int kind = 0; kind < 6; ++kind) {
      auto v = sample(n, kind, 17u + n + kind);
      std::vector<uint64_t> idx(n);
      std::iota(idx.begin(), idx.end(), 0);
      auto want = v;
      std::sort(want.begin(), want.end());
      auto orig = v;
      // Both bounds are inclusive, so n = 0 passes 0..-1, which must count as empty.
      ASSERT_EQ(zqsortd(v.data(), idx.data(), 0, n - 1), 0) << n << " " << kind;
      EXPECT_EQ(v, want) << n << " " << kind;
      // The companion holds the sorting permutation: orig[idx[i]] == v[i], each index once.
      std::vector<bool> seen(n, false);
      for (int i = 0; i < n; ++i) {
        // Must stop the test on failure, because the index is used to subscript seen and orig
        // next.
        ASSERT_LT(idx[i], uint64_t(n));
        EXPECT_FALSE(seen[idx[i]]);
        seen[idx[i]] = true;
        EXPECT_EQ(orig[idx[i]], v[i]);
      }
      // Sorting the same data without a companion must give the same values, so the null case is
      // covered for every shape.
      auto u = orig;
      ASSERT_EQ(zqsortd(u.data(), nullptr, 0, n - 1), 0);
      EXPECT_EQ(u, want);
    }
}

TEST(QSort, SubrangesAndEmptyRanges) {
  std::vector<double> v{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2};
  EXPECT_EQ(zqsortd(v.data(), nullptr, 5, 4), 0);   // empty
  EXPECT_EQ(zqsortd(v.data(), nullptr, 3, 3), 0);   // one element
  EXPECT_EQ(v[3], 6);
  EXPECT_EQ(zqsortd(v.data(), nullptr, 1, 10), 0);  // ten elements: one partition step
  // Positions 0 and 11 lie outside 1..10, so 9 and -2 stay put although they are out of order.
  EXPECT_EQ(v, (std::vector<double>{9, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, -2}));
  std::vector<double> w{3, 1, 2, 0, 5, 4, 7, 6};
  std::vector<uint64_t> c{0, 1, 2, 3, 4, 5, 6, 7};
  zisortd(w.data(), c.data(), 0, 7);
  EXPECT_EQ(w, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Each entry is the value's old position: 0 came from index 3, and 3 from index 0.
  EXPECT_EQ(c, (std::vector<uint64_t>{3, 1, 2, 0, 5, 4, 7, 6}));
  zisortd(w.data(), nullptr, 3, 2);
}
