// Autocorrelation statistics: autocovariances of a series with missing values, autocorrelations
// with Bartlett standard errors, partial and inverse autocorrelations, Ljung-Box and Box-Pierce
// statistics, and the statistics object ZAcfStats that computes a requested selection at once.
#pragma once

#include <cstdint>

struct ZPool;

// The caller's selection: byte 0 non-zero makes the request explicit (else the defaults: bytes
// 1-5, 10, 11, 16, 17, 22, 23); byte 1 lags, 2 pair counts, 3 autocovariances; 4-9 ACF value,
// standard error, two-standard-error mark, normalised value, p-value, -log10 p-value; 10-15 the
// same for the PACF; 16-21 for the IACF; 22 white-noise Q, 23 its p-value, 24 its -log10.
struct ZAcfRequest {
  uint8_t byte[25];
};
static_assert(sizeof(ZAcfRequest) == 25);

// One group of six per-lag arrays (ACF, PACF or IACF).
struct ZAcfGroup {
  double *value, *se, *mark, *norm, *pvalue, *log10p;
};

struct ZAcfStats {
  ZPool *pool;
  int32_t status;     // failed allocations, counted
  int32_t capacity;   // largest lag the arrays hold
  uint8_t request[25];
  uint8_t centre;     // subtract the mean of a private copy
  uint8_t needcov, needacf, needpacf, neediacf, needwn;
  double mean;        // mean subtracted by the last run
  int32_t *lags;
  int32_t *counts;
  double *acov;
  ZAcfGroup acf, pacf, iacf;
  double *q, *qpvalue, *qlog10p;
  double *work1, *work2;  // 3(capacity + 1) doubles each
  int32_t dfadj;
  const double *series;   // the values of the last run (null once a private copy is freed)
  int32_t maxlag;         // requested
  int32_t efflag;         // effective
  int32_t result;         // 0; 1 lags cut short; 2 autocorrelations clipped
  int64_t failbytes;      // size of the allocation that failed last
};

// Autocovariances and pair counts for lags 0..maxlag; with `mean` the non-missing values are
// centred in place. The number of non-missing values, or 0 when lag 0 is missing.
int zacov(double *x, int n, int maxlag, double *mean, double *acov, int32_t *counts);
// Autocorrelations (and Bartlett standard errors when se is given): 0; -10 no non-missing
// value; -12 lag-0 autocovariance below 1.491668147e-154 (a single centred value included).
int zacfcalc(double *x, int n, int maxlag, double *mean, double *acov, int32_t *counts, double *acf,
             double *se);
// Entry k of the mark, normalised value, p-value and -log10 p-value arrays given (null: skipped)
// for estimate e with standard error s.
void zacfmarks(double e, double s, int k, double *mark, double *norm, double *pvalue,
               double *log10p);
// Shrink factor f in (0, 1] making 1, f r_1, ..., f^p r_p positive definite (within 0.05).
double zacfshrink(const double *r, int p, double *scratch);
// PACF into pacf[1..p] (room for 3(p + 1) doubles, also scratch) and IACF of order min(p, n/2)
// into iacf[0..p-1] (lags 1..p); scratch 3(p + 1) doubles. 0, or 1 not positive definite.
int zpacf(double *acf, int n, int p, double *pacf, double *iacf, double *scratch);
// Cumulative Ljung-Box (or, with usecounts, pair-count Box-Pierce) statistics with p-values on
// k - dfadj degrees of freedom. The first lag at which the sum broke (or maxlag); 0 when nothing
// could be computed.
int zljungbox(const double *acf, const int32_t *counts, int maxlag, int n, int usecounts, int dfadj,
              double *q, double *pvalue);

// The statistics object: 0; -99 no pool or no address; -2 maxlag outside 0..715827882; -1
// memory exhausted (reported through the host, *out null).
int zacfnew(ZPool *pool, int maxlag, int centre, const ZAcfRequest *req, ZAcfStats **out);
// Arrays for lags 0..maxlag: 0; -99 no object or maxlag < 0; -1 an allocation failed.
int zacfalloc(ZAcfStats *s, int maxlag);
// Gives the arrays back to the pool (the object itself stays).
void zacffree(ZAcfStats *s);
// One run: 0; 1 lags cut short; -1 memory; -10 no usable data; -12 variance too small; -99 bad
// arguments.
int zacfrun(ZAcfStats *s, double *x, int n, int dfadj, int maxlag);
