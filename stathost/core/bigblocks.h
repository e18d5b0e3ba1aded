// Large blocks of memory on huge pages. A block of 4 MiB or more is mapped on its own, starts
// on a huge page and asks to be backed by huge pages: filling it takes a page fault every 2 MiB
// instead of every 4 KiB. A freed block stays mapped for the next large requests (within the
// most the blocks ever took at once), so that its pages are not faulted and cleared again; a block
// comes zero-filled only when asked. Smaller blocks come from the C heap. A block that cannot be
// had is asked for once more after the new-handler, when one is installed, made room (as operator
// new does).
//
//   big_alloc(bytes, zero)   a block of BYTES (zero-filled with ZERO), or null
//   big_free(p, bytes)       gives back a block of BYTES from big_alloc
//   big_release()            unmaps the freed blocks kept for reuse
//   big_map(bytes, huge)     a block of whole huge pages (2 MiB) whatever its size, not cleared,
//                            mapped or reused as a large block is; or null. Without HUGE, the
//                            parts not reused are faulted in by small pages (a block filled
//                            from its start whose end may never be used)
//   big_unmap(p, bytes)      gives back a block of BYTES from big_map
//   big_trim(p, bytes, used) gives the system the pages of a block of BYTES from big_map past
//                            its first USED bytes (the block stays; they come back cleared)
//   BigAllocator<T>          a standard allocator on big_alloc (std::bad_alloc when it fails)
#pragma once

#include <cstddef>
#include <new>

#include "host/zbigblock.h"

namespace stathost {

inline constexpr size_t kBigBlock = ZBIGBLOCK;
inline constexpr size_t kHugePage = ZHUGEPAGE;

void *big_alloc(size_t bytes, bool zero);
void big_free(void *p, size_t bytes);
// Gives the freed blocks kept for reuse back to the system (when a step's large blocks are done
// with: its output is rendered from the C heap).
void big_release();
void *big_map(size_t bytes, bool huge);
void big_unmap(void *p, size_t bytes);
void big_trim(void *p, size_t bytes, size_t used);

template <class T> struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U> BigAllocator(const BigAllocator<U> &) {}
  T *allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void *p = big_alloc(n * sizeof(T), false);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t n) { big_free(p, n * sizeof(T)); }
  template <class U> bool operator==(const BigAllocator<U> &) const { return true; }
};

}  // namespace stathost
