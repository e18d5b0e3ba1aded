// Operation 3 of the hypothesis rows on the host's thread puddle gives the rows of one thread,
// bit for bit: 400 candidate rows with 150 pivots outside the effect's columns, so that the
// active rows fall from 399 through 300 (split over the threads) to 299 and below (worked
// through by the calling thread); even and uneven splits.
#include <gtest/gtest.h>

#include <vector>

#include "design/ztype3.h"
#include "host/zsvc_core.h"
#include "stathost/core/kernel.h"
#include "tests/design/hyprig.h"
#include "tests/support/hostareas.h"

namespace {

struct HypThreads : hosttest::ScratchLibrary {
  void SetUp() override { start("hyp", true, [] {}); }
  std::vector<double> op3(ZHypWork *work, std::vector<int32_t> &flags) { return hypop3(400, 150, work, flags); }
};

TEST_F(HypThreads, SplitRowsEqualOneThreadsRows) {
  std::vector<int32_t> f0, f1;
  const std::vector<double> serial = op3(nullptr, f0);
  for (int threads : {2, 3, 4, 7}) {
    SCOPED_TRACE(threads);
    ZHypWork work{};
    work.threads = threads;
    work.threshold = 300;
    EXPECT_TRUE(op3(&work, f1) == serial);
    EXPECT_EQ(f1, f0);
    EXPECT_EQ(work.puddle.puddle, nullptr);   // released
    EXPECT_EQ(work.ranges, nullptr);
  }
  EXPECT_FALSE(logged(172, 600));
  // Without the puddle extension: 172/600 once, and the same rows.
  host->kernel().add_extension("vxepdl", [](stathost::Host &) -> uint64_t * { return nullptr; });
  ZHypWork work{};
  work.threads = 4;
  work.threshold = 300;
  EXPECT_TRUE(op3(&work, f1) == serial);
  EXPECT_TRUE(logged(172, 600));
}

}  // namespace
