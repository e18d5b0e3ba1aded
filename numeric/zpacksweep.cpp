// The sweep of a packed symmetric matrix on every pivot in order, panel by panel (see zpack.h).
//
// One sweep on pivot k (Goodnight's sweep, in the host's sign convention: the full matrix F kept
// as the lower triangle of its transpose, s_i = -1 for a swept row and +1 for an unswept one):
//   w_j = F[k][j];  F[i][j] -= (s_i s_k w_i / d) w_j  for i, j != k;
//   F[k][j] = -w_j / d,  F[i][k] = s_i s_k w_i / d,  F[k][k] = 1 / d,
// skipped (status unchanged) when d = F[k][k] is not above the pivot's tolerance.
// Swept one pivot at a time, every pivot reads and writes the whole matrix. Here the pivots go
// in panels of B: within a panel they are swept one after another on the rows and columns of
// the panel alone (the strip), and each pivot's multipliers f_i = s_i s_k w_i / d and row w_j
// on the other indices are kept (PANEL: the multipliers row by row, B to a row, then the rows
// w, n to a row); then every element outside the strip takes the panel's
// updates F[i][j] -= f_i w_j in pivot order. An element so goes through the same operations on
// the same values as under the one-pivot sweeps, and the result is the same bit for bit; the
// matrix is read and written once per panel instead of once per pivot.
#include <algorithm>
#include <cstring>

#include "numeric/zpack.h"

namespace {

inline int64_t rowstart(int64_t i) { return i * (i + 1) / 2; }
inline double sign(const char *status, int i) { return status[i] == '1' ? -1.0 : 1.0; }

// Elements outside the strip of panel [p0, p1): F[i][j] -= f_s(i) w_s(j) for the panel's swept
// pivots s in order (F[i B + s] = f_s(i), W[s n + j] = w_s(j)). Columns go in tiles whose W stays
// in the first-level cache while every row passes; sixteen elements at a time take the
// pivots' updates in registers. Each lane is the same multiply and subtract as the one-pivot sweep
// (without fused multiply-adds), whatever the vector width the processor offers.
typedef double zv4 __attribute__((vector_size(32)));
// Four doubles at any double's place (loads and stores that need no alignment).
#define ZV4LOAD(v, p) std::memcpy(&(v), (p), sizeof(zv4))
#define ZV4STORE(p, v) std::memcpy((p), &(v), sizeof(zv4))

// x_j -= f w_j for j in [j0, j1), four at a time where the processor has the width.
__attribute__((target_clones("avx", "default"))) void subscaled(double *x, const double *w, double f, int j0,
                                                               int j1) {
  int j = j0;
  for (; j + 4 <= j1; j += 4) {
    zv4 xv, wv;
    ZV4LOAD(xv, x + j);
    ZV4LOAD(wv, w + j);
    xv -= f * wv;
    ZV4STORE(x + j, xv);
  }
  for (; j < j1; ++j) x[j] -= f * w[j];
}

__attribute__((target_clones("avx", "default"))) void panelupdate(double *a, int n, int p0, int p1,
                                                                 const double *F, int b,
                                                                 const double *W, int ns) {
  constexpr int kTile = 128;
  for (int t0 = 0; t0 < n; t0 += kTile) {
    const int t1 = std::min(t0 + kTile, n);
    for (int i = t0; i < n; ++i) {
      if (i >= p0 && i < p1) continue;
      double *row = a + rowstart(i);
      const double *f = F + int64_t(i) * b;
      const int end = std::min(t1, i + 1);
      // The tile less the panel's columns: [t0, p0) and [p1, end).
      const int seg[2][2] = {{t0, std::min(end, p0)}, {std::max(t0, p1), end}};
      for (const auto &sg : seg) {
        int j = sg[0];
        // Four vectors at a time: their subtractions do not wait for each other.
        for (; j + 16 <= sg[1]; j += 16) {
          zv4 a0, a1, a2, a3;
          ZV4LOAD(a0, row + j);
          ZV4LOAD(a1, row + j + 4);
          ZV4LOAD(a2, row + j + 8);
          ZV4LOAD(a3, row + j + 12);
          for (int s = 0; s < ns; ++s) {
            const double *w = W + int64_t(s) * n + j;
            const double fs = f[s];
            zv4 w0, w1, w2, w3;
            ZV4LOAD(w0, w);
            ZV4LOAD(w1, w + 4);
            ZV4LOAD(w2, w + 8);
            ZV4LOAD(w3, w + 12);
            a0 -= fs * w0;
            a1 -= fs * w1;
            a2 -= fs * w2;
            a3 -= fs * w3;
          }
          ZV4STORE(row + j, a0);
          ZV4STORE(row + j + 4, a1);
          ZV4STORE(row + j + 8, a2);
          ZV4STORE(row + j + 12, a3);
        }
        for (; j + 4 <= sg[1]; j += 4) {
          zv4 acc, w;
          ZV4LOAD(acc, row + j);
          for (int s = 0; s < ns; ++s) {
            ZV4LOAD(w, W + int64_t(s) * n + j);
            acc -= f[s] * w;
          }
          ZV4STORE(row + j, acc);
        }
        for (; j < sg[1]; ++j) {
          double x = row[j];
          for (int s = 0; s < ns; ++s) x -= f[s] * W[int64_t(s) * n + j];
          row[j] = x;
        }
      }
    }
  }
}

}  // namespace

void zpacksweepall(double *a, int n, char *status, const double *tol, double *work, double *panel,
                   int b) {
  if (n <= 0) return;
  b = std::max(1, std::min(b, n));
  double *F = panel, *W = panel + int64_t(b) * n;
  for (int p0 = 0; p0 < n; p0 += b) {
    const int p1 = std::min(n, p0 + b);
    int ns = 0;
    for (int k = p0; k < p1; ++k) {
      const char st = status[k];
      if (st != '0' && st != '1') continue;
      const double d = a[rowstart(k) + k];
      if (!(d > tol[k])) continue;
      const double sk = sign(status, k);
      for (int j = 0; j < n; ++j) {
        if (j == k) continue;
        work[j] = j < k ? a[rowstart(k) + j] : sign(status, j) * sk * a[rowstart(j) + k];
      }
      double *Ws = W + int64_t(ns) * n;
      for (int i = 0; i < n; ++i) {
        if (i == k) continue;
        const double fik = sign(status, i) * sk * work[i];
        const double f = fik / d;
        double *row = a + rowstart(i);
        // A row of the panel: all of it; any other row: the panel's columns only (the rest
        // waits for the panel update). Column k is not touched.
        int j0 = 0, j1 = i + 1;
        if (i < p0 || i >= p1) {
          F[int64_t(i) * b + ns] = f;
          j0 = p0;
          j1 = std::min(i + 1, p1);
        }
        subscaled(row, work, f, j0, std::min(j1, k));
        subscaled(row, work, f, std::max(j0, k + 1), j1);
      }
      for (int j = 0; j < p0; ++j) Ws[j] = work[j];
      for (int j = p1; j < n; ++j) Ws[j] = work[j];
      for (int j = 0; j < k; ++j) a[rowstart(k) + j] = -work[j] / d;
      for (int i = k + 1; i < n; ++i) a[rowstart(i) + k] = sign(status, i) * sk * work[i] / d;
      a[rowstart(k) + k] = 1.0 / d;
      status[k] = st == '0' ? '1' : '0';
      ++ns;
    }
    if (ns > 0) panelupdate(a, n, p0, p1, F, b, W, ns);
  }
}
