// Record engine and observation access: the record-engine table with its start trampoline,
// the read-next routines, the observation selector, the buffer set-up of a levelization
// request and the field fetcher, with the cached observation record's layout.
//
// Cached observation record, fields in order (formatted form for fetch mode 1, unformatted 0):
//   1 numeric design values (double each)   2 extra explanatory value (when the slot exists)
//   3 responses (double each)               4, 5 first and second response-side values
//   6 formatted form only: formatted value of each CLASS variable with a host variable
//   7 weights (double each, or one double without weight variables)
//   8 frequency (double)                    9 raw CLASS values (double, or storage length)
#pragma once

#include <cstddef>
#include <cstdint>

#include "design/zlevreq.h"
#include "host/zdsrec.h"

// Reader holder: ZReaderHolder (design/zlevreq.h).

// Record-engine table (304 bytes): byte offsets of its slots.
enum : int {
  ZRET_START = 0,        // start routine (caller)
  ZRET_SECOND = 8,       // second routine, optional (caller)
  ZRET_WSTART = 16,      // wrapped zrecenginestart
  ZRET_WSECOND = 24,     // wrapped second routine
  ZRET_BODY = 32,        // the engine's request proper (32 .. 175)
  ZRET_ROUTINES = 176,   // eight routine slots (176 .. 232)
  ZRET_WRAPPED = 240,    // eight wrapped entries (240 .. 296); 240 holds the start routine first
  ZRET_SIZE = 304
};
// Seen from the body (offset 32): the start routine's copy at 208, the routine slots at 144 to
// 200 and their wrapped entries at 208 to 264.
enum : int { ZREB_START = 208, ZREB_ROUTINES = 144, ZREB_WRAPPED = 208 };

struct ZRecEngineTable {
  alignas(8) uint8_t bytes[ZRET_SIZE];
};
static_assert(sizeof(ZRecEngineTable) == 304);

using ZRecEngineStartFn = int64_t (*)(void *body, void *a, void *b, void *c);

int zrecenginerun(ZRecEngineTable *table);
// Sorts NRECS records of RECLEN bytes of store IN into store OUT by KEYS (stable) with the
// record engine and the host's default operations; BUFFER holds one record or more. 0, or a
// negative host status.
int zrecsort(void *in, void *out, ZPool *pool, const ZRowKey *keys, uint32_t nkeys, uint32_t reclen, uint64_t nrecs,
             void *buffer);
int zrecenginestart(void *body, void *a, void *b, void *c);
int zobsnext(ZLevRequest *req);
int zobsnextreq(ZLevRequest *req);
// The selector of the level pass is zlevselectcb (design/levels/zlev.h).
int zobsbufsinit(ZLevRequest *req, ZPool *pool);
int zobsfieldget(ZLevRequest *req, const char *codes, ...);
// One variable of DS placed in host variable list LIST: its number found by name when the
// descriptor VD has none yet, formatted access asked for when KIND is ZVL_FORMATTED, and LEN
// bytes at OFF of the record. 0, or 1 when VD is null, names no variable of DS or the list
// refuses the entry.
int zobslistput(ZDsReader *ds, ZDsVarList *list, const ZVarDesc *vd, int64_t off, int64_t len,
                int32_t kind);
// The variable that a response's 8 bytes of a record are bound to: the response itself, or none
// for a character response, whose level comes from its CLASS variable: its 8 bytes stay unbound
// (0 in a zero-filled record), so that text bytes never read as its value.
inline const ZVarDesc *zobsrespvar(const ZVarDesc *rd) {
  return rd && rd->type == 2 ? nullptr : rd;
}

// Of the levelization (field order above): record layout and lists, restart through 212.18.
int zobsreclen(ZLevRequest *req, uint8_t mode);
int zobsrewind(ZLevRequest *req);
// Of the procedure core: restart at the start of the BY group (access mode 'B').
int zbyrewind(ZLevRequest *req);
