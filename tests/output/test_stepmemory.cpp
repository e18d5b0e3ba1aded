// Whole steps of both procedures running out of memory: the fit and its tables, OUTPUT, plots
// (statistical and device graphics) and BAYES. The host's pools are given a budget short of
// what the step needs, at points spread over the step (dense near its start, where the set-up
// allocates many small blocks). No such step crashes, and the next step runs as if nothing had
// happened. What is asked of each failing step besides (return code 1016 with the out-of-memory
// message, nothing left in the module's main pool) does not hold yet everywhere: that walk is
// DISABLED_EveryFailureEndsTheStepWith1016 (run it with --gtest_also_run_disabled_tests).
// The module runs inside the test on the real host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/inprocrun.h"

namespace {

struct StepMemory : hosttest::InProcessRun {
  void SetUp() override {
    startrun("step_memory", [this] {
      std::ofstream s(dir / "s.csv");
      s << "t,c,x,g\n";
      for (int i = 0; i < 40; ++i) s << 1 + (i * 7) % 23 << "," << (i % 4 != 0) << "," << (i % 9) * 0.5 << "," << "abc"[i % 3] << "\n";
      std::ofstream p(dir / "p.csv");
      p << "dose,n,r,g\n";
      for (int i = 0; i < 12; ++i) p << 1 + i * 0.5 << ",20," << 1 + i + (i % 3) << "," << "ab"[i % 2] << "\n";
    });
  }
  std::string logtext() const {
    std::string s;
    for (const auto &e : log.entries()) s += "\n  " + std::to_string(e.set) + "/" + std::to_string(e.number) + " " + e.text;
    return s;
  }
  // Runs TEXT with the pools' budget at BUDGET bytes (negative: none); the return code, and in
  // USED the bytes the pools handed out.
  int run_with(const std::string &text, int64_t budget, int64_t *used = nullptr) {
    log.clear();
    const int64_t start = budget < 0 ? (int64_t(1) << 60) : budget;
    host->pools().set_budget(start);
    const int rc = run(text);
    if (used) *used = start - host->pools().budget();
    host->pools().set_budget(-1);
    return rc;
  }
  void walk(bool strict);
};

// Runs each step with budgets from 0 to just short of the whole step (spaced as the square of
// the point), then the next step without a budget. STRICT also asks 1016, the out-of-memory
// message and nothing left in the main pool of each failing step.
void StepMemory::walk(bool strict) {
  struct Case {
    const char *what, *program;
  };
  const Case cases[] = {
      {"VELMORA fit and tables", "velmora data=s; class g; model t*c(0) = x g / dist=weibull; run;"},
      {"VELMORA OUTPUT", "velmora data=s; model t*c(0) = x; output out=o p=pp std=se xbeta=xb quantiles=0.1 0.5; run;"},
      {"VELMORA plots", "velmora data=s plots=probplot; model t*c(0) = x / dist=lnormal; probplot; run;"},
      {"VELMORA device plots",
       "options statgraphics=0; velmora data=s; model t*c(0) = / dist=weibull; probplot; inset nobs scale; run; "
       "options statgraphics=1;"},
      {"VELMORA BAYES", "velmora data=s; model t*c(0) = x / dist=weibull; bayes seed=3 nbi=20 nmc=100 outpost=post; run;"},
      {"PROBIT fit, tables and OUTPUT",
       "probit data=p; class g; model r/n = dose g / inversecl lackfit; output out=po p=pp xbeta=xb; run;"},
      {"PROBIT plots", "probit data=p plots=(predpplot ippplot); model r/n = dose; run;"},
  };
  const std::string next = "probit data=p; model r/n = dose; output out=after p=pp; run;";
  const int kPoints = 24;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int64_t total = 0;
    ASSERT_EQ(run_with(c.program, -1, &total), 0) << logtext();
    ASSERT_EQ(run_with(next, -1), 0) << logtext();
    const size_t blocks = host->main_pool()->blocks.size();
    for (int k = 0; k < kPoints; ++k) {
      const int64_t budget = int64_t(double(total) * k * k / (kPoints * kPoints));
      const int rc = run_with(c.program, budget);
      if (strict) {
        EXPECT_EQ(rc, 1016) << "budget " << budget << " of " << total << logtext();
        EXPECT_TRUE(logged(1, 10)) << "budget " << budget << ": no out-of-memory message" << logtext();
        EXPECT_EQ(host->main_pool()->blocks.size(), blocks) << "budget " << budget << ": blocks left in the main pool";
      }
      std::filesystem::remove(dir / "after.csv");
      EXPECT_EQ(run_with(next, -1), 0) << "after budget " << budget << " (" << rc << ")" << logtext();
      EXPECT_TRUE(std::filesystem::exists(dir / "after.csv")) << "after budget " << budget;
    }
  }
}

TEST_F(StepMemory, NoFailureCrashesOrStopsTheNextStep) { walk(false); }

TEST_F(StepMemory, DISABLED_EveryFailureEndsTheStepWith1016) { walk(true); }

}  // namespace
