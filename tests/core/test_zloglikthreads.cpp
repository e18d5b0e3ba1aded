// The likelihood's chunks summed on the host's thread puddle give the sums of one thread, bit for
// bit, at every thread count: chunks of 100 rows (cut inside the compact blocks of 64 rows) over
// 36,000 rows, for the general kernels (gamma interval rows), the extreme-value short path,
// ordinal cut points and events/trials with an estimated natural rate, also in windows of a few
// chunks' records at a time; rows read from a store,
// cut into the same chunks, give the same sums too; a point outside the domain fails on any count.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlfit.h"
#include "host/zhostctx.h"
#include "host/zkernel.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"

using namespace fitfixture;

namespace {

using Case = LoglikCase;

void setup(Model &m, const Case &c, int threads, int64_t chunk) {
  m.fs.llthreads = threads;
  m.fs.llchunk = chunk;
  setparams(m, c);
}

// The value with the derivatives beside it, then the derivatives alone: l, g and H of each.
std::vector<double> sums(ZFitState &fs) {
  std::vector<double> out;
  const int p = fs.p;
  fs.speculate = 1;
  fs.specok = fs.derivok = 0;
  out.push_back(zmlobjval(&fs));
  out.insert(out.end(), fs.specg, fs.specg + p);
  out.insert(out.end(), fs.specH, fs.specH + p * (p + 1) / 2);
  fs.speculate = 0;
  zloglik(&fs, 1);
  out.insert(out.end(), fs.g, fs.g + p);
  out.insert(out.end(), fs.H, fs.H + p * (p + 1) / 2);
  return out;
}

bool bitequal(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(LoglikThreads, EveryThreadCountGivesTheSumsOfOneThread) {
  std::vector<Obs> surv, one = survrows(true);
  for (int r = 0; r < 150; r++) surv.insert(surv.end(), one.begin(), one.end());
  std::vector<Obs> single = surv;   // interval rows read as exact ones
  for (Obs &o : single)
    if (o.code == ZCENS_INTERVAL) o.code = ZCENS_EXACT;
  std::vector<Obs> ord, events;
  for (int r = 0; r < 200; r++) {
    const std::vector<Obs> o = csvrows("core/data/fit_ordinal.csv", false), e = csvrows("core/data/fit_events.csv", true);
    ord.insert(ord.end(), o.begin(), o.end());
    events.insert(events.end(), e.begin(), e.end());
  }
  const Case cases[] = {
      {"gamma interval", ZRESP_INTERVAL, ZFAM_GAMMA, zggamloglik, zggamderiv, 2, 0, {0.7, 0.8}},
      {"weibull", ZRESP_CENSVAR, ZFAM_EV, zevloglik, zevderiv, 1, 0, {0.7}},
      {"ordinal normal", ZRESP_ORDINAL, ZFAM_NORMAL, znormloglik, znormderiv, 0, 0, {0.9, 1.7}},
      {"events probit C estimated", ZRESP_EVENTS, ZFAM_NORMAL, znormloglik, znormderiv, 0, 1, {0.12}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Obs> &use = c.type == ZRESP_INTERVAL ? surv
                                  : c.type == ZRESP_CENSVAR ? single
                                  : c.type == ZRESP_ORDINAL ? ord
                                                            : events;
    const bool w = c.type != ZRESP_EVENTS;
    Model mem, store;
    mem.build(use, c.type, w, true);
    store.build(use, c.type, w, false);
    ASSERT_TRUE(mem.fs.inmemory && mem.fs.compact);
    ASSERT_FALSE(store.fs.inmemory);
    ASSERT_GT(mem.fs.nrows, 4000);
    setup(mem, c, 8, 100);
    setup(store, c, 0, 100);
    const std::vector<double> fromstore = sums(store.fs);
    mem.fs.llslots = 1;
    const std::vector<double> serial = sums(mem.fs);
    EXPECT_TRUE(bitequal(serial, fromstore));
    EXPECT_GT(serial[0], 0);

    // The host's own kernel, whose puddle runs the chunks.
    stathost::Log log(nullptr);
    {
      stathost::Host h(log);
      zhostinstall(h.ctx(), nullptr);
      ASSERT_NE(zkernel, nullptr);
      for (int t = 1; t <= 8; t++) {
        mem.fs.llslots = t;
        EXPECT_TRUE(bitequal(sums(mem.fs), serial)) << t << " threads";
      }
      // Chunks summed in windows of a few records at a time (as when their records would
      // not fit at once) give the same sums.
      for (int t : {1, 3, 8}) {
        mem.fs.llslots = t;
        mem.fs.llwindow = 11;
        EXPECT_TRUE(bitequal(sums(mem.fs), serial)) << t << " threads, windows of 11 chunks";
        mem.fs.llwindow = 0;
      }
      if (c.type == ZRESP_ORDINAL) {
        // Cut points that do not increase: every chunk fails, and the pass gives the value of
        // a point outside the domain.
        const int n = mem.fs.ncols;
        std::swap(mem.fs.x[n], mem.fs.x[n + 1]);
        for (int t = 1; t <= 8; t++) {
          mem.fs.llslots = t;
          EXPECT_EQ(zmlobjval(&mem.fs), 1.7976931348623157e308) << t << " threads";
        }
        std::swap(mem.fs.x[n], mem.fs.x[n + 1]);
      }
      zhostinstall(nullptr, nullptr);
    }
    zhostinstall(mem.host.th.ctx(), &mem.host.th);
  }
}

}  // namespace
