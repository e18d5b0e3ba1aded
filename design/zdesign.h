// Design description records: the effects of a design (ZEffect), the constructed design
// variables (ZDesignVar), the sparse design row (ZDesignRowEntry), the optional selection and
// variable provider, the parsed model effects that the MODEL statement hook leaves in a
// statement's effect-list slot (ZModelEffect), and the table routines that find and add CLASS
// and numeric variables. ZDesign, ZClassVar and ZContVar are declared with the levelization
// request in zlevreq.h.
//
// Every record and array comes from the host main pool; tables are allocated zero-filled
// (flags 0x3006), lists and names with 0x3004. Indices are 0-based i32; a list is a count and a
// pointer to that many indices.
#pragma once

#include <cstdint>

#include "design/zlevreq.h"
#include "design/zmodeleff.h"
#include "host/zstmt.h"

struct ZEffCmpBlock;

// One entry of the sparse design row: one per effect, written for each observation.
struct ZDesignRowEntry {
  double value;     // the effect's value (product of its continuous factors, 1 without)
  int32_t col;      // column offset within the effect
  int32_t pad;
};
static_assert(sizeof(ZDesignRowEntry) == 16);

// One constructed design variable (EFFECT statement).
struct ZDesignVar {
  char *name;
  int32_t namelen;
  char *groupname;
  int32_t grouplen;
  int32_t type;             // 1 CLASS-member set, 2 collection, 3 spline, 4 polynomial, 5 grouped
  int32_t nnum;             // numeric members
  int32_t *num;
  int32_t nclass;           // CLASS members
  int32_t *cls;
  int32_t ncols;            // columns it contributes to an effect
  int32_t count2;           // 1 for a polynomial term; term count of a one-variable polynomial
  int32_t nmembers;         // polynomial: member variables
  void *membervalues;       // type 1: one 8-byte slot per CLASS member
  void *codes[2];           // coding arrays (zdesvarcodes), released by zdesvarfree
  int32_t widestlabel;
  int32_t *labellens;
  int32_t nsub;             // sub-variables of its statement (below 1 counts as 1)
  int32_t groupstart;
  int32_t stmtvars;
  uint8_t flags[3];
  uint8_t switches[3];
  char **termlabels;
  void *termslot;
  uint8_t separator;
  uint8_t *splineopts;      // ZSplineOpts (type 3); its fourth byte is tested by the containment
  void *polyterms;
  void *groupinfo;
};

// One effect of the design.
struct ZEffect {
  char *name;               // display name, NUL-terminated
  char *parsedname;         // the name as parsed; null for the intercept
  uint32_t firstcol;        // first design column (levelization)
  int32_t ncols;            // column count (zeffcolcount)
  int32_t ncont;            // continuous factors (numeric table)
  int32_t *cont;
  int32_t ncrossed;         // crossed CLASS members (front of members)
  int32_t *crossed;
  int32_t nnested;          // nested CLASS members (after the crossed ones)
  int32_t *nested;
  int32_t ndesvars;         // design variables (design-variable table)
  int32_t *desvars;
  int32_t nmembers;         // crossed then nested, one array
  int32_t *members;
  int32_t fullcols;         // full-coding column count (levelization)
  int32_t *colmap;          // column map (levelization)
  int32_t *work;            // member work array: second half of the members' block
  int32_t nallclass;        // every CLASS variable the effect uses
  int32_t *allclass;
  int32_t *dvlink;          // &design->ndesignvars, set for effects with design variables
  ZDesign *design;
  ZEffCmpBlock *cmp;        // comparison block (containment)
  uint8_t rowflag;
  uint8_t replica;          // second and later copies of an expanded model effect
  ZModelEffect *source;     // the parsed effect (null for the intercept)
};

// Optional selection: '1' enables it; per-effect and per-numeric-variable '0'/'1' characters.
struct ZDesignSel {
  char enabled;
  char pad[7];
  char *effects;
  uint64_t r10;
  char *numeric;
};

// Optional provider of extra variables (never installed by this module).
using ZVarProviderFill = void (*)(void *ctx, ZDsReader *ds, void *record, int *status);
struct ZVarProvider {
  int32_t nnum;
  int32_t nclass;
  void *numctx;
  void *classctx;
  ZVarProviderFill fill;
};

// A statement's effect list lies in a value slot: the count in the slot's value, behind its
// pointer an array whose first element leads to the first ZModelEffect (design/zmodeleff.h);
// the others follow through the effects' next links. Index values of the position lists: 0 and
// above index the numeric table (continuous list) or the CLASS table (crossed and nested lists);
// -2 to -9999999 extra variables of a provider (-v - 2); -10000000 and below, in the crossed list
// only, EFFECT statement number -v - 10000000.
inline int32_t zefflistcount(const ZStmtSlot *s) { return s && s->ptr ? s->value.list.count : 0; }
inline ZModelEffect *zefflistfirst(const ZStmtSlot *s) {
  return s && s->ptr ? static_cast<ZModelEffect **>(s->ptr)[0] : nullptr;
}

// Effect-list encodings.
enum : int32_t { ZEFF_PROVIDER_FIRST = -2, ZEFF_PROVIDER_LAST = -9999999, ZEFF_STMT_BASE = -10000000 };

// Table routines.
int zclassvarfind(ZDesign *design, int32_t varnum);
int zclassvarany(ZDesign *design, int n, const int32_t *varnums);
void zclassvaradd(ZDsReader *ds, ZDesign *design, int count, const int32_t *varnum);
int zcontvarsadd(ZDsReader *ds, ZDesign *design, int n, int32_t *varnums, int32_t *indices);
int zuniqints(int32_t *list, int n);

// A CLASS variable's formatted width from the design's width setting (-1 its own width, 0
// sixteen, positive that value).
int zclassvarwidth(const ZDesign *design, const ZVarDesc *desc);

// Allocation from the host main pool (null after the pool reported the failure) and release.
void *zdesalloc(uint64_t size, uint32_t flags);
void zdesfree(void *block);
