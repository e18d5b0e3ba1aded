// Iteration-history tables (IterHistory of the fit, PostIterHistory of the posterior-mode
// search): Iter, Ridge and the objective's column, then one column per parameter; a row is
// emitted from the fields below at each iteration. Written by core/zouttable's calls.
#pragma once

#include <cstdint>

#include "core/zprocctx.h"
#include "host/zobj.h"

struct ZIterTable {
  ZOutTable table;
  int64_t iter;
  double ridge;
  double objective;
  double *values;   // one per parameter column, in column order
};

// Opens the table NAME (label LABEL) with room for NVALUES parameter values from POOL and its
// Iter, Ridge and objective columns; null when the pool gives no memory.
ZIterTable *zitertableopen(ZProcContext *ctx, ZPool *pool, int nvalues, const char *name, ZHostString *label);
// The parameter column of values[I], named NAME and labelled LABEL (the name when null).
void zitertablecolumn(ZIterTable *it, int i, const char *name, int64_t len, ZHostString *label);
// Ends the column list and binds the table to the template TMPL.
void zitertablebind(ZProcContext *ctx, ZIterTable *it, const char *tmpl);
// Emits one row from the fields.
void zitertablerow(ZIterTable *it);
// Closes the table and releases its binding.
void zitertableclose(ZProcContext *ctx, ZIterTable *it);
