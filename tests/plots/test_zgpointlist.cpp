// The device graph's point lists (ZGPoints): room had at once or not, the room a list leaves
// lent to another, and each list growing past its room, on a pool that checks every free.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "plots/device/zgdev.h"
#include "tests/support/fakes.h"

namespace {

using CheckedPool = fakes::CheckedPool;

// Points (k, -k) of list A and (k, 1000 + k) of list B: A reserves room for RESERVE points
// (the pool refusing blocks over LIMIT bytes), takes NA points, lends its room to B, which
// takes NB points. Both lists keep their points in order; no free misses a block of the pool.
TEST(DevicePointLists, RoomHadAtOnceIsLentAndOutgrown) {
  struct Case {
    const char *name;
    uint64_t reserve, limit;
    uint32_t na, nb;
  } cases[] = {
      {"room for both", 1000, UINT64_MAX, 600, 400},
      {"lent room outgrown", 1000, UINT64_MAX, 600, 700},
      {"the lender's room outgrown before it lends", 100, UINT64_MAX, 300, 50},
      {"room refused: both grow as points come", 1000, 8192, 200, 300},
      {"nothing reserved, nothing lent", 0, UINT64_MAX, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CheckedPool pool;
    pool.limit = c.limit;
    ZGPoints a{&pool}, b{&pool};
    a.reserve(c.reserve);
    for (uint32_t k = 0; k < c.na; ++k) a.add(k, -double(k));
    a.lend(b);
    for (uint32_t k = 0; k < c.nb; ++k) b.add(k, 1000.0 + k);
    ASSERT_EQ(a.n, c.na);
    ASSERT_EQ(b.n, c.nb);
    for (uint32_t k = 0; k < c.na; ++k)
      ASSERT_TRUE(a.xy[2 * k] == k && a.xy[2 * k + 1] == -double(k)) << "A's point " << k;
    for (uint32_t k = 0; k < c.nb; ++k)
      ASSERT_TRUE(b.xy[2 * k] == k && b.xy[2 * k + 1] == 1000.0 + k) << "B's point " << k;
    b.release();
    a.release();
    EXPECT_EQ(pool.strayfrees, 0);
    EXPECT_TRUE(pool.live.empty()) << pool.live.size() << " blocks left";
  }
}

}  // namespace
