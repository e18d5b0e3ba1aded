// Percentile definitions: order-statistic positions for a fraction, distribution-free
// confidence ranks of a percentile, and the complete percentile service over a value list.
#pragma once

#include <cstdint>

// Definition 1 to 5: the 0-based positions lo and hi whose values are combined as
// (1 - w) x_(lo) + w x_(hi) for the fraction p of a sample of n; returns w.
//   1 weighted average at n p         4 weighted average at (n + 1) p
//   2 nearest order statistic (even)  5 empirical distribution function with averaging
//   3 empirical distribution function 6 weighted data: lo, hi = n p -+ eps (cumulative weights)
double zpctlrank(int def, double n, double p, double *lo, double *hi);

// Distribution-free confidence ranks (1-based) for the p-th percentile of a sample of n at level
// 1 - alpha. kind: 1 symmetric two-sided, 2 asymmetric two-sided, 3 lower limit, 4 upper
// limit. 0 found; 1 level not attainable (best interval returned) or a symmetric start outside
// 1..n; 2 invalid arguments or no usable interval; 3 incomplete beta failed. Outputs start
// missing.
int zpctlcirank(int kind, double n, double alpha, double p, double *lo, double *hi, double *coverage);

// One distinct value of the sorted value list read by zpctlcalc.
struct ZPctlNode {
  ZPctlNode *next;     // next larger value, null at the end
  ZPctlNode *prev;     // written by zpctlcalc: the previous node
  int32_t unused;
  int32_t count;       // observations with this value
  double *weight;      // total weight of this value
  double value;
};

// Sample summary read by zpctlcalc.
struct ZPctlSummary {
  double n;       // number of observations
  double mean;
  double sd;
  double weight;  // total weight W, or missing
};

struct ZPctlRequest {
  int32_t modeflag;     // compute the mode statistics
  int32_t dfoption;     // distribution-free limits: 0 none, 1 lower, 2 upper, 3 ranks only,
                        // 4 two-sided symmetric, 5 symmetric or else asymmetric
  int32_t normoption;   // normal-theory limits: 0 none, 1 lower, 2 upper, 3 two-sided
  int32_t k;            // number of fractions
  const int32_t *map;   // order in which the fractions are taken, or null
  const double *p;      // the fractions (ascending in the order taken)
  double alphadf;       // level of the distribution-free limits
  double alphanorm;     // level of the normal-theory limits
  ZPctlNode *last;      // out: last node
  uint32_t distinct;    // out: number of distinct values
  int32_t nmodes;       // out: values sharing the largest count
  int32_t maxcount;     // out
  double *pctl;         // out: k percentiles (through the map)
  double *normlo, *normhi;  // out: normal-theory limits (reverse order)
  double *dflo, *dfhi;      // out: distribution-free limit values (reverse order)
  double *ranklo, *rankhi;  // out: their 1-based ranks
  double *coverage;         // out: attained coverage in percent
  double mode;              // out: the mode, or missing
};

// Percentiles of the fractions, their confidence limits and the mode; always 0.
int zpctlcalc(int def, const ZPctlSummary *s, ZPctlNode *head, ZPctlRequest *r);
