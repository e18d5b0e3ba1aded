// The statement pass and the post-fitting bridge, and the procedure helpers.
#pragma once

#include <cstdint>

#include "host/zbridge.h"
#include "host/zhostctx.h"
#include "host/zstmt.h"

struct ZProcContext;

// The statement pass's own state (main pool, zero-filled; freed at the end of the pass).
struct ZStmtPass {
  uint32_t zero;
  uint8_t *errflag;             // the caller's error byte, or null
  uint8_t storeflag;            // 1 after STORE/ITEMSTORE, 2 when the caller's callback asked
  uint8_t taken;                // the current statement's text has been queued
  void *proc;                   // vxProcCurrentGet
  const ZGrammar *grammar;
  ZProcContext *procctx;
  int64_t prevpass;             // the parser area's current-pass value before the pass
  ZStmtTextList *texts;
  ZStmtCallback *caller;        // may be null
  ZStmtCallback own[8];
};

// Statement pass (zstmtpass.cpp).
ZBridgeContext *zstmtpass(ZProcContext *procctx, const ZGrammar *grammar, ZStmtCallback *table,
                          uint8_t *errflag);
ZStmtTextList *zstmtobjnew(void *proc);
int zstmtpassend(ZStmtTextList *list);
int32_t zstmttextcollect(ZStmtTextList *list, ZToken *token, int32_t start, void *arg);
int zstmttextqueue(ZStmtTextList *list);
int zstorestmtcb();
int zstmtcbrest();
int zstmtcbqueue();
int zstmtcbqueue4();
int zstmtcbterm();

// The procedure context's bridge context, or null (zctxinit.cpp).
ZBridgeContext *zctxbridge(ZProcContext *procctx);

// Procedure helpers (zoptget.cpp, zstmthooks.cpp).
int32_t zuniqsortd(double *a, int32_t n);
void zshellsortd(double *a, int32_t n);
void zmsgtextget(int32_t msgno, char out[40], int32_t *len);
int zstmtendhook();
int zstmterrchk();
void zbridgeevent(int64_t a, int64_t b, int64_t c, int64_t d);
void *zallocthru(ZPool *pool, uint64_t size, uint32_t flags);
// Upper-cases LEN bytes in place: through the national-language object when it is present and
// active, else through the host's upper-case table.
void zupcasefield(char *field, int64_t len);
void zdistnamecase(char name[12]);
void zeffnamecase(char name[10]);
void zfilld(double value, double *v, int32_t n);
