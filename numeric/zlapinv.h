// The diagonal of the inverse of a grounded graph Laplacian held by profile.
//
// A = diag(g) + sum over edges (i, j) of c (e_i - e_j)(e_i - e_j)', every c > 0 and g >= 0: the
// information of quantities that the data see only as differences F_i - F_j or as F_i alone.
// Row i of its lower triangle is held from its first non-zero column FIRST[i] <= i to the
// diagonal, at A + OFF[i]: element (i, j) at A[OFF[i] + j - FIRST[i]], OFF[i + 1] = OFF[i] +
// i - FIRST[i] + 1. The off-diagonal elements hold the edges' magnitudes -A(i, j) >= 0; the
// diagonal slots are not read; G holds the ground weights g.
//
// zlapinvdiag: DIAG[i] = (A^-1)(i, i) for every i; A's rows then hold A^-1 on the profile and G
// is overwritten. WORK holds (1 + 2 ZLAPPANEL) n doubles, LIST n integers. Returns 0, or k + 1 when pivot k is
// zero: a part of the graph without ground, for which A is singular (DIAG is then not set).
#pragma once

#include <cstdint>

// The columns taken together (panel width).
inline constexpr int ZLAPPANEL = 32;

int zlapinvdiag(int n, const int32_t *first, const int64_t *off, double *a, double *g, double *diag,
                double *work, int32_t *list);
