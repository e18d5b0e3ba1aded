// Whole steps of both procedures running out of memory: the fit and its tables, OUTPUT, plots
// (statistical and device graphics) and BAYES. The host's pools are given a budget short of
// what the step needs, at points spread over the step (dense near its start, where the set-up
// allocates many small blocks). No such step crashes, and the next step runs as if nothing had
// happened. Each failing step besides ends with return code 1016 and an out-of-memory message
// (the host's, or the procedure's own where it names what could not be had) and leaves nothing in
// the module's main pool. A step that falls back to a smaller way of working (the rows kept
// without the direct layout, fewer threads) may end normally, with the log and the output data
// sets of the run without a budget.
// The module runs inside the test on the real host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
      // An annotation of a device graph: a band of doses under it, a line and its label.
      std::ofstream a(dir / "anno.csv");
      a << "function,x,y,xsys,ysys,text,color,when\n"
           "move,2,0,2,1,,,b\nbar,3,100,2,1,,#e4ecf7,b\nmove,0,0.5,1,2,,,\ndraw,100,0.5,1,2,,gray,\n"
           "label,2,0.5,1,2,half,black,\n";
      std::ofstream am(dir / "anno.meta.csv");
      am << "name,type\nfunction,char\nxsys,char\nysys,char\ntext,char\ncolor,char\nwhen,char\n";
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
  // The out-of-memory messages: the host's report of a size, and the procedure's own for the
  // initial estimates, the information matrix and the posterior summaries.
  bool nomemory() const { return logged(1, 10) || logged(325, 271) || logged(325, 511) || logged(325, 9446); }
  // The output data sets of the steps below, as written; clearoutputs removes them.
  static constexpr const char *kOutputs[] = {"o.csv", "po.csv", "post.csv"};
  std::string outputs() const {
    std::string s;
    for (const char *name : kOutputs) {
      std::ifstream f(dir / name);
      if (f) s += std::string(name) + ":\n" + std::string(std::istreambuf_iterator<char>(f), {});
    }
    return s;
  }
  void clearoutputs() const {
    for (const char *name : kOutputs) std::filesystem::remove(dir / name);
  }
  // The sizes of the main pool's blocks.
  std::string mainblocks() const {
    std::string s;
    for (const auto &b : host->main_pool()->blocks) s += " " + std::to_string(b.second);
    return s;
  }
  void walk(bool strict);
};

// Runs each step with budgets from 0 to just short of the whole step (spaced as the square of
// the point), then the next step without a budget. STRICT also asks of each step that 1016 and
// an out-of-memory message end it, or that it ends normally with the log and output data sets of
// the run without a budget; and that nothing is left in the main pool.
void StepMemory::walk(bool strict) {
  // TAIL: the output data set's rows and the graphs come last in the step, in many small
  // blocks; such a step is also run at TAIL budgets spread evenly over its last quarter.
  const int kPoints = 48, kTailPoints = 400;
  struct Case {
    const char *what, *program;
    int tail = 0;
  };
  const Case cases[] = {
      {"VELMORA fit and tables", "velmora data=s; class g; model t*c(0) = x g / dist=weibull; run;"},
      {"VELMORA OUTPUT", "velmora data=s; model t*c(0) = x; output out=o p=pp std=se xbeta=xb quantiles=0.1 0.5; run;",
       kTailPoints},
      {"VELMORA plots", "velmora data=s plots=probplot; model t*c(0) = x / dist=lnormal; probplot; run;", kTailPoints},
      {"VELMORA device plots",
       "options statgraphics=0; velmora data=s; model t*c(0) = / dist=weibull; probplot; inset nobs scale; run; "
       "options statgraphics=1;",
       kTailPoints},
      {"VELMORA BAYES", "velmora data=s; model t*c(0) = x / dist=weibull; bayes seed=3 nbi=20 nmc=100 outpost=post; run;"},
      {"PROBIT fit, tables and OUTPUT",
       "probit data=p; class g; model r/n = dose g / inversecl lackfit; output out=po p=pp xbeta=xb; run;",
       kTailPoints},
      {"PROBIT plots", "probit data=p plots=(predpplot ippplot); model r/n = dose; run;", kTailPoints},
      {"PROBIT device plots",
       "options statgraphics=0; probit data=p; model r/n = dose; "
       "predpplot / vref=0.5 vref(intersect) vreflabels='half' href=3 annotate=anno; lpredplot; ippplot / href=0.5; "
       "run; options statgraphics=1;",
       kTailPoints},
      {"PROBIT device plots of response levels",
       "options statgraphics=0; probit data=s; class g; model g = x; predpplot / level=('a' 'b' 'c') href=2; "
       "cdfplot / level=('a' 'b') vref=0.5 vref(intersect); lpredplot / level=('a' 'b'); run; options statgraphics=1;",
       kTailPoints},
  };
  const std::string next = "probit data=p; model r/n = dose; output out=after p=pp; run;";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int64_t total = 0;
    clearoutputs();
    ASSERT_EQ(run_with(c.program, -1, &total), 0) << logtext();
    const std::string fulllog = logtext(), fullout = outputs();
    ASSERT_EQ(run_with(next, -1), 0) << logtext();
    const size_t blocks = host->main_pool()->blocks.size();
    std::vector<int64_t> budgets;
    for (int k = 0; k < kPoints; ++k) budgets.push_back(int64_t(double(total) * k * k / (kPoints * kPoints)));
    for (int k = 1; k <= c.tail; ++k) budgets.push_back(total - int64_t(double(total) / 4 * k / c.tail));
    for (const int64_t budget : budgets) {
      clearoutputs();
      const int rc = run_with(c.program, budget);
      if (strict && rc == 0) {
        EXPECT_EQ(logtext(), fulllog) << "budget " << budget << " of " << total << ": ended normally, another log";
        EXPECT_TRUE(outputs() == fullout) << "budget " << budget << ": ended normally, other output data sets";
      } else if (strict) {
        EXPECT_EQ(rc, 1016) << "budget " << budget << " of " << total << logtext();
        EXPECT_TRUE(nomemory()) << "budget " << budget << ": no out-of-memory message" << logtext();
      }
      if (strict) {
        EXPECT_EQ(host->main_pool()->blocks.size(), blocks)
            << "budget " << budget << ": blocks left in the main pool:" << mainblocks();
      }
      std::filesystem::remove(dir / "after.csv");
      EXPECT_EQ(run_with(next, -1), 0) << "after budget " << budget << " (" << rc << ")" << logtext();
      EXPECT_TRUE(std::filesystem::exists(dir / "after.csv")) << "after budget " << budget;
    }
  }
}

TEST_F(StepMemory, NoFailureCrashesOrStopsTheNextStep) { walk(false); }

// The check of the scale before the fit, where every row is censored on one side (the side
// fit), takes its work from the step's pool: a budget that gives every block before it and not
// its own ends the step with 1016 and the block's size, with no estimates printed. The least
// budget under which the check runs (its line under DEBUG) is found by bisection; one byte less
// fails the check's block, the last the step asks for before that line.
TEST_F(StepMemory, TheScaleChecksWorkThePoolCannotGiveEndsWith1016) {
  {
    std::ofstream d(dir / "sides.csv");
    d << "lo,hi,x\n";
    for (int i = 0; i < 30; ++i) {
      const double t = 1 + (i * 7) % 13, x = (i % 5) * 0.5;
      if (i % 3 == 0)
        d << "," << t << "," << x << "\n";  // left-censored
      else
        d << t << ",," << x << "\n";  // right-censored
    }
  }
  const std::string program =
      "options cpucount=1; velmora data=sides; model (lo, hi) = x / dist=weibull debug; run;";
  auto checked = [&] { return logtext().find("side fit: passes") != std::string::npos; };
  int64_t total = 0;
  ASSERT_EQ(run_with(program, -1, &total), 0) << logtext();
  ASSERT_TRUE(checked()) << logtext();
  int64_t lo = 0, hi = total;  // the check runs under HI, not under LO
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    run_with(program, mid);
    (checked() ? hi : lo) = mid;
  }
  auto listing = [&] {
    std::ifstream f(dir / "listing.txt");
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const size_t before = listing().size();
  int64_t used = 0;
  EXPECT_EQ(run_with(program, lo, &used), 1016) << logtext();
  EXPECT_FALSE(checked()) << logtext();
  EXPECT_NE(logtext().find("existence check:"), std::string::npos) << logtext();
  // The size reported is the block that did not fit: the budget the check needs less what the
  // step had used before it.
  std::string said;
  for (const auto &e : log.entries())
    if (e.set == 1 && e.number == 10) said = e.text;
  const size_t at = said.find("for ");
  ASSERT_NE(at, std::string::npos) << logtext();
  EXPECT_EQ(std::stoll(said.substr(at + 4)), hi - used) << said;
  const std::string printed = listing().substr(before);
  EXPECT_EQ(printed.find("Estimate"), std::string::npos) << printed;
}

TEST_F(StepMemory, EveryFailureEndsTheStepWith1016) { walk(true); }

}  // namespace
