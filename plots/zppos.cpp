// Plotting positions of a probability plot: the five rules of PPOS=. Each takes the number at
// risk n, the mean order number i (adjusted for censoring), the total N, the running survivor
// S (updated by the product-limit rules) and the weight d of the observation, and returns the
// position F as a probability.
//
//   EXPRANK   S := S n / (n + d),          F = 1 - S    (expected ranks; never reaches 1)
//   MEDRANK   F = (i - 0.3) / (N + 0.4)                 (Benard's median-rank approximation)
//   MEDRANK1  F = median of Beta(i, N + 1 - i)           (exact median rank)
//   KM        S := S (n - d) / n,          F = 1 - S    (Kaplan-Meier)
//   MKM       S' = S (n - d) / n, F = 1 - (S + S') / 2, S := S'   (modified Kaplan-Meier)
#include "plots/zplot.h"

#include "numeric/zmissing.h"
#include "numeric/zquantinv.h"

double zppexprank(double n, double, double, double *S, double d) {
  *S = *S * n / (n + d);
  return 1 - *S;
}

double zppmedrank(double, double i, double N, double *, double) { return (i - 0.3) / (N + 0.4); }

// A failed beta quantile gives no position (missing), never its failure value -1.
double zppmedrank1(double, double i, double N, double *, double) {
  double F = 0;
  if (zbetainv(0.5, i, N + 1 - i, &F) != 0 || !(F >= 0 && F <= 1)) return ZMISSING;
  return F;
}

double zppkm(double n, double, double, double *S, double d) { return zppkmstep(n, d, S); }

double zppmkm(double n, double, double, double *S, double d) { return zppmkmstep(n, d, S); }

ZPPosFn zppfunc(int32_t code) {
  switch (code) {
    case 0: return zppexprank;
    case 1: return zppmedrank;
    case 2: return zppmedrank1;
    case 3: return zppkm;
    default: return zppmkm;
  }
}
