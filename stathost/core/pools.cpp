// Host pools: blocks from the C heap, kept per pool and freed with it.
#include "stathost/core/pools.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace stathost {

namespace {

// Blocks of 2 MB or more are mapped on their own, start on a 2 MB boundary and are marked for
// transparent huge pages: their first touch faults once per 2 MB instead of once per 4 KB
// page, and they come zero-filled without a pass over them. A block's recorded size tells
// which kind it is.
constexpr uint64_t kBigBlock = uint64_t(2) << 20, kHugePage = uint64_t(2) << 20;

uint64_t mapped_length(uint64_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

void *heap_alloc(uint64_t size, bool zero) {
  if (size < kBigBlock) return zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  const uint64_t len = mapped_length(size);
  void *raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto a = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (a + kHugePage - 1) / kHugePage * kHugePage;
  if (start > a) ::munmap(raw, start - a);
  if (const uintptr_t tail = a + len + kHugePage - (start + len)) ::munmap(reinterpret_cast<void *>(start + len), tail);
  ::madvise(reinterpret_cast<void *>(start), len, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(start);
}

void heap_free(void *block, uint64_t size) {
  if (size < kBigBlock) std::free(block);
  else ::munmap(block, mapped_length(size));
}

void *pool_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  HostPool *hp = PoolManager::of(p);
  return hp->mgr->alloc(hp, size, (flags & ZPOOL_ZERO) != 0);
}

void pool_free(ZPool *p, void *block, int64_t, uint32_t) {
  HostPool *hp = PoolManager::of(p);
  hp->mgr->free(hp, block);
}

} // namespace

namespace {

// Three quarters of the machine's physical memory (no limit when it cannot be read).
uint64_t default_limit() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) / 4 * 3 * static_cast<uint64_t>(page);
}

} // namespace

PoolManager::PoolManager() : limit_(default_limit()) {}

PoolManager::~PoolManager() {
  while (!pools_.empty()) {
    // delete the roots; children go with them
    HostPool *root = nullptr;
    for (auto &[p, owner] : pools_)
      if (!p->parent) { root = p; break; }
    if (!root) root = pools_.begin()->first;
    destroy(root);
  }
}

HostPool *PoolManager::create(const std::string &name, HostPool *parent) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto p = std::make_unique<HostPool>();
  p->ops.alloc = &pool_alloc;
  p->ops.free = &pool_free;
  p->mgr = this;
  p->name = name;
  p->parent = parent && owns(parent) ? parent : nullptr;
  HostPool *raw = p.get();
  if (raw->parent) raw->parent->children.push_back(raw);
  pools_.emplace(raw, std::move(p));
  return raw;
}

bool PoolManager::owns(const void *pool) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return pools_.count(const_cast<HostPool *>(static_cast<const HostPool *>(pool))) != 0;
}

void PoolManager::destroy(HostPool *pool) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!pool || !owns(pool)) return;
  while (!pool->children.empty()) destroy(pool->children.back());
  for (auto &[block, size] : pool->blocks) {
    heap_free(block, size);
    in_use_ -= size;
  }
  if (pool->parent) {
    auto &sib = pool->parent->children;
    for (auto it = sib.begin(); it != sib.end(); ++it)
      if (*it == pool) { sib.erase(it); break; }
  }
  pools_.erase(pool);
}

bool PoolManager::take(uint64_t size) {
  if (size > limit_ || in_use_ > limit_ - size) return false;
  if (budget_ < 0) return true;
  if (size > static_cast<uint64_t>(budget_)) return false;
  budget_ -= static_cast<int64_t>(size);
  return true;
}

void *PoolManager::alloc(HostPool *pool, uint64_t size, bool zero) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!pool || !owns(pool) || size > (uint64_t(1) << 46)) return nullptr;
  if (!take(size)) return nullptr;
  void *b = heap_alloc(size, zero);
  if (!b) return nullptr;
  pool->blocks.emplace(b, size);
  pool->bytes += size;
  in_use_ += size;
  return b;
}

void PoolManager::free(HostPool *pool, void *block) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!pool || !block || !owns(pool)) return;
  auto it = pool->blocks.find(block);
  if (it == pool->blocks.end()) return;   // not a block of this pool: ignored
  pool->bytes -= it->second;
  in_use_ -= it->second;
  const uint64_t size = it->second;
  pool->blocks.erase(it);
  heap_free(block, size);
}

void *PoolManager::realloc(HostPool *pool, void *block, uint64_t size) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!block) return alloc(pool, size, false);
  if (!pool || !owns(pool)) return nullptr;
  auto it = pool->blocks.find(block);
  if (it == pool->blocks.end()) return nullptr;
  uint64_t old = it->second;
  if (size > old && !take(size - old)) return nullptr;
  void *nb = nullptr;
  if (old < kBigBlock && size < kBigBlock) {
    nb = std::realloc(block, size ? size : 1);
  } else if ((nb = heap_alloc(size, false))) {
    std::memcpy(nb, block, size < old ? size : old);
    heap_free(block, old);
  }
  if (!nb) return nullptr;
  pool->blocks.erase(it);
  pool->blocks.emplace(nb, size);
  pool->bytes = pool->bytes - old + size;
  in_use_ = in_use_ - old + size;
  return nb;
}

} // namespace stathost
