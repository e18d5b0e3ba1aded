// The probability plots' order of the observations (zplotobssort): records that come already
// ascending in the response (the fit's rows sorted where they lie for the plots) end in the order
// the full sort gives the records in their stored order: ascending response, uncensored before
// censored within a tie, then the stored order. The data lifetimes ride in the records; with
// weights, each ends beside its record, on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plots/zplot.h"
#include "tests/support/fakes.h"

namespace {

TEST(PlotObsSort, PresortedRecordsEndAsTheFullSortPutsThem) {
  // Few distinct responses (long tied runs), -0 tied with +0, censoring codes mixed in the runs;
  // each record tagged with its stored place (in its data lifetime's offset, which the sort does
  // not read), its weight the place plus a half.
  std::vector<ZPlotObs> stored;
  const double ys[] = {2.5, -1.0, 0.0, -0.0, 7.25, 2.5, 1e-300};
  for (int32_t i = 0; i < 5000; i++) {
    const int32_t code = i % 3 == 0 ? -1 : i % 7 == 0 ? 1 : 0;
    stored.push_back({ys[(i * 31) % 7] + double(i % 5), code, i});
  }
  // The data pass's order: ascending response, ties in stored order.
  std::vector<ZPlotObs> ascending = stored;
  std::stable_sort(ascending.begin(), ascending.end(), [](const ZPlotObs &a, const ZPlotObs &b) { return a.y < b.y; });
  // A pool that checks every free: every block of the sort goes back to it.
  fakes::CheckedPool pool;
  for (bool weighted : {false, true}) {
    SCOPED_TRACE(weighted ? "with weights" : "without weights");
    auto weights = [&](const std::vector<ZPlotObs> &r) {
      std::vector<double> w;
      for (const ZPlotObs &o : r) w.push_back(o.rawoff + 0.5);
      return w;
    };
    std::vector<ZPlotObs> full = stored;   // not ascending: the full sort
    std::vector<double> fullw = weights(full);
    ASSERT_TRUE(
        zplotobssort(&pool, full.data(), weighted ? fullw.data() : nullptr, int64_t(full.size())));
    std::vector<ZPlotObs> presorted = ascending;
    std::vector<double> presortedw = weights(presorted);
    ASSERT_TRUE(zplotobssort(&pool, presorted.data(), weighted ? presortedw.data() : nullptr,
                             int64_t(presorted.size())));
    size_t bad = full.size();
    for (size_t i = 0; i < full.size() && bad == full.size(); i++)
      if (full[i].rawoff != presorted[i].rawoff) bad = i;
    EXPECT_EQ(bad, full.size()) << "first position that differs";
    if (weighted) {
      size_t lost = full.size();
      for (size_t i = 0; i < full.size() && lost == full.size(); i++)
        if (fullw[i] != full[i].rawoff + 0.5 || presortedw[i] != presorted[i].rawoff + 0.5)
          lost = i;
      EXPECT_EQ(lost, full.size()) << "first weight not beside its record";
    }
    EXPECT_TRUE(pool.live.empty());
    EXPECT_EQ(pool.strayfrees, 0);
    // The full sort's own order: ascending, uncensored first within a tie, then stored order.
    for (size_t i = 1; i < full.size(); i++) {
      const ZPlotObs &a = full[i - 1], &b = full[i];
      const bool inorder =
          a.y < b.y || (a.y == b.y && ((a.code == 0) > (b.code == 0) ||
                                       ((a.code == 0) == (b.code == 0) && a.rawoff < b.rawoff)));
      ASSERT_TRUE(inorder) << "records " << i - 1 << " and " << i;
    }
  }
}

// A pool that cannot give the sort's buffers: false, and the records and weights as they were.
TEST(PlotObsSort, NoRoomLeavesTheRecordsAsTheyWere) {
  std::vector<ZPlotObs> obs;
  std::vector<double> w;
  for (int32_t i = 0; i < 100; i++) {
    obs.push_back({double((i * 37) % 100), i % 4 == 0 ? -1 : 0, i});
    w.push_back(i + 0.5);
  }
  const auto obs0 = obs;
  const auto w0 = w;
  fakes::CheckedPool pool;
  pool.limit = 16 * 100 - 1;
  EXPECT_FALSE(zplotobssort(&pool, obs.data(), w.data(), int64_t(obs.size())));
  for (size_t i = 0; i < obs.size(); i++) ASSERT_EQ(obs[i].rawoff, obs0[i].rawoff) << i;
  EXPECT_EQ(w, w0);
  EXPECT_TRUE(pool.live.empty());
}

}  // namespace
