// Host services of data sets, variable lists, formats and output data sets (vector 212 and
// others where the host numbers them, ZSV_DATA otherwise), and of record stores, the record
// engine, sorts, trees and the matrix sweep (vector 48 and 11 where numbered, ZSV_STORE
// otherwise). See zsvcnum.h for the numbering rule.
//
// Where texts give one service two names, both are declared on one entry (the second as an
// alias calling the same service):
//   212.26  vxDsOpen = vxDsObsRequest = vxDsRequest: advance a reader that has no read method
//   212.27  vxDsClose = vxDsVarListMove = vxDsListGet: fill a list's record from the current
//           observation when the list has no fill method of its own
// Where texts give one service different signatures, one is chosen:
//   vxDsVarListSet (212.61): (list, variable number, record offset, storage address or 0,
//           length, access kind 8 raw / 4 formatted, 0, 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/zdsrec.h"
#include "host/zhostctx.h"
#include "host/zsvcnum.h"

// ---- Data sets (numbered by the host) -------------------------------------------------------

// Access mode of an input data set: 'F' BY-group access from the first group, 'B' access
// observation by observation (restart of the current group), 'W' the whole data set as one
// group from its first observation, the BY variables aside (nor is their order checked), until
// the next 'F'. Non-zero on failure.
ZSVC(vxDsAccessSet, 212, 5, int, ZDsReader *ds, int mode)
// Performs a 208-byte request block on the data set in its first word; code 11 (at +0x30)
// makes the next observation current. 0 on success.
ZSVC(vxDsCall12, 212, 12, int, void *block, ZDsReader *reader)
// Performs a 208-byte request block; code 1 positions the data set before its first
// observation (of the current BY group).
ZSVC(vxDsCall18, 212, 18, int, void *block, int64_t value)
// Advances a reader that has no read method of its own through its read request: the next
// observation of the group becomes current (null at the end of the group).
ZSVC(vxDsOpen, 212, 26, int, void *request)
inline int vxDsObsRequest(void *request) { return vxDsOpen(request); }
inline int vxDsRequest(void *request) { return vxDsOpen(request); }
// Places the current observation's values of LIST into BUFFER (or the list's bound storage
// when BUFFER is null). Non-zero on failure.
ZSVC(vxDsClose, 212, 27, int, ZDsVarList *list, void *buffer)
inline int vxDsVarListMove(ZDsVarList *list, void *buffer) { return vxDsClose(list, buffer); }
inline int vxDsListGet(ZDsVarList *list, void *buffer) { return vxDsClose(list, buffer); }
// Attributes: 1 observation count (i64), 11 library name (8 bytes, blank-padded), 12 member
// name ({i16 length, char[32]}), 166 member name ({i16 length, const char *}), 21 data-set type
// (8 bytes), 22 label ({i16 length, const char *}), 23 access kind (i32, 1: in order), 97 and
// 167 number of variables (i32). Non-zero for an unknown item.
ZSVC(vxDsAttr, 212, 50, int, void *ds, int item, void *value)
ZSVC(vxDsVarCount, 212, 59, int, ZDsReader *ds, int32_t *count)
// 1-based number of a variable (case-blind); 0x8001f82d when the data set has none (the
// number is left 0).
ZSVC(vxDsVarFind, 212, 60, int, ZDsReader *ds, const char *name, int64_t namelen, int32_t *varnum,
     int64_t zero)
ZSVC(vxDsVarListSet, 212, 61, int, ZDsVarList *list, int32_t varnum, int64_t offset, void *storage,
     int64_t length, int32_t kind, int64_t, int64_t)
ZSVC(vxDsVarListCommit, 212, 62, int, ZDsVarList *list)
ZSVC(vxDsVarListCreate, 212, 63, int, ZDsReader *ds, int64_t capacity, ZDsVarList **list)
// Positions an output data set before the rows of a BY group.
ZSVC(vxDsCall214, 214, 19, int, void *output, int64_t zero)

// ---- Variables, stores and status (vector 48) ----------------------------------------------

// Mode -2 prepares a store for writing (from empty), 0 positions it for reading at its start.
ZSVC(vxStoreModeSet, 48, 8, int, void *store, int mode)
// Reads BYTES bytes; 0, or 0x801 at the end of the records (status & 0x803fffff == 0x801).
ZSVC(vxStoreRead, 48, 9, int, void *store, void *buffer, int64_t bytes)
// Appends BYTES bytes; 0, negative on failure.
ZSVC(vxStoreWrite, 48, 11, int, void *store, const void *buffer, int64_t bytes)
// Posts a failed read or write status into a request block (code 1 read, 4 write).
ZSVC(vxRequestStatusPost, 48, 39, int, void *request, uint32_t status, int code)
// The descriptor of variable VARNUM (1-based); non-zero when there is none.
ZSVC(vxVarDescGet, 48, 42, int, ZDsReader *ds, int32_t varnum, ZVarDesc **desc)

// The symmetric sweep (packed lower storage, element (i, j), i >= j, at i(i+1)/2 + j).
//
// Convention (one for every caller): Goodnight's sweep of the full matrix F, stored as the
// lower triangle of F. On pivot k with d = F[k][k] > tolerance:
//   F[k][k] <- 1/d
//   F[i][k] <- F[i][k]/d      (the pivot's column: stored entries (i, k), i > k)
//   F[k][j] <- -F[k][j]/d     (the pivot's row:    stored entries (k, j), j < k)
//   F[i][j] <- F[i][j] - F[i][k] F[k][j]/d   otherwise (the upper-triangle values it needs are
//              recovered from the status: F[j][i] = F[i][j] unless exactly one of i, j is swept,
//              then -F[i][j])
// and status k flips '0' -> '1' (or '1' -> '0': a second sweep undoes the first). A pivot at or
// below the tolerance, or marked '*', is left alone with its status unchanged.
// Consequences callers rely on, for a swept set S and unswept set U:
//   - the swept block holds +inverse of A[S][S];
//   - an unswept row i below a swept column k (i > k) holds +B[k][i], B = A[S][S]^-1 A[S][U]:
//     the regression coefficients of i on S (a border row holds +b, a duplicated column +1);
//   - a swept row k below an unswept column j (k > j) holds -B[k][j] (negate it to read B);
//   - the unswept block holds A[U][U] - A[U][S] A[S][S]^-1 A[S][U] (a border corner of y'y
//     becomes the residual sum of squares; a corner of 0 becomes -g'A^-1 g).
// Worked example, A = [[4,2,2],[2,5,1],[2,1,6]], packed {4, 2,5, 2,1,6}:
//   sweep 0: {0.25, 0.5,4, 0.5,0,5}        (d = 4; 5 - 2*2/4 = 4, 1 - 2*2/4 = 0, 6 - 2*2/4 = 5)
//   sweep 1: {0.3125, -0.125,0.25, 0.5,0,5}
//   sweep 2: {0.3625, -0.125,0.25, -0.1,0,0.2} = A^-1 (status "111")
//   sweeping 2, 1, 0 again gives back A (status "000").
// WORK holds N doubles. Returns 0, or -1 for bad arguments.
ZSVC(vxMatrixSweep, 11, 2, int, double *a, int32_t k, int32_t n, char *status, double *work,
     double tolerance)

// ---- Data sets, variable lists, formats, output data sets (ZSV_DATA) ------------------------

// Moves an input data set to its next BY group: non-zero while one is available, 0 at the end.
// A key out of order is an ERROR naming the observation; the step then ends with 1008.
ZSVC(vxDsReadNext, ZSV_DATA, 0, int, ZDsReader *ds)
// Checks that OTHER can be read beside INPUT (its variables bound by name): 0, or 2 when it
// cannot be used.
ZSVC(vxDsVarListBind, ZSV_DATA, 1, int, ZDsReader *input, ZDsReader *other)
// Prepares OTHER (INEST=, XDATA=) for reading beside INPUT: 0 lets the reading go on; 3 when
// it has no observation.
ZSVC(vxDsObsRead, ZSV_DATA, 2, int, ZDsReader *input, ZDsReader *other)
// Closes a variable list or auxiliary handle.
ZSVC(vxDsAuxClose, ZSV_DATA, 3, int, void *handle)
// Prepares a variable for formatted access (mode 70 or 'F'); VAR is the address of a variable
// number, or a variable list with FLAG 1.
ZSVC(vxVarAccessSet, ZSV_DATA, 4, int, ZDsReader *ds, int mode, void *var, int flag)
ZSVC(vxDsRelease, ZSV_DATA, 5, int64_t, ZDsReader *ds)
// Output data sets: created from a data-set specification (the handle of an output option),
// variables defined from ZVarDef blocks or input descriptors, bound to the input's variables,
// rows written from the bound storage; the file is written when the step succeeds.
ZSVC(vxDsOutputCreate, ZSV_DATA, 6, int, void *spec, int64_t nvars, int64_t, void **output)
ZSVC(vxDsOutputBind, ZSV_DATA, 7, int, void *output, ZDsReader *input, void *vars, int64_t count,
     int64_t)
ZSVC(vxDsVarDefInit, ZSV_DATA, 8, int, ZVarDef *def)
// DEF is a ZVarDef, or a ZVarDesc of an input variable (the two begin alike).
ZSVC(vxDsVarDefine, ZSV_DATA, 9, int, void *output, const void *def, int64_t, void *storage,
     int64_t width, int64_t, int64_t)
ZSVC(vxDsOutputReady, ZSV_DATA, 10, int, void *output)
ZSVC(vxDsObsWrite, ZSV_DATA, 11, int, void *output, int64_t)
ZSVC(vxDsWriteEnd, ZSV_DATA, 12, int, void *output)
// One numeric variable (1-based number) of the current observation.
ZSVC(vxDsNumGet, ZSV_DATA, 13, int, ZDsReader *ds, int32_t varnum, double *value)
// Prepares the variable's format for the formatter; the descriptor then holds a binding
// number and a format handle, which is a host format item (ZFmtItem of host/zfmt.h: its
// function formats in the item's width). Release hands the binding back.
ZSVC(vxFormatRegister, ZSV_DATA, 14, int, void *memctx, uint64_t ctxvalue, ZDsReader *ds, int mode,
     int32_t *varnum, int flag, int64_t, void *extension)
ZSVC(vxFormatRelease, ZSV_DATA, 15, int, void *memctx, int32_t binding)
// Formats a value with a variable's format handle: numbers from *(double *)value, character
// values from VALUE (LENGTH bytes); the text (exactly the display width) goes to OUT, at most
// CAPACITY bytes. Returns the length written, 0 when nothing could be formatted.
ZSVC(vxFormatApplyValue, ZSV_DATA, 16, int64_t, void *fmthandle, const void *value, int64_t length,
     char *out, int64_t capacity)
// Marks a data set (flag 1), sets attribute flags (0x1000001).
ZSVC(vxDsFlagSet, ZSV_DATA, 17, int, void *ds, int flag)
ZSVC(vxDsAttrFlagSet, ZSV_DATA, 18, int, void *ds, int flags)
// Creates a temporary data set from a zeroed request block (flags 0x1000002, -1 last word):
// *COPY is a data-set handle that vxDsOutputCreate takes like an output option's. The
// data set lives in the host's memory for the rest of the step and is never written as a file.
struct ZDsTempRequest {
  uint32_t flags;           // 0x1000002
  uint32_t reserved0;
  uint64_t reserved[6];
  int64_t last;             // -1
};
static_assert(sizeof(ZDsTempRequest) == 64 && offsetof(ZDsTempRequest, last) == 56);
ZSVC(vxDsCall53, ZSV_DATA, 19, int, void *block, void **copy)
// Number of BY lines of the current group; *HANDLE receives the BY-line handle.
ZSVC(vxDsAuxOpen, ZSV_DATA, 20, int, ZDsReader *ds, void **handle)
// The formatted value of one variable (1-based number) of the current observation, as its
// format writes it (leading blanks kept), cut or blank-padded to WIDTH bytes. 0, or -1 when
// there is no such variable or no current observation (BUFFER is then left alone).
ZSVC(vxDsFormattedGet, ZSV_DATA, 21, int, ZDsReader *ds, int32_t varnum, char *buffer, int64_t width)
// The raw value of one character variable of the current observation, cut or blank-padded to
// LENGTH bytes. 0, or -1 for a numeric variable, an unknown one or no current observation.
ZSVC(vxDsCharGet, ZSV_DATA, 22, int, ZDsReader *ds, int32_t varnum, char *buffer, int64_t length)
// The host's number formatter: writes V into exactly |WIDTH| characters of OUT (right-aligned,
// or left-aligned for a negative width). CODE 99 lets the formatter choose the decimals (the
// shortest text of at most |WIDTH| characters), 0 or more fixes them, a negative code asks for
// the exponent form with -CODE decimals ("1.5E-7"). A value that does not fit fills the field
// with '*'; a missing value shows as its code ("." for the ordinary one).
ZSVC(vxNumberFormat, ZSV_DATA, 23, void, double v, int width, int code, char *out)
// Moves a reader through up to COUNT observations of its group, as COUNT read-next requests
// (212.12) would (the last one stays current), placing no values; *FIRST receives the data-set
// position (0-based) of the first. The number passed (fewer at the group's end, 0 after it),
// or -1.
ZSVC(vxDsObsSkip, ZSV_DATA, 24, int64_t, ZDsReader *ds, int64_t count, int64_t *first)
// Places the values of LIST (no entry bound to storage) of the observations at data-set
// positions FIRST .. FIRST + COUNT - 1 at BUFFER + I x STRIDE, leaving the reader alone: several
// threads may call it at once, each with its own list when the list has formatted entries.
// COUNT, or -1 for a bad list or range.
ZSVC(vxDsListFillAt, ZSV_DATA, 25, int64_t, ZDsVarList *list, void *buffer, int64_t stride, int64_t first,
     int64_t count)
// Says that the reader's observations before data-set position UPTO (0-based; -1: those the
// reader has passed, before its current observation or all of its group past the group's end)
// are held by the caller and will not be placed again unless the reader
// goes back: the host may let its copy of their values go, and reads them again from the data
// set's file before anything reads them (after a rewind, a value of the current observation).
// 0, or -1 for a bad handle.
ZSVC(vxDsObsDone, ZSV_DATA, 26, int, ZDsReader *ds, int64_t upto)

// ---- Record stores, record engine, sorts, trees (ZSV_STORE) ---------------------------------

// Opens a new, empty temporary record store (the request block may carry a sort request).
ZSVC(vxStoreOpen, ZSV_STORE, 0, int, void **store, void *request)
// Closes a store (0), or closes and discards it (1).
ZSVC(vxStoreClose, ZSV_STORE, 1, int, void *store, int discard)
// Positions the next read at a byte position (0: the first record).
ZSVC(vxStoreSeek, ZSV_STORE, 2, int, void *store, double position)
// Copies the store's position (a u64 byte offset) into *STATE.
ZSVC(vxStoreStateGet, ZSV_STORE, 3, int, void *store, void *state)
// Runs the record engine over a ZRecEngineTable: calls the wrapped start trampoline (offset
// 16) with the table's request proper (offset 32) and then sorts the request's input store
// into its output store by its keys (stable). 0, or a negative status.
ZSVC(vxRecordEngineRun, ZSV_STORE, 4, int, void *table)
// The host's default record-engine operations (placed in the routine slots of a sort request).
ZSVC(vxRecordEngineDefault0, ZSV_STORE, 5, int64_t, void *, void *, void *, void *)
ZSVC(vxRecordEngineDefault1, ZSV_STORE, 6, int64_t, void *, void *, void *, void *)
ZSVC(vxRecordEngineDefault4, ZSV_STORE, 7, int64_t, void *, void *, void *, void *)
ZSVC(vxRecordEngineDefault5, ZSV_STORE, 8, int64_t, void *, void *, void *, void *)
ZSVC(vxRecordEngineDefault6, ZSV_STORE, 9, int64_t, void *, void *, void *, void *)
// Sorts COUNT values of SIZE bytes (8: doubles, missing values first) ascending; a result above
// 1 is a failure.
ZSVC(vxValuesSort, ZSV_STORE, 10, int, double *values, int64_t size, int64_t count, int64_t order,
     int64_t, int64_t)
// Rearranges a binary tree (ZTreeNode links: left at 0, right at 8) into an ascending in-order
// list linked through each node's first link; the root field then points to the first node.
ZSVC(vxTreeToList, ZSV_STORE, 11, void, void **root)

// Request proper of a record-engine table (byte offsets from the table's start; the table is
// ZRecEngineTable of the effects library).
enum : int {
  ZRE_INPUT = 32,     // input record store
  ZRE_POOL = 40,      // work pool
  ZRE_KEYS = 48,      // ZRowKey array
  ZRE_NKEYS = 56,     // u32 key count
  ZRE_RECLEN = 60,    // u32 record length
  ZRE_NRECS = 64,     // u64 record count
  ZRE_BUFFER = 72,    // buffer of one record
  ZRE_OUTPUT = 80,    // output record store (opened by the caller)
  ZRE_FLAGS = 152,    // u32 0x80000008
  ZRE_SIZE = 304
};
