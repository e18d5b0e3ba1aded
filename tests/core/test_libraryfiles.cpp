// Whole runs (in the test process, through the host's seams) on a library's files:
// - an input file that changes under the step that reads it (cut short in place, or a new
//   version copied over it) between the reading of its size and its parse: the data set cannot
//   be opened, with an error naming the file, and the step ends as it does for any such data
//   set, never with a fault of the process; the next step reads the file as it then stands;
// - a library on a file system without locks (flock fails with ENOLCK): data sets are written,
//   replaced and read back, and no lock file or temporary is left behind;
// - a data set that an earlier step read, replaced by files of the same size and modification
//   time: the next step reads the new files.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <string>
#include <thread>

#include "stathost/core/files.h"
#include "stathost/data/csv.h"
#include "tests/support/files.h"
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

// A data set that a step read is taken again by a later step only while its files are those it
// read: replaced by a file of the same size and modification time, in each way a file is so
// replaced (a copy over it that keeps the times, an edit in place whose time is put back, its
// metadata file rewritten so, the file removed and made again, on the freed inode where the
// file system gives that back), it is read again, and the later step fits the new rows (one
// observation fewer) or takes the new type of a variable (a character x cannot be a covariate).
TEST_F(LibraryFiles, AFileReplacedWithItsSizeAndTimeIsReadAgain) {
  namespace fs = std::filesystem;
  const std::string rows = sample(40, false);
  const size_t mark = rows.find(",1,");  // a censoring value made missing in the new version
  ASSERT_NE(mark, std::string::npos);
  std::string fewer = rows;
  fewer[mark + 1] = '.';
  const std::string meta = "name,type,label\nx,num,ab\n", textmeta = "name,type,label\nx,char,a\n";
  ASSERT_EQ(meta.size(), textmeta.size());
  // Writes TEXT to PATH (ways as below) with its modification time put back as it was.
  auto keep_time = [](const fs::path &path, const std::function<void()> &write) {
    const auto time = fs::last_write_time(path);
    write();
    fs::last_write_time(path, time);
  };
  struct Case {
    const char *what;
    std::function<void(const fs::path &data, const fs::path &meta)> replace;
    int rc;  // of the step after
  } cases[] = {
      {"copied over with its times",
       [&](const fs::path &data, const fs::path &) {
         std::ofstream(dir / "new.csv") << fewer;
         keep_time(data, [&] {
           fs::copy_file(dir / "new.csv", data, fs::copy_options::overwrite_existing);
         });
       },
       0},
      {"edited in place, its time put back",
       [&](const fs::path &data, const fs::path &) {
         keep_time(data, [&] {
           std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
           f.seekp(std::streamoff(mark + 1));
           f.put('.');
         });
       },
       0},
      {"its metadata file rewritten so",
       [&](const fs::path &, const fs::path &m) {
         keep_time(m, [&] { std::ofstream(m) << textmeta; });
       },
       3000},
      {"removed and made again",
       [&](const fs::path &data, const fs::path &) {
         const auto time = fs::last_write_time(data);
         fs::remove(data);
         std::ofstream(data) << fewer;
         fs::last_write_time(data, time);
       },
       0},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::ofstream(dir / ("d" + std::to_string(k) + ".csv")) << rows;
    std::ofstream(dir / ("d" + std::to_string(k) + ".meta.csv")) << meta;
  }
  // Kept only once their times lie a second back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The observations the last step used, from the listing.
  auto used = [&] {
    const std::string lst = slurp(dir / "listing.txt");
    const size_t at = lst.rfind("Number of Observations Used");
    return at == std::string::npos ? -1 : std::atoi(lst.c_str() + at + 27);
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.what);
    const std::string member = "d" + std::to_string(k);
    const std::string fit = "velmora data=" + member + "; model t*c(0) = x; run;\n";
    log.clear();
    ASSERT_EQ(run(fit), 0) << logtext();
    ASSERT_EQ(used(), 40);
    c.replace(dir / (member + ".csv"), dir / (member + ".meta.csv"));
    EXPECT_EQ(run(fit), c.rc) << logtext();
    if (c.rc != 0) {
      EXPECT_NE(logtext().find("x is a character variable"), std::string::npos) << logtext();
    } else {
      EXPECT_EQ(used(), 39) << "the rows read before";
    }
  }
}
