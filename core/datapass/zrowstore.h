// Observation-row storage of a BY group: rows held in memory as compact chunks written directly
// (zrowsplan and the batched data pass), or written in blocks of about 4 KB to a record store,
// then held in one work-pool block when they fit (and the rows may be held in core), else read
// back block by block; the centring and scaling of their design values.
#pragma once

#include "core/zfitstate.h"

// Lays the block buffer out for fs->nslots slots per row and prepares fs->store for writing
// (opening a store when there is none). With DIRECT (rows held in core and not sorted) the rows
// go straight into memory chunks of about 4 MB from the work pool, one copy of the rows; when
// the pool cannot give a chunk they move to the store and the pass goes on there. Returns 0; a
// store that cannot be opened ends the step (325/6, 1008).
int zrowsbegin(ZFitState *fs, bool direct = false);

// Appends one row (fs->nslots slots). Counts it in fs->nrows. A failing append ends the step
// (325/6, 120).
void zrowput(ZFitState *fs, const ZRowSlot *row);

// After the last row: rows held in memory directly are sorted by the NKEYS KEYS where they lie
// when there are any (zrowssort, on up to THREADS puddle threads; when that cannot be done they
// move to the store). Otherwise appends the partial block, sorts the rows by the keys when there
// are any (the host's record engine, stable, into a fresh store that replaces the old one; a
// failure ends the step with 1008), then holds all rows in memory when they fit (16 N x rows <=
// 2147483647 bytes, fs->incore set and the pool gives the block).
void zrowsend(ZFitState *fs, const ZRowKey *keys = nullptr, int nkeys = 0, int threads = 0);

// Sorts the rows held in memory as compact blocks by the NKEYS KEYS where they lie, in the
// record engine's order (stable; doubles and 32-bit integers of the rows' slots); false, with
// the rows as they were, when the rows are not compact blocks in memory, a key is of another
// kind or the pool cannot give the buffers (about 40 bytes a row; 32 for the order alone,
// below). Groups of 65,536 rows or more sort on the calling thread and up to THREADS puddle
// threads (the same order on any number; on the calling thread alone when the puddle cannot be
// had). With ORDER (room for a number a row) the rows stay where they lie and ORDER gets the
// rows' numbers in that order.
bool zrowssort(ZFitState *fs, const ZRowKey *keys, int nkeys, int threads = 0,
               uint32_t *order = nullptr);

// Gives the rows held in memory back to the pool when nothing will read them again in the BY
// group (the probability plots' last gathering of their records): the group then holds no rows
// (nrows 0, a reader finds none). Rows in a store stay where they are.
void zrowsrelease(ZFitState *fs);

// Centres and scales every design value (value - centre)/scale of its column, the centre left
// out without an intercept; maps ordinal levels to the kept levels with their codes. Rows in a
// store are rewritten to a fresh store, block by block; compact rows written directly are
// standardised in place, on up to THREADS puddle threads.
void zrowstandardize(ZFitState *fs, int threads = 0);
// The same for N slot rows ROWS.
void zrowsstandardrows(const ZFitState *fs, ZRowSlot *rows, int64_t n);

// Rewrites the rows held in memory as compact blocks (see ZFitState::compact); nothing changes
// when the pool cannot give the small buffers it needs. zrowstandardize calls it.
void zrowscompact(ZFitState *fs);

// Rows FROM .. FROM+N-1 of the compact block BLK of ROWS rows, as slot rows into OUT.
void zrowsdecode(const ZFitState *fs, const char *blk, int rows, int from, int n, ZRowSlot *out);

// Room for one more chunk in the chunk arrays (fs->chunks, fs->chunkfirst); false when the pool
// cannot give it.
bool zrowschunkroom(ZFitState *fs);

// Direct compact rows (zrowsdirect.cpp). zrowsplan, called after zrowsbegin with DIRECT and before
// the first row, fixes the compact layout from what may differ between rows (per slot: its value,
// its integer) and sends the rows straight into compact blocks, written on up to THREADS puddle
// threads once the group is large enough; nothing changes when the pool cannot give its buffers.
// zrowput then stages rows through zrowsdirectput; zrowsend finishes them (zrowsdirectend);
// zrowstandardize standardises them in place (zrowsdirectstd). When the pool cannot give a chunk
// the rows move to the record store as slot rows and the pass goes on there. A batch whose first
// row's constant part differs from the group's first row's ends the step (internal error, 1012).
// zrowsdirectstop stops and joins the threads writing them, should the step end while they run.
void zrowsplan(ZFitState *fs, const uint8_t *varyvalue, const uint8_t *varyint, int threads);
void zrowsdirectput(ZFitState *fs, const ZRowSlot *row);
void zrowsdirectend(ZFitState *fs);
void zrowsdirectstop(ZFitState *fs);
void zrowsdirectstd(ZFitState *fs, int threads);
// The compact layout alone: per slot a column when its value (integer) may differ between rows;
// the mask of the 32-bit words of a row kept once (null when the pool cannot give the buffers).
uint32_t *zrowslayout(ZFitState *fs, const uint8_t *varyvalue, const uint8_t *varyint);
// Rows [0, N) of slot rows ROWS as compact blocks from DST on (ZCBLOCK rows a block, the last one
// shorter).
void zrowsencode(const ZFitState *fs, const ZRowSlot *rows, int n, char *dst);
// Slot row ROW as row I of the compact block at BLK laid out for ZCBLOCK rows (zrowsencodeone),
// and such a block's first N rows as a block of N rows in place (zrowsnarrow): rows encoded one
// by one without a slot-row copy on the way.
void zrowsencodeone(const ZFitState *fs, const ZRowSlot *row, char *blk, int i);
void zrowsnarrow(const ZFitState *fs, char *blk, int n);
// 1 when a word of ROW under MASK (the words kept once) differs from the reference row REF's.
int zrowsdiffers(const ZFitState *fs, const uint32_t *mask, const ZRowSlot *ref, const ZRowSlot *row);
// Moves the compact chunks' rows to the record store as slot rows (fs->direct and fs->compact
// cleared); the pass goes on through the store. Each chunk goes back to the pool once its rows
// are moved, or, with RELEASE, is handed to RELEASE(ARG, chunk) (the caller owns the blocks the
// chunks lie in).
void zrowscompacttostore(ZFitState *fs, void (*release)(void *arg, ZRowSlot *chunk) = nullptr, void *arg = nullptr);

// Rows in blocks: the rows from row START on that can be read at once (all remaining rows in
// memory, one block of the store otherwise), their first row in *ROWS; 0 at the end. A store
// is read from its start when START is 0.
int64_t zrowsblock(ZFitState *fs, int64_t start, ZRowSlot **rows);
