// Large blocks of memory on huge pages (see bigblocks.h).
#include "stathost/core/bigblocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace stathost {

namespace {
constexpr size_t kHuge = size_t(2) << 20;
size_t mapped_size(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }
}  // namespace

void *big_alloc(size_t bytes, bool zero) {
  if (bytes < kBigBlock) return zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  const size_t len = mapped_size(bytes);
  if (len < bytes) return nullptr;   // no such size
  // Map one huge page more than needed and trim, so that the block starts on a huge page.
  void *raw = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (a + kHuge - 1) / kHuge * kHuge;
  if (start > a) ::munmap(raw, start - a);
  if (const uintptr_t tail = a + len + kHuge - (start + len)) ::munmap(reinterpret_cast<void *>(start + len), tail);
  ::madvise(reinterpret_cast<void *>(start), len, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(start);
}

void big_free(void *p, size_t bytes) {
  if (!p) return;
  if (bytes < kBigBlock) std::free(p);
  else ::munmap(p, mapped_size(bytes));
}

}  // namespace stathost
