// The step runner with a loaded test module: step end unwinding, return codes, out-of-memory,
// missing services, floating-point exceptions, callbacks, global statements.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/zfpe.h"
#include "stathost/core/fpe.h"
#include "stathost/core/host.h"
#include "stathost/core/module.h"
#include "stathost/core/runner.h"
#include "tests/support/allocfail.h"
#include "tests/support/hostareas.h"
#include "tests/support/realhost.h"
#include "tests/support/sanitizers.h"

using namespace stathost;

namespace {

// Runs short programs through run_program and checks the outcome from three sides: the RunResult,
// the log entries found by set and number, and what is left in the host. A test gets its own
// fixture, so host, log and loaded module start fresh, but runs inside one test share them. The
// macro variables testact and testrc, set by LET statements in the program text, steer what a step
// does and the code it returns. The tests of reading at the end replace the module's procedures
// with plain functions, which pass their findings back through globals.
class Steps : public ::testing::Test {
protected:
  // The members are built before this body runs, so the host is configured when the module is
  // looked up. A failed load is an EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  Steps() {
    std::string err;
    module_ = Module::load(host_, module_path(host_, "myrvelmo"), "myrvelmo", err);
    EXPECT_TRUE(module_) << err;
    host_.set_module(module_.get());
    fpe_install_handler();
  }
  // Takes the parse_program path under the fixed name s.prg, which the expected messages repeat;
  // the tests of lazy reading build a ProgramReader instead.
  RunResult run(const std::string &src) {
    Program p = parse_program(src, "s.prg", host_.procedures());
    return run_program(host_, p);
  }
  bool logged(int set, int number) const { return hosttest::logged(log_, set, number); }
  // Gives the first match in log order, or null. With two failed steps in one run, the entry found
  // is that of the earlier one.
  const LogEntry *find(int set, int number) const {
    for (const auto &e : log_.entries())
      if (e.set == set && e.number == number) return &e;
    return nullptr;
  }
  // Must stay ahead of log_ and host_, which are references into it. A procedure name outside this
  // list, such as foo, is reported as unknown.
  hosttest::RealHost real_{hosttest::RealHost::Catalogue | hosttest::RealHost::Areas, [](Host &h) {
    h.config().module_dir = FAKEMOD_DIR;
    h.procedures() = {"VELMORA", "PROBIT"};
  }};
  Log &log_ = real_.log;
  Host &host_ = real_.host;
  std::unique_ptr<Module> module_;
};

} // namespace

TEST_F(Steps, StepEndUnwindsToTheRunnerAndLaterStepsRun) {
  std::vector<int> ends;
  host_.on_step_end([&](Host &, int rc) { ends.push_back(rc); });
  RunResult r = run("let testrc=2000; velmora; run;\n"
                    "let testrc=0; probit; run;\n"
                    "let testrc=3000; velmora; run;\n"
                    "let testrc=0; velmora;");
  // The last velmora has no RUN statement: the end of the text ends it, and its code 0 is still
  // handed to the callback.
  EXPECT_EQ(ends, (std::vector<int>{2000, 0, 3000, 0}));
  EXPECT_EQ(r.steps, 4);
  EXPECT_EQ(r.failed_steps, 2);
  // The worst code is the highest, not the last: 2000, 0, 3000, 0 gives 3000.
  EXPECT_EQ(r.worst, 3000);
  EXPECT_EQ(exit_status(r), EXIT_STEP);
  const LogEntry *e = find(1, 6);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "The VELMORA step that begins at line 1 of s.prg ended with return code 2000.");
  EXPECT_TRUE(logged(1, 5));
}

TEST_F(Steps, ReturnCodeWithoutStepEndAndEveryStepZero) {
  RunResult r = run("let testact=7; let testrc=0; velmora; run; probit; run;");
  EXPECT_EQ(r.failed_steps, 0);
  EXPECT_EQ(exit_status(r), EXIT_OK);
  EXPECT_TRUE(logged(1, 15));
  // The same testact with a code other than 0 shows that worst follows testrc, rather than merely
  // staying at 0.
  RunResult r2 = run("let testact=7; let testrc=4; velmora; run;");
  EXPECT_EQ(r2.worst, 4);
}

TEST_F(Steps, InjectedOutOfMemoryReportsAndEndsWith1016) {
  // 1000 is far below the 1048576 that the message must name, so the step's request cannot be met.
  host_.pools().set_budget(1000);
  RunResult r = run("let testact=1; velmora; run;");
  EXPECT_EQ(r.worst, 1016);
  const LogEntry *e = find(1, 10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->severity, Severity::Error);
  EXPECT_NE(e->text.find("1048576"), std::string::npos) << e->text;
  host_.pools().set_budget(-1);
  // Without this the entry of the first run would still be found, and the check that the second
  // run logs no 1/10 would fail.
  log_.clear();
  RunResult ok = run("let testact=1; velmora; run;");
  EXPECT_EQ(ok.worst, 0);
  EXPECT_FALSE(logged(1, 10));
}

TEST_F(Steps, MissingServiceEndsTheStepWith1012) {
  // testact goes back to 0 before probit, so that the second step does not ask for the missing
  // service too and failed_steps stays at 1.
  RunResult r = run("let testact=2; velmora; run; let testact=0; probit; run;");
  EXPECT_EQ(r.worst, 1012);
  EXPECT_EQ(r.failed_steps, 1);
  EXPECT_TRUE(logged(1, 11));
}

TEST_F(Steps, FloatingPointTrapIsMaskedAndResumed) {
  std::string err;
  ASSERT_TRUE(host_.options().set("DEBUG", "fpe", err));
  RunResult r = run("let testact=3; velmora; run; let testact=4; probit; run;");
  EXPECT_EQ(r.failed_steps, 0);
  // Reports are told apart by their order in the log: the first comes from velmora with testact 3,
  // the second from probit with testact 4. The count checked after the loop keeps the test from
  // passing when nothing was reported.
  int reports = 0;
  for (const auto &e : log_.entries())
    if (e.set == 1 && e.number == 15) {
      ++reports;
      if (reports == 1) {
        EXPECT_NE(e.text.find("division by zero trap was caught"), std::string::npos) << e.text;
      } else {
        EXPECT_NE(e.text.find("0xC0000091"), std::string::npos) << e.text;
      }
    }
  EXPECT_EQ(reports, 2);
}

TEST_F(Steps, CallbacksAreWrappedAndReleasedOnce) {
  RunResult r = run("let testact=5; velmora; run;");
  EXPECT_EQ(r.worst, 0);
  // Has to be checked before the second run, whose 1/14 entry goes into the same log.
  EXPECT_FALSE(logged(1, 14));
  run("let testact=6; velmora; run;");
  EXPECT_TRUE(logged(1, 14));
}

TEST_F(Steps, ProgramFaultsAreReported) {
  RunResult r = run("options cpucount=0 threads=off; let 9x = 1; let " + std::string(40, 'z') +
                    " = 1; options; foo; run; let a = ' b ';\n"
                    "velmora; model x = 'oops;\n");
  EXPECT_EQ(host_.options().text("THREADS").value_or(""), "OFF");   // the good pair is kept
  EXPECT_TRUE(logged(1, 8));    // CPUCOUNT=0
  EXPECT_TRUE(logged(1, 9));    // 9x
  EXPECT_TRUE(logged(1, 13));   // a name too long
  EXPECT_TRUE(logged(1, 18));   // empty OPTIONS
  EXPECT_TRUE(logged(1, 3));    // unknown procedure
  EXPECT_TRUE(logged(1, 2));    // unterminated string
  EXPECT_TRUE(logged(1, 4));    // step not run
  // The quotes are taken off but the blanks inside them stay. The LET stands after the failed foo
  // step, so it also shows that global statements go on being run.
  EXPECT_EQ(host_.macros().get("A").value_or("?"), " b ");
  // Both the unknown foo and the unfinished velmora count as steps, and both as failed, though
  // neither ran.
  EXPECT_EQ(r.steps, 2);
  EXPECT_EQ(r.failed_steps, 2);
  EXPECT_EQ(exit_status(r), EXIT_STEP);
  const LogEntry *e = find(1, 2);
  // Column 20 is the opening quote, counted from 1: "velmora; " fills columns 1 to 9 and "model x
  // = " columns 10 to 19.
  EXPECT_EQ(e->text, "File s.prg, line 2, column 20: The quoted string that starts here is not terminated.");
}

TEST_F(Steps, LetTakesTheRestOfTheStatement) {
  // Blanks at either end of the value are cut, while the two blanks inside it are kept.
  run("let title = Survival of  mice ; let empty = ;");
  EXPECT_EQ(host_.macros().get("title").value_or("?"), "Survival of  mice");
  EXPECT_EQ(host_.macros().get("empty").value_or("?"), "");
}

TEST_F(Steps, StepPoolsGoWithTheStep) {
  // Compared with the count before the run, not with 0, since the host may hold pools of its own.
  size_t before = host_.pools().pool_count();
  run("let testact=0; velmora; run;");
  EXPECT_EQ(host_.pools().pool_count(), before);
  EXPECT_EQ(host_.step().step, nullptr);
}

// A run reads its program a step at a time: faults met late in the text are reported where the
// reading reaches them, after the earlier steps have run, with their file, line and column.
TEST_F(Steps, LazyReadingReportsWhereTheRunReachesIt) {
  struct Case {
    const char *name;
    std::string src;
    std::vector<std::string> want;   // the run's step and program messages, in order
  };
  const Case cases[] = {
      {"a step over many lines, then the next one",
       "let testrc=0;\nvelmora\n  data\n  =\n  a\n;\n\n  model\n x\n =\n y\n;\nrun\n;\nprobit; run;",
       {"The VELMORA step that begins at line 2 of s.prg ended normally.",
        "The PROBIT step that begins at line 15 of s.prg ended normally."}},
      {"a string not ended in a later step",
       "let testrc=0; velmora; run;\nprobit;\n  model y = 'x;\n",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "File s.prg, line 3, column 13: The quoted string that starts here is not terminated.",
        "The statement that begins at line 3 of s.prg is not ended by a semicolon.",
        "The PROBIT step that begins at line 2 of s.prg is not run because its text is incomplete."}},
      {"a comment not ended after the last step",
       "let testrc=0; velmora; run;\n\n  /* to the end",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "File s.prg, line 3, column 3: The comment that starts here is not terminated."}},
      {"the end of the file inside a step ends it",
       "let testrc=0; velmora; run; probit;\n model y = x;",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "The PROBIT step that begins at line 1 of s.prg ended normally."}},
      {"the last statement of a step without ';'",
       "let testrc=0; velmora; run; probit;\n model y\n = x",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "The statement that begins at line 2 of s.prg is not ended by a semicolon.",
        "The PROBIT step that begins at line 1 of s.prg is not run because its text is incomplete."}},
      {"a last global statement without ';'",
       "let testrc=0; velmora; run;\nlet b = 2",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "The statement that begins at line 2 of s.prg is not ended by a semicolon."}},
      {"a procedure statement without ';' at the end",
       "let testrc=0; velmora; run;\n\nprobit",
       {"The VELMORA step that begins at line 1 of s.prg ended normally.",
        "The statement that begins at line 3 of s.prg is not ended by a semicolon.",
        "The PROBIT step that begins at line 3 of s.prg is not run because its text is incomplete."}},
  };
  for (const auto &c : cases) {
    log_.clear();
    ProgramReader prog(c.src, "s.prg", host_.procedures());
    run_program(host_, prog);
    std::vector<std::string> got;
    // Keeps only the numbers compared here, in log order, so that other messages of the run do not
    // disturb the comparison.
    for (const auto &e : log_.entries())
      if (e.set == 1 && (e.number == 2 || (e.number >= 4 && e.number <= 6) || e.number == 12)) got.push_back(e.text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A want of memory while the program is read between two steps (at any of the reading's
// allocations) is reported and the reading tried again: every step runs, once, in order.
namespace {
std::vector<std::string> g_ran;
// Which allocation after step 1 is to fail, counted from 1.
size_t g_fail_at = 0;
std::unique_ptr<allocfail::FailingAllocation> g_fail;
bool g_failed = false;

// Runs no procedure: records the step and arms the failure for the reading that follows step 1.
int record_step(Host &, const Step &step, int index) {
  // The result is read before the reset destroys the object, and the reset comes before the record
  // is made, so that the test's own allocations are not the ones that fail.
  if (g_fail) g_failed = g_failed || g_fail->failed();
  g_fail.reset();
  g_ran.push_back(step.procedure + std::to_string(index));
  if (index == 1) g_fail = std::make_unique<allocfail::FailingAllocation>(g_fail_at);
  return 0;
}
}  // namespace

TEST_F(Steps, AWantOfMemoryWhileTheProgramIsReadLosesNoStep) {
  const std::string src = "velmora data=a; model t=x; run;\nprobit data=b;\n  model y = x;\n"
                          "velmora; class g; model t = g; run;";
  // Moves the failure one allocation further on each pass, and stops at the first pass in which
  // none failed: by then the number lies beyond the last allocation made between steps 1 and 2.
  for (g_fail_at = 1;; ++g_fail_at) {
    log_.clear();
    g_ran.clear();
    g_failed = false;
    ProgramReader prog(src, "s.prg", host_.procedures());
    g_ran.reserve(8);
    const RunResult r = run_program(host_, prog, &record_step);
    // Disarms the failure if the run stopped after step 1, before the checks below allocate their
    // expected values.
    g_fail.reset();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"VELMORA1", "PROBIT2", "VELMORA3"})) << g_fail_at;
    // The message and the single error must appear exactly when an allocation failed, even though
    // all three steps ran.
    EXPECT_EQ(logged(1, 31), g_failed) << g_fail_at;
    EXPECT_EQ(r.errors, g_failed ? 1 : 0) << g_fail_at;
    if (!g_failed) break;
  }
}

// A step that leaves no room at all (the address space full, the C heap's every free block
// taken): the reading of the steps after it has the room of the reserve's floor, which the host
// holds from its start, and every step runs, once, in order, with no word of a program that
// cannot be read on.
namespace {
std::vector<void *> g_hog;
struct rlimit g_limit;

// The first field of statm is the size of the address space in pages; 2560 pages of 4096 bytes
// make 10485760. An unreadable file gives 0.
size_t mapped_bytes() {
  size_t pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * size_t(::sysconf(_SC_PAGESIZE));
}

// Runs no procedure: records the step; step 1 leaves the address space and the heap full.
int fill_memory(Host &, const Step &step, int index) {
  g_ran.push_back(step.procedure + std::to_string(index));
  if (index != 1) return 0;
  // Copied from the saved limit so that the hard limit stays as it was; only then can the test
  // raise the soft one again.
  struct rlimit full = g_limit;
  full.rlim_cur = mapped_bytes();
  ::setrlimit(RLIMIT_AS, &full);
  // Large blocks go first to use up the room quickly, and smaller ones then take the gaps left
  // between them. The loop stops at the vector's capacity because growing it would itself need
  // memory.
  for (size_t bytes : {size_t(1) << 16, size_t(4096), size_t(256), size_t(32)})
    while (g_hog.size() < g_hog.capacity())
      if (void *p = std::malloc(bytes))
        g_hog.push_back(p);
      else
        break;
  return 1016;
}
}  // namespace

TEST_F(Steps, TheStepsAfterOneThatLeftNoRoomAreReadAndRun) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &g_limit), 0);
  const std::string src = "velmora data=a; model t=x; run;\nprobit data=b;\n  model y = x;\n"
                          "velmora; class g; model t = g; run;\nprobit; model y = x; run;";
  g_ran.clear();
  // Room for the records is taken beforehand, since steps 2 to 4 add theirs while memory is full.
  g_ran.reserve(8);
  g_hog.reserve(size_t(1) << 20);
  ProgramReader prog(src, "s.prg", host_.procedures());
  // The limit is restored and the blocks are freed directly after the run, before any check,
  // because the checks allocate.
  const RunResult r = run_program(host_, prog, &fill_memory);
  ::setrlimit(RLIMIT_AS, &g_limit);
  for (void *p : g_hog) std::free(p);
  g_hog = {};
  EXPECT_EQ(g_ran, (std::vector<std::string>{"VELMORA1", "PROBIT2", "VELMORA3", "PROBIT4"}));
  EXPECT_FALSE(logged(1, 34));
  EXPECT_EQ(r.steps, 4);
}
