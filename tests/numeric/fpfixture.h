// Support of the numeric library's tests: reference tables, error measures, bit patterns and a
// fixture that runs each test under the default MXCSR.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/refdata.h"
#include "tests/support/testhost.h"

// Reference tables of tests/numeric/data (written by tools/reference/numeric1_*): one case a
// line, numbers separated by blanks, lines starting with '#' skipped.
inline std::vector<std::vector<double>> numeric1_refdata(const std::string &name) {
  return refdata::numbers(refdata::cells("numeric/data/" + name));
}

// Relative error of v against the reference r (absolute when r is 0).
inline double numeric1_relerr(double v, double r) {
  return r == 0.0 ? std::fabs(v) : std::fabs(v - r) / std::fabs(r);
}

inline uint64_t numeric1_bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

inline double numeric1_missing() {
  const uint64_t b = 0xFFFFD10000000000ULL;
  double m;
  std::memcpy(&m, &b, 8);
  return m;
}

// Each test starts with every exception masked and the raised-exception record empty, and puts
// back the MXCSR it found: the in-place vector update leaves invalid, divide-by-zero and
// overflow unmasked, and later tests must not trap.
class Numeric1Test : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = _mm_getcsr();
    _mm_setcsr(0x1f80);
    TestHost::raised().clear();
  }
  void TearDown() override { _mm_setcsr(saved_); }
  TestHost host_;
  unsigned saved_ = 0;
};
