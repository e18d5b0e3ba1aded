// The tick texts of a survival plot's probability axis: every value whole, however long its
// "%g" form (a standardized quantile can need 13 characters besides the separator).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plots/sg/zsg.h"

namespace {

void *heap_alloc(ZPool *, uint64_t size, uint32_t) { return std::calloc(1, size); }
void heap_free(ZPool *, void *b, int64_t, uint32_t) { std::free(b); }

TEST(SgNumList, EveryValueKeptWholeAndLabelsQuoted) {
  ZPool pool{&heap_alloc, &heap_free};
  ZProcContext ctx{};
  ctx.workpool = &pool;
  const double q[] = {-1.234567e-100, -3.0902323061678132, 0, 1e300, -2.5e-7};
  const double p[] = {0.1, 1e-10, 50, 99.999999, 12.5};
  char *ticks = nullptr, *labels = nullptr;
  zsgnumlist(&ctx, q, p, 5, &ticks, &labels);
  ASSERT_NE(ticks, nullptr);
  ASSERT_NE(labels, nullptr);
  EXPECT_STREQ(ticks, "-1.23457e-100 -3.09023 0 1e+300 -2.5e-07");
  EXPECT_STREQ(labels, "'0.1' '1e-10' '50' '100' '12.5'");
  std::free(ticks);
  std::free(labels);
  zsgnumlist(&ctx, q, p, 0, &ticks, &labels);
  EXPECT_STREQ(ticks, "");
  EXPECT_STREQ(labels, "");
  std::free(ticks);
  std::free(labels);
}

}  // namespace
