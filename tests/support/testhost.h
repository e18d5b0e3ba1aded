// A minimal in-process host for unit tests of module subsystems: a host context whose service
// table answers the services a test installs, records raised exceptions, and gives pools from
// the C heap. A service the test did not install aborts the test with a message.
#pragma once

#include <cstdint>
#include <vector>

#include "host/zhostctx.h"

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
  ZHostContext ctx_{};
  std::vector<void **> vectors_;
  std::vector<uint8_t> useflags_;
  ZPool *pool_ = nullptr;
};
