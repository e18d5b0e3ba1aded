// The Format pool: one formatter record per worker thread and CLASS variable, so that workers
// format values without sharing the host's format state.
#pragma once

#include <cstdint>

#include "host/zdsrec.h"
#include "host/zfmt.h"

// Pool header (allocated from the pool itself).
struct ZFormatPool {
  ZFmtShared shared;       // session encoding, variable count, widest display width, per-variable kinds
  int32_t nthreads;
  int32_t longestraw;      // largest raw length over the variables
  int32_t *varnums;        // per variable: its number in the data set
  ZDsReader *ds;
  void *pool;              // the "Format pool" (named pool of the kernel object)
  uint64_t *ext;           // the formatting extension "vxefmt"
  uint64_t *formatter;     // made by the extension
  ZFmtRecord *records;     // one per thread
  int32_t *bindings;       // per thread and variable: the host's binding number of its format
  int32_t *fmtwidths;      // per variable: its formatted width under the width mode (zfmtwidths)
};

// Builds the pool for the variables VARNUMS (COUNT) of DS and THREADS threads. RC: 0 built; 1 a
// pool, block, extension, formatter or format handle could not be made; 2 bad arguments; 3 the
// session encoding could not be read. Null whenever RC is not 0 (nothing is left behind).
// WIDTHMODE is the design's CLASS truncation length (zfmtwidths).
ZFormatPool *zfmtpoolnew(ZDsReader *ds, const int32_t *varnums, int count, int threads, int32_t *rc,
                         int32_t widthmode);
// Releases the pool and clears the pointer; nothing when it is already null. The variables' format
// bindings go back to the host and the variables are prepared for ordinary access again.
void zfmtpoolfree(ZFormatPool **pool);
// The formatted width and raw length of variable DESC under WIDTHMODE: -1 its own width (the
// format width with a format, else its length for a character variable and 12 for a number) and
// its value length; -2 its format width and its declared length; 0 sixteen; any other w, w.
void zfmtwidths(const ZVarDesc *desc, int32_t widthmode, int32_t *width, int32_t *raw);
