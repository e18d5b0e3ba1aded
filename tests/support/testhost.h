// A minimal in-process host for unit tests of module subsystems: a host context whose service
// table answers the services a test installs, records raised exceptions, and gives pools from
// the C heap. A service the test did not install aborts the test with a message, except
// vxStepEnd (the host's step-end trap) and vxPoolRealloc, installed from the start.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/zhostctx.h"

// vxStepEnd with a non-zero code leaves the step, as in the real host: the test host's trap
// throws StepEnded; code 0 returns.
struct StepEnded : std::runtime_error {
  int code;
  explicit StepEnded(int c) : std::runtime_error("step ended"), code(c) {}
};

class TestHost {
public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  // Installs entry FN as service V.S.
  void set(int v, int s, void *fn);
  ZHostContext *ctx() { return &ctx_; }

  // Exception codes raised through the host hook, in order (per thread).
  static std::vector<uint32_t> &raised();

private:
  static std::vector<TestHost *> &live();
  ZHostContext ctx_{};
  std::vector<void **> vectors_;
  std::vector<uint8_t> useflags_;
  ZPool *pool_ = nullptr;
};
