// Rows written straight into compact chunks (zrowsplan, zrowput, zrowsend) come back as they
// were put, bit for bit, also when the pool refuses a chunk or a staging buffer part way: the
// rows written so far move to the record store and the rest follow them there. Rows encoded one
// by one into a block and narrowed give the block that encoding them together gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/datapass/zrowstore.h"
#include "tests/core/fitfixture.h"

namespace {

// A pool that hands out blocks of at least BIG bytes ALLOW times, then refuses them.
struct RefusingPool {
  ZPool pool;
  ZPool *real;
  uint64_t big;
  int allow;
  int refused;
};
void *refusingalloc(ZPool *p, uint64_t size, uint32_t flags) {
  auto *r = reinterpret_cast<RefusingPool *>(p);
  if (size >= r->big) {
    if (r->allow <= 0) {
      r->refused++;
      return nullptr;
    }
    r->allow--;
  }
  return r->real->alloc(r->real, size, flags);
}
void refusingfree(ZPool *p, void *block, int64_t size, uint32_t flag) {
  auto *r = reinterpret_cast<RefusingPool *>(p);
  r->real->free(r->real, block, size, flag);
}

TEST(RowsDirect, RowsComeBackAlsoWhenThePoolRefusesAChunk) {
  fitfixture::Host host;
  const int m = 2, N = m + ZSLOT_NFIXED;
  // Intercept (kept once), x, the censoring code and the response vary.
  std::vector<uint8_t> vv(N, 0), vi(N, 0);
  vv[1] = vv[m + ZSLOT_RESP] = 1;
  vi[m + ZSLOT_CENS] = 1;
  const int64_t n = 50000;
  std::vector<ZRowSlot> put(size_t(n * N));
  for (int64_t r = 0; r < n; r++) {
    ZRowSlot *row = &put[size_t(r * N)];
    row[0].value = 1.0;
    row[1].value = 0.25 * double(r % 977) - 3.0;
    row[m + ZSLOT_CENS].ival = r % 3 == 0 ? ZCENS_RIGHT : ZCENS_EXACT;
    row[m + ZSLOT_RESP].value = double(r) / 7.0;
  }
  const struct {
    const char *name;
    int allow;   // blocks of 8 KB or more the pool gives (-1: all)
    bool compact;
  } cases[] = {{"every block", -1, true}, {"no block", 0, false}, {"three blocks", 3, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RefusingPool rp{{&refusingalloc, &refusingfree}, host.pool(), 8192, c.allow < 0 ? 1 << 30 : c.allow, 0};
    ZFitState fs{};
    fs.pool = &rp.pool;
    fs.nslots = N;
    fs.incore = 1;
    zrowsbegin(&fs, true);
    zrowsplan(&fs, vv.data(), vi.data(), 0);
    ASSERT_NE(fs.pipe, nullptr);
    for (int64_t r = 0; r < n; r++) zrowput(&fs, &put[size_t(r * N)]);
    zrowsend(&fs);
    EXPECT_EQ(fs.nrows, n);
    EXPECT_EQ(fs.compact != 0, c.compact);
    EXPECT_EQ(rp.refused > 0, c.allow >= 0);
    int64_t at = 0, bad = -1;
    ZRowSlot *rows = nullptr;
    for (int64_t k; bad < 0 && (k = zrowsblock(&fs, at, &rows)) > 0; at += k)
      for (int64_t r = 0; r < k && bad < 0; r++)
        if (std::memcmp(rows + r * N, &put[size_t((at + r) * N)], 16 * size_t(N)) != 0) bad = at + r;
    EXPECT_EQ(bad, -1) << "first row that differs";
    EXPECT_EQ(at, n);
  }
}

TEST(RowsDirect, RowsEncodedOneByOneAsTogether) {
  fitfixture::Host host;
  const int m = 3, N = m + ZSLOT_NFIXED;
  // Value columns (an effect, the response, the upper bound), integer columns (a CLASS column,
  // the censoring code), constant slots between them.
  std::vector<uint8_t> vv(N, 0), vi(N, 0);
  vv[1] = vv[m + ZSLOT_RESP] = vv[m + ZSLOT_UPPER] = 1;
  vi[2] = vi[m + ZSLOT_CENS] = 1;
  ZFitState fs{};
  fs.pool = host.pool();
  fs.nslots = N;
  ASSERT_NE(zrowslayout(&fs, vv.data(), vi.data()), nullptr);
  const int64_t rowc = zcrowbytes(&fs);
  std::vector<ZRowSlot> rows(size_t(ZCBLOCK * N));
  for (int r = 0; r < ZCBLOCK; r++)
    for (int k = 0; k < N; k++) {
      rows[size_t(r * N + k)].value = 1000.0 * r + k + 0.5;
      rows[size_t(r * N + k)].ival = 100 * r + k;
    }
  for (int n : {1, 2, 7, 33, ZCBLOCK - 1, ZCBLOCK}) {
    std::vector<char> together(size_t(ZCBLOCK * rowc), 0), one(size_t(ZCBLOCK * rowc), 0);
    zrowsencode(&fs, rows.data(), n, together.data());
    for (int r = 0; r < n; r++) zrowsencodeone(&fs, &rows[size_t(r * N)], one.data(), r);
    zrowsnarrow(&fs, one.data(), n);
    EXPECT_EQ(std::memcmp(together.data(), one.data(), size_t(n * rowc)), 0) << n << " rows";
  }
}

}  // namespace
