// Design-structure accessors: small routines that read or complete the design description of a
// levelized design: each effect's column level table, the member levels behind a column, the
// levels that an observation selects in a design variable, a level found by its text, the
// CLASS variables behind an effect and per-effect totals of a per-column vector.
#pragma once

#include <cstdint>

#include "design/levels/zlev.h"

// The column level table of effect E (its chosen table and row width): one row per column, the
// design-variable members' levels first (the last varying fastest), then the CLASS combination
// (the lookup table, or the coded-mode table in coded mode); without design-variable members the
// CLASS combination table itself. SCRATCH holds one i32 per design-variable member (or null).
// Returns 0.
int zeffleveltable(ZLevRequest *req, ZEffect *e, int32_t *scratch, ZPool *pool);
// The same for COUNT effects of LIST (every effect when COUNT is 0). Returns 0.
int zeffleveltables(ZLevRequest *req, int count, const int32_t *list, ZPool *pool);
// The member levels behind column C of effect E: per multimember member one level per CLASS
// member, per CLASS-type member one level per CLASS member (~0 where the column is not that
// member's), then the column's CLASS levels. Returns the number written.
int zcolmemberlevels(const ZEffect *e, int c, int32_t *out);
// The levels of design variable DV that the current observation selects (FLAGS: one byte per
// level): type 5 its current value (1), or -1 when negative; type 2 the positions of its CLASS
// members' levels among its columns; type 1 the distinct mapped levels of its present members;
// -1 for other types.
int zdvarobslevels(ZLevRequest *req, const ZDesignVar *dv, int32_t *out, uint8_t *flags);
// A level of effect E found by its text (leading and trailing blanks ignored): with M the number
// of design-variable members, the lookup-table row whose CLASS levels read TEXTS (at least one
// text per CLASS member); otherwise the level of design-variable member M (multimember and
// indexed: the first text; CLASS-type: the one non-empty text among its members'). -1 when none.
int zlevtextfind(const ZEffect *e, int m, const char *const *texts, int ntexts);
// The CLASS variables behind effect E.
int zeffclasscount(const ZEffect *e);
// Per effect k: OUT[k] = A x the sum of X over its columns, divided by DIVISORS[k] when given,
// neither missing nor 0. Effects with spline, polynomial or CLASS-type members also keep their
// columns of X times A as their per-column weights (from the request's pool). Returns 0.
int zefftotals(ZLevRequest *req, const double *x, double *out, const double *divisors, double a);
