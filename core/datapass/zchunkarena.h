// The chunk memory of the batched data pass: the blocks its batches' compact rows are cut from,
// the block of the full batches' records, and the faulting of their fresh pages.
//
// Each batch writes its rows straight into their final place, a chunk of compact rows of its
// own, first touched by the thread that fills it. The chunks are cut, in the order the batches
// are handed out, from large blocks of the pool that grow to 8 to 16 MiB (whole huge pages
// that leave the least room unused after the last chunk), at once for a full batch (blocks of
// 4 MiB and more lie on huge pages: a page fault every 2 MiB instead of every 4 KiB); the room
// of the rows a batch leaves out (excluded observations) stays unused until the group's pool
// goes. A block goes back to the pool with its last chunk once the rows have moved (to the
// record store, when the pool cannot give a block: zchunkrelease), or with all the others once
// nothing reads the group's rows again (zchunkrowsfree). The full batches' records share one
// such block, given back with the batches' other buffers when the pass ends.
//
// Fresh pages of those blocks are cleared by the system on the thread that first writes them,
// and a huge page that several threads fault at once is cleared by each of them: a batch's
// thread claims the pages of its records and chunk before it writes (zfreshclaim), so that each
// page is faulted once. With threads the pages the next batches will write (as far as half the
// ring of batches and the observations left in the data set reach) are queued on the puddle to
// be faulted ahead, each
// by one thread (fault items, beside the batches on the same puddle: an item whose first word
// is ZCHUNKFAULT is one, zchunkfault runs it); a group that is a whole large data set starts the
// threads before its first batch, so that they fault the records' and the first rows' pages
// while the procedure thread reads the first batch observation by observation.
//
//   zchunkarenainit(a, pool, fullchunk)    an arena for chunks of at most FULLCHUNK bytes a batch
//   zchunkcarve(a, bytes, full)            the next chunk (null when the pool cannot give it)
//   zchunkrelease(a, chunk)                a chunk's rows are gone: its block goes with its last
//   zchunkdropall(a)                       the blocks and the spare block back to the pool
//   zchunkrowsfree(fs)                     the blocks of the group's rows back to the pool
//   zchunkrecords(a, bytes)                the full batches' record block (step ends: 1016)
//   zchunkaheadrows, zchunkaheadrecords    pages queued on the puddle to be faulted ahead
//   zchunkwaitahead(a)                     returns once no page is being faulted ahead
//   zchunkarenaend(a)                      the spare block and the record block back to the pool
#pragma once

#include <cstdint>

#include "core/datapass/zfreshpages.h"
#include "core/zfitstate.h"
#include "host/zpuddle.h"

// The first word of a puddle item that is a fault item (a batch's is 0).
inline constexpr int32_t ZCHUNKFAULT = 1;

// A page faulted ahead on a puddle thread, queued beside the batches: the rows' and records'
// pages the next batches write, so that threads with no batch to run fault them, each its own
// page, while the others work.
struct ZFaultItem {
  int32_t tag;  // ZCHUNKFAULT
  ZFreshPages *f;
  int64_t page;
  int32_t *left;  // the arena's fault items not yet done
};

// A block of the pool the chunks are cut from: the block cut before it, the block, its bytes,
// and the group's chunks in it. The record is a small block of its own: the procedure thread
// never touches the chunks' memory, whose pages the threads that fill them fault in.
struct ZChunkBlock {
  ZChunkBlock *prev;
  uint8_t *base;
  int64_t bytes;
  int64_t nchunks;
  ZFreshPages fresh;  // its pages, claimed by the threads that write the chunks
  ZFaultItem *items;  // per page: its fault-ahead item
  int64_t aheadto;    // the pages before this one are queued to be faulted ahead
};

struct ZChunkArena {
  ZPool *pool;
  ZChunkBlock *last;   // the newest block (its chunks and those before)
  uint8_t *at, *end;   // the free room of the newest block
  ZChunkBlock *spare;  // the next block, made ahead so that its pages are faulted in before
                       // the batches need them
  int64_t fullchunk;   // a full batch's chunk
  int64_t blockfull;   // a block of full batches' chunks: 4 to 8 huge pages, as many as leave
                       // the least room at the end unused (its last page is faulted whole)
  ZPuddle *pud;        // the puddle that runs the fault items (null: none)
  int32_t aheadleft;   // fault items queued and not yet done
  // The full batches' records: one block (4 MiB or more: on huge pages, so that the threads
  // filling them take a page fault every 2 MiB, not every 4 KiB).
  uint8_t *rec;  // the records, on a cache line (null before zchunkrecords)
  void *recblock;
  ZFreshPages recpages;
  ZFaultItem *recitems;  // per page of the records: its fault-ahead item
  bool recahead;         // the records' pages are queued to be faulted ahead
};

void zchunkarenainit(ZChunkArena *a, ZPool *pool, int64_t fullchunk);
// The next chunk of BYTES (rounded up to whole cache lines), its block in *BLOCK; FULL for a full
// batch's (whose rows start a block of huge pages). Null when the pool cannot give a block.
char *zchunkcarve(ZChunkArena *a, int64_t bytes, bool full, ZChunkBlock **block);
// Hands back chunk CHUNK of the arena ARG once its rows are moved: a block goes back to the pool
// with its last chunk (the release callback of zrowscompacttostore).
void zchunkrelease(void *arg, ZRowSlot *chunk);
// Gives back every block left (those without a chunk of the group's) and the spare one.
void zchunkdropall(ZChunkArena *a);
// Gives back the blocks the group's rows lie in (fs->rowsblocks, the arena's blocks as the pass
// left them, the newest first): fs->rowsfree, called by zrowsrelease.
void zchunkrowsfree(ZFitState *fs);
// Makes the full batches' record block of BYTES (at least 4 MiB); the step ends (1016) when the
// pool cannot give it.
void zchunkrecords(ZChunkArena *a, uint64_t bytes);
// Queues on a->pud the pages of the rows from AT (in block K, or null before the first block)
// over NEED bytes on, in the blocks that follow too (the spare one, made here when there is none).
void zchunkaheadrows(ZChunkArena *a, const char *at, ZChunkBlock *k, int64_t need);
// Queues on a->pud the pages of the records [FROM, FROM + BYTES) not queued yet; false when the
// pool cannot give the items.
bool zchunkaheadrecords(ZChunkArena *a, const uint8_t *from, int64_t bytes);
void zchunkwaitahead(ZChunkArena *a);
// A puddle thread's fault item: faults its page unless a writer has claimed it.
void zchunkfault(void *item);
void zchunkarenaend(ZChunkArena *a);
