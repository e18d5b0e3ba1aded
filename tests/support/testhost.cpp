#include "tests/support/testhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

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

// The host's one pool (the main and the task pool): blocks from the C heap, each kept until it
// is freed, so that what the module leaves in the pool goes with the host, as the real host lets
// go of a step's pools whole. A test lets a block go through the pool's free entry or leaves it
// there, never std::free. Workers of a threaded routine allocate at once.
struct HeapPool : ZPool {
  std::mutex mu;
  std::unordered_set<void *> blocks;

  HeapPool() : ZPool{&alloc, &release} {}
  ~HeapPool() {
    for (void *b : blocks) std::free(b);
  }
  static void *alloc(ZPool *p, uint64_t size, uint32_t flags) {
    void *b = (flags & ZPOOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (b) {
      auto *hp = static_cast<HeapPool *>(p);
      std::lock_guard<std::mutex> lock(hp->mu);
      hp->blocks.insert(b);
    }
    return b;
  }
  static void release(ZPool *p, void *block, int64_t, uint32_t) {
    if (!block) return;
    auto *hp = static_cast<HeapPool *>(p);
    {
      std::lock_guard<std::mutex> lock(hp->mu);
      hp->blocks.erase(block);
    }
    std::free(block);
  }
  // vxPoolRealloc: BLOCK (null: none yet) grown or shrunk to SIZE bytes, its contents kept; the
  // block stays in its pool. A pool of a test's own is not followed.
  static void *grow(ZPool *p, void *block, int64_t, uint64_t size, uint32_t) {
    if (!p || p->alloc != &alloc) return std::realloc(block, size ? size : 1);
    auto *hp = static_cast<HeapPool *>(p);
    std::lock_guard<std::mutex> lock(hp->mu);
    void *b = std::realloc(block, size ? size : 1);
    if (b) {
      hp->blocks.erase(block);
      hp->blocks.insert(b);
    }
    return b;
  }
};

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
  pool_ = new HeapPool;
  ctx_.slot[ZHC_VECTORS] = reinterpret_cast<uint64_t>(vectors_.data());
  ctx_.slot[ZHC_USEFLAGS] = reinterpret_cast<uint64_t>(useflags_.data());
  ctx_.slot[ZHC_MAINPOOL] = reinterpret_cast<uint64_t>(pool_);
  ctx_.slot[ZHC_TASKPOOL] = reinterpret_cast<uint64_t>(pool_);
  set(vxFpExceptionRaise_V, vxFpExceptionRaise_S, reinterpret_cast<void *>(&fp_hook));
  set(vxStepEnd_V, vxStepEnd_S, reinterpret_cast<void *>(&step_end));
  set(vxPoolRealloc_V, vxPoolRealloc_S, reinterpret_cast<void *>(&HeapPool::grow));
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
  delete static_cast<HeapPool *>(pool_);
}

void TestHost::set(int v, int s, void *fn) { vectors_[v][s] = fn; }
