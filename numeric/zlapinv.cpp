// The diagonal of the inverse of a grounded graph Laplacian held by profile (see zlapinv.h).
//
// A = L D L' in the natural order (L unit lower triangular), column by column. Every row keeps
// its profile (elimination fills nothing left of a row's first column), and column j of L has
// its non-zeros in the rows K_j = {k > j : FIRST[k] <= j}. On an M-matrix every quantity of the
// elimination has one sign, so each is formed as a sum of non-negative terms, without
// cancellation (the diagonal as in Grassmann, Taksar and Heyman 1985, from the row sums):
//   s_kj = -S(k, j) = a_kj + sum_(l<j) l_kl d_l l_jl        (l_kl = -L(k, l) >= 0)
//   d_j  = r_j + sum_(k in K_j) s_kj,   l_kj = s_kj / d_j,   r_k += l_kj r_j
// with r_j the row sum of the remaining matrix (g_j at the start). The inverse Z = A^-1 >= 0
// follows on the same profile from the last column back (Takahashi, Fagan and Chin 1973):
//   Z(i, j) = sum_(k in K_j) Z(i, k) l_kj  (i in K_j),   Z(j, j) = 1 / d_j + sum_(k in K_j) Z(k, j) l_kj,
// again sums of non-negative terms, so every Z(i, i) has a relative error of a few rounding
// units per term. Work: sum over j of |K_j| times the profile's width, n w^2 for a width w.
#include "numeric/zlapinv.h"

#include <algorithm>
#include <cstring>

namespace {

typedef double zv4 __attribute__((vector_size(32)));
#define ZV4LOAD(v, p) std::memcpy(&(v), (p), sizeof(zv4))
#define ZV4STORE(p, v) std::memcpy((p), &(v), sizeof(zv4))

// The sum of a vector's four elements.
inline double hsum(zv4 s) { return (s[0] + s[1]) + (s[2] + s[3]); }

// sum_k x_k y_k, in eight partial sums (two vectors of four where the processor has the width).
__attribute__((target_clones("avx", "default"))) double dot(const double *x, const double *y, int64_t n) {
  zv4 s0 = {0, 0, 0, 0}, s1 = s0;
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    zv4 x0, x1, y0, y1;
    ZV4LOAD(x0, x + k);
    ZV4LOAD(x1, x + k + 4);
    ZV4LOAD(y0, y + k);
    ZV4LOAD(y1, y + k + 4);
    s0 += x0 * y0;
    s1 += x1 * y1;
  }
  double s = hsum(s0 + s1);
  for (; k < n; k++) s += x[k] * y[k];
  return s;
}

// y_k += c x_k.
__attribute__((target_clones("avx", "default"))) void axpy(double *y, const double *x, double c, int64_t n) {
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    zv4 xv, yv;
    ZV4LOAD(xv, x + k);
    ZV4LOAD(yv, y + k);
    yv += c * xv;
    ZV4STORE(y + k, yv);
  }
  for (; k < n; k++) y[k] += c * x[k];
}

// OUT_t = sum_k x_k Y_t,k for the four rows Y_t = Y + t LD, k < n; with P, also
// P_t,k += c_t x_k for the four rows P_t = P + t LD, in the same pass over x.
__attribute__((target_clones("avx", "default"))) void terms4(const double *x, int64_t n, const double *Y,
                                                            int64_t ld, double *out, double *P = nullptr,
                                                            const double *c = nullptr) {
  zv4 s[4] = {}, cv[4] = {};
  if (P)
    for (int t = 0; t < 4; t++) cv[t] += c[t];
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    zv4 xv, u;
    ZV4LOAD(xv, x + k);
    for (int t = 0; t < 4; t++) {
      ZV4LOAD(u, Y + t * ld + k);
      s[t] += xv * u;
    }
    if (P)
      for (int t = 0; t < 4; t++) {
        ZV4LOAD(u, P + t * ld + k);
        u += cv[t] * xv;
        ZV4STORE(P + t * ld + k, u);
      }
  }
  for (int t = 0; t < 4; t++) {
    double r = hsum(s[t]);
    for (int64_t i = k; i < n; i++) r += x[i] * Y[t * ld + i];
    if (P)
      for (int64_t i = k; i < n; i++) P[t * ld + i] += c[t] * x[i];
    out[t] = r;
  }
}

// The rows K_j, in increasing order; their number.
int column(int n, const int32_t *first, int j, int32_t *list) {
  int nk = 0;
  for (int k = j + 1; k < n; k++)
    if (first[k] <= j) list[nk++] = k;
  return nk;
}

}  // namespace

int zlapinvdiag(int n, const int32_t *first, const int64_t *off, double *a, double *g, double *diag,
                double *work, int32_t *list) {
  auto row = [&](int i) { return a + off[i] - first[i]; };   // row(i)[j] is element (i, j)
  constexpr int B = ZLAPPANEL;
  double *v = work, *V = work + n, *P = V + int64_t(B) * n;
  // The factor, B columns at a time: l_kj in place of a_kj, d_j in DIAG.
  for (int j0 = 0; j0 < n; j0 += B) {
    const int j1 = std::min(n, j0 + B);
    // The terms of the columns before the panel, for every row reaching into it: row k's part
    // is read once for the panel's columns, whose rows d_l l_jl (l < j0) are in V, W to a row.
    int fmin = j0;
    for (int j = j0; j < j1; j++) fmin = std::min(fmin, first[j]);
    const int w = j0 - fmin;
    if (w > 0) {
      for (int j = j0; j < j1; j++) {
        double *vj = V + int64_t(j - j0) * w - fmin;
        const double *rj = row(j);
        for (int l = fmin; l < j0; l++) vj[l] = l < first[j] ? 0.0 : diag[l] * rj[l];
      }
      // Four columns at a time from the lowest first column of the four (V is 0 below a row's
      // first column).
      for (int k = j0 + 1; k < n; k++) {
        if (first[k] >= j1) continue;
        double *rk = row(k);
        int j = std::max(j0, first[k]);
        const int e = std::min(j1, k);
        for (double s[4]; j + 4 <= e; j += 4) {
          const int lo = std::max(first[k], std::min(std::min(first[j], first[j + 1]), std::min(first[j + 2], first[j + 3])));
          if (lo >= j0) continue;
          terms4(rk + lo, j0 - lo, V + int64_t(j - j0) * w - fmin + lo, w, s);
          for (int t = 0; t < 4; t++) rk[j + t] += s[t];
        }
        for (; j < e; j++) {
          const int lo = std::max(first[k], first[j]);
          if (lo < j0) rk[j] += dot(rk + lo, V + int64_t(j - j0) * w - fmin + lo, j0 - lo);
        }
      }
    }
    // The panel's own columns, one after another.
    for (int j = j0; j < j1; j++) {
      const double *rj = row(j);
      const int lj = std::max(first[j], j0);
      for (int l = lj; l < j; l++) v[l] = diag[l] * rj[l];
      const int nk = column(n, first, j, list);
      double d = g[j];
      for (int t = 0; t < nk; t++) {
        double *rk = row(list[t]);
        const int lo = std::max(first[list[t]], lj);
        rk[j] += dot(rk + lo, v + lo, j - lo);
        d += rk[j];
      }
      if (!(d > 0)) return j + 1;
      diag[j] = d;
      for (int t = 0; t < nk; t++) {
        double *rk = row(list[t]);
        rk[j] /= d;
        g[list[t]] += rk[j] * g[j];
      }
    }
  }
  // The inverse, from the last panel back. For the panel [j0, j1), the terms of the rows and
  // columns from j1 on come first: with C(t, r) = l_(r, j0+t) for the rows r >= j1 reaching
  // into the panel, P(t, i) = sum_(k >= j1) Z(i, k) C(t, k), from each such row r once: its
  // elements Z(r, k), j1 <= k < r, give row r's own sum and, times C(t, r), the sums of the
  // rows k. Then the panel's columns from the last: the terms of k in the panel are added (for
  // a row i of the panel, all of its sum).
  std::fill(v, v + n, 0.0);
  for (int j1 = n; j1 > 0; j1 -= B) {
    const int j0 = std::max(0, j1 - B);
    int rmax = j1 - 1;
    for (int r = j1; r < n; r++)
      if (first[r] < j1) rmax = r;
    const int R = rmax - j1 + 1;   // rows j1 .. rmax, R to a row of C and of P
    double *C = V;
    if (R > 0) {
      std::fill(C, C + int64_t(j1 - j0) * R, 0.0);
      std::fill(P, P + int64_t(j1 - j0) * R, 0.0);
      for (int r = j1; r <= rmax; r++) {
        const double *rr = row(r);
        for (int j = std::max(j0, first[r]); j < j1; j++) C[int64_t(j - j0) * R + r - j1] = rr[j];
      }
      for (int r = j1; r <= rmax; r++) {
        if (first[r] >= j1) continue;
        const double *seg = row(r) + j1;
        const int len = r - j1;
        int t = 0;
        for (double s[4]; t + 4 <= j1 - j0; t += 4) {
          const double c[4] = {C[int64_t(t) * R + r - j1], C[int64_t(t + 1) * R + r - j1],
                               C[int64_t(t + 2) * R + r - j1], C[int64_t(t + 3) * R + r - j1]};
          terms4(seg, len, C + int64_t(t) * R, R, s, P + int64_t(t) * R, c);
          for (int u = 0; u < 4; u++) P[int64_t(t + u) * R + r - j1] += s[u] + c[u] * diag[r];
        }
        for (; t < j1 - j0; t++) {
          const double *c = C + int64_t(t) * R;
          double *pt = P + int64_t(t) * R;
          const double cr = c[r - j1];
          double s = dot(seg, c, len);
          if (cr != 0) {
            axpy(pt, seg, cr, len);
            s += cr * diag[r];
          }
          pt[r - j1] += s;
        }
      }
    }
    for (int j = j1 - 1; j >= j0; j--) {
      const int nk = column(n, first, j, list);
      for (int t = 0; t < nk; t++) v[list[t]] = row(list[t])[j];
      double z = 1 / diag[j];
      for (int t = 0; t < nk; t++) {
        const int i = list[t];
        double *ri = row(i);
        double s;
        if (i >= j1) {
          s = P[int64_t(j - j0) * R + i - j1] + dot(ri + j + 1, v + j + 1, j1 - j - 1);
        } else {
          s = dot(ri + j + 1, v + j + 1, i - j - 1) + diag[i] * v[i];
          for (int u = t + 1; u < nk; u++) s += row(list[u])[i] * v[list[u]];
        }
        ri[j] = s;
        z += s * v[i];
      }
      for (int t = 0; t < nk; t++) v[list[t]] = 0;
      diag[j] = z;
    }
  }
  return 0;
}
