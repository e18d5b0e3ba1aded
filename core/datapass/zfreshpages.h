// Fresh memory that several threads fill: each 2 MiB page of a block is faulted in by one thread.
// The system clears a fresh page on the thread that first writes it, and a huge page that
// several threads fault at once is cleared by each of them (all but one clearing is lost); on
// this kind of machine clearing is most of the cost of fresh memory. A thread about to write a
// range claims its pages first: a page nobody claimed it faults in itself (zmemtouch), a page
// another thread is faulting it waits for. A page may also be faulted ahead, by a thread with
// nothing else to do, before any writer needs it. Every writer of the block claims before it
// writes (the touch writes zeros into a page nobody has written yet).
//
//   zfreshinit(f, block, bytes, pool)   the pages of BLOCK (BYTES) for claiming, all untouched;
//                                       false when the pool cannot give the page words
//   zfreshclaim(f, from, bytes)         returns once every page of [FROM, FROM + BYTES) is
//                                       faulted in, having faulted the unclaimed ones
//   zfreshahead(f, page)                faults page PAGE if nobody claimed it yet
//   zfreshpages(f)                      the block's pages
//   zfreshroom(bytes)                   the most pages a block of BYTES lies on, wherever it
//                                       starts: the per-page arrays are sized by it, so that
//                                       what a block's pages take of the pool does not depend
//                                       on where the pool placed the block (a small block from
//                                       the C heap may lie across a page boundary in one run
//                                       and not in the next)
#pragma once

#include <cstdint>

#include "core/datapass/zbatchwait.h"
#include "host/zmem.h"

inline constexpr uint64_t ZFRESHPAGE = ZHUGEPAGE;

struct ZFreshPages {
  uint8_t *lo, *hi;        // the block
  uint8_t *base;           // the page boundary at or below its start
  int64_t npages;
  int32_t *state;          // per page: 0 untouched, 1 being faulted, 2 faulted in
};

// The most pages are met by BYTES that start on the last byte of a page: that page and
// (BYTES - 2) / P + 1 more, for BYTES >= 2.
inline int64_t zfreshroom(uint64_t bytes) {
  return bytes < 2 ? int64_t(bytes) : int64_t((bytes - 2) / ZFRESHPAGE + 2);
}

inline bool zfreshinit(ZFreshPages *f, void *block, uint64_t bytes, ZPool *pool) {
  f->lo = static_cast<uint8_t *>(block);
  f->hi = f->lo + bytes;
  f->base = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(block) / ZFRESHPAGE * ZFRESHPAGE);
  f->npages = int64_t((f->hi - f->base + ZFRESHPAGE - 1) / ZFRESHPAGE);
  f->state =
      static_cast<int32_t *>(pool->alloc(pool, 4 * uint64_t(zfreshroom(bytes)), ZPOOL_WORKZ));
  return f->state != nullptr;
}

inline int64_t zfreshpages(const ZFreshPages *f) { return f->npages; }

// Faults page PAGE in when this thread is the first to claim it; false when another thread has.
inline bool zfreshtake(ZFreshPages *f, int64_t page) {
  int32_t want = 0;
  if (__atomic_load_n(&f->state[page], __ATOMIC_ACQUIRE) != 0 ||
      !__atomic_compare_exchange_n(&f->state[page], &want, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return false;
  uint8_t *from = f->base + page * int64_t(ZFRESHPAGE), *to = from + ZFRESHPAGE;
  if (from < f->lo) from = f->lo;
  if (to > f->hi) to = f->hi;
  zmemtouch(from, uint64_t(to - from));
  zwordpost(&f->state[page], 2, true);
  return true;
}

inline void zfreshahead(ZFreshPages *f, int64_t page) {
  if (page >= 0 && page < f->npages) zfreshtake(f, page);
}

inline void zfreshclaim(ZFreshPages *f, const void *from, uint64_t bytes) {
  if (bytes == 0) return;
  const auto *a = static_cast<const uint8_t *>(from);
  const int64_t p0 = int64_t(uint64_t(a - f->base) / ZFRESHPAGE);
  int64_t p1 = int64_t(uint64_t(a + bytes - 1 - f->base) / ZFRESHPAGE);
  if (p1 >= f->npages) p1 = f->npages - 1;
  for (int64_t p = p0; p <= p1; p++) zfreshtake(f, p);
  // (A page is 2 once faulted; 0 only before it is claimed, which the loop above did.)
  for (int64_t p = p0; p <= p1; p++) zwordwait(&f->state[p], 1);
}
