// Failures in the threaded data pass: the step ends with its code, and no thread of the pass runs
// on into what the failure let go of (the frames the step's end unwinds, the pool the host frees
// after it). Each allocation of the pass fails in turn while its threads run (faulting pages
// ahead from the first observation of a group that is a whole large data set, running batches,
// reading in a row), and the host's placing of a batch's records fails on a thread of the pass.
// The module runs inside the test on the real host.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <new>
#include <string>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/kernel.h"
#include "tests/support/inprocrun.h"
#include "tests/support/lcg.h"

namespace {

// The allocations of the BY groups' work pools are counted from the first group's pass on (its
// first look at the data set's size or hand-back of the observations read: just before its
// threads start) to the second group's first read; allocation G_FAILAT of them fails.
struct Counting {
  void *poolcreate, *attr, *obsdone, *readnext, *fillat;
  ZPoolAllocFn alloc;  // the host's allocation entry of the work pools
  bool armonattr;      // the look at the data set's size arms the count too
  int groups;          // BY groups met
  bool armed;
  int64_t count;        // allocations counted
  int64_t atdone;       // ... at the pass's last hand-back
  int64_t failat;       // the allocation that fails (0: none)
  int fills, failfill;  // the data pass's placings of records, and the one that fails (-1: none)
  bool throwfill;       // ... by throwing (a failure on the thread), not by placing none
} g;

void *alloc_counting(ZPool *pool, uint64_t size, uint32_t flags) {
  if (g.armed && __atomic_add_fetch(&g.count, 1, __ATOMIC_RELAXED) == g.failat) return nullptr;
  return g.alloc(pool, size, flags);
}
ZPool *poolcreate_counting(int64_t initial, int64_t block, uint32_t flags) {
  ZPool *p = reinterpret_cast<vxPoolCreate_t>(g.poolcreate)(initial, block, flags);
  if (p) {
    g.alloc = p->alloc;
    p->alloc = &alloc_counting;
  }
  return p;
}
int readnext_seen(ZDsReader *ds) {
  if (++g.groups == 2) g.armed = false;
  return reinterpret_cast<vxDsReadNext_t>(g.readnext)(ds);
}
int attr_seen(void *ds, int item, void *value) {
  if (item == 1 && g.groups == 1 && g.armonattr) g.armed = true;
  return reinterpret_cast<vxDsAttr_t>(g.attr)(ds, item, value);
}
int obsdone_seen(ZDsReader *ds, int64_t upto) {
  if (g.groups == 1) {
    g.armed = true;
    g.atdone = g.count;
  }
  return reinterpret_cast<vxDsObsDone_t>(g.obsdone)(ds, upto);
}
int64_t fillat_failing(ZDsVarList *list, void *buffer, int64_t stride, int64_t first,
                       int64_t count) {
  if (g.groups == 1 && __atomic_fetch_add(&g.fills, 1, __ATOMIC_RELAXED) == g.failfill) {
    if (g.throwfill) throw std::bad_alloc();
    return -1;
  }
  return reinterpret_cast<vxDsListFillAt_t>(g.fillat)(list, buffer, stride, first, count);
}

struct DataPassFail : hosttest::InProcessRun {
  void SetUp() override {
    startrun("datapassfail", [this] {
      // 20,000 observations: a group that is the whole data set starts the pass's threads
      // before its first batch; two BY groups of 10,000 start them at their first full batch.
      std::ofstream d(dir / "d.csv");
      d << "b,t,c,x,g,k\n";
      TestLcg rng{5};
      for (int i = 0; i < 20000; ++i) {
        const double x = rng.unif() * 2 - 1, e = std::log(-std::log(rng.unif() + 1e-12));
        const int gl = int(rng.unif() * 5);
        const double lat = x + 0.3 * gl + std::log(rng.unif() + 1e-12);
        d << i / 10000 << ',' << std::exp(1 + 0.4 * x + 0.1 * gl + 0.5 * e) << ','
          << (rng.unif() < 0.2 ? 0 : 1) << ',' << x << ',' << gl << ','
          << (lat < -1  ? 1
              : lat < 0 ? 2
                        : 3)
          << '\n';
      }
    });
    g = Counting{};
    g.failfill = -1;
    struct Hook {
      int v, s;
      void **saved;
      void *fn;
    } hooks[] = {
        {vxPoolCreate_V, vxPoolCreate_S, &g.poolcreate,
         reinterpret_cast<void *>(&poolcreate_counting)},
        {vxDsAttr_V, vxDsAttr_S, &g.attr, reinterpret_cast<void *>(&attr_seen)},
        {vxDsObsDone_V, vxDsObsDone_S, &g.obsdone, reinterpret_cast<void *>(&obsdone_seen)},
        {vxDsReadNext_V, vxDsReadNext_S, &g.readnext, reinterpret_cast<void *>(&readnext_seen)},
        {vxDsListFillAt_V, vxDsListFillAt_S, &g.fillat, reinterpret_cast<void *>(&fillat_failing)},
    };
    for (const Hook &h : hooks) {
      *h.saved = host->service(h.v, h.s);
      host->set_service(h.v, h.s, h.fn);
    }
  }
  // The log's messages but for the DEBUG lines of the data pass's plan, which go to PLANS, and
  // the existence checks' (which give their processor times).
  std::string logtext(std::string *plans = nullptr) const {
    std::string s;
    for (const auto &e : log.entries()) {
      if (e.text.rfind("existence check", 0) == 0) continue;
      const bool plan =
          e.text.rfind("data pass plan: ", 0) == 0 || e.text.rfind("data pass ran: ", 0) == 0;
      if (plan && plans) *plans += e.text + "\n";
      if (!plan || !plans)
        s += "\n  " + std::to_string(e.set) + "/" + std::to_string(e.number) + " " + e.text;
    }
    return s;
  }
  // Runs TEXT with allocation FAILAT of the count failing (0: none).
  int run_failing(const std::string &text, int64_t failat) {
    log.clear();
    g.groups = 0;
    g.armed = false;
    g.count = g.atdone = 0;
    g.failat = failat;
    g.fills = 0;
    const int rc = run(text);
    // As the step runner does: the step's threads stopped, a failure of one of them raises the
    // step's code to its.
    host->kernel().stop_threads();
    const stathost::WorkerFailure f = stathost::take_worker_failure();
    return f.code > rc ? f.code : rc;
  }
};

constexpr const char *kThreads = "options threads=1 cpucount=4;\n";

// Each allocation of the first group's pass, from just before its threads start to its end,
// fails in turn: the step ends with 1016 after the out-of-memory message, or, where the pass has
// a way around the failure (no pages faulted ahead, the rows in the record store), ends normally
// with the messages of the run without a failure, its plan giving up the choice it could not
// keep with the reason.
TEST_F(DataPassFail, EachAllocationOfTheThreadedPass) {
  struct Case {
    const char *program;
    bool armonattr;
  } cases[] = {
      {"velmora data=d; class g; model t*c(0) = x g / debug; run;",
       true},                                                    // threads from the start
      {"velmora data=d; model t*c(0) = x / debug; run;", true},  // a plain design
      {"probit data=d; model k = x / debug; run;", true},        // the ordinal response in a row
      {"velmora data=d; by b; class g; model t*c(0) = x g / debug; run;",
       false},  // threads at a full batch
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const std::string text = std::string(kThreads) + c.program + "\n";
    g.armonattr = c.armonattr;
    ASSERT_EQ(run_failing(text, 0), 0) << logtext();
    std::string wholeplans;
    const std::string whole = logtext(&wholeplans);
    const std::string wholeplan = wholeplans.substr(0, wholeplans.find('\n'));
    const int64_t n = g.atdone;
    ASSERT_GT(n, 5);
    for (int64_t k = 1; k <= n; ++k) {
      const int rc = run_failing(text, k);
      if (rc == 0) {
        std::string plans;
        EXPECT_EQ(logtext(&plans), whole)
            << "allocation " << k << " of " << n << " failed: the run ended normally";
        const std::string plan = plans.substr(0, plans.find('\n'));
        if (plan != wholeplan) {
          EXPECT_NE(plan.find("could not"), std::string::npos)
              << "allocation " << k << " of " << n << ": another plan, not given up\n"
              << plan << "\n"
              << wholeplan;
        }
        continue;
      }
      EXPECT_EQ(rc, 1016) << "allocation " << k << " of " << n << logtext();
      EXPECT_TRUE(logged(1, 10)) << "allocation " << k << " of " << n
                                 << ": no out-of-memory message" << logtext();
    }
  }
}

// The host cannot place a batch's records on a thread of the pass (the first batch read in a row
// or a later one; nothing placed, or the placing fails on the thread): the step ends while the
// other batches run, and the next one runs.
TEST_F(DataPassFail, HostPlacingFailsOnAThread) {
  const std::string text =
      std::string(kThreads) + "velmora data=d; class g; model t*c(0) = x g; run;\n";
  for (bool throwing : {false, true})
    for (int fail : {0, 1}) {
      SCOPED_TRACE(std::string(throwing ? "throws" : "places none") + ", placing " +
                   std::to_string(fail));
      g.failfill = fail;
      g.throwfill = throwing;
      const int rc = run_failing(text, 0);
      EXPECT_EQ(rc, throwing ? 1016 : 1012) << logtext();
      g.failfill = -1;
      EXPECT_EQ(run_failing(text, 0), 0) << logtext();
    }
}

}  // namespace
