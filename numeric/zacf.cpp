// Autocorrelation statistics (Box, Jenkins and Reinsel, Time Series Analysis, 4th ed.):
//
// - autocovariances c_k = sum over complete pairs (x_i, x_i+k) of x_i x_i+k, divided by n when
//   every pair is complete and by the number of complete pairs otherwise;
// - autocorrelations r_k = c_k / c_0 with Bartlett's standard errors
//   se_k = sqrt((1 + 2 sum_{j<k} r_j^2) / n);
// - partial autocorrelations by the Durbin-Levinson recursion, after shrinking r_k to f^k r_k
//   (f found by bisection) when the sequence is not positive definite;
// - inverse autocorrelations (Cleveland 1972) as the autocorrelations of the moving average
//   whose coefficients are those of the AR(q) fit, q = min(p, n/2);
// - the Ljung-Box statistic Q_k = n(n + 2) sum_{j<=k} r_j^2/(n - j), or with missing values the
//   Box-Pierce form with pair counts, on k - dfadj degrees of freedom.
#include "numeric/zacf.h"

#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zchisq.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

namespace {

// Variance floor: zacfcalc and zacfrun give up with -12 when the lag-0 autocovariance is smaller,
// before anything is divided by it.
constexpr double kTiny = 1.491668147e-154;
// Magnitude at which zacfratio clamps its quotient, and above which zljungbox takes the tail
// probability of Q as 0.
constexpr double kHuge = 1.3407807929942596e154;

// num/den guarded against overflow: missing for den = 0, 0 for num = 0, else +-kHuge.
double zacfratio(double num, double den) {
  // With |den| >= 1 the quotient is no larger than |num|, so only smaller denominators need the
  // guard. The test multiplies instead of dividing, and |den| < 1 keeps that product finite. For
  // num = 1, den = 1e-200 the threshold is about 1.3e-46, so the result is kHuge. A zero
  // denominator makes the threshold 0 and lands here too.
  if (std::fabs(den) < 1.0 && std::fabs(num) >= std::fabs(den) * kHuge) {
    if (den == 0.0) return ZMISSING;
    if (num == 0.0) return 0.0;
    return (num < 0.0) != (den < 0.0) ? -kHuge : kHuge;
  }
  return num / den;
}

// Autocorrelations from autocovariances, lags 1..maxlag.
void zacfratios(const double *acov, int maxlag, double *acf) {
  const double c0 = acov[0];
  // Entry 0 is left alone; the callers set it to 1 themselves.
  for (int64_t k = 1; k <= maxlag; ++k)
    acf[k] = zismissing(acov[k]) || zismissing(c0) ? ZMISSING : zacfratio(acov[k], c0);
}

// Bartlett standard errors for lags 1..maxlag on a series of length n.
void zacfbartlett(const double *acf, int maxlag, double n, double *se) {
  if (maxlag < 1) return;
  const double rn = std::sqrt(n);
  se[1] = 1.0 / rn;
  // s holds 1 + 2 sum r_j^2 over the lags before the one being written, so lag 1 gets plain
  // 1/sqrt(n). With n = 100 and r_1 = 0.5, se_1 = 0.1, s becomes 1.5 and se_2 is about 0.122.
  double s = 1.0;
  for (int64_t k = 1; k < maxlag; ++k) {
    // A missing autocorrelation adds nothing to the sum, so later lags still get an error. The
    // entry of a missing lag itself is not written from lag 2 on and keeps what the caller put
    // there.
    if (!zismissing(acf[k])) s += 2.0 * acf[k] * acf[k];
    if (!zismissing(acf[k + 1])) se[k + 1] = s > kTiny ? std::sqrt(s) / rn : 0.0;
  }
}

void zfill(double *a, int64_t n, double v) {
  for (int64_t i = 0; i < n; ++i) a[i] = v;
}

}  // namespace

int zacov(double *x, int n, int maxlag, double *mean, double *acov, int32_t *counts) {
  int m = 0;
  bool anymissing = false;
  for (int i = 0; i < n; ++i) {
    if (zismissing(x[i]))
      anymissing = true;
    else
      ++m;
  }
  if (mean) {
    // With fewer than two values the function leaves before writing the mean, the autocovariances
    // or the counts, so the caller must test the returned number before reading them.
    if (m < 2) return m;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      if (!zismissing(x[i])) s += x[i];
    const double mu = s / m;
    *mean = mu;
    // This changes the caller's array. Missing entries stay missing, so the pair tests below still
    // recognise them.
    for (int i = 0; i < n; ++i)
      if (!zismissing(x[i])) x[i] -= mu;
  }
  if (maxlag < 0) return m;
  const double dn = static_cast<double>(n);
  for (int64_t k = 0; k <= maxlag; ++k) {
    // Number of pairs (x_i, x_i+k) that fit in the series; lags of n or more have none and become
    // missing with count 0.
    const int np = n - k;
    if (np <= 0) {
      acov[k] = ZMISSING;
      counts[k] = 0;
      continue;
    }
    if (!anymissing) {
      // The divisor is n, not the number of pairs: for n = 4 at lag 1, three products are summed
      // and divided by 4.
      acov[k] = zdot(x, x + k, np) / dn;
      counts[k] = np;
      continue;
    }
    double s = 0.0;
    int c = 0;
    for (int i = 0; i < np; ++i) {
      if (zismissing(x[i]) || zismissing(x[i + k])) continue;
      s += x[i] * x[i + k];
      ++c;
    }
    if (c == 0) {
      acov[k] = ZMISSING;
      counts[k] = 0;
    } else if (c < np) {
      // Incomplete lags use their own divisor. For n = 5 with x[2] missing, lag 1 has four pairs
      // of which two are complete, so the sum is divided by 2.
      acov[k] = s / c;
      counts[k] = c;
    } else {
      // A series with gaps can still be complete at one lag. For n = 3 with x[1] missing, lag 2
      // has the single pair x[0], x[2], and the product is divided by 3 as in a series without
      // gaps.
      acov[k] = s / dn;
      counts[k] = np;
    }
  }
  return zismissing(acov[0]) ? 0 : m;
}

int zacfcalc(double *x, int n, int maxlag, double *mean, double *acov, int32_t *counts, double *acf,
             double *se) {
  const int m = zacov(x, n, maxlag, mean, acov, counts);
  if (m < 1) return -10;
  // One centred value: zacov stopped before any lag; its variance is 0.
  if (mean && m == 1) return -12;
  acf[0] = 1.0;
  if (se) se[0] = 0.0;
  // For a negative maxlag zacov wrote no autocovariance, so acov[0] must not be read.
  if (maxlag < 0) return 0;
  if (!zismissing(acov[0]) && acov[0] < kTiny) return -12;
  zacfratios(acov, maxlag, acf);
  if (se) zacfbartlett(acf, maxlag, static_cast<double>(n), se);
  return 0;
}

void zacfmarks(double e, double s, int k, double *mark, double *norm, double *pvalue,
               double *log10p) {
  if (zismissing(e) || zismissing(s)) {
    for (double *a : {mark, norm, pvalue, log10p})
      if (a) a[k] = ZMISSING;
    return;
  }
  // The mark is 1 or -1 only when e lies strictly beyond two standard errors: e = 0.25, s = 0.1
  // gives 1, while e = 0.15 gives 0.
  if (mark) mark[k] = e - 2.0 * s > 0.0 ? 1.0 : (e + 2.0 * s < 0.0 ? -1.0 : 0.0);
  if (!norm && !pvalue && !log10p) return;
  const double t = zacfratio(e, s);
  // A zero standard error ends here, after the mark was set. Lag 0 of the ACF is such a case:
  // value 1 and error 0 give mark 1 but missing normalised value and p-values.
  if (zismissing(t)) {
    for (double *a : {norm, pvalue, log10p})
      if (a) a[k] = ZMISSING;
    return;
  }
  if (norm) norm[k] = t;
  const double P = 2.0 * znormcdf(-std::fabs(t));  // 2(1 - Phi(|t|)) without cancellation
  if (pvalue) pvalue[k] = P;
  // For a very large |t| the probability underflows to 0, whose logarithm is infinite; the entry
  // becomes missing instead.
  if (log10p) log10p[k] = P > 0.0 ? -std::log(P) / ZLN10 : ZMISSING;
}

namespace {

// Durbin-Levinson on 1, f r_1, ..., f^p r_p: true when every reflection coefficient is below 1
// in absolute value. scratch: 3p doubles.
bool zacfposdef(const double *r, int p, double f, double *scratch) {
  double *rs = scratch, *phi = scratch + p, *prev = scratch + 2 * p;  // 1-based via [k - 1]
  double fk = 1.0;
  for (int64_t k = 1; k <= p; ++k) {
    fk *= f;
    rs[k - 1] = fk * r[k];
  }
  for (int64_t k = 1; k <= p; ++k) {
    // num is r_k less its prediction from the order k - 1 coefficients in prev, den the remaining
    // prediction error variance. At k = 1 both inner loops are empty and the reflection
    // coefficient is r_1.
    double num = rs[k - 1], den = 1.0;
    for (int64_t j = 1; j < k; ++j) {
      num -= prev[j - 1] * rs[k - j - 1];
      den -= prev[j - 1] * rs[j - 1];
    }
    const double refl = num / den;
    // The negated comparison also rejects a NaN, as from 0/0, which a plain >= 1 test would let
    // through.
    if (!(std::fabs(refl) < 1.0)) return false;
    // Each new coefficient needs the old ones at both j and k - j, so the update is written to phi
    // and copied to prev only when complete.
    for (int64_t j = 1; j < k; ++j) phi[j - 1] = prev[j - 1] - refl * prev[k - j - 1];
    phi[k - 1] = refl;
    std::memcpy(prev, phi, sizeof(double) * static_cast<size_t>(k));
  }
  return true;
}

}  // namespace

double zacfshrink(const double *r, int p, double *scratch) {
  if (p < 1) return 1.0;
  // The first trial is f = 1 with hi = 1, so a sequence that is already positive definite returns
  // exactly 1, which zpacf relies on.
  double lo = 0.0, f = 1.0, hi = 1.0;
  // The bisection halves hi - lo each step; 1100 steps reach f = 0 whatever the input.
  for (int it = 0; it < 1100; ++it) {
    if (zacfposdef(r, p, f, scratch)) {
      // The returned factor has itself passed the test and lies within 0.05 of hi. If factors up
      // to 0.72 pass, the trials are 1 (fails), 0.5, 0.75 (fails), 0.625, 0.6875 and 0.71875,
      // which is 0.03125 below hi = 0.75 and is returned.
      if (std::fabs(f - hi) <= 0.05) return f;
      lo = f;
      f = 0.5 * (f + hi);
    } else {
      hi = f;
      f = 0.5 * (f + lo);
    }
  }
  return lo;
}

int zpacf(double *acf, int n, int p, double *pacf, double *iacf, double *scratch) {
  if (p <= 0) return 0;
  double *r = scratch, *prev = scratch + (p + 1), *phi = scratch + 2 * (p + 1);
  r[0] = 1.0;
  for (int64_t k = 1; k <= p; ++k) {
    if (zismissing(acf[k])) {
      // The gap is zeroed in the caller's array as well as in the working copy.
      acf[k] = 0.0;
      r[k] = 0.0;
    } else {
      r[k] = acf[k] / acf[0];
    }
  }
  // pacf's room serves as the shrink scratch until the PACF is written.
  const double f = zacfshrink(r, p, pacf);
  if (f < 1.0) {
    double fk = 1.0;
    for (int64_t k = 1; k <= p; ++k) {
      fk *= f;
      r[k] *= fk;
    }
    // The damped sequence is checked again. On failure pacf holds only scratch values and iacf is
    // untouched, so neither may be used as a result.
    if (zacfshrink(r, p, pacf) < 1.0) return 1;
  }
  const int q = p < n / 2 ? p : n / 2;
  prev[1] = r[1];
  pacf[1] = r[1];
  if (p < 2) return 0;
  for (int64_t k = 2; k <= p; ++k) {
    double num = r[k], den = 1.0;
    for (int64_t j = 1; j < k; ++j) {
      num -= prev[j] * r[k - j];
      den -= prev[j] * r[j];
    }
    const double fkk = num / den;
    pacf[k] = fkk;
    for (int64_t j = 1; j < k; ++j) phi[j] = prev[j] - fkk * prev[k - j];
    phi[k] = fkk;
    std::memcpy(prev + 1, phi + 1, sizeof(double) * static_cast<size_t>(k));
    // At order q, phi holds the AR(q) coefficients the inverse autocorrelations need. psi sits
    // behind pacf[1..p], in room the shrink step no longer uses, which is one reason pacf must be
    // longer than p + 1.
    if (k == q) {
      // psi_0 = -1, psi_j = phi_qj; iacf_j = sum psi_i psi_i+j / sum psi_i^2.
      double *psi = pacf + (p + 1);
      // The common sign of psi cancels in the ratio. For q = 2 and phi = (0.5, 0), psi = (-1, 0.5,
      // 0), D = 1.25, and the inverse autocorrelations are -0.4 and 0.
      psi[0] = -1.0;
      for (int64_t j = 1; j <= q; ++j) psi[j] = phi[j];
      const double D = zdot(psi, psi, q + 1);
      for (int64_t j = 1; j <= q; ++j) iacf[j - 1] = zdot(psi, psi + j, q + 1 - j) / D;
      for (int64_t j = q + 1; j <= p; ++j) iacf[j - 1] = ZMISSING;
    }
  }
  return 0;
}

int zljungbox(const double *acf, const int32_t *counts, int maxlag, int n, int usecounts, int dfadj,
              double *q, double *pvalue) {
  if (maxlag < 0) return 0;
  if (!(n >= 2 && counts[0] >= 2)) {
    for (int64_t k = 0; k <= maxlag; ++k) {
      q[k] = ZMISSING;
      if (pvalue) pvalue[k] = ZMISSING;
    }
    return 0;
  }
  const double dn = static_cast<double>(n);
  q[0] = ZMISSING;
  // This pass stores each lag's own term; the next one turns the terms into running sums.
  for (int64_t k = 1; k <= maxlag; ++k) {
    const double r = acf[k];
    if (zismissing(r))
      q[k] = ZMISSING;
    else if (usecounts)
      q[k] = counts[k] * r * r;
    else
      q[k] = k < n ? dn * (dn + 2.0) * r * r / (dn - k) : ZMISSING;
  }
  int last = maxlag;
  for (int64_t k = 2; k <= maxlag; ++k) {
    // Testing the previous sum as well makes a gap spread to every later lag. With r_3 missing and
    // maxlag = 5, lags 1 and 2 keep their sums, lags 3 to 5 are missing and last is 3.
    if (!zismissing(q[k]) && !zismissing(q[k - 1])) {
      q[k] += q[k - 1];
    } else {
      q[k] = ZMISSING;
      if (k < last) last = k;
    }
  }
  if (pvalue) {
    pvalue[0] = ZMISSING;
    for (int64_t k = 1; k <= maxlag; ++k) {
      // Lags up to dfadj leave no degrees of freedom; with dfadj = 2 the first p-value is at lag
      // 3, on one degree.
      if (zismissing(q[k]) || k <= dfadj)
        pvalue[k] = ZMISSING;
      else if (std::fabs(q[k]) < kHuge && q[k] <= 100.0 * k)
        pvalue[k] = zchisqtail(q[k], k - dfadj > 1 ? k - dfadj : 1);
      else
        pvalue[k] = 0.0;
    }
  }
  return last;
}

// ---- The statistics object ----------------------------------------------------------------

namespace {

// Keeps the size of the failed request in the object, so that zacfnew can report it to the host.
void *zacfget(ZAcfStats *s, uint64_t bytes) {
  void *p = s->pool->alloc(s->pool, bytes, ZPOOL_WORKZ);
  if (!p) {
    s->status += 1;
    s->failbytes = static_cast<int64_t>(bytes);
  }
  return p;
}

bool zacfany(const uint8_t *req, int from, int to) {
  for (int i = from; i <= to; ++i)
    if (req[i]) return true;
  return false;
}

}  // namespace

// The array pointers must be null on entry, since they are overwritten without being freed:
// zacfnew zeroes the object first and zacfrun calls zacffree. On failure the arrays obtained so
// far stay attached, for zacffree to release.
int zacfalloc(ZAcfStats *s, int maxlag) {
  if (!s || maxlag < 0) return -99;
  const uint8_t *rq = s->request;
  const uint64_t n = static_cast<uint64_t>(maxlag) + 1, d = 8 * n;
  // Each array the request needs: (destination, bytes).
  struct Want {
    void **dst;
    uint64_t bytes;
    bool need;
  };
  ZAcfGroup *groups[3] = {&s->acf, &s->pacf, &s->iacf};
  const bool groupneed[3] = {s->needacf != 0, s->needpacf != 0, s->neediacf != 0};
  // The table must hold 26 entries: 3 general arrays, 6 for each of the 3 groups and 5 for the
  // work space and white-noise statistics.
  Want want[32];
  int nw = 0;
  want[nw++] = {reinterpret_cast<void **>(&s->lags), 4 * n, rq[1] != 0};
  want[nw++] = {reinterpret_cast<void **>(&s->counts), 4 * n, s->needcov != 0};
  want[nw++] = {reinterpret_cast<void **>(&s->acov), d, s->needcov != 0};
  for (int g = 0; g < 3; ++g) {
    const int b = 4 + 6 * g;  // first byte of the group
    ZAcfGroup *G = groups[g];
    want[nw++] = {reinterpret_cast<void **>(&G->value), d, groupneed[g]};
    // The mark, normalised value and p-values are all computed from the standard error, so a
    // request for one of them brings this array along.
    want[nw++] = {reinterpret_cast<void **>(&G->se), d, zacfany(rq, b + 1, b + 5)};
    want[nw++] = {reinterpret_cast<void **>(&G->mark), d, rq[b + 2] != 0};
    want[nw++] = {reinterpret_cast<void **>(&G->norm), d, rq[b + 3] != 0};
    want[nw++] = {reinterpret_cast<void **>(&G->pvalue), d, rq[b + 4] != 0};
    want[nw++] = {reinterpret_cast<void **>(&G->log10p), d, rq[b + 5] != 0};
  }
  // zpacf needs three times maxlag + 1 doubles both for its PACF output, which doubles as scratch,
  // and for its separate scratch.
  want[nw++] = {reinterpret_cast<void **>(&s->work1), 3 * d, s->needpacf != 0};
  want[nw++] = {reinterpret_cast<void **>(&s->work2), 3 * d, s->needpacf != 0};
  want[nw++] = {reinterpret_cast<void **>(&s->q), d, s->needwn != 0};
  want[nw++] = {reinterpret_cast<void **>(&s->qpvalue), d, rq[23] || rq[24]};
  want[nw++] = {reinterpret_cast<void **>(&s->qlog10p), d, rq[24] != 0};
  for (int i = 0; i < nw; ++i) {
    if (!want[i].need) continue;
    void *p = zacfget(s, want[i].bytes);
    if (!p) return -1;
    *want[i].dst = p;
  }
  if (s->lags)
    for (int64_t k = 0; k <= maxlag; ++k) s->lags[k] = k;
  s->capacity = maxlag;
  return 0;
}

void zacffree(ZAcfStats *s) {
  if (!s) return;
  void **arrays[] = {reinterpret_cast<void **>(&s->lags), reinterpret_cast<void **>(&s->counts),
                     reinterpret_cast<void **>(&s->acov), reinterpret_cast<void **>(&s->q),
                     reinterpret_cast<void **>(&s->qpvalue), reinterpret_cast<void **>(&s->qlog10p),
                     reinterpret_cast<void **>(&s->work1), reinterpret_cast<void **>(&s->work2)};
  for (void **a : arrays) {
    if (*a) zpoolfree(s->pool, *a);
    *a = nullptr;
  }
  // Pointers are cleared as they are freed, so a second call finds nothing to free and zacfalloc
  // can fill the object again.
  for (ZAcfGroup *G : {&s->acf, &s->pacf, &s->iacf})
    for (double **a : {&G->value, &G->se, &G->mark, &G->norm, &G->pvalue, &G->log10p}) {
      if (*a) zpoolfree(s->pool, *a);
      *a = nullptr;
    }
  s->capacity = 0;
}

int zacfnew(ZPool *pool, int maxlag, int centre, const ZAcfRequest *req, ZAcfStats **out) {
  if (!pool || !out) return -99;
  // The unsigned cast lets one comparison reject negative values too: -1 becomes 4294967295.
  if (static_cast<uint32_t>(maxlag) > 715827882u) return -2;
  auto *s = static_cast<ZAcfStats *>(pool->alloc(pool, sizeof(ZAcfStats), ZPOOL_WORKZ));
  if (!s) {
    vxNoMemoryReport(static_cast<int64_t>(sizeof(ZAcfStats)));
    *out = nullptr;
    return -1;
  }
  // Null pointers let zacffree clean up correctly when zacfalloc stops halfway.
  std::memset(s, 0, sizeof(ZAcfStats));
  s->pool = pool;
  s->centre = centre ? 1 : 0;
  if (req && req->byte[0]) {
    std::memcpy(s->request, req->byte, 25);
  } else {
    s->request[0] = 0;
    for (int b : {1, 2, 3, 4, 5, 10, 11, 16, 17, 22, 23}) s->request[b] = 1;
  }
  const uint8_t *rq = s->request;
  s->needcov = zacfany(rq, 1, 24);
  // The PACF, IACF and white-noise statistics are derived from the ACF, so it is computed even if
  // not requested itself.
  s->needacf = zacfany(rq, 4, 24);
  // zpacf produces the PACF and IACF in one pass, so a request for either allocates and computes
  // both.
  s->needpacf = s->neediacf = zacfany(rq, 10, 21);
  s->needwn = zacfany(rq, 22, 24);
  if (zacfalloc(s, maxlag) != 0) {
    vxNoMemoryReport(s->failbytes);
    zacffree(s);
    zpoolfree(pool, s);
    *out = nullptr;
    return -1;
  }
  *out = s;
  return 0;
}

int zacfrun(ZAcfStats *s, double *x, int n, int dfadj, int maxlag) {
  if (!s || !x || n < 1 || maxlag < 0) return -99;
  if (maxlag > s->capacity) {
    zacffree(s);
    const int rc = zacfalloc(s, maxlag);
    if (rc != 0) return rc;
  }
  s->dfadj = dfadj;
  s->maxlag = maxlag;
  // Clearing covers the whole capacity, not just this run's lags; otherwise values from an
  // earlier, longer run would remain past the new end.
  const int64_t cap1 = static_cast<int64_t>(s->capacity) + 1;
  if (s->counts)
    for (int64_t k = 0; k < cap1; ++k) s->counts[k] = 0;
  for (double *a : {s->acov, s->q, s->qpvalue, s->qlog10p}) if (a) zfill(a, cap1, ZMISSING);
  for (ZAcfGroup *G : {&s->acf, &s->pacf, &s->iacf})
    for (double *a : {G->value, G->se, G->mark, G->norm, G->pvalue, G->log10p})
      if (a) zfill(a, cap1, ZMISSING);
  for (double *a : {s->work1, s->work2}) if (a) zfill(a, 3 * cap1, ZMISSING);
  s->efflag = 0;
  s->result = 0;
  s->series = nullptr;

  // The series from its first to its last non-missing value.
  int first = 0, end = n;
  while (first < n && zismissing(x[first])) ++first;
  if (first == n) return -10;
  while (end > first && zismissing(x[end - 1])) --end;
  // Only the ends are trimmed; gaps inside stay. With n = 6 and x[0] and x[5] missing, m = 4 and v
  // starts at x[1].
  const int m = end - first;
  double *v = x + first, *copy = nullptr;
  if (s->centre) {
    copy = static_cast<double *>(s->pool->alloc(s->pool, 8 * static_cast<uint64_t>(m), ZPOOL_WORK));
    if (!copy) {
      s->status += 1;
      s->failbytes = 8 * static_cast<int64_t>(m);
      return -1;
    }
    double sum = 0.0;
    int c = 0;
    for (int i = 0; i < m; ++i) {
      copy[i] = v[i];
      if (!zismissing(v[i])) {
        sum += v[i];
        ++c;
      }
    }
    // c is at least 1 because the trimmed series begins with a non-missing value.
    s->mean = sum / c;
    for (int i = 0; i < m; ++i)
      if (!zismissing(copy[i])) copy[i] -= s->mean;
    v = copy;
  } else {
    s->mean = 0.0;
  }
  s->series = v;
  // Returns from here on go through done, which frees the private copy and clears the series
  // pointer that would otherwise dangle.
  auto done = [&](int rc) {
    if (copy) {
      zpoolfree(s->pool, copy);
      s->series = nullptr;
    }
    return rc;
  };
  // Lag m - 1 is the last with a pair, so a longer request is cut to it.
  const int L = m - 1 < maxlag ? m - 1 : maxlag;
  s->efflag = L;
  if (!s->needcov) return done(s->maxlag > s->efflag ? (s->result = 1) : 0);

  // No mean is passed: any centring was done on the copy, and zacov would otherwise change the
  // caller's data.
  if (zacov(v, m, L, nullptr, s->acov, s->counts) < 1) return done(-10);
  double *acf = s->acf.value;
  if (s->needacf) {
    acf[0] = 1.0;
    if (s->acf.se) s->acf.se[0] = 0.0;
    if (!zismissing(s->acov[0]) && s->acov[0] < kTiny) return done(-12);
    zacfratios(s->acov, L, acf);
    if (s->acf.se) zacfbartlett(acf, L, static_cast<double>(m), s->acf.se);
  }
  const int N = s->counts[0];
  const double *watch = s->needacf ? acf : s->acov;
  for (int64_t k = 1; k < L; ++k)
    if (zismissing(watch[k])) {
      // The effective range ends just before the first gap: with L = 5 and lag 3 missing it
      // becomes 2.
      s->efflag = k - 1;
      break;
    }
  const int E = s->efflag;

  if (s->needpacf) {
    // The PACF goes to work1 first because zpacf needs three times the room of pacf.value. The
    // IACF pointer is moved by one since zpacf stores lag 1 at index 0.
    if (zpacf(acf, N, E, s->work1, s->iacf.value + 1, s->work2) == 0) {
      for (int64_t k = 1; k <= E; ++k) s->pacf.value[k] = s->work1[k];
      s->pacf.value[0] = ZMISSING;
      s->iacf.value[0] = 1.0;
    }
    const double se = 1.0 / std::sqrt(static_cast<double>(N));
    for (ZAcfGroup *G : {&s->pacf, &s->iacf}) {
      if (!G->se) continue;
      for (int64_t k = 1; k <= E; ++k) G->se[k] = se;
      G->se[0] = ZMISSING;
      // Errors are removed for the trailing lags without a value, such as IACF lags beyond the
      // fitted order, or the entire range when zpacf failed.
      for (int64_t k = E; k >= 1 && zismissing(G->value[k]); --k) G->se[k] = ZMISSING;
    }
  }
  // Fewer non-missing values than m means gaps inside the series, which selects the form with pair
  // counts.
  if (s->needwn) zljungbox(acf, s->counts, E, m, N < m, dfadj, s->q, s->qpvalue);

  for (int64_t k = 0; k <= E; ++k) {
    if (s->lags) s->lags[k] = k;
    for (ZAcfGroup *G : {&s->acf, &s->pacf, &s->iacf})
      if (G->se) zacfmarks(G->value[k], G->se[k], k, G->mark, G->norm, G->pvalue, G->log10p);
    if (s->qlog10p) {
      const double P = s->qpvalue[k];
      s->qlog10p[k] = zismissing(P) || !(P > 0.0) ? ZMISSING : -std::log(P) / ZLN10;
    }
  }
  // Clipping comes last, so the PACF, Q and marks use the unclipped values. Differing divisors can
  // push a value past 1: uncentred 2, 2, missing, 0 has c_0 = 8/3 and c_1 = 4, so r_1 = 1.5 is
  // stored as 1.
  if (s->needacf) {
    for (int64_t k = 0; k <= L; ++k) {
      if (zismissing(acf[k])) continue;
      if (acf[k] > 1.0 || acf[k] < -1.0) {
        acf[k] = acf[k] > 1.0 ? 1.0 : -1.0;
        s->result = 2;
      }
    }
  }
  // Shortened lags replace the clipping code 2 in result. Clipping alone leaves result at 2 while
  // the function returns 0.
  if (s->maxlag > E) {
    s->result = 1;
    return done(1);
  }
  return done(0);
}
