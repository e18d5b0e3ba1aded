// The probability plots' order of the observations (zplotobssort): records that come already
// ascending in the response (the data pass sorts the rows of a fit with plots) end in the same
// order as records in any other order: ascending response, uncensored before censored within a
// tie, then the stored order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "plots/zplot.h"

namespace {

TEST(PlotObsSort, PresortedRecordsEndAsShuffledOnes) {
  // Few distinct responses (long tied runs), -0 tied with +0, censoring codes mixed in the runs.
  std::vector<ZPlotObs> stored;
  const double ys[] = {2.5, -1.0, 0.0, -0.0, 7.25, 2.5, 1e-300};
  for (int64_t i = 0; i < 5000; i++) {
    const int32_t code = i % 3 == 0 ? -1 : i % 7 == 0 ? 1 : 0;
    stored.push_back({ys[(i * 31) % 7] + double(i % 5), 1.0 + double(i % 4), code, 0, 0});
  }
  // The data pass's order: ascending response, ties in input order; then numbered as read.
  std::vector<ZPlotObs> rows = stored;
  std::stable_sort(rows.begin(), rows.end(), [](const ZPlotObs &a, const ZPlotObs &b) { return a.y < b.y; });
  for (size_t i = 0; i < rows.size(); i++) rows[i].index = int64_t(i);
  std::vector<ZPlotObs> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(45));
  zplotobssort(rows.data(), int64_t(rows.size()));
  zplotobssort(shuffled.data(), int64_t(shuffled.size()));
  size_t bad = rows.size();
  for (size_t i = 0; i < rows.size() && bad == rows.size(); i++)
    if (rows[i].index != shuffled[i].index) bad = i;
  EXPECT_EQ(bad, rows.size()) << "first position that differs";
}

}  // namespace
