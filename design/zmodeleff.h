// Model effects as the MODEL/EFFECT statement hook builds them while the host parses a
// statement: the parsed effect record, the hook's statement context, and the routines of the
// hook, the effect chain, the statements' effect lists and the effect names.
//
// Effects hold positions, never variable numbers: a continuous position indexes the procedure
// statement's continuous-variable list (value slot 1), a crossed or nested position its CLASS
// list (value slot 2). Every block comes from the host main pool.
#pragma once

#include <cstdint>

#include "host/zhostctx.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "numeric/zttree.h"

// One ordered position list of an effect: count, capacity (0 until the first element, then
// 10, doubled at each growth) and the array.
struct ZEffPosList {
  int32_t count;
  int32_t capacity;
  int32_t *pos;
};

struct ZModelEffect {
  ZModelEffect *next;       // term list or effect chain
  ZEffPosList cont;         // continuous positions (role 1)
  ZEffPosList crossed;      // crossed CLASS positions (role 2)
  ZEffPosList nested;       // nested CLASS positions (role 3)
  ZEffPosList nesting;      // nesting variables with a value (role 4; empty here)
  int32_t nvalues;          // nesting values, 16 characters each (empty here)
  int32_t capvalues;
  char (*values)[16];
  int32_t lastnested;       // the position last added as nested; negative: contradictory
  int32_t kind;             // 0
  int32_t word;             // a further integer word, read by the comparison under the flag (0)
  char *name;               // NUL-terminated
  int32_t namelen;          // bytes
};

// Roles of a position within an effect.
enum : int32_t { ZROLE_CONT = 1, ZROLE_CROSSED = 2, ZROLE_NESTED = 3, ZROLE_NESTING = 4 };

// Statement kinds (hook code 7).
enum : int32_t { ZEFFK_MODEL = 0, ZEFFK_HYPOTHESIS = 1, ZEFFK_PLOT = 2 };

// The statement context of the hook (main pool, zero-filled).
struct ZEffStmtCtx {
  int32_t namelimit;        // longest effect name in characters
  int32_t regslot;          // procedure-statement list that receives unknown variables (1)
  int32_t stmtkind;         // code 7
  int32_t contcheck;        // code 8
  ZModelEffect *current;    // the effect being built
  ZModelEffect *termhead;   // terms of the current specification
  ZModelEffect **termtail;
  ZModelEffect *chainhead;  // distinct effects of the model
  ZModelEffect **chaintail;
  int32_t undeclallowed, nundecl;
  char **undecl;
  int32_t effgathered, neffnames;
  char **effnames;
  int32_t orderlimit;       // the number after the at sign (0: none)
  int32_t factorslot;
  int32_t savedcount;       // register-slot list count when the effect list began (code 7)
  int32_t curcode;
  int32_t ops[9];           // operator counters by kind
  int32_t keepends;
  void *lookupfn;
  void *descfn;
  ZToken *prefixtok;        // the name token that a ":" follows
  ZToken *aftertimes;       // the name token that follows a "*"
  int32_t treemode;
  double chaincount;        // effects met by the last chain search
  ZThreadNode *trees[5];    // [0] index of the effect chain (ADDEFF), [1] of the statement lists
  ZPool *treepools[2];
  int64_t nlongnames;  // effects named LONGNAME EFFECT since the last warning (zefflongnames)
};

// Hook codes of the grammars (opcode 39, and opcode 23 with code 14 / 11).
enum : int {
  ZEH_TERM = 0, ZEH_CROSSED = 1, ZEH_NESTED = 2, ZEH_SINGLE = 4, ZEH_TERMEND = 5, ZEH_FULL = 6,
  ZEH_KIND = 7, ZEH_CHECK = 8, ZEH_OP = 10, ZEH_CLASS = 11, ZEH_ORDER = 12, ZEH_MODEL = 14,
};

// The parser context of the running step: the parser area in slot 20 of the task's procedure
// record (this host keeps one block for both views), or null.
inline ZParseContext *zparsectx() {
  if (!zhostctx) return nullptr;
  auto *task = reinterpret_cast<uint64_t *>(zhostctx->slot[ZHC_TASK]);
  if (!task) return nullptr;
  auto *link = reinterpret_cast<uint64_t *>(task[ZTASK_SLOT_PROCLINK]);
  if (!link) return nullptr;
  auto *rec = reinterpret_cast<uint64_t *>(link[10]);
  return rec ? reinterpret_cast<ZParseContext *>(rec[ZPROCREC_PARSER]) : nullptr;
}

// Statement hook (zmodelhook.cpp).
void zeffstmtinit(int32_t namelimit, int32_t regslot);
int zeffhookset(ZParseContext *pctx);
void zmodelstmtcb(ZParserObj *parser, ZToken *token, ZActionRec *action);

// Effects and the effect chain (zmodeleff.cpp).
int32_t zeffvarlookup(const ZToken *token, void *unused, int32_t zero, int32_t *iseffname);
int32_t zeffnamelookup(void *unused, const char *name, int32_t length, int32_t *iseffname);
int32_t zeffvarpos(int32_t varnum, int32_t regslot, int32_t *position, int32_t iseffname);
void zeffvaradd(int32_t position, ZModelEffect *effect, int32_t role, const char *value);
void zeffcmp(const ZModelEffect *a, const ZModelEffect *b, int flag, int *result);
// ADDEFF's tree root, when given, indexes the chain by zeffcmp (a threaded AVL tree of ZEffIndex
// records) so that the duplicate search takes O(log n) comparisons; the same root must then be
// given for every addition to that chain.
struct ZEffIndex {
  ZThreadNode node;
  ZModelEffect *effect;     // the key: zeffcmp order
  double index;             // 1-based place in the chain
};
int ADDEFF(ZModelEffect **effect, ZModelEffect **head, ZModelEffect ***tail, ZModelEffect **found,
           void *treeroot, double *count, int32_t stmtkind);
int AddBarEffects();
int zeffaddone(ZModelEffect *effect, int32_t varnum, int32_t zero);
int32_t zeffendpoint(ZModelEffect *term, const char **name, int32_t *length, int32_t *varnum,
                     int32_t *position);
void zeffendpointdrop(ZModelEffect *term, int32_t *position, int32_t *varnum);
void zefffree(int32_t ignored, ZModelEffect *effect);
void zeffprint(const ZModelEffect *effect);
// Unlinks EFFECT from the chain at HEAD and frees it; 0, or 1 when it is not in the chain.
int zeffunlink(ZModelEffect **head, ZModelEffect *effect);
// The position of the token's name among the texts of the current statement's slot 1, or -1.
int32_t zeffstmtvar(const ZToken *token);
// A new term: a zero-filled effect with a name buffer for the context's limit.
ZModelEffect *zeffnew(const ZEffStmtCtx *ctx);

// Statement effect lists and pool helpers (zefflist.cpp).
void zstmteffadd(ZStmtNode *stmt, int32_t slot, ZModelEffect *effect);
// The same without the search for the effect, for an effect that no list can hold yet (one that
// ADDEFF has just accepted).
void zstmteffappend(ZStmtNode *stmt, int32_t slot, ZModelEffect *effect);
void *zpoolalloc(ZPool *pool, uint64_t size, uint32_t flags);
int32_t zmemfindidx(const void *array, int32_t count, const void *key, int32_t keylen);

// Effect names (zeffname.cpp).
void zeffname(ZModelEffect *effect);
void zefflongnames(ZEffStmtCtx *ctx);
int32_t zencmaxbytes();

// The procedure statement's variable list in slot K (1 continuous, 2 CLASS), or null.
inline ZStmtSlot *zprocvarlist(const ZParseContext *pctx, int k) {
  if (!pctx || !pctx->head || !pctx->head->slots || k > pctx->head->nslots) return nullptr;
  return &pctx->head->slots[k];
}
