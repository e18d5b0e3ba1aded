// Vector kernels on doubles and the module's floating-point regime.
//
// The in-place update (zvecaxpy with out == y, zvecaxpyxs, zvecaxpyys, for three or more
// elements) goes through the BLAS daxpy with all exceptions masked, raises at most one
// exception for what the update produced (overflow before divide-by-zero before invalid), and
// leaves invalid operation, divide-by-zero and overflow unmasked in the calling thread's MXCSR.
#pragma once

#include <cstdint>

void zvecaxpy(double *out, const double *y, const double *x, int n, double a);
void zvecaxpyxs(double *y, const double *x, int xstride, int n, double a);
void zvecaxpyys(double *y, int ystride, const double *x, int n, double a);
void zvecaddmul(double *out, const double *x, const double *z, int n, double a);
void zvecscale(double *x, const double *y, int n, double a);
double zvecsum(const double *x, int n);
double zdot(const double *x, const double *y, int64_t n);
double zvecdotstr(const double *x, int64_t xstride, const double *y, uint64_t n);
double zvecamax(const double *x, int n);
double zvecamaxs(const double *x, int stride, int n);
double zvecnorm2(int n, int stride, const double *x);
int zmatmul(double *c, const double *a, const double *b, int m, int k, int n);
int zanynan(const double *x, int64_t n);
double zldexp(double x, int64_t n);

inline int zimax(int a, int b) { return a > b ? a : b; }
inline int zimin(int a, int b) { return a < b ? a : b; }

// MXCSR words of the regime.
enum : uint32_t {
  ZMXCSR_ALLMASKED = 0x1f80,   // all six exceptions masked, flags clear, round to nearest
  ZMXCSR_KEEP = 0xffffe07f,    // everything but the six mask bits
  ZMXCSR_REGIME = 0x1900,      // denormal, underflow and precision masked
  ZMXCSR_FLAG_INVALID = 0x01,
  ZMXCSR_FLAG_DIVZERO = 0x04,
  ZMXCSR_FLAG_OVERFLOW = 0x08,
};
