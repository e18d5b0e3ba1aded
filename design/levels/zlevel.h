// Level tables and level lookup: the level pass over the data (context, reading loop, one
// observation's step, default routines), the level table of a CLASS variable, the lookup of a
// formatted value, the midrange of a numeric design variable and the text-chain lookup.
#pragma once

#include <cstdint>

#include "design/zdesign.h"
#include "host/zmissval.h"
#include "numeric/ztree.h"

// One level found by the pass, a node of its variable's balanced tree (ztrebld); the formatted
// value, the tree key, lies at byte 56.
struct ZLevelNode {
  ZTreeNode tree;
  union {
    double num;        // numeric variable: the raw value
    uint8_t *bytes;    // character variable: a copy of the raw bytes
  } raw;
  uint32_t rawlen;     // character variable: raw length
  uint32_t pad;
  int64_t freq;
  int64_t first;       // first-occurrence ordinal
  char key[8];
};
inline constexpr uint32_t ZLEV_KEYOFF = 56;
static_assert(__builtin_offsetof(ZLevelNode, key) == ZLEV_KEYOFF);

// A raw value of a level table (and of the context's character buffers).
struct ZLevRaw {
  union {
    double num;
    uint8_t *bytes;
  } v;
  uint32_t len;
  uint32_t pad;
};
static_assert(sizeof(ZLevRaw) == 16);

// Routines of a context: restart, read next, fetch (each called with the context and the
// design) and the selector (called with the context).
enum : int { ZLEVR_RESTART = 0, ZLEVR_NEXT = 1, ZLEVR_FETCH = 2, ZLEVR_SELECT = 3 };
using ZLevCtxFn = int (*)(ZLevContext *ctx, ZDesign *design);
using ZLevSelectFn = int (*)(ZLevContext *ctx);

// Text chain of the statement hook: blocks of texts, each a length byte and its bytes.
struct ZTextChain {
  ZTextChain *next;
  int32_t last;        // index of the block's last text
  uint8_t texts[4];
};

// Missing double: every exponent bit set.
inline bool zlevmissing(double v) {
  uint64_t b;
  __builtin_memcpy(&b, &v, 8);
  return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// A weight or frequency that keeps an observation out of the design rows: missing or negative,
// or zero unless zero weights are allowed (ZEROOK).
inline bool zlevbadweight(double v, bool zerook) { return zlevmissing(v) || v < 0 || (v == 0 && !zerook); }

// The missing value that the library writes (bits 0xFFFFD10000000000).
inline double zlevmissingvalue() {
  const uint64_t b = ZMISSING_BITS;
  double v;
  __builtin_memcpy(&v, &b, 8);
  return v;
}

// The formatted value KEY (width W) of CLASS variable CV as its level's key: a character value
// left-aligned unless blanks are kept, so that texts that differ only by leading blanks (a value
// written " dead" beside "dead") are one level, the level the table holds and the lookup finds.
// A numeric value comes right-aligned in its format's width, so equal texts have equal blanks,
// and the byte order of those texts is the order of the formatted values that ORDER=FORMATTED
// keeps: it stays as the host made it.
void zlevkeyalign(const ZClassVar &cv, char *key, int w);

// The level pass's context; with DIRECT its routines read the host reader READER directly
// (zlevctxrestart, zlevctxnext, zlevctxfetch), else the caller installs its own.
ZLevContext *zlevctxnew(void *reader, ZDesign *design, bool direct = true);
void zlevtoolong(ZClassVar &cv);
int zlevpass(void *word, ZLevContext *ctx, ZDesign *design);
bool zlevobscomplete(const ZLevContext *ctx, const ZDesign *design);
int zlevobs(void *word, ZLevContext *ctx, ZDesign *design, ZLevelNode **node, ZLevelNode **spare);
int zlevctxrestart(ZLevContext *ctx, ZDesign *design);
int zlevctxnext(ZLevContext *ctx, ZDesign *design);
int zlevctxfetch(ZLevContext *ctx, ZDesign *design);
int zlevtable(ZPool *pool, ZLevContext *ctx, ZDesign *design, int v, char ***out);
int zlevelfind(void *word, ZClassVar *cv, char *value);
int znumrange(ZPool *pool, ZLevContext *ctx, ZDesign *design, int v, double out[2]);
int zleveltextget(const ZTextChain *chain, int n, const uint8_t **text, uint32_t *length);
