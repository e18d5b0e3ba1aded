// Every test starts in the default floating-point environment, as every step of a run does
// (the step runner resets it): module code leaves invalid operation, divide-by-zero and
// overflow unmasked in its thread, and without the host's SIGFPE handler a later test of the
// same executable would trap on an exception its own code takes as continuable.
#include <cfenv>

#include <gtest/gtest.h>

namespace {

class FpReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { std::fesetenv(FE_DFL_ENV); }
};

[[maybe_unused]] const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FpReset);
  return true;
}();

}  // namespace
