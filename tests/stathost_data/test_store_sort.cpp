// Record stores (spill and read-back) and the record and value sorts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "stathost/data/missing.h"
#include "stathost/data/sort.h"
#include "stathost/data/store.h"

using namespace stathost::data;

TEST(Store, SpillsAndReadsBack) {
  RecordStore s(1000);
  std::vector<uint32_t> v(5000);
  for (uint32_t i = 0; i < v.size(); ++i) v[i] = i * 2654435761u;
  for (size_t i = 0; i < v.size(); i += 100) ASSERT_TRUE(s.write(&v[i], 400));
  EXPECT_TRUE(s.spilled());
  EXPECT_EQ(s.size(), v.size() * 4);
  std::vector<uint32_t> back(v.size());
  s.rewind();
  EXPECT_EQ(s.read(back.data(), back.size() * 4 + 10), v.size() * 4);  // short read at the end
  EXPECT_EQ(back, v);
  EXPECT_EQ(s.read(back.data(), 4), 0u);
  s.seek(4 * 4321);
  uint32_t one;
  ASSERT_EQ(s.read(&one, 4), 4u);
  EXPECT_EQ(one, v[4321]);
  uint32_t z = 7;
  ASSERT_TRUE(s.overwrite(4 * 10, &z, 4));
  EXPECT_FALSE(s.overwrite(s.size() - 2, &z, 4));
  s.seek(40);
  s.read(&one, 4);
  EXPECT_EQ(one, 7u);
  RecordStore m;
  ASSERT_TRUE(m.write(v.data(), 400));
  EXPECT_FALSE(m.spilled());
}

namespace {
struct Rec {
  double x;
  int32_t g;
  int32_t seq;
};
std::vector<Rec> sample() {
  double M = missing_value(), A = missing_value('A');
  return {{3, 1, 0}, {M, 2, 1}, {1, 2, 2}, {A, 1, 3}, {1, 1, 4}, {M, 1, 5}, {3, 2, 6}, {-2, 1, 7}};
}
}  // namespace

TEST(Sort, StableOnMixedKeysMissingFirst) {
  auto r = sample();
  // Key 1: the double ascending; key 2: the integer descending; ties keep their order.
  std::vector<SortKey> keys{{0, 8, 1, 1}, {8, 4, 3, 2}};
  ASSERT_TRUE(sort_records(reinterpret_cast<uint8_t *>(r.data()), sizeof(Rec), r.size(), keys));
  std::vector<int> seq;
  for (auto &x : r) seq.push_back(x.seq);
  // '.' (1 g2, 5 g1), then .A (3), then -2 (7), 1 (2 g2, 4 g1), 3 (6 g2, 0 g1).
  EXPECT_EQ(seq, (std::vector<int>{1, 5, 3, 7, 2, 4, 6, 0}));
  // Only the double key: equal keys stay in input order.
  r = sample();
  ASSERT_TRUE(sort_records(reinterpret_cast<uint8_t *>(r.data()), sizeof(Rec), r.size(), {{0, 8, 1, 2}}));
  seq.clear();
  for (auto &x : r) seq.push_back(x.seq);
  EXPECT_EQ(seq, (std::vector<int>{0, 6, 2, 4, 7, 3, 1, 5}));
  EXPECT_FALSE(sort_records(reinterpret_cast<uint8_t *>(r.data()), sizeof(Rec), r.size(), {{12, 8, 1, 1}}));
}

TEST(Sort, StoreSortMergesRunsStably) {
  std::mt19937 gen(7);
  std::vector<Rec> recs(3000);
  for (int i = 0; i < 3000; ++i) recs[size_t(i)] = {double(gen() % 50), int32_t(gen() % 3), i};
  RecordStore in(4096), out(4096);
  ASSERT_TRUE(in.write(recs.data(), recs.size() * sizeof(Rec)));
  std::vector<SortKey> keys{{8, 4, 3, 1}, {0, 8, 1, 1}};
  ASSERT_TRUE(sort_store(in, out, sizeof(Rec), keys, 100 * sizeof(Rec)));  // 30 runs
  std::vector<Rec> want = recs;
  std::stable_sort(want.begin(), want.end(),
                   [](const Rec &a, const Rec &b) { return a.g != b.g ? a.g < b.g : a.x < b.x; });
  std::vector<Rec> got(recs.size());
  out.rewind();
  ASSERT_EQ(out.read(got.data(), got.size() * sizeof(Rec)), got.size() * sizeof(Rec));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].seq, want[i].seq) << i;
  RecordStore odd;
  odd.write("abc", 3);
  EXPECT_FALSE(sort_store(odd, out, 2, {}));
}

TEST(Sort, Values) {
  std::vector<double> v{3, missing_value('B'), -1, missing_value(), 2, missing_value('_')};
  sort_values(v.data(), v.size());
  EXPECT_EQ(missing_code(v[0]), '.');
  EXPECT_EQ(missing_code(v[1]), 'B');
  EXPECT_EQ(missing_code(v[2]), '_');
  EXPECT_EQ(v[3], -1);
  EXPECT_EQ(v[5], 3);
}
