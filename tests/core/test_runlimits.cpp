// Whole runs of stathost under resource limits and with its output lost: a CLASS fit that runs
// out of address space on its worker threads or in the threaded data pass, and a large fit that
// runs out while its data are read again or its OUTPUT data set is written, end their step with
// 1016 and the next step runs; a threaded fit fits in about twice its resident size; a report
// beyond the file-size limit and a listing into a pipe that nobody reads are reported once
// each, while the steps and their data sets go on.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

// A Weibull sample (t, c, x) with a CLASS variable g of 40 levels, N rows.
void write_data(const fs::path &file, int n) {
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("t,c,x,g\n", f);
  TestLcg rng{11};
  for (int i = 0; i < n; ++i) {
    const double x = rng.unif() * 4 - 2, e = std::log(-std::log(rng.unif() + 1e-12));
    const int g = int(rng.unif() * 40);
    std::fprintf(f, "%.6g,%d,%.6g,%d\n", std::exp(1 + 0.3 * x + 0.01 * g + 0.6 * e),
                 rng.unif() < 0.2 ? 0 : 1, x, g);
  }
  std::fclose(f);
}

size_t count(const std::string &text, const std::string &what) {
  size_t k = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

// Below the HTML report of the two small fits (above their log).
constexpr long kReportLimit = 4096;

// The step at line 1 ran out of memory (return code 1016, the out-of-memory message) and the step
// at line 5 ran after it.
void expect_out_of_memory_then_next(const hostrun::Result &r) {
  EXPECT_NE(r.log.find("step that begins at line 1 of t.prg ended with return code 1016."),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("ERROR: Out of memory"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("step that begins at line 5 of t.prg ended normally."), std::string::npos)
      << r.log;
}

constexpr const char *kClassFit = "velmora data=big;\n  class g;\n  model t*c(0) = x g;\nrun;\n";
constexpr const char *kSmallFit = "velmora data=small;\n  model t*c(0) = x;\nrun;\n";

}  // namespace

// Address-space limits that leave the threaded CLASS fit short of memory (on its worker threads
// or on the procedure thread while they run): the step ends with 1016 and the out-of-memory
// message, never by a signal (an abort, a use of its input after the step let it go), and the
// next step runs.
TEST(RunLimits, OutOfMemoryInAThreadedClassFitEndsItsStep) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-oom");
  write_data(s.dir() / "big.csv", 1000000);
  write_data(s.dir() / "small.csv", 200);
  for (long mb : {64, 80}) {
    SCOPED_TRACE(mb);
    const hostrun::Result r =
        s.run_wrapped("prlimit --as=" + std::to_string(mb << 20),
                      std::string(kClassFit) + kSmallFit, "--option threads=1 --option cpucount=4");
    EXPECT_EQ(r.status, 1) << r.log;
    expect_out_of_memory_then_next(r);
  }
}

// A large fit whose data set's values go back to the system while it holds its rows, and whose
// OUTPUT data set has them read again from the file and is then written, under address-space
// limits that leave it short at every stage (the fit, the read again, the writing of the data
// set): running out of memory ends the step with 1016 and the out-of-memory message wherever it
// happens, never with 1008 (a data set that "cannot be read again", or not written, for want of
// memory); the next step runs.
TEST(RunLimits, OutOfMemoryAroundAReadAgainEndsItsStepWith1016) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-again");
  write_data(s.dir() / "big.csv", 700000);  // numeric columns of 4 MiB and more
  write_data(s.dir() / "small.csv", 200);
  const std::string program =
      "velmora data=big;\n  model t*c(0) = x;\n  output out=pred p=p;\nrun;\n" +
      std::string(kSmallFit);
  for (long mb = 60; mb <= 240; mb += 12) {
    SCOPED_TRACE(mb);
    const hostrun::Result r = s.run_wrapped("prlimit --as=" + std::to_string(mb << 20), program);
    EXPECT_EQ(r.log.find("return code 1008"), std::string::npos) << r.log;
    if (r.log.find("line 1 of t.prg ended normally.") == std::string::npos)
      expect_out_of_memory_then_next(r);
    else
      EXPECT_NE(r.log.find("line 5 of t.prg ended normally."), std::string::npos) << r.log;
  }
}

// Address-space limits from the least under which the host starts up to where the program runs
// whole, in steps of 128 KiB: a Turnbull estimate with standard errors (the information matrix
// of some 3000 intervals) runs short at every stage, its fit, its standard errors, the making of
// its messages and of its end line, the rendering of its output. The run never stops early:
// every step has its end line (1016 after the out-of-memory message, when that is how it ended),
// the next step runs, and the listing and the reports are whole files with every step in them (a
// step whose output could not be rendered in outline, its heading once), unless the log
// says not even that could be rendered.
TEST(RunLimits, AStepOutOfMemoryAtAnyPointEndsWithItsLineAndTheNextRuns) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-turnbull");
  {
    std::ofstream csv(s.dir() / "iv.csv");
    csv << "lo,hi\n";
    TestLcg rng{5};
    for (int i = 0; i < 3000; ++i) {
      const double lo = 1000 * rng.unif();
      csv << lo << ',' << lo + 0.5 + 2.5 * rng.unif() << '\n';
    }
  }
  write_data(s.dir() / "small.csv", 30);
  const std::string program =
      "velmora data=iv;\n  model (lo, hi) = / dist=exponential;\n  probplot / ppout;\nrun;\n" +
      std::string(kSmallFit);
  auto limit = [](long kb) { return "prlimit --as=" + std::to_string(kb << 10); };
  // From the least limit under which the host runs the small step alone (below it a step's
  // start-up, its data set's first reading, may leave nothing for the next step).
  long kb = 8 << 10;
  while (kb < 64 << 10 && s.run_wrapped(limit(kb), kSmallFit).status != 0) kb += 128;
  int whole = 0;  // runs in a row that ended normally, output and all
  for (; kb <= 64 << 10 && whole < 8; kb += 128) {
    SCOPED_TRACE(kb);
    const hostrun::Result r = s.run_wrapped(limit(kb), program);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.log;
    EXPECT_EQ(r.log.find("stathost stops"), std::string::npos) << r.log;
    for (int line : {1, 5}) {
      const std::string end =
          "step that begins at line " + std::to_string(line) + " of t.prg ended";
      ASSERT_EQ(count(r.log, end), 1u) << line << "\n" << r.log;
      if (r.log.find(end + " with return code 1016.") != std::string::npos) {
        EXPECT_LT(
            std::min(r.log.find("ERROR: Out of memory"), r.log.find("not enough memory to render")),
            r.log.find(end))
            << r.log;
      }
    }
    // The reports are whole files. A step whose output could not be rendered stands in them in
    // outline (its heading and log), and ends with 1016; only where not even that could be
    // rendered does the log say the output itself is lost.
    EXPECT_NE(r.html.find("</html>"), std::string::npos) << r.log;
    for (int step : {1, 2}) {
      const std::string outlined =
          "the output of step " + std::to_string(step) + ", whose tables and graphs are left out.";
      if (r.log.find(outlined) != std::string::npos) {
        EXPECT_NE(r.log.find("line " + std::to_string(step == 1 ? 1 : 5) +
                             " of t.prg ended with return code 1016."),
                  std::string::npos)
            << r.log;
      }
    }
    if (r.log.find("not enough memory to render the output.") == std::string::npos) {
      std::set<int> steps, headings;
      for (const auto &j : r.items)
        if (j.value("item", "") == "step") steps.insert(j.value("number", 0));
      for (int step : {1, 2})
        if (r.html.find("data-step=\"" + std::to_string(step) + "\"") != std::string::npos)
          headings.insert(step);
      EXPECT_EQ(steps, (std::set<int>{1, 2})) << r.log;
      EXPECT_EQ(headings, (std::set<int>{1, 2})) << r.log;
      // The listing too: each step's heading once, an outlined step's outline from its start.
      for (const char *heading :
           {"Step 1: VELMORA at line 1 of t.prg", "Step 2: VELMORA at line 5 of t.prg"})
        EXPECT_EQ(count(r.listing, heading), 1u) << heading << "\n" << r.log << "\n" << r.listing;
    }
    const bool normal = r.status == 0 && count(r.log, "ended normally.") == 2 &&
                        r.log.find("ERROR:") == std::string::npos;
    whole = normal ? whole + 1 : 0;
  }
  EXPECT_EQ(whole, 8) << "the program does not run whole under 64 MiB";
}

// The address space the loadable segments of the ELF file PATH span, in whole pages.
uint64_t segments_span(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  Elf64_Ehdr eh{};
  f.read(reinterpret_cast<char *>(&eh), sizeof eh);
  uint64_t lo = UINT64_MAX, hi = 0;
  for (unsigned i = 0; f && i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    f.seekg(std::streamoff(eh.e_phoff + i * sizeof ph));
    f.read(reinterpret_cast<char *>(&ph), sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<uint64_t>(lo, ph.p_vaddr & ~uint64_t(4095));
    hi = std::max<uint64_t>(hi, ph.p_vaddr + ph.p_memsz);
  }
  return hi > lo ? (hi - lo + 4095) & ~uint64_t(4095) : 0;
}

// Address-space limits under which the host starts but cannot map the module or a library it
// needs (some 8.5 to 10.5 MB): the run ends with status 3 and says that memory ran out, under
// which limit, and the address space of the module when it was the module that could not be
// mapped, never only dlopen's "failed to map segment".
TEST(RunLimits, AModuleThatCannotBeMappedForWantOfMemoryIsSaidSo) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-module");
  const std::string module = VELMORA_BINARY_DIR "/lib/libmyrvelmo.so";
  const uint64_t span = segments_span(module);
  ASSERT_GT(span, 0u);
  int unloaded = 0;
  for (long kb = 8 << 10; kb < 64 << 10; kb += 128) {
    SCOPED_TRACE(kb);
    const hostrun::Result r =
        s.run_wrapped("prlimit --as=" + std::to_string(kb << 10), "options linesize=80;\n");
    if (r.status == 0) break;
    if (r.status != 3) continue;  // the host could not start (ld.so) or ran out before the load
    ++unloaded;
    const std::string said = "ERROR: The module myrvelmo cannot be loaded: there is not enough "
                             "memory to load it: mapping ";
    ASSERT_NE(r.log.find(said), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" failed under the address-space limit of the process, " +
                         std::to_string(kb << 10) + " bytes (ulimit -v); raise the limit."),
              std::string::npos)
        << r.log;
    if (r.log.find(said + module) != std::string::npos)
      EXPECT_NE(
          r.log.find(said + module + " (" + std::to_string(span) + " bytes of address space)"),
          std::string::npos)
          << r.log;
    else
      EXPECT_NE(r.log.find(", a library it needs, failed"), std::string::npos) << r.log;
  }
  EXPECT_GT(unloaded, 0) << "no limit left the module unloaded";
}

// The threads' reserved address space (their stacks, the allocator's heaps) stays small: the
// threaded CLASS fit, about 80 MB resident on 17 threads, runs under a limit of 400 MB (a heap
// for each thread took 1.2 GB).
TEST(RunLimits, ThreadedFitKeepsItsAddressSpaceSmall) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-as");
  write_data(s.dir() / "big.csv", 1000000);
  const hostrun::Result r = s.run_wrapped("prlimit --as=" + std::to_string(400l << 20), kClassFit,
                                          "--option threads=1 --option cpucount=8");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("ended normally."), std::string::npos) << r.log;
}

// Lost output goes on being reported where it is lost, once, and the run goes on: a report past
// the file-size limit (SIGXFSZ would end the run without a word), and the listing on standard
// output into a pipe whose reader has gone (SIGPIPE would). The steps after it run, their data
// sets are written, the reports that could be written are whole and no temporary is left.
TEST(RunLimits, LostOutputIsReportedAndTheRunGoesOn) {
  hostrun::Scratch s("runlimits-lost");
  write_data(s.dir() / "small.csv", 200);
  fs::create_directories(s.dir() / "r");
  const std::string program = "velmora data=small outest=r.a;\n  model t*c(0) = x;\nrun;\n"
                              "velmora data=small outest=r.b;\n  model t*c(0) = x;\nrun;\n";
  {
    SCOPED_TRACE("file-size limit below the HTML report");
    const hostrun::Result r =
        s.run_wrapped("prlimit --fsize=" + std::to_string(kReportLimit), program, "--lib r=r");
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_NE(
        r.log.find("ERROR: The HTML report out.html cannot be written in full: File too large."),
        std::string::npos)
        << r.log;
    EXPECT_EQ(count(r.log, "ended normally."), 2u) << r.log;
    EXPECT_TRUE(fs::exists(s.dir() / "r" / "b.csv"));
    for (auto &e : fs::directory_iterator(s.dir()))
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
  fs::remove(s.dir() / "r" / "a.csv");
  fs::remove(s.dir() / "r" / "b.csv");
  {
    SCOPED_TRACE("listing into a pipe closed early");
    const hostrun::Result r = s.run_into_closed_pipe(program, "--lib r=r");
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_EQ(count(r.log, "Standard output cannot be written in full"), 1u) << r.log;
    EXPECT_NE(r.log.find("ERROR: Standard output cannot be written in full: Broken pipe."),
              std::string::npos)
        << r.log;
    EXPECT_EQ(count(r.log, "ended normally."), 2u) << r.log;
    EXPECT_TRUE(fs::exists(s.dir() / "r" / "a.csv"));
    EXPECT_TRUE(fs::exists(s.dir() / "r" / "b.csv"));
    EXPECT_NE(r.html.find("</html>"), std::string::npos);
    EXPECT_EQ(r.tables("ParameterEstimates").size(), 2u) << r.json;
  }
}
