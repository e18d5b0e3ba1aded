#include "tests/support/testhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/zsvc_core.h"

namespace {

[[noreturn]] void missing_service() {
  std::fprintf(stderr, "test host: a service that this test did not install was called\n");
  std::abort();
}

int step_end(int code, int) {
  if (code != 0) throw StepEnded(code);
  return 0;
}

void fp_hook(uint32_t code) { TestHost::raised().push_back(code); }

void *heap_alloc(ZPool *, uint64_t size, uint32_t flags) {
  return (flags & ZPOOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
}
void heap_free(ZPool *, void *block, int64_t, uint32_t) { std::free(block); }

} // namespace

std::vector<uint32_t> &TestHost::raised() {
  thread_local std::vector<uint32_t> codes;
  return codes;
}

TestHost::TestHost() : vectors_(ZSVC_NVECTORS), useflags_(ZSVC_NVECTORS, 0) {
  for (auto &v : vectors_) {
    v = new void *[ZSVC_NENTRIES];
    for (int s = 0; s < ZSVC_NENTRIES; ++s) v[s] = reinterpret_cast<void *>(&missing_service);
  }
  pool_ = new ZPool{&heap_alloc, &heap_free};
  ctx_.slot[ZHC_VECTORS] = reinterpret_cast<uint64_t>(vectors_.data());
  ctx_.slot[ZHC_USEFLAGS] = reinterpret_cast<uint64_t>(useflags_.data());
  ctx_.slot[ZHC_MAINPOOL] = reinterpret_cast<uint64_t>(pool_);
  ctx_.slot[ZHC_TASKPOOL] = reinterpret_cast<uint64_t>(pool_);
  set(vxFpExceptionRaise_V, vxFpExceptionRaise_S, reinterpret_cast<void *>(&fp_hook));
  set(vxStepEnd_V, vxStepEnd_S, reinterpret_cast<void *>(&step_end));
  zhostinstall(&ctx_, this);
  live().push_back(this);
}

// The hosts alive in the process, oldest first. A host that goes while it is installed puts
// back the newest one still alive, so that a test's own host, made and dropped inside a test,
// leaves the host of its file (or of another file sharing the executable) installed behind it.
std::vector<TestHost *> &TestHost::live() {
  static std::vector<TestHost *> hosts;
  return hosts;
}

TestHost::~TestHost() {
  auto &hosts = live();
  std::erase(hosts, this);
  if (zhostctx == &ctx_) {
    if (hosts.empty())
      zhostinstall(nullptr, nullptr);
    else
      zhostinstall(hosts.back()->ctx(), hosts.back());
  }
  for (auto *v : vectors_) delete[] v;
  delete pool_;
}

void TestHost::set(int v, int s, void *fn) { vectors_[v][s] = fn; }
