// A direction of recession of a system of homogeneous linear constraints: whether some d != 0
// keeps every counted row x_i of a matrix at x_i'd = 0, x_i'd >= 0 or x_i'd <= 0, decided by a
// phase-one simplex on the alternative system.
#pragma once

#include <cstdint>

// The constraint a row puts on d.
enum : int8_t { ZCONE_SKIP = 0, ZCONE_EQ = 1, ZCONE_GE = 2, ZCONE_LE = 3 };

// Doubles of work zconeray needs for M rows and Q columns.
int64_t zconework(int64_t m, int q);
// X: M rows of Q values, column by column (column k at X + k M); KIND: per row its constraint.
// 1 when some d != 0 keeps every row's constraint: D (Q values) holds one, its largest
// magnitude 1, and every value below 1e-9 of that set to 0. 0 when only d = 0 does. -1 when the
// simplex does not settle within its iteration limit (a matrix too ill-conditioned to decide).
// WORK: zconework(M, Q) doubles.
int zconeray(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work);
