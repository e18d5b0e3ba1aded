// Type 3 hypotheses of an effect: the request the result tables fill (ZType3Request), the rows
// that come back (ZHypRows), the row-store accessor of the hypothesis-row operations
// (ZHypAccessor) and the threaded-work record (ZHypWork).
//
// The rows that test effect e after every effect not containing it are found from a set of
// candidate rows (the generating rows of the estimable functions, one per design column):
// Gauss-Jordan elimination against the columns of the effects that do not contain e (operation
// 0), then orthogonalisation of e's own surviving rows against every other surviving row
// (operation 3). The sweep mode works instead on a packed crossproduct matrix, sweeping the
// columns of the effects that do not contain e and reading the rows from the swept matrix.
#pragma once

#include <cstdint>

#include "design/zdesign.h"
#include "host/zpuddle.h"

struct ZType3Request {
  ZDesign *design;
  double *matrix;          // row mode: dense n x n candidate rows; sweep mode: packed n x n
  int32_t *rowflags;       // n flags: row mode 1 = the row takes part; sweep mode 1 = swept
  double tolerance;
  double *signs;           // sweep mode: current, target signs and work segment (3n)
  char *status;            // sweep mode: the sweep service's status per column
  // Effect relations (zeffrelations): two effects x effects matrices, row-major, entry (i, j)
  // the code of effect i against effect j, owned by the caller; the method picks the
  // comparator of the second.
  int32_t relmethod;       // 0: zeffrelcmp; otherwise zeffrelcmp2
  int32_t relpad;
  int32_t *relclass;       // relation of the effects' CLASS-variable sets
  int32_t *releffect;      // relation of the effects under the method's comparator
};

// One effect's variable lists as zeffrelations compares them: CLASS members (as a set), numeric
// factors (as a multiset) and design variables (as a set).
struct ZEffRelRec {
  int32_t nclass, ncont, ndesvar, pad;
  int32_t *cls, *cont, *desvar;
};

struct ZHypRows {
  ZDesign *design;
  int32_t nrows;           // degrees of freedom; 0 when nothing of the effect is testable
  int32_t pad;
  double *rows;            // nrows x n, row-major; null when nrows is 0
};

struct ZHypAccessor;
using ZHypFlagsFn = int32_t *(*)(ZHypAccessor *);
using ZHypTolFn = double (*)(ZHypAccessor *);
using ZHypColFn = int32_t (*)(struct ZHypEffEntry *, int32_t k);
using ZHypLeadFn = int32_t (*)(struct ZHypEffEntry *);
using ZHypDimFn = int32_t (*)(ZHypAccessor *, int32_t k);
using ZHypContainFn = int32_t (*)(ZHypAccessor *, int32_t i, int32_t j);

struct ZHypEffEntry {
  ZHypColFn cols;          // k = 0 column count, k = 1 first column
  ZHypLeadFn lead;         // leading field (the first column)
  ZEffect *effect;
};

struct ZHypRange {
  uint32_t start, end;
  void *parms;             // the work's tolerance field
};

struct ZHypWork {
  ZPuddle puddle;          // host thread pool (extension and puddle)
  int32_t threads;
  int32_t threshold;       // 300
  uint8_t force;
  double tolerance;
  double pivotnorm;
  double *pivot;
  double **rows;
  uint32_t n;
  uint32_t *rowlist;
  int32_t *rowflags;
  ZHypRange *ranges;
};

struct ZHypAccessor {
  ZHypFlagsFn flags;
  ZHypTolFn tolerance;
  ZType3Request *request;
  double **rows;           // n row pointers
  ZHypEffEntry *effects;   // one per effect
  ZHypDimFn dims;          // k = 0 effect count, k = 1 column count
  ZHypDimFn designflag;    // 2: 1 when the full-first-factor flag is set
  ZHypContainFn contain;   // code of effect i against effect j
  ZDesign *design;
  ZHypWork *work;
};

// Hypothesis rows of effect E: mode 3 (rows) or 2 (sweep; E = -1 sets up, E = effect count
// releases). The result comes from POOL; null from the set-up and release calls.
ZHypRows *ztype3sweep(int32_t mode, int32_t e, ZType3Request *req, ZPool *pool);
// Operation 0 or 3 of the hypothesis rows on the accessor's rows; other operations do nothing.
void zhyprows(int32_t op, ZHypAccessor *acc, int32_t e);
// Containment code of effect i against effect j, through the design's containment cache.
int32_t zhypcontain(ZHypAccessor *acc, int32_t i, int32_t j);
int32_t zhypcontaineff(ZDesign *d, int32_t i, int32_t j);
// Fills the request's two relation matrices over the design's effects: 0 done, -1 no design or
// no matrices, -2 the work pool cannot be made.
int32_t zeffrelations(ZType3Request *req);
// Comparators of two ZEffRelRec records (codes as above). zeffrelcmp: the numeric factors and
// design variables must agree, the CLASS sets decide (the rule of the effect comparison for
// effects without design variables). zeffrelcmp2: the effect as the product of all its
// variables; one contains the other when every list contains the other's.
int32_t zeffrelcmp(const void *a, const void *b);
int32_t zeffrelcmp2(const void *a, const void *b);
