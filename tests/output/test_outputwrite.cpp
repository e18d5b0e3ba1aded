// OUTPUT rows whose write the host refuses: each refusal is posted to the output request with
// code 4, and the rows after it are still written.
// A run of many steps holds steady memory: what a step allocates for itself (statement pass,
// statement texts, MODEL statement context and effects, bridge, output labels, designs, requests,
// level texts, effect names under LN) goes with the step's task pool or a group's work pool, also
// when the step ends at a statement error; nothing is left in the module's main pool.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/zsvc_data.h"
#include "tests/support/csvtable.h"
#include "tests/support/inprocrun.h"

namespace {

void *real_write;
int writes = 0;
std::vector<int> refused{3, 4, 9};
std::vector<std::pair<uint32_t, int>> posts;

int failing_write(void *out, int64_t x) {
  ++writes;
  for (int k : refused)
    if (writes == k) return 9;
  return reinterpret_cast<int (*)(void *, int64_t)>(real_write)(out, x);
}
int record_post(void *, uint32_t status, int code) {
  posts.emplace_back(status, code);
  return 0;
}

struct OutputWrite : hosttest::InProcessRun {
  std::string logtext() const {
    std::string s;
    for (const auto &e : log.entries()) s += std::to_string(e.set) + "/" + std::to_string(e.number) + " " + e.text + "\n";
    return s;
  }
  void SetUp() override {
    startrun("output_write", [this] {
      std::filesystem::copy_file(VELMORA_SOURCE_DIR "/tests/output/data/type3_surv.csv", dir / "type3_surv.csv");
    });
  }
};

TEST_F(OutputWrite, RefusedRowsArePostedAndTheRestWritten) {
  const std::string prog =
      "velmora data=type3_surv;\n model t*dead(0) = x / dist=weibull;\n"
      " output out=pred p=pp std=se quantiles=0.1 0.5;\nrun;\n";
  ASSERT_EQ(run(prog), 0) << logtext();
  const auto full = csvtable::read(dir / "pred.csv");
  ASSERT_EQ(full.rows.size(), 180u);   // 90 observations x 2 quantiles

  real_write = host->service(vxDsObsWrite_V, vxDsObsWrite_S);
  host->set_service(vxDsObsWrite_V, vxDsObsWrite_S, reinterpret_cast<void *>(&failing_write));
  host->set_service(vxRequestStatusPost_V, vxRequestStatusPost_S, reinterpret_cast<void *>(&record_post));
  writes = 0;
  posts.clear();
  run(prog);
  host->set_service(vxDsObsWrite_V, vxDsObsWrite_S, real_write);
  EXPECT_EQ(writes, 180);   // every row was tried
  EXPECT_EQ(posts, (std::vector<std::pair<uint32_t, int>>{{9, 4}, {9, 4}, {9, 4}}));
  const auto part = csvtable::read(dir / "pred.csv");
  ASSERT_EQ(part.rows.size(), 177u);
  // The rows written are the others, in order.
  size_t k = 0;
  for (size_t i = 0; i < full.rows.size(); ++i) {
    if (i == 2 || i == 3 || i == 8) continue;
    EXPECT_EQ(part.rows[k++], full.rows[i]) << "row " << i;
  }
}

struct StepPools : hosttest::InProcessRun {
  void SetUp() override {
    startrun("step_pools", [this] {
      std::ofstream f(dir / "d.csv");
      f << "r,n,dose,g,k\n";
      for (int i = 0; i < 20; ++i)
        f << i % 10 << ",10," << i + 1 << ","
          << "ab"[i % 2] << "," << i / 10 << "\n";
    });
  }
  size_t main_blocks() { return host->main_pool()->blocks.size(); }
};

TEST_F(StepPools, StepsLeaveNothingInTheMainPool) {
  struct Case {
    const char *what, *program;
    int rc;
  } cases[] = {
      {"a step without a MODEL statement", "probit data=d; run;\n", 2000},
      {"a procedure without data", "probit; run;\n", -1},
      {"a fitted step", "probit data=d; class g; model r/n = g dose; run;\n", 0},
      {"an ordinal response with an event level",
       "probit data=d; class r; model r(event='3') = dose; run;\n", 0},
      {"a fitted step with BY groups", "probit data=d; by n; class g; model r/n = g dose; run;\n",
       0},
      {"dose names under LN in two BY groups", "probit data=d ln; by k; model r/n = dose; run;\n",
       0},
      {"a fitted survival step", "velmora data=d; class g; model dose = g r / dist=weibull; run;\n",
       0},
      {"a MODEL statement naming no variable", "probit data=d; model r/n = nosuch; run;\n", -1},
  };
  for (const Case &c : cases) {
    run(c.program);   // the first step may set up what the run keeps
    size_t before = main_blocks();
    for (int k = 0; k < 5; ++k) {
      int rc = run(c.program);
      if (c.rc >= 0) {
        EXPECT_EQ(rc, c.rc) << c.what;
      }
    }
    EXPECT_EQ(main_blocks(), before) << c.what << ": blocks left per step";
  }
}

}  // namespace
