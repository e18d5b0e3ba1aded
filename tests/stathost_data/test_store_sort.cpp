// Record stores (spill and read-back) and the record and value sorts.
#include <gtest/gtest.h>

#include <cmath>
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

TEST(Sort, RadixOrderIsTheKeysOrder) {
  // Records of every key type, sorted on key lists of one to several words, against a stable
  // sort by the keys' rules: signed zeros tie, infinities at the ends of the numbers, missing
  // values below them by code, integers signed, bytes unsigned; descending keys reversed.
  struct R {
    double x;
    int64_t big;
    int32_t small;
    uint8_t bytes[3];
    uint8_t pad;
    int32_t seq;
  };
  std::mt19937 gen(11);
  const double specials[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, missing_value(), missing_value('Z'),
                             missing_value('_'), -1e-300, 1e300, -7.5};
  std::vector<R> recs(5000);
  for (int i = 0; i < 5000; ++i) {
    R &r = recs[size_t(i)];
    std::memset(&r, 0, sizeof r);
    r.x = gen() % 3 ? specials[gen() % 10] : double(int(gen() % 200) - 100) / 8;
    r.big = int64_t(gen() % 5) - 2 + (gen() % 2 ? INT64_MIN / 2 : 0);
    r.small = int32_t(gen() % 7) - 3;
    for (auto &b : r.bytes) b = uint8_t(gen() % 3 ? gen() % 4 : 200 + gen() % 50);
    r.seq = i;
  }
  auto cmp1 = [](const R &a, const R &b, const SortKey &k) {
    int c = 0;
    if (k.type == 1) c = compare_numeric(a.x, b.x);
    else if (k.type == 2) c = std::memcmp(a.bytes, b.bytes, 3) < 0 ? -1 : std::memcmp(a.bytes, b.bytes, 3) > 0;
    else if (k.length == 8) c = a.big < b.big ? -1 : a.big > b.big;
    else c = a.small < b.small ? -1 : a.small > b.small;
    return k.order == 2 ? -c : c;
  };
  const SortKey x{0, 8, 1, 1}, xd{0, 8, 1, 2}, big{8, 8, 3, 1}, smalld{16, 4, 3, 2}, bytes{20, 3, 2, 1};
  const std::vector<std::vector<SortKey>> lists = {{x}, {xd}, {big}, {smalld, bytes}, {bytes, xd, smalld}, {x, big, smalld, bytes}};
  for (const auto &keys : lists) {
    std::vector<R> got = recs, want = recs;
    ASSERT_TRUE(sort_records(reinterpret_cast<uint8_t *>(got.data()), sizeof(R), got.size(), keys));
    std::stable_sort(want.begin(), want.end(), [&](const R &a, const R &b) {
      for (const auto &k : keys)
        if (int c = cmp1(a, b, k)) return c < 0;
      return false;
    });
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].seq, want[i].seq) << keys.size() << " keys, " << i;
  }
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
  // The same from a store held in memory, sorted where it stands; records of 24 bytes, some of
  // which stand across the store's chunks of a megabyte (100,000 records fill more than two).
  struct Wide {
    Rec r;
    double pad;
  };
  for (size_t copies : {size_t(1), size_t(34)}) {
    std::vector<Wide> all;
    for (size_t c = 0; c < copies; ++c)
      for (const Rec &r : recs) all.push_back({{r.x, r.g, int32_t(all.size())}, 0.5});
    RecordStore mem, sorted;
    ASSERT_TRUE(mem.write(all.data(), all.size() * sizeof(Wide)));
    ASSERT_FALSE(mem.spilled());
    ASSERT_TRUE(sort_store(mem, sorted, sizeof(Wide), keys));
    std::vector<Wide> want2 = all, back(all.size());
    std::stable_sort(want2.begin(), want2.end(), [](const Wide &a, const Wide &b) {
      return a.r.g != b.r.g ? a.r.g < b.r.g : a.r.x < b.r.x;
    });
    sorted.rewind();
    ASSERT_EQ(sorted.read(back.data(), back.size() * sizeof(Wide)), back.size() * sizeof(Wide));
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i].r.seq, want2[i].r.seq) << copies << " " << i;
  }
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
