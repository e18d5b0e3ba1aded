// The replaced global operator new and delete of allocfail.h (all but the aligned ones, which
// keep the library's own pair).
#include "tests/support/allocfail.h"

#include <cstdlib>
#include <new>

namespace {

// The allocations still to come before the one that fails (0: none fails), on this thread.
thread_local size_t g_left = 0;
thread_local bool g_failed = false;

void *allocate(size_t n) {
  if (g_left && --g_left == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace allocfail {

FailingAllocation::FailingAllocation(size_t k) {
  g_left = k;
  g_failed = false;
}
FailingAllocation::~FailingAllocation() { g_left = 0; }
bool FailingAllocation::failed() const { return g_failed; }

}  // namespace allocfail

void *operator new(size_t n) { return allocate(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void *operator new[](size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
