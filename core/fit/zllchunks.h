// The chunk scheduler of the likelihood's pass (zloglik): the rows are cut into chunks of a fixed
// number of rows, each chunk is summed from zero in a work slot by the likelihood's segment
// routine, and the chunks' sums are added to the pass's totals in chunk order, whatever the
// number of threads that summed them.
#pragma once

#include <cstdint>

#include "core/zfitstate.h"

struct ZLLSegment;

// A chunk work slot: a copy of the fit state pointing at the slot's own sums and scratch, the
// chunk's rows and its results, and the likelihood's segment record that sums them.
struct ZLLWork {
  ZFitState fs;
  double *acc, *xdense, *yrow, *eg, *eH, *segrow;
  uint8_t *coltouched, *segused;
  const double **segv;
  const int32_t **segi;
  int32_t *segcol, *segcls;
  int64_t r0, r1;          // the chunk's rows
  double ll, ll2;
  int nb;                  // rows in the current derivative block
  int status;              // 0, 1 a row outside the domain, 2 a failing derivative kernel
  bool wantd, specfailed;  // derivatives summed; abandoned beside a value pass
  ZLLSegment *seg;         // the slot's segment record (zllsegment.h)
  struct ZLLShare *share;  // on a puddle thread: the pass's shared record whose chunks it claims
};

// A pass as the scheduler runs it: each slot's segment record (w.seg) sums the next N rows of the
// slot's chunk, their columns at w.segv and w.segi (run: false when the pass ends, with w.status
// 2 for a failing derivative kernel) and adds a chunk's last, partial derivative block (finish);
// the sizes of a slot's sums: NACC doubles of coefficient sums, NE extra parameters, NXDENSE
// doubles of the block's coefficient factors, NK columns. The totals gain the chunks' sums; WANTD
// is cleared (and SPECFAILED set) when a chunk abandoned its derivatives.
struct ZLLPass {
  const struct ZLLParams *P;  // the pass's parameters and paths, which each slot's segment reads
  int nk, ne;
  int64_t nacc, nxdense;
  bool wantd, specfailed;
  double ll, ll2;
  double *acc, *eg, *eH;
};

// Sums the rows of FS chunk by chunk into PASS's totals: the chunks of rows held in memory as
// compact blocks on the calling thread and, when fs->llslots allows and there are enough chunks,
// on the threads of the host's puddle; other rows on the calling thread. False when the pass
// ended at a chunk (its first failing chunk, as one thread summing the rows in order would find
// it); a failing derivative kernel ends the step (325/264, 1008) first.
bool zllchunks(ZFitState *fs, ZLLPass *pass);

// The chunk of FS holding row ROW: the last whose first row (fs->chunkfirst) is at or before it.
int32_t zllchunkof(const ZFitState *fs, int64_t row);

// Carves the record the threads of a pass share, sized for the work's NACC coefficient sums, NK
// coefficient columns and NE extra parameters, with one chunk record in slot 0's own sums; the
// slots after the first are carved from POOL when a pass first sums on more than one thread.
// Returns 0, or 1 when the pool cannot give it.
int zllsharenew(ZFitState *fs, struct ZPool *pool, int64_t nacc, int nk, int ne);
