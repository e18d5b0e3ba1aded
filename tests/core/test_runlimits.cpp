// Whole runs of stathost under resource limits and with its output lost: a CLASS fit that runs
// out of address space on its worker threads or in the threaded data pass, and a large fit that
// runs out while its data are read again or its OUTPUT data set is written, end their step with
// 1016 and the next step runs; at every limit of a band, each step of a program of many BY
// groups ends with all its output or with 1016 and its outline; a threaded fit fits in about
// twice its resident size; a report
// beyond the file-size limit and a listing into a pipe that nobody reads are reported once
// each, while the steps and their data sets go on.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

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

namespace {

// A run's listing, HTML report and JSON lines cut by step (1-based), each part in a form that
// another run of the same program gives for the same output: the JSON lines without the tables'
// numbers in the run, the HTML without its elements' numbers (both count what earlier steps
// printed), and both without the log's lines shown beside the output (a step short of memory
// may fall back to fewer threads, saying so, and end normally with all its output).
struct StepParts {
  std::map<int, std::string> listing, html, json;
};

StepParts step_parts(const hostrun::Result &r) {
  StepParts p;
  int step = 0;
  std::istringstream lst(r.listing);
  for (std::string line; std::getline(lst, line);) {
    const size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, 5, "Step ") == 0)
      step = std::atoi(line.c_str() + at + 5);
    if (step > 0) p.listing[step] += line + "\n";
  }
  for (nlohmann::json j : r.items) {
    if (j.value("item", "") == "log") continue;
    j.erase("index");
    if (const int s = j.value("step", 0); s > 0) p.json[s] += j.dump() + "\n";
  }
  static const std::regex numbered(R"((id|href)="#?o\d+")"),
      log(R"(<div class="log"[^>]*>[\s\S]*?</div>\n)");
  const std::string open = "<section class=\"step\" ";
  for (size_t at = r.html.find(open); at != std::string::npos;) {
    const size_t next = r.html.find(open, at + 1);
    const size_t end = std::min(next, r.html.find("</main>", at));
    const std::string part = r.html.substr(at, end == std::string::npos ? end : end - at);
    const size_t ds = part.find("data-step=\"");
    if (ds != std::string::npos)
      p.html[std::atoi(part.c_str() + ds + 11)] =
          std::regex_replace(std::regex_replace(part, log, ""), numbered, "");
    at = next;
  }
  return p;
}

// The return codes of the steps in the order their end lines come in the log.
std::vector<int> step_codes(const std::string &log) {
  static const std::regex end(
      R"(step that begins at line \d+ of t\.prg ended (normally|with return code (\d+)))");
  std::vector<int> codes;
  for (std::sregex_iterator it(log.begin(), log.end(), end), stop; it != stop; ++it)
    codes.push_back((*it)[2].matched ? std::stoi((*it)[2]) : 0);
  return codes;
}

}  // namespace

// Every address-space limit, 64 KiB apart, over a band from the least under which the host runs
// a small step to where a program of many BY groups and several steps runs whole: the step of 12
// groups (a Weibull fit with CLASS, a probability plot, OUTEST= and OUTPUT) runs short of memory
// in its fit, its groups' tables, the renders between its groups and at its end, its output data
// sets. No run ends by a signal; every step has its one end line; a step that ends normally has
// all its tables and graphs in the listing, the HTML report and the JSON lines, as the run without
// a limit has them, and a step that does not ends with 1016 and stands in each of them at least
// in outline (its heading), unless the log says that output cannot be written in full.
TEST(RunLimits, EveryStepEndsWithAllItsOutputOr1016AndItsOutline) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-sweep");
  write_data(s.dir() / "small.csv", 30);
  {
    std::ofstream csv(s.dir() / "g.csv");
    csv << "grp,t,c,x,k\n";
    TestLcg rng{3};
    for (int g = 0; g < 12; ++g)
      for (int i = 0; i < 30; ++i) {
        const double x = rng.unif() * 4 - 2, e = std::log(-std::log(rng.unif() + 1e-12));
        csv << "S" << (g < 10 ? "0" : "") << g << ',' << std::exp(1 + 0.3 * x + 0.5 * e) << ','
            << (rng.unif() < 0.2 ? 0 : 1) << ',' << x << ',' << "abc"[i % 3] << '\n';
      }
  }
  const std::string program =
      "velmora data=g outest=est;\n  by grp;\n  class k;\n  model t*c(0) = x k / dist=weibull;\n"
      "  probplot;\n  output out=pred p=p xbeta=xb;\nrun;\n"
      "velmora data=g;\n  model t*c(0) = x;\nrun;\n"
      "probit data=g;\n  model c = x;\nrun;\n";
  const hostrun::Result whole = s.run(program);
  ASSERT_EQ(whole.status, 0) << whole.log;
  const StepParts want = step_parts(whole);
  ASSERT_EQ(want.json.size(), 3u);
  auto limit = [](long kb) { return "prlimit --as=" + std::to_string(kb << 10); };
  long kb = 8 << 10;
  while (kb < 64 << 10 && s.run_wrapped(limit(kb), kSmallFit).status != 0) kb += 256;
  const long top = kb + (14 << 10);
  for (; kb <= top; kb += 64) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    const hostrun::Result r = s.run_wrapped(limit(kb), program);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.log;
    const std::vector<int> codes = step_codes(r.log);
    ASSERT_EQ(codes.size(), 3u) << r.log;
    const StepParts got = step_parts(r);
    const struct {
      const char *what;
      const std::map<int, std::string> &got, &want;
    } reports[] = {{"The listing file out.lst", got.listing, want.listing},
                   {"The HTML report out.html", got.html, want.html},
                   {"The JSON file out.jsonl", got.json, want.json}};
    for (int step = 1; step <= 3; ++step) {
      const int rc = codes[size_t(step) - 1];
      EXPECT_TRUE(rc == 0 || rc == 1016) << "step " << step << " ended with " << rc << "\n"
                                         << r.log;
      for (const auto &report : reports) {
        const auto it = report.got.find(step);
        if (it == report.got.end()) {
          EXPECT_NE(r.log.find(std::string(report.what) + " cannot be written in full"),
                    std::string::npos)
              << report.what << ": step " << step << " is missing, with no word\n"
              << r.log;
        } else if (rc == 0) {
          EXPECT_TRUE(it->second == report.want.at(step))
              << report.what << ": step " << step << " ended normally without all its output\n"
              << r.log;
        }
      }
    }
  }
}

// From the least address-space limit under which a program of 24 steps runs at all (the host
// starts and loads the module), every limit 8 KiB apart over 768 KiB, where most steps run out of
// memory and so may the rendering of their outlines: every step has its end line, and stands in
// the listing, the HTML report and the JSON lines at least by its heading, unless the log says
// that report cannot be written in full. Never a signal: a want of memory while the host looked
// for a data set's file in its folder ended the run by std::terminate.
TEST(RunLimits, AtTheLowestLimitsEveryStepIsInEachReportOrItsLossIsSaid) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  hostrun::Scratch s("runlimits-lowest");
  write_data(s.dir() / "small.csv", 30);
  std::string program;
  for (int k = 0; k < 8; ++k)
    program += "velmora data=small outest=est;\n  model t*c(0) = x / dist=weibull;\n"
               "  probplot;\n  output out=pred p=p;\nrun;\n"
               "velmora data=small;\n  model t*c(0) = x / dist=lognormal;\nrun;\n"
               "probit data=small;\n  model c = x;\nrun;\n";
  auto limit = [](long kb) { return "prlimit --as=" + std::to_string(kb << 10); };
  long kb = 8 << 10;
  while (kb < 64 << 10 && s.run_wrapped(limit(kb), "options linesize=80;\n").status != 0) kb += 64;
  const long top = kb + 768;
  for (kb -= 56; kb <= top; kb += 8) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    const hostrun::Result r = s.run_wrapped(limit(kb), program);
    if (r.status == 3) continue;  // the module cannot be loaded
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.log;
    ASSERT_EQ(count(r.log, " ended normally.") + count(r.log, " ended with return code 1016."), 24u)
        << r.log;
    std::set<int> listed, shown, lines;
    for (const auto &j : r.items)
      if (j.value("item", "") == "step") lines.insert(j.value("number", 0));
    for (int step = 1; step <= 24; ++step) {
      const std::string n = std::to_string(step);
      if (r.listing.find("Step " + n + ": ") != std::string::npos) listed.insert(step);
      if (r.html.find("data-step=\"" + n + "\"") != std::string::npos) shown.insert(step);
    }
    const struct {
      const char *what;
      const std::set<int> &steps;
    } reports[] = {{"The listing file out.lst", listed},
                   {"The HTML report out.html", shown},
                   {"The JSON file out.jsonl", lines}};
    for (const auto &report : reports)
      if (r.log.find(std::string(report.what) + " cannot be written in full") ==
          std::string::npos) {
        EXPECT_EQ(report.steps.size(), 24u) << report.what << " lacks a step, with no word\n"
                                            << r.log;
      }
  }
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
// mapped, never only dlopen's "failed to map segment". Under lower limits the host that ran out
// before it came to the module says in its log file that it stops (not on standard error alone).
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
    // Short of memory before the load (the catalogue, the areas), the host stops with a word in
    // its log file too.
    if (r.status == 1) {
      EXPECT_EQ(r.log,
                "ERROR: Out of memory: stathost stops; the steps that follow are not run.\n");
    }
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
