// Effect comparison and containment for Type 3 hypotheses: whether one effect contains another,
// by rules over their variable lists and, where those cannot decide, numerically by sweeping the
// crossproducts of the two effects' design columns. Codes: 0 the same, 1 the first contains the
// second, -1 the second contains the first, 999 neither.
#pragma once

#include <cstdint>

#include "design/zdesign.h"

// Comparison block shared by the effects that have design variables.
struct ZEffCmpBlock {
  double *xpx;          // packed crossproducts of every design column
  int32_t **contain;    // per effect, one i32 per effect; -99 not computed
  ZPool *pool;
};

int zeffcompare(ZEffect *a, ZEffect *b);
int zeffcontain(ZEffect *a, ZEffect *b, ZEffCmpBlock *block);
int zeffblocknew(ZDesign *design, const double *packed, int n, int build, ZPool *pool);
int zeffblockfree(ZDesign *design);
// The containment cache of every effect: each effect without a comparison block gets the
// design's block (made without crossproducts when no effect has one), so that every answer of
// the Type 3 code is computed once. 0, or 1 when the block cannot be made (no cache then).
// zeffblockfree releases it.
int zeffcacheset(ZDesign *design, ZPool *pool);
void zdesvarfree(ZPool *pool, ZDesign *design);
// The coding arrays of the design variables (built with the constructed design variables).
int zdesvarcodes(ZPool *pool, ZDesign *design);
