// Host pools. A pool is a ZPool (host/zhostctx.h: allocate and free entries) followed by the
// host's bookkeeping: its blocks, its child pools and its name. Deleting a pool frees its blocks
// and its children whole. Blocks come zero-filled when the flags carry ZPOOL_ZERO (the 2 bit).
//
// Budget: set_budget(n) lets the pools hand out at most n further bytes in all (a negative n:
// no limit); an allocation beyond it fails (null), which is how tests inject out-of-memory.
// Freed bytes do not return to the budget. The manager is safe to use from several threads.
//
// Bookkeeping: a small block (under kBigBlock, bigblocks.h) is preceded by a record of its own
// (BlockHead: its neighbours in its pool's list, its pool and its size), so that an allocation,
// a free and a pool's deletion touch no table. A large block (mapped on its own, on a huge page)
// is listed apart, in its pool and in the manager. A free of a block of the pools that is not
// its pool's is ignored: a large one is told by the manager's list, a small one by its record
// (which a block of the pools always has; a freed block's record says it is of no pool). A free
// of a pointer that no pool handed out is undefined, as the C heap's free of one is: the record
// read ahead of it is none.
//
// Limit: besides the budget, the bytes held at any one time never exceed a limit (by default
// three quarters of the machine's physical memory), so that a run that asks for more than the
// machine has gets an allocation failure, and with it the module's out-of-memory report and a
// clean step end, instead of being killed by the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/zhostctx.h"

namespace stathost {

class PoolManager;

struct HostPool;

// The record ahead of a small block.
struct BlockHead {
  BlockHead *prev, *next;  // the pool's list of its small blocks
  HostPool *pool;          // null once the block is freed
  uint64_t size;           // the bytes asked for
};
static_assert(sizeof(BlockHead) % 16 == 0, "blocks keep the C heap's alignment");

// The blocks of a pool, as (block, size) pairs: its small blocks, then its large ones.
class PoolBlocks {
public:
  using value_type = std::pair<void *, uint64_t>;
  class iterator {
  public:
    iterator(const BlockHead *h, const std::vector<value_type> *big, size_t i)
        : h_(h), big_(big), i_(i) {}
    value_type operator*() const {
      return h_ ? value_type{const_cast<BlockHead *>(h_) + 1, h_->size} : (*big_)[i_];
    }
    iterator &operator++() {
      if (h_)
        h_ = h_->next;
      else
        ++i_;
      return *this;
    }
    bool operator==(const iterator &o) const { return h_ == o.h_ && i_ == o.i_; }

  private:
    const BlockHead *h_;
    const std::vector<value_type> *big_;
    size_t i_;
  };
  iterator begin() const { return {head_, &big_, 0}; }
  iterator end() const { return {nullptr, &big_, big_.size()}; }
  size_t size() const { return small_ + big_.size(); }
  bool empty() const { return size() == 0; }

private:
  friend class PoolManager;
  BlockHead *head_ = nullptr;
  size_t small_ = 0;
  std::vector<value_type> big_;
};

struct HostPool {
  ZPool ops;                    // must be first: the module sees a ZPool
  PoolManager *mgr = nullptr;
  HostPool *parent = nullptr;
  std::string name;
  PoolBlocks blocks;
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
  bool owns_locked(const void *pool) const;
  void destroy_locked(HostPool *pool);
  void *alloc_locked(HostPool *pool, uint64_t size, bool zero);
  // A block of SIZE bytes recorded in POOL (its bytes not counted), or null; unplace frees a
  // small one and drops its record.
  void *place(HostPool *pool, uint64_t size, bool zero);
  void unplace(HostPool *pool, BlockHead *h);
  // The pool holding the large block BLOCK (null: none), and its place in the pool's list.
  HostPool *big_owner(void *block, size_t *at) const;
  void drop_big(HostPool *pool, size_t at);
  mutable std::mutex mu_;  // named pools are used from worker threads
  std::unordered_map<HostPool *, std::unique_ptr<HostPool>> pools_;
  std::unordered_map<void *, HostPool *> big_;  // large block -> its pool
  int64_t budget_ = -1;
  uint64_t in_use_ = 0;
  uint64_t limit_;
};

} // namespace stathost
