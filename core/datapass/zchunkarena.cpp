// The chunk memory of the batched data pass (see zchunkarena.h).
#include "core/datapass/zchunkarena.h"

#include <sched.h>

#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// The pool's blocks of this size and more lie on huge pages.
constexpr uint64_t ZCHUNKHUGE = ZBIGBLOCK;

// The first cache-line boundary at or after P.
uint8_t *zlinealign(void *p) {
  auto *b = static_cast<uint8_t *>(p);
  return b + (64 - reinterpret_cast<uintptr_t>(b) % 64) % 64;
}

// A block of SIZE bytes for the chunks, not yet in the list; null when the pool cannot give it.
ZChunkBlock *zchunkblocknew(ZChunkArena *a, int64_t size) {
  ZPool *pool = a->pool;
  auto *nb = static_cast<uint8_t *>(pool->alloc(pool, uint64_t(size), ZPOOL_WORK));
  auto *h =
      nb ? static_cast<ZChunkBlock *>(pool->alloc(pool, sizeof(ZChunkBlock), ZPOOL_WORK)) : nullptr;
  if (h) *h = ZChunkBlock{nullptr, nb, size, 0, {}, nullptr, 0};
  if (h && zfreshinit(&h->fresh, nb, uint64_t(size), pool))
    h->items = static_cast<ZFaultItem *>(
        pool->alloc(pool, sizeof(ZFaultItem) * uint64_t(zfreshroom(uint64_t(size))), ZPOOL_WORK));
  if (!h || !h->items) {
    if (h && h->fresh.state) zpoolfree(pool, h->fresh.state);
    if (h) zpoolfree(pool, h);
    if (nb) zpoolfree(pool, nb);
    return nullptr;
  }
  return h;
}

void zchunkblockdrop(ZPool *pool, ZChunkBlock *h) {
  zpoolfree(pool, h->fresh.state);
  zpoolfree(pool, h->items);
  zpoolfree(pool, h->base);
  zpoolfree(pool, h);
}

// Queues page PAGE of F (its item in ITEMS) to be faulted ahead, unless it is claimed already.
void zchunkqueue(ZChunkArena *a, ZFaultItem *items, ZFreshPages *f, int64_t page) {
  if (__atomic_load_n(&f->state[page], __ATOMIC_ACQUIRE) != 0) return;
  items[page] = ZFaultItem{ZCHUNKFAULT, f, page, &a->aheadleft};
  __atomic_add_fetch(&a->aheadleft, 1, __ATOMIC_RELAXED);
  zpudlenq(a->pud, &items[page]);
}

// Queues the pages of block K from its first one not queued up to the one holding its byte at
// offset END - 1.
void zchunkaheadblock(ZChunkArena *a, ZChunkBlock *k, int64_t end) {
  if (end <= 0) return;
  if (end > k->bytes) end = k->bytes;
  const int64_t last = int64_t(uint64_t(k->fresh.lo + (end - 1) - k->fresh.base) / ZFRESHPAGE);
  for (; k->aheadto <= last && k->aheadto < k->fresh.npages; k->aheadto++)
    zchunkqueue(a, k->items, &k->fresh, k->aheadto);
}

}  // namespace

void zchunkarenainit(ZChunkArena *a, ZPool *pool, int64_t fullchunk) {
  *a = ZChunkArena{};
  a->pool = pool;
  a->fullchunk = fullchunk;
  a->blockfull = 4 * int64_t(ZFRESHPAGE);
  double least = 2;
  for (int64_t j = 4; j <= 8; j++) {
    const int64_t size = j * int64_t(ZFRESHPAGE), k = (size - 128) / fullchunk;
    const double waste = k > 0 ? double(size - k * fullchunk) / double(size) : 2;
    if (waste < least) {
      least = waste;
      a->blockfull = size;
    }
  }
}

char *zchunkcarve(ZChunkArena *a, int64_t bytes, bool full, ZChunkBlock **block) {
  bytes = (bytes + 63) / 64 * 64;
  if (!a->last || a->end - a->at < bytes) {
    // The first block fits the first batch (a small group takes little), then each one is twice
    // the one before, up to a full block; a full batch's rows start a block of huge pages (a
    // group that fills a batch fills more).
    int64_t size = a->last ? 2 * a->last->bytes : 0;
    if (size > a->blockfull) size = a->blockfull;
    if (full && size < a->blockfull) size = a->blockfull;
    if (size < bytes + 128) size = bytes + 128;
    ZChunkBlock *h = nullptr;
    if (a->spare && a->spare->bytes >= bytes + 128) {
      h = a->spare;
      a->spare = nullptr;
    } else {
      h = zchunkblocknew(a, size);
    }
    if (!h) return nullptr;
    h->prev = a->last;
    a->last = h;
    a->at = zlinealign(h->base);
    a->end = h->base + h->bytes;
  }
  char *chunk = reinterpret_cast<char *>(a->at);
  *block = a->last;
  a->at += bytes;
  return chunk;
}

void zchunkrelease(void *arg, ZRowSlot *chunk) {
  auto *a = static_cast<ZChunkArena *>(arg);
  auto *c = reinterpret_cast<uint8_t *>(chunk);
  for (ZChunkBlock **at = &a->last; *at; at = &(*at)->prev) {
    ZChunkBlock *b = *at;
    if (c < b->base || c >= b->base + b->bytes) continue;
    if (--b->nchunks == 0) {
      *at = b->prev;
      zchunkblockdrop(a->pool, b);
    }
    return;
  }
}

void zchunkdropall(ZChunkArena *a) {
  while (a->last) {
    ZChunkBlock *prev = a->last->prev;
    zchunkblockdrop(a->pool, a->last);
    a->last = prev;
  }
  if (a->spare) zchunkblockdrop(a->pool, a->spare);
  a->spare = nullptr;
  a->at = a->end = nullptr;
}

void zchunkrowsfree(ZFitState *fs) {
  for (auto *b = static_cast<ZChunkBlock *>(fs->rowsblocks); b;) {
    ZChunkBlock *prev = b->prev;
    zchunkblockdrop(fs->pool, b);
    b = prev;
  }
}

void zchunkrecords(ZChunkArena *a, uint64_t bytes) {
  if (bytes < ZCHUNKHUGE) bytes = ZCHUNKHUGE;
  void *all = zmemget(a->pool, bytes, ZPOOL_WORK);
  if (!zfreshinit(&a->recpages, all, bytes, a->pool)) {
    zmemfail(int64_t(bytes));
  }
  a->recblock = all;
  a->rec = zlinealign(all);
}

void zchunkaheadrows(ZChunkArena *a, const char *at, ZChunkBlock *k, int64_t need) {
  if (need > 0 && k) {
    const int64_t off = reinterpret_cast<const uint8_t *>(at) - k->base;
    zchunkaheadblock(a, k, off + need);
    // (Past the block's end, plus the room a block may leave unused at its end.)
    need = off + need > k->bytes ? off + need - k->bytes + a->fullchunk : 0;
  }
  if (need > 0) {
    if (!a->spare) a->spare = zchunkblocknew(a, a->blockfull);
    if (a->spare) zchunkaheadblock(a, a->spare, need);
  }
}

bool zchunkaheadrecords(ZChunkArena *a, const uint8_t *from, int64_t bytes) {
  ZFreshPages &f = a->recpages;
  if (!a->recitems) {
    // (Zero-filled: an item whose tag is 0 is not queued.)
    a->recitems = static_cast<ZFaultItem *>(a->pool->alloc(
        a->pool, sizeof(ZFaultItem) * uint64_t(zfreshroom(uint64_t(f.hi - f.lo))), ZPOOL_WORKZ));
    if (!a->recitems) return false;
  }
  const int64_t p0 = int64_t(uint64_t(from - f.base) / ZFRESHPAGE);
  int64_t p1 = int64_t(uint64_t(from + bytes - 1 - f.base) / ZFRESHPAGE);
  if (p1 >= f.npages) p1 = f.npages - 1;
  for (int64_t p = p0; p <= p1; p++)
    if (a->recitems[p].tag == 0) zchunkqueue(a, a->recitems, &f, p);
  return true;
}

void zchunkwaitahead(ZChunkArena *a) {
  while (__atomic_load_n(&a->aheadleft, __ATOMIC_ACQUIRE) > 0) sched_yield();
}

void zchunkfault(void *item) {
  auto *f = static_cast<ZFaultItem *>(item);
  zfreshahead(f->f, f->page);
  __atomic_sub_fetch(f->left, 1, __ATOMIC_RELEASE);
}

void zchunkarenaend(ZChunkArena *a) {
  ZPool *pool = a->pool;
  if (a->spare) zchunkblockdrop(pool, a->spare);
  a->spare = nullptr;
  if (a->recitems) zpoolfree(pool, a->recitems);
  a->recitems = nullptr;
  if (a->recblock) {
    zpoolfree(pool, a->recpages.state);
    zpoolfree(pool, a->recblock);
  }
  a->recblock = nullptr;
  a->rec = nullptr;
}
