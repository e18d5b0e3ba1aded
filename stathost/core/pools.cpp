// Host pools: blocks from the C heap (large ones mapped on huge pages, bigblocks.h), kept per
// pool and freed with it. A small block carries its record ahead of it (pools.h).
#include "stathost/core/pools.h"

#include "stathost/core/bigblocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

namespace stathost {

namespace {

void *pool_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  HostPool *hp = PoolManager::of(p);
  return hp->mgr->alloc_own(hp, size, (flags & ZPOOL_ZERO) != 0);
}

void pool_free(ZPool *p, void *block, int64_t, uint32_t) {
  HostPool *hp = PoolManager::of(p);
  hp->mgr->free_own(hp, block);
}

// Three quarters of the machine's physical memory (no limit when it cannot be read).
uint64_t default_limit() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) / 4 * 3 * static_cast<uint64_t>(page);
}

constexpr uint64_t kHead = sizeof(BlockHead);

BlockHead *head_of(void *block) { return static_cast<BlockHead *>(block) - 1; }

} // namespace

PoolManager::PoolManager() : limit_(default_limit()) {}

PoolManager::~PoolManager() {
  std::lock_guard<std::mutex> lock(mu_);
  while (!pools_.empty()) {
    // delete the roots; children go with them
    HostPool *root = nullptr;
    for (auto &[p, owner] : pools_)
      if (!p->parent) { root = p; break; }
    if (!root) root = pools_.begin()->first;
    destroy_locked(root);
  }
}

HostPool *PoolManager::create(const std::string &name, HostPool *parent) {
  std::lock_guard<std::mutex> lock(mu_);
  auto p = std::make_unique<HostPool>();
  p->ops.alloc = &pool_alloc;
  p->ops.free = &pool_free;
  p->mgr = this;
  p->name = name;
  p->parent = parent && owns_locked(parent) ? parent : nullptr;
  HostPool *raw = p.get();
  if (raw->parent) raw->parent->children.push_back(raw);
  pools_.emplace(raw, std::move(p));
  return raw;
}

bool PoolManager::owns_locked(const void *pool) const {
  return pools_.count(const_cast<HostPool *>(static_cast<const HostPool *>(pool))) != 0;
}

bool PoolManager::owns(const void *pool) const {
  std::lock_guard<std::mutex> lock(mu_);
  return owns_locked(pool);
}

void PoolManager::destroy(HostPool *pool) {
  std::lock_guard<std::mutex> lock(mu_);
  if (pool && owns_locked(pool)) destroy_locked(pool);
}

void PoolManager::destroy_locked(HostPool *pool) {
  while (!pool->children.empty()) destroy_locked(pool->children.back());
  for (BlockHead *h = pool->blocks.head_; h;) {
    BlockHead *next = h->next;
    in_use_ -= h->size;
    std::free(h);
    h = next;
  }
  for (const auto &[block, size] : pool->blocks.big_) {
    big_.erase(block);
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
  std::lock_guard<std::mutex> lock(mu_);
  if (!pool || !owns_locked(pool)) return nullptr;
  return alloc_locked(pool, size, zero);
}

void *PoolManager::alloc_own(HostPool *pool, uint64_t size, bool zero) {
  std::lock_guard<std::mutex> lock(mu_);
  return alloc_locked(pool, size, zero);
}

void *PoolManager::alloc_locked(HostPool *pool, uint64_t size, bool zero) {
  if (size > (uint64_t(1) << 46) || !take(size)) return nullptr;
  void *b = place(pool, size, zero);
  if (!b) return nullptr;
  pool->bytes += size;
  in_use_ += size;
  return b;
}

void *PoolManager::place(HostPool *pool, uint64_t size, bool zero) {
  if (size >= kBigBlock) {
    void *b = big_alloc(size, zero);
    if (!b) return nullptr;
    try {
      pool->blocks.big_.emplace_back(b, size);
      try {
        big_.emplace(b, pool);
      } catch (const std::bad_alloc &) {
        pool->blocks.big_.pop_back();
        throw;
      }
    } catch (const std::bad_alloc &) {
      // The block cannot be recorded: it goes back, and the pool cannot give it, as when the
      // block itself cannot be had (the caller's out-of-memory path follows: a levelization
      // worker's status, the module's report and step end).
      big_free(b, size);
      return nullptr;
    }
    return b;
  }
  auto *h =
      static_cast<BlockHead *>(zero ? std::calloc(1, kHead + size) : std::malloc(kHead + size));
  if (!h) return nullptr;
  h->prev = nullptr;
  h->next = pool->blocks.head_;
  if (h->next) h->next->prev = h;
  pool->blocks.head_ = h;
  ++pool->blocks.small_;
  h->pool = pool;
  h->size = size;
  return h + 1;
}

void PoolManager::unplace(HostPool *pool, BlockHead *h) {
  if (h->prev)
    h->prev->next = h->next;
  else
    pool->blocks.head_ = h->next;
  if (h->next) h->next->prev = h->prev;
  --pool->blocks.small_;
  h->pool = nullptr;
  std::free(h);
}

HostPool *PoolManager::big_owner(void *block, size_t *at) const {
  if (big_.empty()) return nullptr;
  auto it = big_.find(block);
  if (it == big_.end()) return nullptr;
  const auto &list = it->second->blocks.big_;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].first == block) *at = i;
  return it->second;
}

void PoolManager::drop_big(HostPool *pool, size_t at) {
  auto &list = pool->blocks.big_;
  big_.erase(list[at].first);
  list[at] = list.back();
  list.pop_back();
}

void PoolManager::free(HostPool *pool, void *block) {
  if (!pool || !block || !owns(pool)) return;
  free_own(pool, block);
}

void PoolManager::free_own(HostPool *pool, void *block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(mu_);
  size_t at = 0;
  if (HostPool *owner = big_owner(block, &at)) {
    if (owner != pool) return;  // not a block of this pool: ignored
    const uint64_t size = pool->blocks.big_[at].second;
    drop_big(pool, at);
    pool->bytes -= size;
    in_use_ -= size;
    big_free(block, size);
    return;
  }
  BlockHead *h = head_of(block);
  if (h->pool != pool) return;  // not a block of this pool: ignored
  pool->bytes -= h->size;
  in_use_ -= h->size;
  unplace(pool, h);
}

void *PoolManager::realloc(HostPool *pool, void *block, uint64_t size) {
  if (!block) return alloc(pool, size, false);
  std::lock_guard<std::mutex> lock(mu_);
  if (!pool || !owns_locked(pool) || size > (uint64_t(1) << 46)) return nullptr;
  size_t at = 0;
  HostPool *owner = big_owner(block, &at);
  BlockHead *h = owner ? nullptr : head_of(block);
  if (owner ? owner != pool : h->pool != pool) return nullptr;
  const uint64_t old = owner ? pool->blocks.big_[at].second : h->size;
  if (size > old && !take(size - old)) return nullptr;
  if (h && size < kBigBlock) {
    // Small to small: the C heap moves it; its neighbours learn its new place.
    auto *nh = static_cast<BlockHead *>(std::realloc(h, kHead + size));
    if (!nh) return nullptr;
    if (nh->prev)
      nh->prev->next = nh;
    else
      pool->blocks.head_ = nh;
    if (nh->next) nh->next->prev = nh;
    nh->size = size;
    pool->bytes = pool->bytes - old + size;
    in_use_ = in_use_ - old + size;
    return nh + 1;
  }
  // To or from a large block: a new block takes the contents, then the old one goes.
  void *nb = place(pool, size, false);
  if (!nb) return nullptr;
  std::memcpy(nb, block, size < old ? size : old);
  if (owner) {
    drop_big(pool, at);
    big_free(block, old);
  } else {
    unplace(pool, h);
  }
  pool->bytes = pool->bytes - old + size;
  in_use_ = in_use_ - old + size;
  return nb;
}

} // namespace stathost
