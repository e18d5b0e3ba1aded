// Normal log-probabilities with their density ratios, eight arguments at a time: the pieces of
// the normal family's censored and interval observations.
//
// The routines work lane by lane with the same operations whatever the machine's vector unit
// (no fused multiply-add), so that one argument gives the same bits alone or among others.
// An argument outside the range the routines take is flagged in BAD (1) and its outputs are
// left undefined; the caller evaluates it another way.
#pragma once

#include <cstdint>

// For i < n, w = W[i] with |w| <= 30000: LP[i] = ln Phi(w), R[i] = phi(w)/Phi(w) and
// Q[i] = R[i] + w, the last without the cancellation of the sum in the far lower tail.
void znormtailv(const double *w, double *lp, double *r, double *q, uint8_t *bad, int64_t n);

// LP[i] = ln Phi(W[i]) alone and BAD as znormtailv's at less cost: on [-4.2, 4.2) by polynomials
// within an ulp of ln Phi (no division, exponential or logarithm), elsewhere znormtailv's values.
// Least when the arguments come in order of w (eight of one interval or region take its form alone).
void znormlogcdfv(const double *w, double *lp, uint8_t *bad, int64_t n);

// For i < n, a = A[i] <= 0 and h = H[i] with 1e-5 <= h and |a| + h <= 30000, the interval
// (l, u) = (a - h, a + h): LP[i] = ln(Phi(u) - Phi(l)); P[i], FU[i] and FL[i] are
// Phi(u) - Phi(l), phi(u) and phi(l) divided by one positive factor (e^(-u^2/2) when u <= 0,
// 1 otherwise), so that the ratios of the derivatives keep their relative accuracy in the tail.
void znormintvlv(const double *a, const double *h, double *lp, double *p, double *fu, double *fl, uint8_t *bad,
                 int64_t n);
