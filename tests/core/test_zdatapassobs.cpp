// The data pass's sums folded batch by batch (zpasssumsfold) equal the sums of one running pass
// over the same observations: counts and extremes exactly, the deviation sums (response,
// offset, continuous columns, taken about the first used observation) to rounding, for batch
// sizes from 1 to more than the data, with weights and observations kept out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/datapass/zdatapassobs.h"
#include "tests/support/lcg.h"

namespace {

TEST(DataPassSums, BatchesFoldToTheRunningSums) {
  ZProcContext ctx{};
  ctx.offset = 1;
  ctx.mode = 1;   // the continuous columns' sums about the first used values
  ZFitState fs{};
  const int m = 2;   // intercept, x
  uint32_t efffirst[] = {0, 1};
  uint8_t effcont[] = {0, 1};
  fs.efffirst = efffirst;
  fs.effcont = effcont;
  fs.nfixed = m + ZSLOT_NFIXED;
  fs.slotoffset = fs.nfixed;
  fs.slotweight = fs.nfixed + 1;
  fs.dosevar = -1;
  const int N = fs.nfixed + 2;
  ZPassEnv env{};
  env.ctx = &ctx, env.fs = &fs, env.m = m, env.N = N, env.ncols = 2, env.ro = 1, env.K = 1;
  env.type = ZRESP_SINGLE, env.weighted = true;
  env.copyfrom(&ctx, &fs);
  static const ZPassCol cols[] = {{0, 0}, {1, 1}};
  env.cols = cols;
  env.ncolsfixed = 2;

  // Observations far from 0 (where sums of raw values would lose digits), some kept out.
  struct Obs {
    double off, y, w, x;
    uint32_t st;
  };
  std::vector<Obs> obs;
  TestLcg rng{5};
  auto unif = [&] { return rng.unif(); };
  for (int i = 0; i < 200; i++) {
    Obs o{1e3 + unif(), 1e6 + 10 * unif(), 0.5 + unif(), 1e4 + unif(), 0};
    if (i % 17 == 3) o.st = ZROW_X;      // an unusable covariate
    if (i % 23 == 0) o.w = 0;            // zero weight: out, not counted
    if (i == 0) o.st = ZROW_WEIGHT;      // the first used observation is not the first one
    obs.push_back(o);
  }
  std::vector<double> arrays(8 * 10, 0.0);
  auto sumsat = [&](int i) {
    ZPassSums s{};
    double *a = arrays.data() + 10 * i;
    s.colmin = a, s.colmax = a + 2, s.coldev = a + 4, s.colref = a + 6, s.colleast = a + 8;
    static double lc[2][2];
    s.levelcount = lc[i % 2];
    zpasssumsreset(env, s);
    return s;
  };
  auto pass = [&](ZPassSums &s, size_t from, size_t to) {
    std::vector<ZRowSlot> row(N);
    ZDesignRowEntry ent[m];
    for (size_t i = from; i < to; i++) {
      const Obs &o = obs[i];
      for (ZRowSlot &rs : row) rs = ZRowSlot{};
      row[fs.slotweight].value = o.w;
      const double resp[] = {o.off, o.y};
      ent[0] = ent[1] = ZDesignRowEntry{};
      ent[0].value = 1.0;
      ent[1].value = o.x;
      zpassobs(env, s, row.data(), o.st, resp, nullptr, ent, 0, [](int &, ZRowSlot *, ZPassSums &) { return true; },
               [](const ZRowSlot *) {});
    }
  };
  ZPassSums one = sumsat(0);
  pass(one, 0, obs.size());
  ASSERT_GT(one.nused, 150);
  for (size_t batch : {size_t(1), size_t(7), size_t(64), size_t(500)}) {
    SCOPED_TRACE(batch);
    ZPassSums total = sumsat(1), b = sumsat(2);
    for (size_t from = 0; from < obs.size(); from += batch) {
      zpasssumsreset(env, b);
      pass(b, from, std::min(obs.size(), from + batch));
      zpasssumsfold(env, total, b);
    }
    EXPECT_EQ(total.nused, one.nused);
    EXPECT_EQ(total.nexcluded, one.nexcluded);
    EXPECT_EQ(total.ymin, one.ymin);
    EXPECT_EQ(total.ymax, one.ymax);
    EXPECT_EQ(total.colmin[1], one.colmin[1]);
    EXPECT_EQ(total.colmax[1], one.colmax[1]);
    EXPECT_EQ(total.colleast[1], one.colleast[1]);
    EXPECT_EQ(total.yshift, one.yshift);
    EXPECT_EQ(total.offshift, one.offshift);
    EXPECT_EQ(total.colref[1], one.colref[1]);
    auto near = [](double a, double b, double scale) { return std::fabs(a - b) <= 1e-12 * scale; };
    const double W = one.wsum;
    EXPECT_TRUE(near(total.wsum, W, W)) << total.wsum - W;
    // Deviations are of order 1 (10 for y) per unit of weight.
    EXPECT_TRUE(near(total.sy, one.sy, 10 * W)) << total.sy - one.sy;
    EXPECT_TRUE(near(total.syy, one.syy, 100 * W)) << total.syy - one.syy;
    EXPECT_TRUE(near(total.offsum, one.offsum, W)) << total.offsum - one.offsum;
    EXPECT_TRUE(near(total.coldev[1], one.coldev[1], W)) << total.coldev[1] - one.coldev[1];
    EXPECT_TRUE(near(total.offss, one.offss, 1e12 * W)) << total.offss - one.offss;
  }
}

}  // namespace
