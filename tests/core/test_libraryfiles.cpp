// Whole runs (in the test process, through the host's seams) on a library's files:
// - an input file that changes under the step that reads it (cut short in place, or a new
//   version copied over it) between the reading of its size and its parse: the data set cannot
//   be opened, with an error naming the file, and the step ends as it does for any such data
//   set, never with a fault of the process; the next step reads the file as it then stands;
// - a library on a file system without locks (flock fails with ENOLCK): data sets are written,
//   replaced and read back, and no lock file or temporary is left behind.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "stathost/core/files.h"
#include "stathost/data/csv.h"
#include "tests/support/inprocrun.h"
#include "tests/support/lcg.h"

namespace {

// A Weibull sample (t, c, x) of N rows, with a text column g when TEXT.
std::string sample(int n, bool text) {
  std::string s = text ? "t,c,x,g\n" : "t,c,x\n";
  TestLcg rng{5};
  for (int i = 0; i < n; ++i) {
    const double x = rng.unif() * 2 - 1, e = std::log(-std::log(rng.unif() + 1e-12));
    char line[120];
    std::snprintf(line, sizeof line, "%.6g,%d,%.6g", std::exp(1 + 0.5 * x + 0.7 * e), i % 4 ? 1 : 0,
                  x);
    s += line;
    s += text ? (i % 2 ? ",a\n" : ",b\n") : "\n";
  }
  return s;
}

// What the seam does to the file at its first call (the later reads find it as it stands).
std::string g_path;
std::optional<size_t> g_cut;
std::string g_copy;
void change_once(const std::string &path) {
  if (path != g_path) return;
  if (g_cut) std::filesystem::resize_file(path, *g_cut);
  if (!g_copy.empty()) std::ofstream(path, std::ios::binary | std::ios::app) << g_copy;
  g_path.clear();
}

struct LibraryFiles : hosttest::InProcessRun {
  void SetUp() override {
    startrun("library_files", [] {});
  }
  void TearDown() override {
    stathost::data::read_csv_between_count_and_parse = nullptr;
    stathost::file_lock_call = &::flock;
    InProcessRun::TearDown();
  }
  std::string logtext() const {
    std::string s;
    for (const auto &e : log.entries()) s += e.text + "\n";
    return s;
  }
};

}  // namespace

TEST_F(LibraryFiles, InputChangedWhileReadEndsTheStepAndTheNextRuns) {
  const std::string fit = "velmora data=d; model t*c(0) = x; run;\n";
  struct Case {
    const char *what;
    const char *threads;
    bool text;
    std::optional<size_t> cut;
    bool copy;
  } cases[] = {
      {"THREADS=off, cut to nothing", "off", false, 0, false},
      {"THREADS=off, cut in half", "off", false, 20000, false},
      {"THREADS=off, a new version copied over", "off", false, 0, true},
      {"a text column, cut in half", "on", true, 20000, false},
  };
  stathost::data::read_csv_between_count_and_parse = &change_once;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    const std::string data = sample(2000, c.text), path = (dir / "d.csv").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    g_path = path;
    g_cut = c.cut;
    g_copy = c.copy ? sample(50, c.text) : "";
    run(std::string("options threads=") + c.threads + ";\n");
    EXPECT_EQ(run(fit), 3000) << logtext();  // as for a data set that cannot be opened
    EXPECT_NE(logtext().find(path +
                             ": the file was changed while it was read (cut short, or another "
                             "version copied over it); run the step again"),
              std::string::npos)
        << logtext();
    // The next step reads the file as it now stands: the new version, or the whole file again.
    if (!c.copy) std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    EXPECT_EQ(run(fit), 0) << logtext();
  }
}

TEST_F(LibraryFiles, WithoutLocksRunsLeaveNothingBehind) {
  std::ofstream(dir / "d.csv") << sample(200, false);
  stathost::file_lock_call = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  const std::string fit =
      "velmora data=d outest=est; model t*c(0) = x; output out=pred p=p; run;\n";
  EXPECT_EQ(run(fit), 0) << logtext();
  EXPECT_EQ(run(fit), 0) << logtext();  // both data sets replaced
  EXPECT_EQ(run("velmora data=pred; model t*c(0) = x; run;\n"), 0) << logtext();  // read back
  stathost::file_lock_call = &::flock;
  std::string hidden;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') hidden += " " + e.path().filename().string();
  EXPECT_EQ(hidden, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "est.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir / "pred.csv"));
}
