// The pieces zconecheck is made of (zcone.cpp, zconefull.cpp, zconepin.cpp, zconecheck.cpp),
// for the numeric library's own use.
#pragma once

#include <cstdint>

#include "numeric/zcone.h"

// Rows read through R with per column the factor CS that scales it to largest magnitude 1.
struct ZConeChk {
  const ZConeRows *r;
  int64_t m;
  int q;
  double *cs;
};

// Row I into X with the columns and then the row scaled; its constraint (ZCONE_SKIP when it does
// not count).
int8_t zconescaled(const ZConeChk &c, int64_t i, double *x);
// Whether row X of constraint KIND counts: a constraint, its values finite and not all zero.
bool zconecounts(const double *x, int q, int8_t kind);
// A counted row X into the columns' largest magnitudes CS and the axes it leaves free (per
// column bit 0: +e_k keeps every row so far, bit 1: -e_k; start at 3).
void zconesizes(const double *x, int q, int8_t kind, double *cs, uint8_t *axis);
// The first free axis into D (ZCONE_FREE); else CS turned into the columns' factors
// (ZCONE_NONE).
int zconeaxis(const uint8_t *axis, double *cs, int q, double *d);
// The worst breach by DT (on the scaled columns) of the scaled rows of C; X: Q values of room.
double zconebreach(const ZConeChk &c, double *x, const double *dt);
// Whether some direction d' != 0 on the places where D (Q values, on C's columns as read, not
// scaled) is not 0 keeps every row of C in exact arithmetic: 1 with d' in D (largest magnitude
// 1), near D where D nearly keeps them; 0 when none does. X: Q values of room.
int zconewitness(const ZConeChk &c, double *d, double *x);
// The check's phases 2 to 4 (zconefull.cpp): the null space of the NEQ equality rows of ROWS,
// the simplex on its NINEQ inequality rows there and fewer coefficients, then the direction's
// breach of ALL (of the same columns and factors, ROWS among them) into *WORST and D. X, DT: Q
// values of room.
int zconesolve(const ZConeChk &rows, const ZConeChk &all, int64_t neq, int64_t nineq, double *d,
               double *worst, double *x, double *dt);
// The four phases on every row of R.
int zconefull(const ZConeRows *r, double *d, double *worst);

// A lower bound on the least eigenvalue of G (Q x Q, upper triangle) from its Cholesky factor
// (G = R'R, in place): lambda >= 1 / trace(G^-1) = 1 / |R^-T|_F^2; 0 when G is not positive
// definite. Y: Q values of room.
double zconeleasteig(double *G, double *y, int q);

// Doubles of work zconemargin needs for rows of NNZ nonzero values in all.
int64_t zconemarginwork(int64_t m, int q, int64_t nnz);
// zconeray, and when it answers 0 a bound *LOW on how far the rows hold every direction back:
// every d of largest magnitude 1 breaks some row (scaled to largest magnitude 1) by at least
// *LOW (0 when no such bound could be shown). The rows have NNZ nonzero values in all (the
// simplex's row products visit those alone when they are few). WORK: zconemarginwork(M, Q, NNZ)
// doubles.
int zconemargin(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work,
                double *low, int64_t nnz);
