// Design build: the design description from the parsed statements of a step (numeric and CLASS
// tables, constructed design variables, effects with the intercept, names and member lists),
// the effect-name builder and the library's routines around effects.
#pragma once

#include <cstdint>

#include "design/zdesign.h"

// Builds DESIGN from the head statement's variable lists (slots ROLENUMERIC and ROLECLASS) and
// the effect list in slot ROLEEFFECTS of EFFECTSTMT. A negative role leaves that table alone (a
// negative ROLEEFFECTS only refreshes the member lists). 0 on success, 1 when an EFFECT
// statement failed (3 for a spline percentile outside [0, 100] that the counting pass did not
// catch); the design's return code is raised first.
int zdesignbuild(ZDesign *design, ZDsReader *ds, int roleNumeric, int roleClass, ZStmtNode *effectStmt,
                 int roleEffects, int noIntercept, int referenceCoding);
// Steps of the build after the EFFECT statements: effect table, flags, intercept, design row and
// member lists, from slot ROLE of STMT.
int zdesigneffects(ZDesign *design, void *unused, ZStmtNode *stmt, int role, int continuousBase,
                   int noIntercept, int referenceCoding);
void zeffnamemake(ZDesign *design, ZEffect *effect);
void zeffinit(ZEffect *effect, ZModelEffect *parsed);
void zeffinitpool(ZDesign *design, ZEffect *effect, ZModelEffect *parsed, ZPool *pool);
int zmodeleffequal(const ZModelEffect *a, const ZModelEffect *b);
int zeffectfind(const ZModelEffect *parsed, ZDesign *design, const int32_t *select, int *first, int *count);
int zeffcolcount(ZDesign *design, int k);

// The EFFECT statements of the chain from HEAD as design variables (counting and building
// passes): 0, or 1 (3 from zsplineopts) after a failure (message issued, the design's return
// code raised).
int zeffstmts(ZDesign *d, ZDsReader *ds, const ZStmtNode *head);
