// Host pools: blocks from the C heap (large ones mapped on huge pages, bigblocks.h), kept per
// pool and freed with it.
#include "stathost/core/pools.h"

#include "stathost/core/bigblocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

namespace stathost {

namespace {

// A pool's own entries: the pool is one of its manager's (its entries are reached through it).
void *pool_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  HostPool *hp = PoolManager::of(p);
  return hp->mgr->alloc_own(hp, size, (flags & ZPOOL_ZERO) != 0);
}

void pool_free(ZPool *p, void *block, int64_t, uint32_t) {
  HostPool *hp = PoolManager::of(p);
  hp->mgr->free_own(hp, block);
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
    big_free(block, size);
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
  if (!pool || !owns(pool)) return nullptr;
  return alloc_own(pool, size, zero);
}

void *PoolManager::alloc_own(HostPool *pool, uint64_t size, bool zero) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (size > (uint64_t(1) << 46) || !take(size)) return nullptr;
  void *b = big_alloc(size, zero);
  if (!b) return nullptr;
  try {
    pool->blocks.emplace(b, size);
  } catch (const std::bad_alloc &) {
    // The block cannot be recorded: it goes back, and the pool cannot give it, as when the
    // block itself cannot be had (the caller's out-of-memory path follows: a levelization
    // worker's status, the module's report and step end).
    big_free(b, size);
    return nullptr;
  }
  pool->bytes += size;
  in_use_ += size;
  return b;
}

void PoolManager::free(HostPool *pool, void *block) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!pool || !block || !owns(pool)) return;
  free_own(pool, block);
}

void PoolManager::free_own(HostPool *pool, void *block) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!block) return;
  auto it = pool->blocks.find(block);
  if (it == pool->blocks.end()) return;   // not a block of this pool: ignored
  const uint64_t size = it->second;
  pool->bytes -= size;
  in_use_ -= size;
  pool->blocks.erase(it);
  big_free(block, size);
}

void *PoolManager::realloc(HostPool *pool, void *block, uint64_t size) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!block) return alloc(pool, size, false);
  if (!pool || !owns(pool)) return nullptr;
  auto it = pool->blocks.find(block);
  if (it == pool->blocks.end()) return nullptr;
  uint64_t old = it->second;
  if (size > old && !take(size - old)) return nullptr;
  void *nb;
  if (old < kBigBlock && size < kBigBlock) {
    nb = std::realloc(block, size ? size : 1);
  } else {
    nb = big_alloc(size, false);
    if (nb) {
      std::memcpy(nb, block, size < old ? size : old);
      big_free(block, old);
    }
  }
  if (!nb) return nullptr;
  auto node = pool->blocks.extract(it);  // the record moves to the new block without memory
  node.key() = nb;
  node.mapped() = size;
  pool->blocks.insert(std::move(node));
  pool->bytes = pool->bytes - old + size;
  in_use_ = in_use_ - old + size;
  return nb;
}

} // namespace stathost
