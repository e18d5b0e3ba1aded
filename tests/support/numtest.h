// Numeric tests: the relative error against a reference, the worst error of a comparison loop
// (for the assertion's failure message) and reference tables, CSV files with a header row of
// column names written by the scripts of tools/reference/ (numbers with 17 digits; Inf, -Inf,
// NaN and NA as R and Python write them).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/refdata.h"

// The double's machine epsilon, 2^-52: tolerances are written in its units.
constexpr double kEps = 2.220446049250313e-16;

// Relative error of got against want (absolute where want is 0).
inline double relerr(double got, double want) {
  if (got == want) return 0.0;
  const double d = std::fabs(got - want);
  return want == 0.0 ? d : d / std::fabs(want);
}

// Error of got against want relative beyond 1 and absolute below: |got - want| / max(1, |want|),
// for quantities that enter sums where an absolute error below one is what counts.
inline double mixederr(double got, double want) {
  return std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
}

// Worst error seen by a comparison loop, reported with where it happened: assert on err and
// stream the record into the failure message (EXPECT_LE(w.err, tol) << w).
struct Worst {
  double err = 0.0;
  std::string where;
  void see(double e, const std::string &w) {
    if (e > err || std::isnan(e)) {
      err = e;
      where = w;
    }
  }
};
inline std::ostream &operator<<(std::ostream &os, const Worst &w) {
  return os << "worst error " << w.err << " at " << w.where;
}

struct RefTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int col(const std::string &n) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return static_cast<int>(i);
    ADD_FAILURE() << "no column " << n;
    return 0;
  }
};

// The table of tests/REL; a failure when the file cannot be read.
inline RefTable reftable(const std::string &rel) {
  RefTable t;
  std::vector<std::vector<std::string>> c = refdata::cells(rel, ',');
  EXPECT_FALSE(c.empty()) << rel;
  if (c.empty()) return t;
  t.names = c[0];
  c.erase(c.begin());
  t.rows = refdata::numbers(c);
  return t;
}

// Text formatted as printf formats it.
inline std::string textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string textf(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The worst errors of a test's comparison loops go into the failure message when the test has
// failed, and print nothing on a passing run:
//   WORST_ON_FAILURE("zerf worst absolute error %.3g", werf);
#define WORST_ON_FAILURE(...)                                                \
  do {                                                                       \
    if (::testing::Test::HasFailure()) ADD_FAILURE() << textf(__VA_ARGS__); \
  } while (0)
