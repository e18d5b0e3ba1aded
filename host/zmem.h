// Step return codes, pool flag words and the module's pool blocks.
//
// zmemfail: out of memory where the module cannot go on, in one call: the size of the request
// reported (vxNoMemoryReport) and the step ended with ZRC_NOMEM (vxStepEnd does not return; a
// test's host whose step end returns gets control back).
// zmemget: a block of BYTES (8 when 0) from POOL with FLAGS; when the pool cannot give it (or
// there is no pool) the size is reported and the step ends with ZRC_NOMEM, as zmemfail does.
// zmemtry: the same, but after the report the null block is handed back, for routines whose
// callers take a failure result. The allocators of the libraries (zdesmemget, zdesmemtry,
// zprocalloc, zpassalloc, zwork, zbayesalloc) are these two under the names their callers use.
// zpoolfree: a block back to its pool, through the pool's free entry with size -1 (the pool
// knows it) and flag 4.
#pragma once

#include <cstdint>

#include "host/zbigblock.h"
#include "host/zhostctx.h"

// The pool flag words the module passes (host/zhostctx.h has the zero-fill bit, ZPOOL_ZERO, and
// ZPOOL_GROW). The other bits are the callers' own classification, passed on as they are.
enum : uint32_t {
  ZPOOL_TABLE = 0x3006,    // a record or table, zero-filled
  ZPOOL_LIST = 0x3004,     // a list or name, filled at once
  ZPOOL_RECORD = 0x3002,   // a statement record, zero-filled
  ZPOOL_WORKZ = 0x2006,    // a work array, zero-filled
  ZPOOL_WORKREC = 0x2002,  // a work record or index node, zero-filled
  ZPOOL_WORKRAW = 0x2000,  // a work record or buffer, filled at once
  ZPOOL_WORK = 0x2004,     // a work array, filled at once
};

// Codes of vxStepEnd; every one but 0 ends the step.
enum : int {
  ZRC_REREAD = 112,     // an observation cannot be read again by its number (after its message)
  ZRC_OBJECT = 120,     // a host output-object method failed (zstatuschk)
  ZRC_DATA = 1008,      // no input data set, input data that cannot be used, a store failed
  ZRC_INTERNAL = 1012,  // internal error or inconsistent arguments
  ZRC_NOMEM = 1016,     // out of memory, after the size is reported
  ZRC_STOREEND = 1020,  // a record store ended early
  ZRC_USER = 2000,      // an error in the statements or option values, after its message
  ZRC_STMT = 3000,      // the same; also after parse errors the host has reported
};

void zmemfail(int64_t bytes);
void *zmemget(ZPool *pool, uint64_t bytes, uint32_t flags);
void *zmemtry(ZPool *pool, uint64_t bytes, uint32_t flags);
// 0; a null pool or block is let pass.
int zpoolfree(ZPool *pool, void *block);

// Writes a zero into every 4 KiB page of the BYTES at P (which hold nothing yet), so that the
// calling thread takes their page faults: the system clears a fresh page on the thread that
// first writes it, and a huge page that several threads fault at once is cleared by each.
inline void zmemtouch(void *p, uint64_t bytes) {
  for (uint64_t at = 0; at < bytes; at += 4096) static_cast<volatile uint8_t *>(p)[at] = 0;
}
