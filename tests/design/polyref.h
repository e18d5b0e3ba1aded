// R's polynomial columns of tests/design/data/design_poly.txt (tools/reference/design_poly.R):
// every product of x, y and z up to degree 3 at five points, of the values as they are ("raw")
// and standardised ("std", "ctr", "scl", "mid"), one column per exponent triple.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/refdata.h"

struct PolyRef {
  std::map<std::string, size_t> column;                          // "a.b.c" -> its column
  std::map<std::string, std::vector<std::vector<double>>> rows;  // form -> per point: x, y, z, columns
  PolyRef() {
    const auto cells = refdata::cells("design/data/design_poly.txt");
    if (cells.empty()) return;
    for (size_t j = 0; j < cells[0].size(); ++j) column[cells[0][j]] = j;
    for (size_t i = 1; i < cells.size(); ++i)
      rows[cells[i][0]].push_back(refdata::numbers({{cells[i].begin() + 1, cells[i].end()}})[0]);
  }
  // The exponents of x, y, z ("a.b.c") in the term of K FACTORS, MEMBERS being x, y, z.
  static std::string key(const int32_t *factors, int k, const int32_t *members) {
    int a[3] = {0, 0, 0};
    for (int f = 0; f < k; ++f)
      for (int m = 0; m < 3; ++m) a[m] += factors[f] == members[m];
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]);
  }
  // R's value of that term at point ROW of FORM; NaN when R has no such column.
  double term(const std::string &form, size_t row, const int32_t *factors, int k, const int32_t *members) const {
    const auto c = column.find(key(factors, k, members));
    const auto f = rows.find(form);
    if (c == column.end() || f == rows.end() || row >= f->second.size()) return std::numeric_limits<double>::quiet_NaN();
    return f->second[row][3 + c->second];
  }
};
