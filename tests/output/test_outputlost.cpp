// Output data sets that cannot be written, in whole runs of stathost: OUTEST= of both
// procedures, OUTPUT OUT= and OUTPOST= into a library that cannot be written (its folder
// read-only), over a folder standing in the data set's place, and with writes that fail (a file
// size limit, as on a full file system). Each lost data set gets one message naming it and the
// reason, its step ends with return code 1008 (not "normally", not as an internal error), the old
// data set stays as it was, the later steps run, and the exit status is 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"

namespace fs = std::filesystem;

namespace {

// A Weibull-like survival sample (t, c, x) of N rows and a binary dose response (dose, y).
void write_data(const fs::path &dir, int n) {
  std::ofstream d(dir / "d.csv");
  d << "t,c,x\n";
  for (int i = 0; i < n; ++i) {
    const double x = ((i * 37) % 101) / 50.0 - 1, u = ((i * 7919) % 1000 + 0.5) / 1000;
    d << std::exp(1 + 0.5 * x) * std::pow(-std::log(u), 1 / 1.5) << ',' << (i % 5 ? 1 : 0) << ',' << x << '\n';
  }
  std::ofstream b(dir / "b.csv");
  b << "dose,y\n";
  for (int i = 0; i < 200; ++i) b << (i % 20) / 4.0 << ',' << ((i * 13) % 20 < i % 20 ? 1 : 0) << '\n';
}

size_t count(const std::string &text, const std::string &what) {
  size_t k = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

constexpr const char *kOld = "a\n1\n";   // the data sets as they were before the run

struct Step {
  const char *program;   // one step
  const char *member;    // its output data set in library r
  const char *proc;
};
const Step kSteps[] = {
    {"velmora data=d outest=r.est; model t*c(0) = x; run;\n", "est", "VELMORA"},
    {"probit data=b outest=r.pest; model y = dose; run;\n", "pest", "PROBIT"},
    {"velmora data=d; model t*c(0) = x; output out=r.o p=p; run;\n", "o", "VELMORA"},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=200 outpost=r.post; run;\n", "post", "VELMORA"},
};

}  // namespace

TEST(OutputLost, EachLostDataSetFailsItsStepWithOneMessage) {
  struct Fault {
    const char *name;
    const char *reason;               // in the message of each lost data set
    std::vector<const char *> steps;  // the members the program writes, each lost
  };
  const Fault faults[] = {
      {"a folder in the place of each data set", "something other than a regular file (a folder) is in its place",
       {"est", "pest", "o", "post"}},
      // Only the OUT= data set outgrows the limit; the reports stay below it.
      {"writes that fail", "File too large", {"o"}},
      {"read-only library", "the directory of library R cannot be written", {"est", "pest", "o", "post"}},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    hostrun::Scratch s("outputlost");
    write_data(s.dir(), std::string(f.name) == "writes that fail" ? 3000 : 300);
    fs::create_directories(s.dir() / "r");
    std::string program;
    for (const char *m : f.steps) {
      for (const Step &st : kSteps)
        if (std::string(st.member) == m) program += st.program;
      std::ofstream(s.dir() / "r" / (std::string(m) + ".csv")) << kOld;
    }
    program += "velmora data=d; model t*c(0) = x; run;\n";   // a later step runs
    std::string wrapper;
    if (std::string(f.name) == "read-only library") {
      auto w = hostrun::read_only_wrapper();
      if (!w) GTEST_SKIP() << "a read-only folder cannot be had for root here";
      wrapper = *w;
      ::chmod((s.dir() / "r").c_str(), 0555);
    } else if (std::string(f.name) == "writes that fail") {
      wrapper = hostrun::file_size_wrapper(64 * 1024);
    } else {
      for (const char *m : f.steps) {
        fs::remove(s.dir() / "r" / (std::string(m) + ".csv"));
        fs::create_directories(s.dir() / "r" / (std::string(m) + ".csv"));
      }
    }
    auto r = s.run_wrapped(wrapper, program, "--lib r=r");
    ::chmod((s.dir() / "r").c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.log;
    for (size_t k = 0; k < f.steps.size(); ++k) {
      const std::string name = std::string("r.") + f.steps[k];
      ASSERT_EQ(count(r.log, "ERROR: Output data set " + name + " was not written: "), 1u) << name << "\n" << r.log;
      const std::string line = r.log.substr(r.log.find(name + " was not written: "));
      EXPECT_NE(line.substr(0, line.find('\n')).find(f.reason), std::string::npos) << line;
      EXPECT_NE(r.log.find("step that begins at line " + std::to_string(k + 1) + " of t.prg ended with return code 1008."),
                std::string::npos) << name << "\n" << r.log;
      const fs::path file = s.dir() / "r" / (std::string(f.steps[k]) + ".csv");
      if (fs::is_regular_file(file)) {
        EXPECT_EQ(slurp(file), kOld) << name;
      }
    }
    EXPECT_EQ(count(r.log, "ended normally."), 1u) << r.log;   // the last step only
    EXPECT_EQ(r.log.find("internal"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("No data object"), std::string::npos) << r.log;
    // Nothing half written is left in the library.
    for (auto &e : fs::directory_iterator(s.dir() / "r"))
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
}
