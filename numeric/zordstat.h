// Order-statistic selection: several order statistics of an unsorted sample in one call.
//
// For each requested rank (0-based, nondecreasing, none below -1) `at` receives the value at that
// rank and `next` (may be null) the value at the rank after it; with weights, a rank r asks for
// the value at which the cumulative scaled weight (weights scaled to add up to n) reaches r + 1.
// The sample is reordered in place; weights and companion records (recsize bytes each, swapped
// through scratch) travel with their values. Results: 0; -1 invalid arguments; -2 weights
// summing to 1e-12 or less. Nothing moves before the arguments are checked.
#pragma once

#include <cstdint>

int zordstatsel(int n, double *x, double *w, int k, const double *ranks, double *at, double *next,
                unsigned char *recs, int recsize, void *scratch);
int zordstatsel64(int64_t n, double *x, double *w, int k, const double *ranks, double *at,
                  double *next, unsigned char *recs, int recsize, void *scratch);
