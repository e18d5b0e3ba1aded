// Levelization of a design over its data and the coding of observations: the levelization
// driver (zlev) with its restart, read-next, field and selector routines of the level pass, the
// class-level pass that collects each effect's observed level combinations, the design row of
// one observation with its status bits, the level-combination tables, the full (dense) design
// row, the CLASS parameterisations and design-variable coding, and the release of a request.
#pragma once

#include <cstdint>

#include "design/levels/zlevel.h"
#include "design/levels/zobs.h"
#include "design/zdesign.h"

// Status bits of a design row (zdesignrow); bits are only ever added.
enum : uint32_t {
  ZROW_WEIGHT = 1,     // weight or frequency missing, negative, or zero without the zero-weight flag
  ZROW_X = 2,          // an explanatory value is unusable
  ZROW_Y = 4,          // a response is unusable
  ZROW_LEVEL = 8,      // an explanatory CLASS value is not among its levels
  ZROW_NUM = 16,       // a numeric variable's value is missing
  ZROW_EFFECT = 32,    // an effect cannot use the observation
  ZROW_NOMEMBER = 64   // a multimember design variable that may go without members has none
};

// Groups of zlevfree.
enum : uint32_t {
  ZLEVFREE_LEVELS = 0x01, ZLEVFREE_BUFFERS = 0x02, ZLEVFREE_CALLBACKS = 0x04, ZLEVFREE_SSCP = 0x08,
  ZLEVFREE_RECORDS = 0x10, ZLEVFREE_POOL = 0x20, ZLEVFREE_PASS = 0x40
};

// The pool of a request's reader (the host main pool without one); the end of the step when a
// count leaves the 32-bit range. Blocks come from zdesmemget (design/zdesign.h).
ZPool *zlevpool(const ZLevRequest *req);
void zlevcountguard(int64_t count);

// Driver. 0 ready; 1 a CLASS variable without levels or a numeric variable without a value;
// 2 a reference text that matches no level (172/394); 6 the design completion failed. A union
// variable whose members disagree ends the step (174/85, 3000); column counts beyond the 32-bit
// range end it with 1012 after 172/405.
int zlev(ZLevRequest *req);
// Worker threads of the level collection: 1 started, 0 none (the caller levelizes itself).
int zlevmt(ZLevRequest *req, ZLevContext *ctx);
// Design completion passes (constructed design variables): 0, or non-zero on failure.
int zdesignfinish(ZLevRequest *req);

// Routines of the level pass's context (installed by zlev): restart through the request with the
// context's fetch mode, read next through the request, the fields of one observation ("zcub" or
// "zub", then "f" for the frequency), and the selector.
int zlevrestartcb(ZLevContext *ctx, ZDesign *design);
int zlevnextcb(ZLevContext *ctx, ZDesign *design);
int zlevfieldcb(ZLevContext *ctx, ZDesign *design);
int zlevselectcb(ZLevContext *ctx);

// Class-level pass: every effect's observed-combination count and lookup table.
int zlevcombpass(ZLevRequest *req);
int zlevpassmt(ZLevRequest *req);
void zlevpassfree(ZLevRequest *req);
// Row callbacks of the crossproduct pass: 1 when the observation can enter, else 0.
int zlevobscb(ZLevRequest *req, double *responses);
int zlevobscbw(ZLevRequest *req, double *weight);
int zclassvarwarn(ZLevRequest *req);
// Tree comparators (ZTreeCompareFn): signed 32-bit integers; NUL-terminated blank-padded texts.
int zintcmp(const void *a, const void *b, int keylen, int keyoff);
int zstrfldcmp(const void *a, const void *b, int keylen, int keyoff);
// The same, blind to case (names of a data set's variables).
int zstrfldcmpci(const void *a, const void *b, int keylen, int keyoff);
int zlevfree(ZLevRequest *req, uint32_t flags);
// Finds a variable by name among the effects' CLASS members and numeric factors (case-blind):
// its host variable number (absolute), its position through INDEX; 0 when not found.
int zvarfindname(ZDesign *design, const char *name, int32_t *index);
// One read of the data collecting, for each indexed-variable record, the observed combinations
// of its key levels (with occurrence counts) in its holder's tree, then numbering them in order.
int zdvarcombcollect(ZLevRequest *req, int count, ZIndexSpec **records);

// Design row of the current observation.
uint32_t zdesignrow(ZLevRequest *req, double *responses, double *weight, double *frequency);
int zeffobsok(uint32_t *status, ZLevRequest *req, ZDesign *design, int effect);
void zresplevelmap(ZLevRequest *req);
int64_t zcstrlen(const char *text);
int zpoolrelease(ZPool *pool, void *block, int64_t size, uint32_t flag);

// Level-combination tables: the row of an observation's combination (0 without CLASS
// variables, -1 without a lookup table, the combination count when absent); the coded-mode
// table of an effect.
int zlevcombfind(const ZEffect *effect, const uint32_t *levels);
int zlevcombtable(ZDesign *design, ZPool *pool, ZEffect *effect, uint32_t *scratch);

// Full design rows: the dense row of the design (returns the effect count) and the columns of
// one effect's CLASS and numeric part.
int zdesrowfill(ZLevRequest *req, const double *values, const uint32_t *levels, double *row);
int zeffcolumns(ZLevRequest *req, int effect, double *slice);
// In-place Kronecker expansions: V (m1 values, room for m1 x m2) by U (m2 values).
void zkronexpand(double *v, int m1, const double *u, int m2);
void zkronexpand2(double *v, int m1, const double *u, int m2);
void zkronexpandt(double *v, int m1, const double *u, int m2);
void zkronexpandt2(double *v, int m1, const double *u, int m2);
int zeffcolsfill(ZLevRequest *req, int effect, double *row);
int zeffcolsfill2(ZLevRequest *req, int effect, double *row);
int zeffrunfill(ZLevRequest *req, int effect, int run, double *row);
int zeffrunfill2(ZLevRequest *req, int effect, int run, double *row);

// Parameterisations: the coded vector of level L with M columns, scaled by S.
void zlevelcode(const ZClassVar *cv, double *out, int level, int m, double s);
void zdesvarcode(ZLevRequest *req, ZDesignVar *dv);
int zcollevelmaps(ZPool *pool, ZDesign *design);
