// Host pools. A pool is a ZPool (host/zhostctx.h: allocate and free entries) followed by the
// host's bookkeeping: its blocks, its child pools and its name. Deleting a pool frees its blocks
// and its children whole. Blocks come zero-filled when the flags carry ZPOOL_ZERO (the 2 bit).
//
// Budget: set_budget(n) lets the pools hand out at most n further bytes in all (a negative n:
// no limit); an allocation beyond it fails (null), which is how tests inject out-of-memory.
// Freed bytes do not return to the budget. The manager is safe to use from several threads.
//
// Limit: besides the budget, the bytes held at any one time never exceed a limit (by default
// three quarters of the machine's physical memory), so that a run that asks for more than the
// machine has gets an allocation failure, and with it the module's out-of-memory report and a
// clean step end, instead of being killed by the system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/zhostctx.h"

namespace stathost {

class PoolManager;

struct HostPool {
  ZPool ops;                    // must be first: the module sees a ZPool
  PoolManager *mgr = nullptr;
  HostPool *parent = nullptr;
  std::string name;
  std::unordered_map<void *, uint64_t> blocks;   // block -> size
  std::vector<HostPool *> children;
  uint64_t bytes = 0;           // bytes held by the blocks
};
static_assert(offsetof(HostPool, ops) == 0);

class PoolManager {
public:
  PoolManager();
  ~PoolManager();
  PoolManager(const PoolManager &) = delete;
  PoolManager &operator=(const PoolManager &) = delete;

  // A new pool (child of PARENT when given: deleted with it).
  HostPool *create(const std::string &name = "", HostPool *parent = nullptr);
  // Deletes the pool, its blocks and its children; null is accepted.
  void destroy(HostPool *pool);
  bool owns(const void *pool) const;
  static HostPool *of(ZPool *p) { return reinterpret_cast<HostPool *>(p); }

  void *alloc(HostPool *pool, uint64_t size, bool zero);
  void free(HostPool *pool, void *block);
  void *realloc(HostPool *pool, void *block, uint64_t size);
  // As alloc and free, for a pool known to be of this manager (its ZPool's entries).
  void *alloc_own(HostPool *pool, uint64_t size, bool zero);
  void free_own(HostPool *pool, void *block);

  void set_budget(int64_t bytes) { budget_ = bytes; }
  int64_t budget() const { return budget_; }
  uint64_t bytes_in_use() const { return in_use_; }
  void set_limit(uint64_t bytes) { limit_ = bytes; }
  uint64_t limit() const { return limit_; }
  size_t pool_count() const { return pools_.size(); }

private:
  bool take(uint64_t size);
  mutable std::recursive_mutex mu_;   // named pools are used from worker threads
  std::unordered_map<HostPool *, std::unique_ptr<HostPool>> pools_;
  int64_t budget_ = -1;
  uint64_t in_use_ = 0;
  uint64_t limit_;
};

} // namespace stathost
