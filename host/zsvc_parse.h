// Host services of statements, tokens and variable-list terms (vector ZSV_PARSE, see zsvcnum.h).
#pragma once

#include <cstdint>

#include "host/zhostctx.h"
#include "host/zstmt.h"
#include "host/zsvcnum.h"

// Parses every statement of the step with GRAMMAR, builds the statement nodes and calls the
// table's callbacks (8 entries) during the parse. Returns 0, or the number of parse errors.
ZSVC(vxStatementsParse, ZSV_PARSE, 0, int, const ZGrammar *grammar, ZStmtCallback *table)
// The token after TOKEN (the parser's lookahead when TOKEN is null), without consuming it.
ZSVC(vxTokenNext, ZSV_PARSE, 1, ZToken *, void *scanner, ZToken *token, void *arg)
// Consumes the token looked at (the end of the statement is never consumed).
ZSVC(vxTokenSkip, ZSV_PARSE, 2, void, void *scanner)
// Stores the numeric value of a number token; non-zero when the token is not a number.
ZSVC(vxStmtValueGet, ZSV_PARSE, 3, int, const ZToken *token, double *value)
// Prepares the expansion of a variable-list shortcut (kinds ZTermKind) against DS.
ZSVC(vxTermNew, ZSV_PARSE, 4, int64_t, void *ds, ZSlotList *list, int32_t mode, int32_t flags,
     const char *first, int32_t firstlen, const char *second, int32_t secondlen, int32_t kind)
// Appends the variable numbers of the shortcut to LIST; 0 on success.
ZSVC(vxTermAdd, ZSV_PARSE, 5, int, ZParseContext *pctx, void *ds, int32_t flags,
     const char *first, int32_t firstlen, const char *second, int32_t secondlen, ZSlotList *list,
     int32_t flags2, int32_t kind, int64_t term)
// Appends one element of ELEMSIZE bytes to a slot list; returns its index (the former count),
// negative on failure.
ZSVC(vxTermLevelSet, ZSV_PARSE, 6, int32_t, ZSlotList *list, int32_t elemsize)
// Statement section values of a procedure (section 30 holds the statement texts).
ZSVC(vxStmtSectionGet, ZSV_PARSE, 7, uint64_t, void *proc, int32_t section)
ZSVC(vxStmtSectionBegin, ZSV_PARSE, 8, void, void *proc, int32_t section, int32_t begin)
// Attaches a statement-text line record {u32 length, u32 capacity, memory context, buffer}.
ZSVC(vxStmtAttach, ZSV_PARSE, 9, void, void *proc, void *line)
// (list slot, index, &length) -> the index-th text (0-based) of a parsed text list, null when the
// index lies beyond the list.
ZSVC(vxListItemGet, ZSV_PARSE, 10, const char *, const ZStmtSlot *slot, int32_t index,
     int32_t *length)
// (procedure context, 0) -> status, negative on failure: the host stores the step's output root
// in the procedure context's first field.
ZSVC(vxStatementsRun, ZSV_PARSE, 11, int, void *procctx, int zero)
