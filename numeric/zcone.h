// A direction of recession of a system of homogeneous linear constraints: whether some d != 0
// keeps every counted row x_i of a matrix at x_i'd = 0, x_i'd >= 0 or x_i'd <= 0. zconecheck
// decides it on rows read one at a time: on a few rows first, taking more only while they leave
// a direction, and on every row (the equality rows' null space first, a simplex only in what is
// left of it) only where the rows really have one; zconeray is its phase-one simplex on rows
// held in memory.
#pragma once

#include <cstdint>

// The constraint a row puts on d.
enum : int8_t { ZCONE_SKIP = 0, ZCONE_EQ = 1, ZCONE_GE = 2, ZCONE_LE = 3 };

// Doubles of work zconeray needs for M rows and Q columns.
int64_t zconework(int64_t m, int q);
// X: M rows of Q values, row by row (row i at X + i Q); KIND: per row its constraint.
// 1 when some d != 0 keeps every row's constraint: D (Q values) holds one, its largest
// magnitude 1, and every value below 1e-12 of that set to 0. 0 when only d = 0 does. -1 when the
// simplex does not settle within its iteration limit (a matrix too ill-conditioned to decide).
// WORK: zconework(M, Q) doubles.
int zconeray(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work);

// The rows of a check, read through the caller's routines.
struct ZConeTrace;
using ZConeVisitFn = void (*)(void *ctx, int slot, int64_t i, const double *x, int8_t kind);
struct ZConeRows {
  int64_t m;  // rows
  int q;      // columns
  void *arg;  // handed to the routines
  // Row I's Q values into X; its constraint (ZCONE_SKIP: the row does not count). Rows are asked
  // for in any order, mostly in ascending runs.
  int8_t (*row)(void *arg, int64_t i, double *x);
  // BYTES of memory (8-aligned) that last as long as the caller needs D; nullptr when there is
  // none to be had.
  void *(*alloc)(void *arg, uint64_t bytes);
  // Optional: every row, each once and in any order, handed to FN(CTX, slot, i, x, kind) on up
  // to SLOTS threads at once (slot: 0 .. SLOTS - 1, one thread's at a time); false, having
  // handed none, when it cannot (the rows are then read through ROW).
  bool (*visit)(void *arg, ZConeVisitFn fn, void *ctx) = nullptr;
  int slots = 1;
  // Optional: memory ALLOC gave back, when zconecheck no longer needs it.
  void (*release)(void *arg, void *p) = nullptr;
  ZConeTrace *trace = nullptr;  // optional: how zconecheck decided
  // Whether a direction that keeps the rows to within rounding counts only where some direction
  // keeps them exactly (zconeround). False for rows whose values stand for decimals whose exact
  // relations rounding breaks, such as a response on a line (y = 2 x + 1 at x = 0.1): there a
  // direction within rounding is free.
  bool exact = true;
};

// How zconecheck decided: on a subset of the rows, by the pinned test on it, by constraint
// generation (a subset grown by the rows that break the directions found on it), or on every
// row (the full check: a direction the rows really have, or a subset that could not decide).
enum : uint8_t {
  ZCONE_BYSUBSET = 1,
  ZCONE_BYPINNED = 2,
  ZCONE_BYGENERATION = 3,
  ZCONE_BYFULL = 4,
};
struct ZConeTrace {
  uint8_t path;     // ZCONE_BY...
  int32_t passes;   // passes over every row
  int64_t subset;   // rows of the last subset
  int64_t visited;  // rows read (a row read twice counts twice)
  double cpu;       // processor seconds (of the process, over its threads)
};
// The path's name: "subset", "pinned test", "constraint generation", "full simplex".
const char *zconepath(uint8_t path);

// What zconecheck found.
enum : int {
  ZCONE_NONE = 0,        // only d = 0 keeps every row
  ZCONE_FREE = 1,        // D keeps every row, in the rows' exact values
  ZCONE_NEAR = 2,        // D breaks some row (in exact values), within the check's tolerance
  ZCONE_UNDECIDED = -1,  // the simplex did not settle
  ZCONE_NOMEM = -2,      // alloc gave nullptr
};
// Relative size (rows and columns scaled to largest magnitude 1) of the worst amount by which a
// direction may break a row's constraint and still count as keeping it exactly.
constexpr double ZCONE_EXACT = 1e-11;
// The breach (on the scaled rows) that rounding alone can make of a direction that keeps every
// row, over Q columns: a dot product's rounding, 64 q eps. A direction that breaks a row by more
// breaks it in the data too, however little: the rows then bound it (ZCONE_NEAR, not
// ZCONE_FREE). Within it the rows' exact values decide (where R's exact is set): ZCONE_FREE only
// where some direction
// keeps every row exactly (then *WORST is the breach rounding left in the one found), else
// ZCONE_NEAR with its breach (zconeround(q) where rounding hid it: a bound, not a measure).
inline double zconeround(int q) { return 64.0 * q * 2.220446049250313e-16; }

// Whether the rows of R have a direction of recession, decided in units of no account (every
// column scaled to largest magnitude 1 over the counted rows, then every row). A subset of the
// rows spread over them (a few times Q) decides first: rows only add constraints, so a subset
// that holds every direction back by far (by ZCONE_SUBSET, shown by its multipliers) answers
// for all of them. A direction found on the subset is checked against every row in one pass;
// the rows that break it most join the subset, which is asked again. Only rows that keep a
// direction found so, or a subset that cannot decide, take the four passes over every row. D (Q values): the
// direction found, largest magnitude 1, with few nonzero values (a coefficient axis where one
// serves, else one from which no named value could be dropped while a direction stays, within a
// work budget); *WORST (may be nullptr): its worst breach of a row on the scaled rows, 0 when
// none was found.
int zconecheck(const ZConeRows *r, double *d, double *worst);

// The least breach, on a subset's rows scaled as zconecheck scales them, by which every
// direction must break some row for the subset to answer: a hundred times the tolerance by
// which the full check finds a direction that keeps the rows only nearly.
constexpr double ZCONE_SUBSET = 1e-5;

// The least breach, on the rows scaled as zconecheck scales them, by which zconepinned finds
// every direction breaking a row that pins it: far beyond ZCONE_EXACT and the check's tolerance.
constexpr double ZCONE_PINNED = 1e-4;

// Whether the rows of R pin every direction by far, decided in two reads of the rows and without
// a simplex: the rows that hold d on a hyperplane (an equality row, and an inequality row that
// the next row repeats value for value with the other inequality: x'd >= 0 and x'd <= 0
// together), scaled as zconecheck scales them, break every d of largest magnitude 1 by at least
// ZCONE_PINNED (a bound on the least eigenvalue of their cross-product, with room for its
// rounding). Then only d = 0 keeps every row, and zconecheck can find no direction that keeps
// them to within ZCONE_EXACT: it could not answer ZCONE_FREE. 1 when they do; 0 when not, or
// when R's alloc gives nullptr.
int zconepinned(const ZConeRows *r);

// Bytes of the lists zconelist writes: the names it gives whole, then the count of the rest.
constexpr int ZCONE_LISTBYTES = 400;
// The coefficients D (Q values) moves, as "a", "a and b", "a, b and c", each followed by the
// way it moves ("increases", "decreases") with WAYS (and "together" after two or more), into OUT
// of at least ZCONE_LISTBYTES + 160 bytes. NAME(ARG, j, &len) gives coefficient j's name. A log
// quotes a long argument only in part, so a list that would pass ZCONE_LISTBYTES ends with the
// count of the coefficients it does not name and the ways they move ("a, b and 170 more
// coefficients decrease together").
void zconelist(const double *d, int q, bool ways, const char *(*name)(void *arg, int j, int *len),
               void *arg, char *out);
