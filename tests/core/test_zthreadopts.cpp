// Thread settings: THREADS and CPUCOUNT, and the _testthread macro-variable overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "core/zthreadopts.h"
#include "host/zsvc_core.h"
#include "tests/support/testhost.h"

namespace {

// Replaces the host services that the thread settings read with fakes backed by these globals, so
// a test sets macro variables or options and then checks the result. Constructing a ThreadHost
// empties the macros, the recorded names and the internal error text, so macros must be set after
// it. The options are not emptied there; tests that need them assign the whole map.
std::map<std::string, double> g_macros;
std::map<std::string, double> g_options;
std::string g_internal;
std::vector<std::string> g_names;

int macro_get(void *, const char *name, int64_t len, double *v, int kind, int64_t) {
  EXPECT_EQ(kind, 'N');
  std::string n(name, len);
  // Recorded before the lookup, so names that are not found count too.
  g_names.push_back(n);
  auto it = g_macros.find(n);
  if (it == g_macros.end()) return -1;
  *v = it->second;
  return 0;
}
void *clock_seed(void *) { return &g_macros; }
int string_printf(char *buf, int size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs; the clamp gives what was stored, so ten
  // characters into a buffer of 8 return 7.
  return n < size ? n : size - 1;
}
int option_number(const char *name, int64_t len, int64_t, int64_t, int64_t, double *v, int64_t, int64_t) {
  auto it = g_options.find(std::string(name, len));
  if (it == g_options.end()) return 1;
  *v = it->second;
  return 0;
}
void internal_error(const char *t) { g_internal = t; }
struct ThreadHost : TestHost {
  uint64_t task[ZTASK_NSLOTS]{};
  ThreadHost() {
    g_macros.clear();
    g_names.clear();
    g_internal.clear();
    ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task);
    set(vxMacroGet_V, vxMacroGet_S, reinterpret_cast<void *>(&macro_get));
    set(vxClockSeedGet_V, vxClockSeedGet_S, reinterpret_cast<void *>(&clock_seed));
    set(vxStringPrintf_V, vxStringPrintf_S, reinterpret_cast<void *>(&string_printf));
    set(vxOptionNumberGet_V, vxOptionNumberGet_S, reinterpret_cast<void *>(&option_number));
    set(vxInternalErrorLog_V, vxInternalErrorLog_S, reinterpret_cast<void *>(&internal_error));
  }
};

TEST(ThreadSettings, MacroVariableOverrides) {
  // NaN compares unequal to -99, so a missing value is still stored as a macro variable, unlike an
  // absent one.
  const double absent = -99, missing = NAN;
  const struct {
    double all, zlev;
    // The result is 1 if either variable is nonzero, else 0 if either is zero, and -1 if neither
    // has a usable value. Neither variable outranks the other: both 0 with 1 and 1 with 0 give 1.
    int32_t want;
  } cases[] = {
      {absent, absent, -1}, {0, 1, 1},      {1, 0, 1},       {absent, 0, 0},
      {0, absent, 0},       {1, absent, 1}, {missing, absent, -1}, {absent, missing, -1},
      {missing, 0, 0},      {2.5, absent, 1},
  };
  for (const auto &c : cases) {
    ThreadHost h;
    if (c.all != absent) g_macros["_testthread"] = c.all;
    if (c.zlev != absent) g_macros["_testthreadzlev"] = c.zlev;
    EXPECT_EQ(ztestthread("zlev", 4), c.want) << c.all << " " << c.zlev;
    // The routine's macro variable is named in full.
    ASSERT_EQ(g_names.size(), 2u);
    EXPECT_EQ(g_names[1], "_testthreadzlev");
  }
}

TEST(ThreadSettings, NoRoutineReadsOnlyTheGlobalVariable) {
  ThreadHost h;
  g_macros["_testthread"] = 0;
  EXPECT_EQ(ztestthread(nullptr, 0), 0);
  EXPECT_EQ(g_names.size(), 1u);
  // The name is taken over its given length only.
  g_names.clear();
  g_macros["_testthreadzl"] = 1;
  // Only "zl" is taken from the name, and its value 1 wins although _testthread is still 0.
  EXPECT_EQ(ztestthread("zlevel", 2), 1);
  EXPECT_EQ(g_names.back(), "_testthreadzl");
}

TEST(ThreadSettings, ThreadsAndCpuCount) {
  // THREADS becomes a 0 or 1 flag, so 2 gives 1, while CPUCOUNT drops its fraction, so 3.9 gives
  // 3.
  const struct {
    double threads, cpus;
    uint8_t wthreads;
    int32_t wcpus;
  } cases[] = {{0, 4.0, 0, 4}, {1, 8, 1, 8}, {1, 3.9, 1, 3}, {2, 1, 1, 1}};
  for (const auto &c : cases) {
    ThreadHost h;
    g_options = {{"THREADS", c.threads}, {"CPUCOUNT", c.cpus}};
    // Start values that no case expects, so an output left unwritten fails the checks.
    uint8_t t = 9;
    int32_t n = -1;
    zthreadopts(&t, &n);
    EXPECT_EQ(t, c.wthreads);
    EXPECT_EQ(n, c.wcpus);
  }
}

TEST(ThreadSettings, UnreadableOptionsEndTheStep) {
  // Each row leaves out one option, which makes the fake return 1 for it, and names the error text
  // that must result.
  const struct {
    std::map<std::string, double> options;
    const char *line;
  } cases[] = {{{{"CPUCOUNT", 2}}, "problem with global threads option"},
               {{{"THREADS", 1}}, "problem with global cpucount option"}};
  for (const auto &c : cases) {
    ThreadHost h;
    g_options = c.options;
    uint8_t t;
    int32_t n;
    try {
      zthreadopts(&t, &n);
      // Reached only if the call returns, since the failure has to arrive as a StepEnded
      // exception.
      ADD_FAILURE() << "the step went on";
    } catch (const StepEnded &e) {
      EXPECT_EQ(e.code, 1012);
    }
    EXPECT_EQ(g_internal, c.line);
  }
}

} // namespace
