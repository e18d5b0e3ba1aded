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
#include "design/zsplinepoly.h"
#include "host/zstmt.h"
#include "numeric/ztree.h"

struct ZEffCmpBlock;

// Key node of an indexed design variable: tree header, row number, occurrence count, then one
// level per key variable (the key, compared as an int array by zintcmp).
struct ZIndexNode {
  ZTreeNode tree;
  int32_t row;              // rank of the key among the holder's observed keys; -1 absent
  int32_t count;            // occurrences of the key (1 when the node is made)
  int32_t key[1];
};
inline constexpr int ZINDEXNODE_KEYOFF = 32;
// Size of a key node of K keys.
inline uint64_t zindexnodesize(int k) { return uint64_t(k) * 4u + 36u; }

// One table holder of an indexed design variable: its row count, a u32 table of row count x
// stride cells (entry: coding level + 1, 0 empty) and a tree of key nodes.
struct ZIndexHolder {
  int32_t nrows;
  uint32_t *table;
  ZTreeNode *root;          // null: the row is the level of the first key variable
};

// Indexed design variable (type 5: a CLASS variable with grouping variables): its current value
// is an index read from a table by the levels of its key CLASS variables. The design build
// fills the statement's part; the completion passes fill the holders.
struct ZIndexSpec {
  int32_t base;             // base level (statement option)
  int32_t nkeys;
  int32_t *keys;            // key (grouping) CLASS variables
  int32_t levelvar;         // level CLASS variable V (the statement's variable)
  int32_t codingvar;        // coding CLASS variable C (its parameterisation and level count)
  int32_t stride;           // row stride of the tables: level count of V
  int32_t switchvar;        // switch numeric variable, -1 none
  int32_t current;          // table entry - 1; -1 not computable; -2 below the base
  uint8_t never;            // never computable
  uint8_t natural;          // the statement's natural switch
  ZIndexNode *keynode;
  ZIndexHolder *fixed;      // used when present
  ZIndexHolder *primary;
  ZIndexHolder *alternative;  // chosen when the switch variable's value is 0.0 (only with a switch)
};

// One entry of the sparse design row: one per effect, written for each observation.
struct ZDesignRowEntry {
  double value;     // the effect's value (product of its continuous factors, 1 without)
  int32_t col;      // column offset within the effect
  int32_t pad;
};
static_assert(sizeof(ZDesignRowEntry) == 16);

// Indices of ZDesignVar::flags.
enum : int { ZDV_SUB = 0, ZDV_LATER = 1, ZDV_FIRST = 2 };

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
  void *membervalues;       // type 1: one 8-byte slot per CLASS member; the first term of a
                            // polynomial kept per term: the statement's term slots (its coded vector)
  void *codes[2];           // coding arrays (zdesvarcodes), released by zdesvarfree
  int32_t widestlabel;
  int32_t *labellens;
  int32_t nsub;             // sub-variables of its statement (below 1 counts as 1)
  int32_t groupstart;
  int32_t stmtvars;
  uint8_t flags[3];         // [ZDV_SUB] sub-variable of a spline or polynomial, [ZDV_LATER] a later
                            // basis function of its group or a later term, [ZDV_FIRST] first of
                            // its statement
  uint8_t switches[3];
  char **termlabels;
  void *termslot;           // polynomial term: its 8-byte slot in the first term's array, its column
  uint8_t separator;
  void *groupinfo;
  // Levelization and coding of the variable for an observation.
  int32_t nlevels;          // level count (columns of the variable in an effect)
  char **leveltexts;        // one text per level, exactly leveltextlens[k] bytes, not terminated
  int32_t *leveltextlens;
  int32_t longestlevel;     // longest level text
  uint32_t *leveltable;     // type 1 and 2: level of each member for each level (members x levels)
  int32_t **membermaps;     // type 1: per member, its level -> column of the variable (-1 none)
  int32_t npolyvars;        // type 4: the polynomial's variables
  int32_t codedcols;        // columns of the coded vector
  int32_t codedlen;         // allocated length of the coded vector
  double *coded;            // coded vector of the current observation
  double *colbuf;           // column buffer
  int32_t colbuflen;
  double weightsum;         // type 1: sum of the present members' weights
  int32_t sharesidx;        // index of the design variable whose coding it shares
  uint8_t shares;           // shares another design variable's coding
  uint8_t codedflag;        // coded for this observation
  uint8_t maymiss;          // type 1: may go without members for an observation
  uint8_t normalise;        // type 1: weights divided by their sum
  uint8_t hasweights;       // type 1: num[m] is the weight member of cls[m]
  uint8_t component;
  uint8_t owner;
  ZSplineOpts *spline;      // type 3
  ZPolyTerms *poly;         // type 4
  ZIndexSpec *index;        // type 5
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
  // Levelization (zlev) of the effect's CLASS part and its columns.
  int32_t basiccols;        // columns of its CLASS and numeric part
  int32_t ncomb;            // combination count: rows of the lookup (or coded-mode) table
  int32_t ncombdv;          // CLASS combinations per design-variable combination
  int32_t nobserved;        // observed level combinations (class-level pass)
  uint32_t *lookup;         // ncomb x nallclass: crossed levels, then nested, rows sorted nested first
  uint32_t *codedtab;       // coded mode: combinations that get columns, in column order
  uint32_t *chosen;         // column-level table: one row of chosenwidth levels per column
  int32_t chosenwidth;
  int32_t *strides;         // per CLASS-list entry, or null (look-ups start from their guess)
  double *colweights;       // per-column weights
  uint8_t nomember;         // a member-less multimember met for this observation
  uint8_t contflag;         // continues the run of the effect before it
  void *further;            // one further per-effect array (freed with the levels)
};

// Optional selection: '1' enables it; per-effect and per-numeric-variable '0'/'1' characters.
struct ZDesignSel {
  char enabled;
  char pad[7];
  char *effects;
  char *desvars;
  char *numeric;
  char *classes;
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

// Blocks of the library (zdesmem.cpp). zdespool: the step's task pool (the host main pool when
// the host has none), where the library's records live. zdesmemget: a block of POOL (zdespool
// when null), or, when the pool cannot give it, the size reported and the step ended with 1016.
// zdesmemtry: the same but null after the report, for routines that hand failures back.
// zdesalloc: zdesmemget on zdespool; zdesfree gives such a block back.
ZPool *zdespool();
void *zdesmemget(ZPool *pool, uint64_t size, uint32_t flags);
void *zdesmemtry(ZPool *pool, uint64_t size, uint32_t flags);
void *zdesalloc(uint64_t size, uint32_t flags);
void zdesfree(void *block);
