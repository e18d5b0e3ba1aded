// The statement pass and the post-fitting bridge, the option accessors and procedure helpers,
// the thread settings and the CLASS options of PROBIT.
#pragma once

#include <cstdint>

#include "host/zbridge.h"
#include "host/zhostctx.h"
#include "host/zstmt.h"

struct ZProcContext;
struct ZDesign;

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

// Option accessors: (node, slot, default) -> the slot's value when given, else the default.
double zoptmaxiter(const ZStmtNode *n, int32_t slot, double dflt);
double zoptconverge(const ZStmtNode *n, int32_t slot, double dflt);
double zoptconvg(const ZStmtNode *n, int32_t slot, double dflt);
double zoptsingular(const ZStmtNode *n, int32_t slot, double dflt);
double zoptintercept(const ZStmtNode *n, int32_t slot, double dflt);
double zoptscale(const ZStmtNode *n, int32_t slot, double dflt);
double zoptshape1(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot13(const ZStmtNode *n, int32_t slot, double dflt);
double zoptalpha(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot21(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot8(const ZStmtNode *n, int32_t slot, double dflt);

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

// Thread settings (zthreadopts.cpp).
void zthreadopts(uint8_t *threads, int32_t *cpucount);
int32_t ztestthread(const char *routine, int32_t length);

// CLASS options of PROBIT (zprobitclass.cpp). The out-block names a CLASS variable (index, -1
// none) and receives the first reference code, DESCENDING flag and ORDER code applied to it.
struct ZClassOptOut {
  int32_t index;
  int32_t refcode;
  int32_t descending;
  uint32_t order;
};
void zclassopts(ZDesign *design, ZClassOptOut *out, uint32_t missingdefault);
