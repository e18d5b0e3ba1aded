// Autocorrelation statistics against R (acf, pacf, the IACF from ar.yw, Box.test; the pair rule
// transcribed for a series with missing values), the routines' own edge cases, and the
// statistics object's requests, growth and out-of-memory path.
#include <cmath>
#include <bit>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "host/zsvc_core.h"
#include "numeric/zacf.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

// Runs the autocorrelation routines one by one on reference series and small hand-worked inputs,
// then runs the statistics object built on them. Reference values come from one data file through
// ref() and are checked by compare(). The object tests draw memory from a BudgetPool, whose byte
// budget makes a chosen allocation fail and whose live count shows whether blocks were given back.
// The host and the list of reported sizes are shared by all tests here, so a test clears the list
// before it counts reports.
TestHost host;
std::vector<int64_t> noMemory;  // sizes reported through vxNoMemoryReport

void noMemoryReport(int64_t size) { noMemory.push_back(size); }

// A pool with a byte budget, to inject out-of-memory.
struct BudgetPool {
  // Must stay the first member: alloc and release receive a ZPool pointer and cast it back to the
  // BudgetPool around it.
  ZPool pool{&BudgetPool::alloc, &BudgetPool::release};
  int64_t budget = -1;  // negative: no limit
  int64_t live = 0;
  static void *alloc(ZPool *p, uint64_t size, uint32_t flags) {
    BudgetPool *b = reinterpret_cast<BudgetPool *>(p);
    // A refused request leaves the budget as it was, and release gives nothing back to it. With a
    // budget of 100, a first block of 60 leaves 40 and a second one of 60 is refused.
    if (b->budget >= 0 && static_cast<int64_t>(size) > b->budget) return nullptr;
    if (size > (uint64_t{1} << 32)) return nullptr;  // the machine's limit, say
    if (b->budget >= 0) b->budget -= static_cast<int64_t>(size);
    void *q = (flags & ZPOOL_ZERO) ? std::calloc(1, size) : std::malloc(size);
    if (q) ++b->live;
    return q;
  }
  // The count drops on every call, so a block freed with std::free directly stays counted as live.
  static void release(ZPool *p, void *block, int64_t, uint32_t) {
    --reinterpret_cast<BudgetPool *>(p)->live;
    std::free(block);
  }
};

// Each test installs the file's test host, which answers the no-memory report.
struct UseHost {
  UseHost() {
    zhostinstall(host.ctx(), &host);
    host.set(vxNoMemoryReport_V, vxNoMemoryReport_S, reinterpret_cast<void *>(&noMemoryReport));
  }
};
// The test framework builds a new fixture for each test, so the host is installed again before
// each body. The ZAcfStats tests use plain TEST and declare a UseHost themselves.
class ZAcf : public ::testing::Test {
  UseHost use_;
};

// The file is read once, on the first call. Names must exist in it: indexing with a new name adds
// an empty vector, which leaves compare() no entries to check.
std::map<std::string, std::vector<double>> &ref() {
  static auto m = refdata::named("numeric/data/acf.txt");
  return m;
}

// Worst error of got[from..] against want (missing against NA), relative to 1 (the values are
// correlations, statistics or probabilities of order 1).
void compare(const char *what, const double *got, const std::vector<double> &want, int from,
             double tol, double scale = 1.0) {
  Worst w;
  // The reference sets the length, so got must hold want.size() + from entries. With from = 1 the
  // first reference value is matched with lag 1.
  for (size_t i = 0; i < want.size(); ++i) {
    const double g = got[i + from], v = want[i];
    if (std::isnan(v)) {
      EXPECT_TRUE(zismissing(g)) << what << " entry " << i;
      continue;
    }
    w.see(std::fabs(g - v) / scale, std::to_string(i));
  }
  EXPECT_LT(w.err, tol) << what << ": worst " << w.err << " at entry " << w.where;
}

TEST_F(ZAcf, CompleteSeriesAgainstR) {
  std::vector<double> x = ref()["series"];
  const int n = static_cast<int>(x.size()), K = 20;
  std::vector<double> acov(K + 1), acf(K + 1), se(K + 1);
  std::vector<int32_t> cnt(K + 1);
  double mean;
  ASSERT_EQ(zacfcalc(x.data(), n, K, &mean, acov.data(), cnt.data(), acf.data(), se.data()), 0);
  // Autocovariances carry the units of the series squared, so the error is taken relative to the
  // lag 0 value.
  compare("acov", acov.data(), ref()["acov"], 0, 1e-14, ref()["acov"][0]);
  compare("acf", acf.data(), ref()["acf"], 0, 1e-14);
  for (int k = 0; k <= K; ++k) EXPECT_EQ(cnt[k], n - k);
  EXPECT_DOUBLE_EQ(se[1], 1.0 / std::sqrt(n));
  double s = 1.0;
  for (int k = 2; k <= K; ++k) {
    // The squared standard error at lag k is (1 + 2 x the sum of squared autocorrelations at lags
    // 1 to k-1) / n, so lag k-1 is added before lag k is checked.
    s += 2.0 * acf[k - 1] * acf[k - 1];
    EXPECT_NEAR(se[k], std::sqrt(s / n), 1e-15) << k;
  }

  std::vector<double> pacf(3 * (K + 1)), iacf(K), scratch(3 * (K + 1));
  ASSERT_EQ(zpacf(acf.data(), n, K, pacf.data(), iacf.data(), scratch.data()), 0);
  // Here zpacf puts lag 1 of the PACF at index 1 but lag 1 of the IACF at index 0, hence the
  // different offsets.
  compare("pacf", pacf.data(), ref()["pacf"], 1, 1e-13);
  compare("iacf", iacf.data(), ref()["iacf"], 0, 1e-12);

  // Ljung-Box, and Box-Pierce as the pair-count form with every count n.
  std::vector<double> q(K + 1), pv(K + 1);
  std::vector<int32_t> nn(K + 1, n);
  for (int fit : {0, 2}) {
    const std::string f = std::to_string(fit);
    EXPECT_EQ(zljungbox(acf.data(), cnt.data(), K, n, 0, fit, q.data(), pv.data()), K);
    EXPECT_TRUE(zismissing(q[0]));
    compare(("Ljung-Box Q " + f).c_str(), q.data(), ref()["lbq" + f], 1, 1e-12, 10.0);
    compare(("Ljung-Box p " + f).c_str(), pv.data(), ref()["lbp" + f], 1, 1e-12);
    // Weighting each squared autocorrelation by a count of n gives n times their sum, which is the
    // Box-Pierce statistic.
    zljungbox(acf.data(), nn.data(), K, n, 1, fit, q.data(), pv.data());
    compare(("Box-Pierce Q " + f).c_str(), q.data(), ref()["bpq" + f], 1, 1e-12, 10.0);
    compare(("Box-Pierce p " + f).c_str(), pv.data(), ref()["bpp" + f], 1, 1e-12);
  }
}

TEST_F(ZAcf, MissingValuesFollowThePairRule) {
  std::vector<double> y = ref()["mseries"];
  // The reference file marks gaps with NaN, while the routines look for their own missing value.
  for (double &v : y)
    if (std::isnan(v)) v = ZMISSING;
  const int n = static_cast<int>(y.size()), K = 12;
  std::vector<double> acov(K + 1), acf(K + 1), se(K + 1);
  std::vector<int32_t> cnt(K + 1);
  double mean;
  // The run uses a copy, so that y stays as the original for the bit comparison at the end.
  std::vector<double> x = y;
  ASSERT_EQ(zacfcalc(x.data(), n, K, &mean, acov.data(), cnt.data(), acf.data(), se.data()), 0);
  compare("acov", acov.data(), ref()["macov"], 0, 1e-14, ref()["macov"][0]);
  compare("acf", acf.data(), ref()["macf"], 0, 1e-14);
  compare("se", se.data(), ref()["mse"], 0, 1e-15);
  for (int k = 0; k <= K; ++k) EXPECT_EQ(cnt[k], ref()["mcount"][k]) << k;

  // The object uses the pair-count form of Q because the series has missing values inside.
  ZAcfStats *s = nullptr;
  ZAcfRequest rq{};
  rq.byte[0] = 1;
  rq.byte[22] = rq.byte[23] = 1;
  BudgetPool bp;
  ASSERT_EQ(zacfnew(&bp.pool, K, 1, &rq, &s), 0);
  x = y;
  ASSERT_EQ(zacfrun(s, x.data(), n, 0, K), 0);
  compare("Q", s->q, ref()["mq"], 1, 1e-12, 10.0);
  compare("Q p-value", s->qpvalue, ref()["mqp"], 1, 1e-12);
  // Bit patterns are compared because a NaN never equals itself and -0.0 would pass as 0.0.
  for (int i = 0; i < n; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(x[i]), std::bit_cast<uint64_t>(y[i]));
  zacffree(s);
  std::free(s);
}

TEST_F(ZAcf, CalcEdgeCases) {
  std::vector<double> acov(6), acf(6), se(6);
  std::vector<int32_t> cnt(6);
  double mean = -1.0;
  // A constant series: variance 0 after centring.
  std::vector<double> c(8, 3.25);
  EXPECT_EQ(zacfcalc(c.data(), 8, 3, &mean, acov.data(), cnt.data(), acf.data(), se.data()), -12);
  // One non-missing value, centred: nothing computed, variance 0.
  std::vector<double> one = {ZMISSING, 2.0, ZMISSING};
  EXPECT_EQ(zacfcalc(one.data(), 3, 2, &mean, acov.data(), cnt.data(), acf.data(), se.data()), -12);
  // No value at all.
  std::vector<double> none = {ZMISSING, ZMISSING};
  EXPECT_EQ(zacfcalc(none.data(), 2, 1, &mean, acov.data(), cnt.data(), acf.data(), nullptr), -10);
  // maxlag beyond the series: missing lags with count 0.
  std::vector<double> x = {1.0, -2.0, 0.5};
  // Three values give 3, 2 and 1 pairs at lags 0 to 2 and none from lag 3 on; the call still
  // succeeds.
  ASSERT_EQ(zacfcalc(x.data(), 3, 5, &mean, acov.data(), cnt.data(), acf.data(), se.data()), 0);
  for (int k = 3; k <= 5; ++k) {
    EXPECT_TRUE(zismissing(acov[k]) && zismissing(acf[k])) << k;
    EXPECT_EQ(cnt[k], 0);
  }
}

TEST_F(ZAcf, MarksTable) {
  struct Case {
    double e, s, mark, t;
  };
  // The ratio t is e / s, and a mark needs more than two standard errors: 0.5 / 0.25 = 2 stays
  // unmarked. A zero standard error still gives a mark, but no ratio or probability.
  const Case cases[] = {{0.75, 0.25, 1, 3}, {0.5, 0.25, 0, 2}, {-0.9, 0.3, -1, -3}, {0.2, 0.0, 1, NAN}};
  for (const Case &c : cases) {
    double mark[2], norm[2], pv[2], lp[2];
    zacfmarks(c.e, c.s, 1, mark, norm, pv, lp);
    EXPECT_EQ(mark[1], c.mark) << c.e;
    if (std::isnan(c.t)) {
      EXPECT_TRUE(zismissing(norm[1]) && zismissing(pv[1]) && zismissing(lp[1]));
      continue;
    }
    EXPECT_DOUBLE_EQ(norm[1], c.t);
    EXPECT_NEAR(pv[1], 2.0 * (1.0 - znormcdf(std::fabs(c.t))), 1e-15);
    EXPECT_NEAR(lp[1], -std::log10(pv[1]), 1e-14);
  }
  // Starting from 5 shows that the mark is really overwritten; the null outputs are left out.
  double mark[1] = {5};
  zacfmarks(ZMISSING, 0.1, 0, mark, nullptr, nullptr, nullptr);
  EXPECT_TRUE(zismissing(mark[0]));
}

TEST_F(ZAcf, ShrinkAndPartialAutocorrelations) {
  double scratch[30];
  const double r1[2] = {1.0, 0.5}, r2[2] = {1.0, 1.2};
  EXPECT_EQ(zacfshrink(r1, 1, scratch), 1.0);
  // The factor is 53/64: 1.2 x 53/64 = 0.99375 is below 1, while 54/64 would give 1.0125.
  EXPECT_EQ(zacfshrink(r2, 1, scratch), 0.828125);
  const double bad[3] = {1.0, NAN, 0.1};
  EXPECT_LE(zacfshrink(bad, 2, scratch), 1.0);  // returns, whatever the input

  // AR(1)-like r_k = 0.5^k: PACF 0.5 then 0; IACF of order 2 (psi = -1, 0.5, 0).
  const int p = 6;
  double acf[p + 1], pacf[3 * (p + 1)], iacf[p], work[3 * (p + 1)];
  for (int k = 0; k <= p; ++k) acf[k] = std::pow(0.5, k);
  ASSERT_EQ(zpacf(acf, 4, p, pacf, iacf, work), 0);
  EXPECT_DOUBLE_EQ(pacf[1], 0.5);
  for (int k = 2; k <= p; ++k) EXPECT_NEAR(pacf[k], 0.0, 1e-15) << k;
  // With psi = -1, 0.5, 0 the lag 1 value is (-1 x 0.5 + 0.5 x 0) / (1 + 0.25) = -0.4.
  EXPECT_DOUBLE_EQ(iacf[0], -0.4);
  EXPECT_NEAR(iacf[1], 0.0, 1e-16);
  for (int j = 3; j <= p; ++j) EXPECT_TRUE(zismissing(iacf[j - 1])) << j;

  // Not positive definite: shrunk, then the recursion runs.
  double nd[3] = {1.0, 0.95, -0.95}, pc[9], ic[2], wk[9];
  EXPECT_EQ(zpacf(nd, 100, 2, pc, ic, wk), 0);
  EXPECT_LT(std::fabs(pc[2]), 1.0);
}

TEST_F(ZAcf, LjungBoxDfAdjustAndBreaks) {
  const int K = 4;
  double acf[K + 1] = {1.0, 0.3, -0.2, ZMISSING, 0.1}, q[K + 1], pv[K + 1];
  int32_t cnt[K + 1] = {50, 49, 48, 0, 46};
  // The missing autocorrelation at lag 3 ends the sum, and the call returns that lag. Lags 1 and 2
  // have no degrees of freedom left after the adjustment of 2, so they get no p-value although Q
  // exists.
  EXPECT_EQ(zljungbox(acf, cnt, K, 50, 0, 2, q, pv), 3);
  EXPECT_TRUE(zismissing(pv[1]) && zismissing(pv[2]));
  EXPECT_TRUE(zismissing(q[3]) && zismissing(q[4]));
  EXPECT_NEAR(q[2], 50.0 * 52.0 * (0.09 / 49.0 + 0.04 / 48.0), 1e-12);
  int32_t few[K + 1] = {1, 0, 0, 0, 0};
  EXPECT_EQ(zljungbox(acf, few, K, 1, 0, 0, q, pv), 0);
  for (int k = 0; k <= K; ++k) EXPECT_TRUE(zismissing(q[k]) && zismissing(pv[k]));
}

TEST(ZAcfStats, RequestsDefaultsAndGrowth) {
  UseHost use;
  BudgetPool bp;
  ZAcfStats *s = nullptr;
  ASSERT_EQ(zacfnew(&bp.pool, 3, 1, nullptr, &s), 0);
  // Defaults: lags, counts, autocovariances, ACF with standard error, PACF and IACF with
  // standard errors, Q and its p-value; no marks or normalised values.
  EXPECT_TRUE(s->lags && s->counts && s->acov && s->acf.value && s->acf.se);
  EXPECT_TRUE(s->pacf.value && s->pacf.se && s->iacf.value && s->iacf.se && s->q && s->qpvalue);
  EXPECT_FALSE(s->acf.mark || s->acf.norm || s->acf.pvalue || s->qlog10p);
  std::vector<double> x = ref()["series"];
  const int n = static_cast<int>(x.size());
  ASSERT_EQ(zacfrun(s, x.data(), n, 0, 20), 0);  // grows to 20 lags
  EXPECT_EQ(s->capacity, 20);
  EXPECT_EQ(s->efflag, 20);
  compare("acf", s->acf.value, ref()["acf"], 0, 1e-14);
  // The object keeps a lag 0 entry in front of both arrays, so lag 1 is at index 1 for the IACF as
  // well.
  compare("pacf", s->pacf.value + 1, ref()["pacf"], 0, 1e-13);
  compare("iacf", s->iacf.value + 1, ref()["iacf"], 0, 1e-12);
  EXPECT_TRUE(zismissing(s->pacf.value[0]));
  EXPECT_EQ(s->iacf.value[0], 1.0);
  EXPECT_DOUBLE_EQ(s->pacf.se[5], 1.0 / std::sqrt(n));
  EXPECT_NEAR(s->mean, 0.0, 1.0);
  EXPECT_NE(s->mean, 0.0);
  compare("Q", s->q, ref()["lbq0"], 1, 1e-12, 10.0);
  for (int k = 0; k <= 20; ++k) EXPECT_EQ(s->lags[k], k);
  // Fewer values than lags: cut short.
  double shortx[5] = {ZMISSING, 1.0, 3.0, -2.0, ZMISSING};
  // Three values remain between the missing ends, so the highest lag with a pair is 2, not the 6
  // asked for; the return value 1 reports the cut.
  EXPECT_EQ(zacfrun(s, shortx, 5, 0, 6), 1);
  EXPECT_EQ(s->result, 1);
  EXPECT_EQ(s->efflag, 2);
  // Bad arguments and unusable data.
  EXPECT_EQ(zacfrun(nullptr, shortx, 5, 0, 1), -99);
  EXPECT_EQ(zacfrun(s, shortx, 0, 0, 1), -99);
  EXPECT_EQ(zacfrun(s, shortx, 5, 0, -1), -99);
  double allmiss[2] = {ZMISSING, ZMISSING}, flat[4] = {2, 2, 2, 2};
  EXPECT_EQ(zacfrun(s, allmiss, 2, 0, 1), -10);
  EXPECT_EQ(zacfrun(s, flat, 4, 0, 2), -12);
  zacffree(s);
  EXPECT_EQ(bp.live, 1);  // the object itself
  bp.pool.free(&bp.pool, s, -1, 4);
}

TEST(ZAcfStats, ExplicitRequestAllocatesWhatItNeeds) {
  UseHost use;
  BudgetPool bp;
  ZAcfStats *s = nullptr;
  ZAcfRequest rq{};
  rq.byte[0] = 1;
  rq.byte[6] = 1;   // ACF mark
  rq.byte[24] = 1;  // -log10 of Q's p-value
  ASSERT_EQ(zacfnew(&bp.pool, 5, 0, &rq, &s), 0);
  // A request brings along what it is computed from: the mark needs the ACF and its standard
  // error, and the log needs Q and its p-value. Arrays that nothing needs stay null.
  EXPECT_TRUE(s->acf.value && s->acf.se && s->acf.mark && s->q && s->qpvalue && s->qlog10p);
  EXPECT_FALSE(s->lags || s->pacf.value || s->work1 || s->acf.norm);
  double x[40];
  for (int i = 0; i < 40; ++i) x[i] = std::sin(0.7 * i) + 0.1 * (i % 3);
  ASSERT_EQ(zacfrun(s, x, 40, 1, 5), 0);
  EXPECT_EQ(s->mean, 0.0);  // not centred
  EXPECT_TRUE(zismissing(s->qpvalue[1]) && zismissing(s->qlog10p[1]));  // k <= dfadj
  for (int k = 2; k <= 5; ++k) {
    EXPECT_FALSE(zismissing(s->acf.mark[k]));
    EXPECT_NEAR(s->qlog10p[k], -std::log10(s->qpvalue[k]), 1e-12);
  }
  zacffree(s);
  std::free(s);
}

TEST(ZAcfStats, ArgumentsAndOutOfMemory) {
  UseHost use;
  BudgetPool bp;
  // A non-null start value makes the later null check meaningful; the pointer is not dereferenced
  // before zacfnew succeeds.
  ZAcfStats *s = reinterpret_cast<ZAcfStats *>(8);
  EXPECT_EQ(zacfnew(nullptr, 3, 1, nullptr, &s), -99);
  EXPECT_EQ(zacfnew(&bp.pool, 3, 1, nullptr, nullptr), -99);
  EXPECT_EQ(zacfnew(&bp.pool, -1, 1, nullptr, &s), -2);
  // The limit keeps 3 x maxlag within a signed 32-bit integer: 3 x 715827883 = 2147483649 is past
  // 2147483647, while 3 x 715827882 = 2147483646 fits.
  EXPECT_EQ(zacfnew(&bp.pool, 715827883, 1, nullptr, &s), -2);
  EXPECT_EQ(zacfalloc(nullptr, 1), -99);

  // The largest maxlag allowed: the work arrays need 3 x 715827883 doubles, beyond 32 bits.
  noMemory.clear();
  EXPECT_EQ(zacfnew(&bp.pool, 715827882, 1, nullptr, &s), -1);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(noMemory.size(), 1u);
  EXPECT_GT(noMemory[0], int64_t{1} << 32);
  EXPECT_EQ(bp.live, 0);

  // The object itself.
  bp.budget = 16;
  noMemory.clear();
  EXPECT_EQ(zacfnew(&bp.pool, 3, 1, nullptr, &s), -1);
  ASSERT_EQ(noMemory.size(), 1u);
  EXPECT_EQ(noMemory[0], static_cast<int64_t>(sizeof(ZAcfStats)));

  // Growth that fails, then the private copy that fails.
  bp.budget = -1;
  ASSERT_EQ(zacfnew(&bp.pool, 2, 1, nullptr, &s), 0);
  std::vector<double> x = ref()["series"];
  // Room for 50 lags takes 51 doubles, 408 bytes, for a single array, so 100 bytes cannot be
  // enough.
  bp.budget = 100;
  EXPECT_EQ(zacfrun(s, x.data(), 200, 0, 50), -1);
  EXPECT_GT(s->status, 0);
  bp.budget = -1;
  // The same object must work again after the failed growth, once memory is available.
  ASSERT_EQ(zacfrun(s, x.data(), 200, 0, 10), 0);
  // The arrays already hold 10 lags, so this run needs no growth and fails on its copy of the
  // series.
  bp.budget = 0;
  EXPECT_EQ(zacfrun(s, x.data(), 200, 0, 10), -1);
  zacffree(s);
  bp.pool.free(&bp.pool, s, -1, 4);
  // Zero here shows that neither failed run left a block behind.
  EXPECT_EQ(bp.live, 0);
}

}  // namespace
