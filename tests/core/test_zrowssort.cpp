// Compact rows sorted where they lie (zrowssort, through zrowsend with keys) come back in the
// record engine's order: ascending or descending doubles with missing values lowest by code and
// -0 tied with +0 (the not-applicable value, infinities and NaNs with payloads read as '.'),
// 32-bit integers, several keys (random 64-bit patterns, extremes, denormals), rows already in
// order or in reverse, tied rows in the order they were put; every column of a row moves with
// it. Rows that the pool gives no room to sort are left as they were; so are they when the order
// alone is asked and the pool gives no room for the line a second key needs. Sorted on the thread
// puddle (1, 2, 3 and 8 parts, and with threads asked where no puddle can be had) the rows come
// back in the same order, also when a last key of few distinct values (two, three, one) rides
// below the key before it, and when only that last key orders the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/datapass/zrowstore.h"
#include "host/zhostctx.h"
#include "host/zkernel.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"
#include "tests/support/lcg.h"

namespace {

// A pool that refuses every block once REFUSE is set, and blocks of REFUSESIZE bytes (0: none).
struct SwitchPool {
  ZPool pool;
  ZPool *real;
  bool refuse;
  uint64_t refusesize = 0;
};
void *switchalloc(ZPool *p, uint64_t size, uint32_t flags) {
  auto *s = reinterpret_cast<SwitchPool *>(p);
  return s->refuse || size == s->refusesize ? nullptr : s->real->alloc(s->real, size, flags);
}
void switchfree(ZPool *p, void *block, int64_t size, uint32_t flag) {
  auto *s = reinterpret_cast<SwitchPool *>(p);
  s->real->free(s->real, block, size, flag);
}

// The record engine's comparison of one key: doubles with missing values first, by code ('.'
// lowest); -0 equal to +0.
int comparekey(const ZRowSlot *a, const ZRowSlot *b, const ZRowKey &k) {
  int c;
  const int s = int(k.offset / 16);
  if (k.type == 3) {
    c = a[s].ival < b[s].ival ? -1 : a[s].ival > b[s].ival;
  } else {
    const double x = a[s].value, y = b[s].value;
    const bool mx = zismissing(x), my = zismissing(y);
    auto rank = [](double v) {   // the not-applicable value reads as '.'
      const char code = zmisscode(v);
      return code == '.' || code == ZMISS_NA ? 0 : int(uint8_t(code));
    };
    if (mx || my) c = !my ? -1 : !mx ? 1 : rank(x) < rank(y) ? -1 : rank(x) > rank(y);
    else c = x < y ? -1 : x > y;
  }
  return k.order == 2 ? -c : c;
}

TEST(RowsSort, CompactRowsComeBackInTheRecordEnginesOrder) {
  fitfixture::Host host;
  stathost::Log log(nullptr);
  stathost::Host real(log);   // its kernel's puddle runs the parts
  zhostinstall(host.th.ctx(), &host.th);
  const int m = 5, N = m + ZSLOT_NFIXED;
  std::vector<uint8_t> vv(N, 0), vi(N, 0);
  vv[1] = vv[2] = vv[3] = vv[4] = vv[m + ZSLOT_RESP] = vv[m + ZSLOT_UPPER] = 1;
  vi[1] = vi[2] = vi[3] = vi[m + ZSLOT_CENS] = 1;
  // Responses: few distinct values (many ties), negative ones, every double a random 64-bit
  // pattern makes (so that two such keys do not fit one sort word), and the special values:
  // -0 and +0, missing values of every kind (codes, not applicable, infinities and NaNs with
  // payloads all reading as '.'), denormals and the extremes. The upper bound: five values. A
  // measured value: numbers of a modest range (ties, negative ones, -0 and +0) and missing values
  // of several codes, with a three-valued integer. Three values, negative ones among them, and
  // an integer the same in every row. Two values but in the last rows.
  // Enough rows for the sort to run on threads.
  const int64_t n = 70000;
  std::vector<ZRowSlot> put(size_t(n * N));
  auto bits = [](uint64_t b) { return std::bit_cast<double>(b); };
  const double special[] = {-0.0, 0.0, zmissval('.'), zmissval('B'), zmissval('A'), zmissval('_'),
                            zmissval(ZMISS_NA), -1e300, 1e-300, HUGE_VAL, -HUGE_VAL, bits(0x7FF8000000000000ull),
                            bits(0x7FF0000000000001ull), bits(0xFFF8000000000123ull), 4.9e-324, -4.9e-324,
                            DBL_MAX, -DBL_MAX};
  const int nspecial = int(sizeof special / sizeof special[0]);
  TestLcg rng{7};
  auto next = [&] { return rng.next(); };
  for (int64_t r = 0; r < n; r++) {
    ZRowSlot *row = &put[size_t(r * N)];
    row[0].value = 1.0;
    row[1].value = double(r);   // the row's identity
    row[1].ival = int32_t((r * 7919) % 13) - 6;
    row[m + ZSLOT_CENS].ival = r % 3 == 0 ? ZCENS_RIGHT : ZCENS_EXACT;
    double y = double((r * 104729) % 97) / 8.0 - 6.0;
    if (r % 11 == 0) y = special[(r / 11) % nspecial];
    else if (r % 7 == 0) y = bits(next());
    row[m + ZSLOT_RESP].value = y;
    row[m + ZSLOT_UPPER].value = r % 5 == 0 ? bits(next()) : double((r * 31) % 5);
    double x = double((r * 7) % 5003) / 16.0 - 150.0;
    if (r % 13 == 0) x = zmissval(".AZ_"[(r / 13) % 4]);
    else if (r % 17 == 0) x = r % 2 ? -0.0 : 0.0;
    row[2].value = x;
    row[2].ival = r % 4 == 1 ? -5 : r % 4 == 2 ? 0 : 7;
    row[3].value = double(r % 3) * 0.5 - 0.25;
    row[3].ival = 4;
    row[4].value = r >= n - 100 ? double(r % 7) + 10 : double(r % 2);
  }
  auto dkey = [](int slot, uint16_t order) { return ZRowKey{uint32_t(16 * slot), 8, 1, order, 0}; };
  auto ikey = [](int slot, uint16_t order) { return ZRowKey{uint32_t(16 * slot + 8), 4, 3, order, 0}; };
  const struct {
    const char *name;
    std::vector<ZRowKey> keys;
    bool room;   // the pool gives the sort's buffers
  } cases[] = {
      {"response", {dkey(m + ZSLOT_RESP, 1)}, true},
      {"response descending", {dkey(m + ZSLOT_RESP, 2)}, true},
      {"response, upper bound descending", {dkey(m + ZSLOT_RESP, 1), dkey(m + ZSLOT_UPPER, 2)}, true},
      {"integer descending, response", {ikey(1, 2), dkey(m + ZSLOT_RESP, 1)}, true},
      {"censoring code, integer, upper bound", {ikey(m + ZSLOT_CENS, 1), ikey(1, 1), dkey(m + ZSLOT_UPPER, 1)}, true},
      {"constant slot, response", {dkey(0, 1), dkey(m + ZSLOT_RESP, 2)}, true},
      {"measured value", {dkey(2, 1)}, true},
      {"measured value descending, response, integer descending",
       {dkey(2, 2), dkey(m + ZSLOT_RESP, 1), ikey(1, 2)},
       true},
      {"response, three values descending", {dkey(m + ZSLOT_RESP, 1), dkey(3, 2)}, true},
      {"measured value, censoring code descending", {dkey(2, 1), ikey(m + ZSLOT_CENS, 2)}, true},
      {"integer, three-valued integer, constant slot", {ikey(1, 1), ikey(2, 1), dkey(0, 1)}, true},
      {"response descending, integer the same in every row", {dkey(m + ZSLOT_RESP, 2), ikey(3, 1)}, true},
      {"integer the same in every row, censoring code descending", {ikey(3, 1), ikey(m + ZSLOT_CENS, 2)}, true},
      {"response, two values but in the last rows", {dkey(m + ZSLOT_RESP, 1), dkey(4, 1)}, true},
      {"ten keys", {dkey(2, 1), ikey(1, 1), dkey(m + ZSLOT_UPPER, 2), ikey(m + ZSLOT_CENS, 1), dkey(m + ZSLOT_RESP, 1),
                    ikey(1, 2), dkey(2, 2), dkey(m + ZSLOT_UPPER, 1), ikey(m + ZSLOT_CENS, 2), dkey(1, 1)}, true},
      {"rows already in order", {dkey(1, 1)}, true},
      {"rows in reverse order", {dkey(1, 2)}, true},
      {"no room to sort", {dkey(m + ZSLOT_RESP, 1)}, false},
  };
  int lineless[2] = {0, 0};  // order-alone sorts without room for a line: refused, done
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> want(static_cast<size_t>(n));
    std::iota(want.begin(), want.end(), 0);
    if (c.room)
      std::stable_sort(want.begin(), want.end(), [&](int64_t a, int64_t b) {
        for (const ZRowKey &k : c.keys)
          if (int d = comparekey(&put[size_t(a * N)], &put[size_t(b * N)], k)) return d < 0;
        return false;
      });
    // The rows as the data pass writes them, sorted on the calling thread and THREADS puddle
    // threads (of the real host's kernel with PUDDLE): the first sorted row that differs from the
    // wanted order (-1: none). With ORDERONLY the rows stay in the data's order and the order
    // comes back as the rows' numbers: the first number that differs, or the first row moved.
    // With NOLINE the pool refuses the order's line (8 bytes a row): a sort that needs it says
    // so, the rows as they were.
    auto sortrows = [&](int threads, bool puddle, bool orderonly = false, bool noline = false) {
      SwitchPool sp{{&switchalloc, &switchfree}, host.pool(), false};
      if (noline) sp.refusesize = 8 * uint64_t(n);
      ZFitState fs{};
      fs.pool = &sp.pool;
      fs.nslots = N;
      fs.incore = 1;
      zrowsbegin(&fs, true);
      zrowsplan(&fs, vv.data(), vi.data(), 0);
      for (int64_t r = 0; r < n; r++) zrowput(&fs, &put[size_t(r * N)]);
      zrowsdirectend(&fs);
      EXPECT_TRUE(fs.compact);
      fs.inmemory = 1;
      sp.refuse = !c.room;
      if (puddle) {
        zhostinstall(real.ctx(), nullptr);
        EXPECT_NE(zkernel, nullptr);
      }
      std::vector<uint32_t> order(orderonly ? size_t(n) : 0);
      const bool done = zrowssort(&fs, c.keys.data(), int(c.keys.size()), threads,
                                  orderonly ? order.data() : nullptr);
      if (noline)
        lineless[done]++;
      else
        EXPECT_EQ(done, c.room);
      if (puddle) zhostinstall(host.th.ctx(), &host.th);
      sp.refuse = false;
      sp.refusesize = 0;
      int64_t at = 0, bad = -1;
      ZRowSlot *rows = nullptr;
      for (int64_t k; bad < 0 && (k = zrowsblock(&fs, at, &rows)) > 0; at += k)
        for (int64_t r = 0; r < k && bad < 0; r++) {
          const int64_t from = orderonly || !c.room ? at + r : want[size_t(at + r)];
          if (std::memcmp(rows + r * N, &put[size_t(from * N)], 16 * size_t(N)) != 0) bad = at + r;
        }
      EXPECT_EQ(at, n);
      for (int64_t i = 0; orderonly && c.room && done && bad < 0 && i < n; i++)
        if (int64_t(order[size_t(i)]) != want[size_t(i)]) bad = i;
      return bad;
    };
    EXPECT_EQ(sortrows(0, false), -1) << "first sorted row that differs, one thread";
    EXPECT_EQ(sortrows(7, false), -1) << "first sorted row that differs, threads asked without a puddle";
    for (int threads : {1, 2, 7})
      EXPECT_EQ(sortrows(threads, true), -1) << "first sorted row that differs, " << threads + 1 << " parts";
    EXPECT_EQ(sortrows(0, false, true), -1) << "the order alone, one thread";
    EXPECT_EQ(sortrows(7, true, true), -1) << "the order alone, 8 parts";
    if (c.room) {
      EXPECT_EQ(sortrows(7, true, true, true), -1)
          << "the order alone without room for a line, 8 parts";
    }
  }
  // One key (or a last one of few values below it) needs no line; two keys of many values do.
  EXPECT_GT(lineless[0], 0) << "order-alone sorts that needed the line";
  EXPECT_GT(lineless[1], 0) << "order-alone sorts done without it";
}

}  // namespace
