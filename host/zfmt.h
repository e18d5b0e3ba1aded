// Formatted values through the Format pool: the per-thread formatter record, the shared
// formatter table and the host format item, and zfmtvalue.
#pragma once

#include <cstddef>
#include <cstdint>

// Host format item (host layout). The format function at 152 is called as (item, 0): it formats
// the value (numeric: 8 bytes at VALUE; character: VALUELEN bytes) in WIDTH (and DECIMALS) into
// OUTPUT (at most CAPACITY units) and sets OUTLEN (0: no text).
struct ZFmtItem;
using ZFmtItemFn = int64_t (*)(ZFmtItem *item, int64_t zero);
struct ZFmtItem {
  uint32_t width;           // 0
  uint32_t decimals;        // 4
  const void *value;        // 8
  uint32_t valuelen;        // 16
  uint32_t r14;
  void *output;             // 24
  uint32_t capacity;        // 32
  uint32_t outlen;          // 36 written by the format
  uint64_t r28[2];
  uint32_t zero;            // 56
  uint8_t r3c[80];
  uint32_t inconv;          // 140 2: convert the input
  uint32_t outconv;         // 144 2: convert the output
  uint32_t r94;
  ZFmtItemFn format;        // 152
  void *host;               // 160 the host's binding of the format
};
static_assert(offsetof(ZFmtItem, width) == 0);
static_assert(offsetof(ZFmtItem, decimals) == 4);
static_assert(offsetof(ZFmtItem, value) == 8);
static_assert(offsetof(ZFmtItem, valuelen) == 16);
static_assert(offsetof(ZFmtItem, output) == 24);
static_assert(offsetof(ZFmtItem, capacity) == 32);
static_assert(offsetof(ZFmtItem, outlen) == 36);
static_assert(offsetof(ZFmtItem, zero) == 56);
static_assert(offsetof(ZFmtItem, inconv) == 140);
static_assert(offsetof(ZFmtItem, outconv) == 144);
static_assert(offsetof(ZFmtItem, format) == 152);

// Per variable of the shared table.
struct ZFmtVarInfo {
  uint32_t kind;            // 1 numeric
  uint32_t dispwidth;       // display width
  uint32_t natwidth;        // natural width of the format
  uint32_t decimals;
};

// The shared formatter table of the Format pool.
struct ZFmtShared {
  uint32_t encoding;        // session encoding
  int32_t nvars;
  int32_t maxwidth;         // largest display width
  uint32_t r0c;
  ZFmtVarInfo *vars;
  uint64_t *nls;            // national-language object (slots 15, 16 create transcoders)
};

// Per-thread formatter record.
struct ZFmtRecord {
  uint8_t *outtext;         // where the formatted text is left
  uint64_t outlen;          // its length in bytes
  double number;            // value of a numeric variable
  const uint8_t *raw;       // value of a character variable (NUL-terminated)
  int32_t rawlen;
  int32_t r24;
  uint8_t *work;            // the format item writes here
  uint8_t *transbuf;        // a character value converted for the format
  ZFmtItem **items;         // one per variable
  ZFmtShared *shared;       // null when formatting is not set up
  uint64_t *outtrans;       // output transcoder, created on first need
  uint64_t *intrans;        // input transcoder, created on first need
};
static_assert(offsetof(ZFmtRecord, outlen) == 8);
static_assert(offsetof(ZFmtRecord, rawlen) == 32);
static_assert(offsetof(ZFmtRecord, shared) == 64);

// National-language object slots and the transcoder's operations.
enum : int { ZNLS_TRANS_IN = 15, ZNLS_TRANS_OUT = 16, ZTRANS_CONVERT = 4, ZTRANS_DESTROY = 2 };
using ZNlsTransNew = uint64_t *(*)(uint64_t *nls, uint32_t encoding, int64_t, int64_t);
using ZTransConvert = uint32_t (*)(uint64_t *trans, const void *src, uint64_t srcbytes, void *dst,
                                   uint64_t capacity, uint64_t *outlen, int64_t);

// Formats variable IDX's current value through its format item. 0 formatted (text in the
// record's output text, length in its output length); 1 no shared table or no transcoder;
// 2 index out of range; 3 no text, or the input could not be converted; 4 the output could not
// be converted (length 0).
int zfmtvalue(ZFmtRecord *rec, int32_t idx);
