// Operation 3 of the hypothesis rows on the host's thread puddle gives the rows of one thread,
// bit for bit: 400 candidate rows with 150 pivots outside the effect's columns, so that the
// active rows fall from 399 through 300 (split over the threads) to 299 and below (worked
// through by the calling thread); even and uneven splits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "design/ztype3.h"
#include "host/zsvc_core.h"
#include "stathost/core/kernel.h"
#include "tests/support/hostareas.h"

namespace {

struct HypThreads : hosttest::ScratchLibrary {
  void SetUp() override { start("hyp", true, [] {}); }
  // The rows after operation 3 for effect 1 (columns 150 .. 399), with WORK or serially.
  std::vector<double> op3(ZHypWork *work, std::vector<int32_t> &flags) {
    constexpr int n = 400, k = 150;
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> mat(size_t(n) * n);
    for (double &x : mat) x = u(g);
    flags.assign(n, 1);
    ZDesign d{};
    ZEffect eff[2]{};
    eff[0].firstcol = 0, eff[0].ncols = k;
    eff[1].firstcol = k, eff[1].ncols = n - k;
    d.neffects = 2, d.ncolumns = n, d.effects = eff;
    ZType3Request req{&d, mat.data(), flags.data(), 1e-12, nullptr, nullptr};
    std::vector<double *> ptrs;
    for (int i = 0; i < n; ++i) ptrs.push_back(mat.data() + size_t(i) * n);
    std::vector<ZHypEffEntry> ents;
    for (auto &e : eff)
      ents.push_back({[](ZHypEffEntry *en, int32_t c) { return c == 0 ? en->effect->ncols : int32_t(en->effect->firstcol); },
                      [](ZHypEffEntry *en) { return int32_t(en->effect->firstcol); }, &e});
    ZHypAccessor acc{};
    acc.flags = [](ZHypAccessor *a) { return a->request->rowflags; };
    acc.tolerance = [](ZHypAccessor *a) { return a->request->tolerance; };
    acc.request = &req;
    acc.rows = ptrs.data();
    acc.effects = ents.data();
    acc.dims = [](ZHypAccessor *a, int32_t c) { return c == 0 ? a->design->neffects : a->design->ncolumns; };
    acc.designflag = [](ZHypAccessor *, int32_t) { return 0; };
    acc.contain = [](ZHypAccessor *, int32_t, int32_t) { return 999; };
    acc.design = &d;
    acc.work = work;
    zhyprows(3, &acc, 1);
    return mat;
  }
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
