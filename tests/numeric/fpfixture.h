// The numeric library's test fixture: each test runs under the default MXCSR on the test host.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

// Each test starts with every exception masked and the raised-exception record empty, and puts
// back the MXCSR it found: the in-place vector update leaves invalid, divide-by-zero and
// overflow unmasked, and later tests must not trap.
class FpTest : public ::testing::Test {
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
