// One output table, written through the output manager in the order the host expects: open a
// "data" object, define its columns and properties, end the columns, bind the object to a
// template, emit rows (before or after the bind), close it and release its bound output. Every
// table, plot data object and sample the module prints is written by these routines, and every
// negative status of an output-object call goes through zoutcheck.
//
// A table is a ZOutTable record. The result and plot tables of a BY group are written one at a
// time into the context's record (ctx->table): the routines that take the context write that
// one. Tables that stay open beside others (the iteration histories, the Bayesian tables)
// keep their own record.
//
// A factoid table takes label/value items in place of columns and rows (zfactopen, zfactadd,
// zfactcont, zfactclose).
#pragma once

#include <cstdint>

#include "host/zobj.h"

struct ZHostString;
struct ZProcContext;

struct ZOutTable {
  ZOutHandle *obj;      // the data object, from its opening on
  ZOutHandle *bound;    // its bound output while bound
  bool colsended;       // the column list has been ended
  bool rowbyrow;        // the host does not take rows a piece at a time: one row emit a row
};

// A negative method status ends the step (zstatuschk, 120).
void zoutcheck(int32_t status);

// Opens a "data" object named NAME (label LABEL, none when null) on the output manager into
// T; EXTRA attributes follow the standard ones.
void ztabopen(ZProcContext *ctx, ZOutTable *t, const char *name, ZHostString *label, int nextra = 0,
              const ZOutAttr *extra = nullptr);
// Defines one column of TYPE (3 or 4 integer, 5 double, 6 blank-padded text, 66 host string)
// named NAME (NAMELEN bytes, -1 up to its NUL), labelled LABEL (none when null), whose cell the
// host reads from STORAGE at each row; ATTRS are further attributes (template column, width,
// text length, 311/287 pairs).
void ztabcol(ZOutTable *t, const char *name, int64_t namelen, int type, const void *storage,
             ZHostString *label, int nattrs = 0, const ZOutAttr *attrs = nullptr);
// Sets table properties given as 311/287 pairs.
void ztabprops(ZOutTable *t, int n, ZOutAttr *attrs);
// Ends the column list (a table whose rows come before its bind ends it here).
void ztabendcols(ZOutTable *t);
// Ends the column list unless that is done, and binds T to the template TMPL: under key 504
// when KEY504, else under key 0, followed by the EXTRA attributes (footnote, graph data, data
// link, dynamic variables). The bound output goes into T.
void ztabbind(ZProcContext *ctx, ZOutTable *t, const char *tmpl, int nextra = 0,
              const ZOutAttr *extra = nullptr, bool key504 = false);
// Emits one row: every column's cell as its storage holds it now.
void ztabemit(ZOutTable *t);
// Emits N rows at once: column k's cells of the rows lie where CELLS[k] says (NCOLS records, one
// a column in the order they were defined), its storage (as defined) at STORAGE[k]. The piece
// of rows is this host's own method (vxOutRowsEmit); a host that does not answer it gets the
// rows one by one (vxOutRowEmit), each row's cells copied into the storage first: a cell that
// does not lie in its storage is a number (8 bytes). The storage then holds the last row.
void ztabemitrows(ZOutTable *t, int64_t n, const ZOutCells *cells, int32_t ncols,
                  const void *const *storage);
// Closes T (with the NATTRS attributes) and releases its bound output; the object stays T's and
// can be bound again.
void ztabclose(ZProcContext *ctx, ZOutTable *t, int nattrs = 0, ZOutAttr *attrs = nullptr);

// The same on the context's table.
void ztabopen(ZProcContext *ctx, const char *name, ZHostString *label, int nextra = 0,
              const ZOutAttr *extra = nullptr);
void ztabcol(ZProcContext *ctx, const char *name, int64_t namelen, int type, const void *storage,
             ZHostString *label, int nattrs = 0, const ZOutAttr *attrs = nullptr);
void ztabprops(ZProcContext *ctx, int n, ZOutAttr *attrs);
// FOOTNOTE: a host string, or null.
void ztabbind(ZProcContext *ctx, const char *tmpl, bool key504 = false, ZHostString *footnote = nullptr);
void ztabemit(ZProcContext *ctx);
void ztabclose(ZProcContext *ctx);

// Rows handed to the host a piece at a time (a table of many rows): at each row the cells of the
// columns of numbers that vary are copied from their storage into the piece; the other columns
// are read where they stand, one cell for every row of the piece, so they must not change while
// the piece fills. The rows are those ztabemit would give, row for row; without room for the
// piece (work pool) each row is emitted as it comes.
struct ZPool;
struct ZOutPiece {
  ZOutTable *t;
  ZPool *pool;
  void *block;             // the piece's block (null: rows emitted one by one)
  ZOutCells *cells;        // where each column's cells of the piece lie
  const void **storage;    // each column's storage
  const double **vary;     // storage of the columns that vary
  double *buf;             // their cells, CAP rows a column
  int32_t ncols, nvary;
  int64_t n, cap;          // rows in the piece, rows it holds
};
// Starts the pieces of T, whose NCOLS columns have their cells in STORAGE; the NVARY columns
// stored at VARY (numbers) are those whose cells vary.
void zpieceopen(ZOutPiece *pc, ZPool *pool, ZOutTable *t, int32_t ncols, const void *const *storage,
                int32_t nvary, const double *const *vary);
// Emits the rows of the piece.
void zpieceflush(ZOutPiece *pc);
// The row the storage holds now (the piece emitted when full).
inline void zpieceadd(ZOutPiece *pc) {
  if (!pc->buf) {
    ztabemit(pc->t);
    return;
  }
  for (int32_t k = 0; k < pc->nvary; k++) pc->buf[k * pc->cap + pc->n] = *pc->vary[k];
  if (++pc->n == pc->cap) zpieceflush(pc);
}
// The same written in place: the next row's cells of the varying columns go straight into the
// piece (the K-th at [K * cap]), then zpiecedone counts the row; null when the rows go one by
// one (then the storage is written and zpieceadd emits it).
inline double *zpiecenext(ZOutPiece *pc) { return pc->buf ? pc->buf + pc->n : nullptr; }
inline void zpiecedone(ZOutPiece *pc) {
  if (++pc->n == pc->cap) zpieceflush(pc);
}
// Emits the rows left and lets go of the piece.
void zpiececlose(ZOutPiece *pc);

// Opens a factoid on the output manager, bound to the template TMPL and named NAME; its row label
// and its label are both message NUMBER of catalogue SET.
ZOutHandle *zfactopen(ZProcContext *ctx, const char *tmpl, const char *name, int set, int number);
// Adds an item: LABEL and VALUE (an attribute of the value's type, taken under the value key),
// with DECIMALS decimals when not negative.
void zfactadd(ZOutHandle *f, ZHostString *label, ZOutAttr value, int decimals = -1);
// Adds the continuation line of the item before: VALUE under it.
void zfactcont(ZOutHandle *f, ZHostString *value);
// Closes and releases the factoid.
void zfactclose(ZOutHandle *f);

// A 311/287 pair (property name NAME, value V) into A[0], A[1].
void zpropint(ZOutAttr *a, const char *name, int64_t v);
void zpropbool(ZOutAttr *a, const char *name, bool v);
void zpropchar(ZOutAttr *a, const char *name, char v);
void zpropstr(ZOutAttr *a, const char *name, ZHostString *v);
