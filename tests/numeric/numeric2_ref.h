// Reference tables of the special-function tests: CSV files under tests/numeric/data written by
// tools/reference/numeric2_reference.R (header row of column names, numbers with 17 digits;
// Inf, -Inf, NaN and NA as R writes them).
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

inline double refparse(const std::string &s) {
  if (s == "Inf") return std::numeric_limits<double>::infinity();
  if (s == "-Inf") return -std::numeric_limits<double>::infinity();
  if (s == "NaN" || s == "NA") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(s.c_str(), nullptr);
}

inline RefTable refload(const std::string &name) {
  RefTable t;
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/numeric/data/numeric2_" + name +
                   ".csv");
  EXPECT_TRUE(in.good()) << name;
  std::string line, cell;
  if (std::getline(in, line)) {
    std::stringstream ss(line);
    while (std::getline(ss, cell, ',')) t.names.push_back(cell);
  }
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<double> r;
    while (std::getline(ss, cell, ',')) r.push_back(refparse(cell));
    t.rows.push_back(r);
  }
  return t;
}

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
