// Estimates in data units. The rows were centred and scaled, x~_j = (x_j - c_j)/s_j for the
// design columns j >= 1, so the fitted coefficients b relate to the coefficients beta of the
// data by b_0 = beta_0 + sum c_j beta_j and b_j = s_j beta_j. With T the Jacobian db/dbeta the
// gradient becomes T'g and the Hessian T'HT; the crossproduct of the design columns gets the
// same design-block transformation and is swept column by column to find the aliased columns
// (a pivot not above max(C_ii, 1/16) x SINGULAR depends on the earlier columns; the swept
// entries of its column are its coefficients on them). A column of values so large (or so
// small) that s_j^2 or c_j^2 leaves the range of a double gets an information or a covariance
// that is not a normal finite number in the data's units: the fit is refused rather than
// reported with a lost column.
#include "core/fit/zmlpostfit.h"

#include <cmath>
#include <cstring>

#include "core/fit/zpackactive.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zpack.h"

namespace {

inline int64_t pk(int i, int j) { return zpackidx(i, j); }

// T'AT for a packed symmetric A of order N, T = identity except T[i0][a] = c[a], T[a][a] = s[a]
// (a != i0). A0 is a copy of A before the transformation.
void transform(double *A, const double *A0, int N, int i0, const double *c, const double *s) {
  for (int a = 0; a < N; a++)
    for (int b = 0; b <= a; b++) {
      double v = s[a] * s[b] * A0[pk(a, b)];
      if (i0 >= 0) {
        v += s[a] * c[b] * A0[pk(a, i0)] + c[a] * s[b] * A0[pk(i0, b)] + c[a] * c[b] * A0[pk(i0, i0)];
      }
      A[pk(a, b)] = v;
    }
}

// A diagonal entry that the data's units cannot hold: not finite, or too small to be normal.
bool zunheld(double v) { return !std::isfinite(v) || (v != 0 && !std::isnormal(v)); }

// The first design column j >= J0 of an estimated parameter whose diagonal entry in the packed
// matrix A (of the parameters, BYPARAM; of the columns otherwise) cannot be held; -1 when none.
int zunheldcol(const ZFitState *fs, const double *A, int j0, bool byparam) {
  for (int j = j0; j < fs->ncols; j++) {
    const int a = fs->colparam[j];
    if (a < 0 || fs->status[a] != '1') continue;
    const int k = byparam ? a : j;
    if (zunheld(A[pk(k, k)])) return j;
  }
  return -1;
}

// Message 325/9441 naming design column J; the result of zmlpostfit for it.
int zunheldreport(const ZFitState *fs, int j) {
  const ZDesign *d = fs->ctx && fs->ctx->request ? fs->ctx->request->design : nullptr;
  const char *name = d && d->colnames && d->colnames[j] ? d->colnames[j] : "";
  vxMessageIssue(325, 9441, name);
  return 1;
}

}  // namespace

int zmlpostfit(ZFitState *fs) {
  const int p = fs->p, n = fs->ncols;
  const int64_t hp = int64_t(p) * (p + 1) / 2, hn = int64_t(n) * (n + 1) / 2;
  ZPool *pool = fs->pool;
  auto get = [&](uint64_t bytes, uint32_t flags) -> void * {
    void *b = pool->alloc(pool, bytes ? bytes : 8, flags);
    if (!b) vxNoMemoryReport(int64_t(bytes));
    return b;
  };

  if (fs->nactive != p) {
    zpackactive(fs->g, fs->mask, p, fs->H);
    zpackactive(fs->x, fs->mask, p, nullptr);
  }
  // A parameter the optimiser holds at a bound is fixed there from here on: the gradient there
  // need not vanish, and its curvature says nothing of an interval that crosses the bound.
  for (int a = 0; fs->atbound && a < p; a++)
    if (fs->atbound[a] && fs->mask[a] == '1') {
      fs->mask[a] = fs->status[a] = 'B';
      fs->nactive--;
    }
  // Columns the fit recentred (zmlfit): the fit's centre of column j is c_j + s_j t_j for its
  // stored columns' shift t_j.
  const double *shift = fs->shifton ? fs->parshift : nullptr;
  fs->shifton = 0;
  const int i0 = fs->hasint ? fs->colparam[0] : -1;
  if (fs->bayes) {
    fs->bayessave = static_cast<double *>(get(8 * uint64_t(hp + p), ZPOOL_TABLE));
    if (!fs->bayessave) return ZRC_NOMEM;
    std::memcpy(fs->bayessave, fs->H, 8 * size_t(hp));
    std::memcpy(fs->bayessave + hp, fs->x, 8 * size_t(p));
    if (shift) {  // in the stored columns: b_0 - sum t_a b_a, and T'HT with T[i0][a] = t_a
      double *hs = fs->bayessave, *xs = hs + hp;
      auto *ones = static_cast<double *>(get(8 * uint64_t(p + hp), ZPOOL_WORK));
      if (!ones) return ZRC_NOMEM;
      for (int a = 0; a < p; a++) ones[a] = 1.0;
      std::memcpy(ones + p, hs, 8 * size_t(hp));
      transform(hs, ones + p, p, i0, shift, ones);
      for (int a = 0; a < p; a++)
        if (a != i0) xs[i0] -= shift[a] * xs[a];
      zpoolfree(pool, ones);
    }
  }

  // The results (information, covariance, the columns' status, aliasing and dependencies) in
  // one zero-filled block; the scratch (c and s, a copy of H, the sweep's status, the columns'
  // crossproduct, centres and scales) in another, given back at the end.
  int64_t h0n = hp > hn ? hp : hn;
  if (h0n < 2 * int64_t(n)) h0n = 2 * int64_t(n);
  const uint64_t vp = uint64_t(p + n + 2),
                 words0 = uint64_t(hp) + uint64_t(hp + 1) + uint64_t(n) * uint64_t(n);
  const uint64_t bytes0 = 8 * words0 + 4 * uint64_t(n + 1) + uint64_t(n + 1);
  const uint64_t words1 = 2 * vp + uint64_t(h0n + 1) + uint64_t(hn + 1) + uint64_t(2 * n + 2);
  auto *res = static_cast<double *>(get(bytes0, ZPOOL_WORKZ));
  auto *scratch = static_cast<double *>(get(8 * words1 + uint64_t(p + 1), ZPOOL_WORK));
  if (!res || !scratch) return ZRC_NOMEM;
  fs->info = res;
  fs->cov = fs->info + hp;
  fs->depmat = fs->cov + hp + 1;
  fs->aliased = reinterpret_cast<int32_t *>(fs->depmat + int64_t(n) * n);
  fs->colstatus = reinterpret_cast<char *>(fs->aliased + n + 1);
  // Per-parameter (c, s): design columns j >= 1 their centre and scale; others (0, 1).
  double *c = scratch, *s = c + vp, *H0 = s + vp, *C = H0 + h0n + 1, *cc = C + hn + 1;
  auto *cst = reinterpret_cast<char *>(cc + 2 * n + 2);
  std::memset(c, 0, 8 * 2 * size_t(vp));
  std::memset(cc, 0, 8 * size_t(2 * n + 2) + size_t(p + 1));
  for (int a = 0; a < p; a++) s[a] = 1.0;
  const int j0 = fs->hasint ? 1 : 0;
  for (int j = j0; j < n; j++) {
    int a = fs->colparam[j];
    if (a < 0) continue;
    s[a] = fs->colmax[j];
    c[a] = fs->noint ? 0.0 : fs->colmin[j] + (shift ? fs->colmax[j] * shift[a] : 0.0);
  }
  double *x = fs->x, *g = fs->g;
  if (i0 >= 0)
    for (int a = 0; a < p; a++)
      if (a != i0 && c[a] != 0) x[i0] -= x[a] * c[a] / s[a];
  for (int a = 0; a < p; a++)
    if (a != i0) x[a] /= s[a];
  for (int a = 0; a < p; a++)
    if (a != i0) g[a] = s[a] * g[a] + (i0 >= 0 ? c[a] * g[i0] : 0.0);
  std::memcpy(H0, fs->H, 8 * size_t(hp));
  transform(fs->H, H0, p, i0, c, s);
  std::memcpy(fs->info, fs->H, 8 * size_t(hp));
  if (int j = zunheldcol(fs, fs->info, j0, true); j >= 0) return zunheldreport(fs, j);

  // Covariance of the estimates: the inverse of the information over the estimated parameters
  // (a sweep on each; a pivot not above SINGULAR x its diagonal stays unswept), 0 in the rows
  // and columns of fixed and singular parameters.
  std::memcpy(fs->cov, fs->info, 8 * size_t(hp));
  for (int a = 0; a < p; a++) cst[a] = fs->status[a] == '1' ? '0' : '*';
  for (int a = 0; a < p; a++)
    if (cst[a] == '0') vxMatrixSweep(fs->cov, a, p, cst, H0, fs->singular * std::fabs(fs->info[pk(a, a)]));
  for (int a = 0; a < p; a++)
    if (cst[a] != '1') zpackrowzero(fs->cov, a, p);
  if (int j = zunheldcol(fs, fs->cov, j0, true); j >= 0) return zunheldreport(fs, j);

  // The crossproduct of the design columns in data units, then the aliased columns.
  double *cs = cc + n + 1;
  for (int j = 0; j < n; j++) {
    cs[j] = 1.0;
    if (j >= j0) {
      cs[j] = fs->colmax[j];
      cc[j] = fs->noint ? 0.0 : fs->colmin[j];
    }
  }
  std::memcpy(H0, fs->xtx, 8 * size_t(hn));
  transform(C, H0, n, fs->hasint ? 0 : -1, cc, cs);
  if (int j = zunheldcol(fs, C, j0, false); j >= 0) return zunheldreport(fs, j);
  char *st = fs->colstatus;
  for (int j = 0; j < n; j++) st[j] = '0';
  if (fs->noint && fs->hasint) st[0] = '*';
  double *tol = H0, *work = H0 + n;
  zsweeptols(C, n, fs->singular, tol);
  for (int i = 0; i < n; i++) {
    if (st[i] == '0') vxMatrixSweep(C, i, n, st, work, tol[i]);
    if (st[i] == '1') {
      fs->aliased[i] = 0;
      fs->depmat[int64_t(i) * n + i] = 1.0;
    } else {
      fs->aliased[i] = 1;
      for (int k = 0; k < i; k++) {
        fs->depmat[int64_t(k) * n + i] = C[pk(i, k)];
        C[pk(i, k)] = 0;
      }
    }
  }
  zpoolfree(pool, scratch);
  return 0;
}
