// Reference tables of the special-function tests: CSV files under tests/numeric/data written by
// tools/reference/numeric2_reference.R (header row of column names, numbers with 17 digits;
// Inf, -Inf, NaN and NA as R writes them).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/refdata.h"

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

inline RefTable refload(const std::string &name) {
  RefTable t;
  std::vector<std::vector<std::string>> c = refdata::cells("numeric/data/numeric2_" + name + ".csv", ',');
  EXPECT_FALSE(c.empty()) << name;
  if (c.empty()) return t;
  t.names = c[0];
  c.erase(c.begin());
  t.rows = refdata::numbers(c);
  return t;
}

// The double's machine epsilon, 2^-52: tolerances are written in its units.
constexpr double kEps = 2.220446049250313e-16;

// Relative error of got against want (absolute where want is 0).
inline double relerr(double got, double want) {
  if (got == want) return 0.0;
  const double d = std::fabs(got - want);
  return want == 0.0 ? d : d / std::fabs(want);
}

// Worst error seen by a comparison loop, reported with where it happened.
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
