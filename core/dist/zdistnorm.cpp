// Normal kernels.
//
// Censored rows and intervals of half-width 1e-5 and more, within 30000 of 0, come from the
// lane-wise log-probabilities (znormv.h: ln Phi in the lower tail without an exponential, ln(1 -
// Q) as log1p(-Q) above 0, intervals reflected to the left half, a = -|m|, and scaled by
// e^(u^2/2) at their upper end), a segment of rows at a time for the likelihood and one row at a
// time for the callbacks, with equal results. Other rows take the log-scale normal
// probabilities (znormlogp: log Phi, log(1 - Phi) and log phi, by erfc or the Mills ratio), the
// two log Phi values of an interval shifted by their integer part before exponentiation. For
// half-widths below 1e-5 the interval probability is 2h phi(a) times its Taylor series in h:
//   -log P = a^2/2 + log sqrt(2 pi) - log 2h + h^2 (1 - a^2)/6 + ...
#include "core/dist/zdistnorm.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/znormal.h"
#include "numeric/znormv.h"

namespace {

constexpr double ZNORM_INTMAX = 2147483647.0;
constexpr double ZNORM_FAILV = ZSQRTBIG;

// One row through znormrows: true with v and d0 .. d4 (d2 .. d4 0 for a censored row). Only an
// interval has a second value: a censored row's caller may hand over z[0] alone.
bool znormrow1(int32_t code, const double *z, double *v, double *d) {
  double o[6];
  uint8_t done = 0;
  const double z1 = code == ZCENS_INTERVAL ? z[1] : 0.0;
  znormrows(1, &code, &z[0], &z1, o, 1, &done);
  if (!done) return false;
  *v = o[0];
  for (int j = 0; j < 5; j++) d[j] = o[1 + j];
  return true;
}

}  // namespace

void znormrows(int n, const int32_t *code, const double *z0, const double *z1, double *out,
               int stride, uint8_t *done) {
  constexpr int kRows = 64;
  double w[kRows], a[kRows], h[kRows], lp[kRows], r[kRows], q[kRows], P[kRows], fu[kRows],
      fl[kRows];
  uint8_t bad[kRows];
  int at[kRows], ati[kRows];
  auto put = [&](int i, double v, const double *d) {
    out[i] = v;
    for (int j = 0; j < 5; j++) out[int64_t(1 + j) * stride + i] = d[j];
    done[i] = 1;
  };
  // Rows are sorted into the tails' and the intervals' lists without a branch on their codes
  // (which follow no pattern); every row first gets the exact form, which the lists' results
  // then replace.
  for (int b0 = 0; b0 < n; b0 += kRows) {
    const int b1 = n - b0 < kRows ? n : b0 + kRows;
    int nt = 0, ni = 0;
    for (int i = b0; i < b1; i++) {
      const int32_t c = code[i];
      const double zz = z0[i];
      out[i] = zz * zz / 2.0 + ZLNSQRT2PI;
      out[stride + i] = zz;
      out[2 * int64_t(stride) + i] = 1.0;
      for (int j = 3; j < 6; j++) out[j * int64_t(stride) + i] = 0.0;
      done[i] = c == ZCENS_EXACT;
      w[nt] = double(1 - 2 * int(c == ZCENS_RIGHT)) * zz;  // -z for a right-censored row
      at[nt] = i;
      nt += c == ZCENS_RIGHT || c == ZCENS_LEFT;
      a[ni] = -std::fabs(zz);
      h[ni] = z1[i];
      ati[ni] = i;
      ni += c == ZCENS_INTERVAL;
    }
    // A censored row: r = phi/S (right) or phi/Phi (left), the hazard of its tail.
    if (nt > 0) znormtailv(w, lp, r, q, bad, nt);
    for (int t = 0; t < nt; t++) {
      if (bad[t]) continue;
      const int i = at[t];
      // d0 = r (right) or -r (left): the sign as a factor, from the code's value (-1, -2).
      out[i] = -lp[t];
      out[stride + i] = double(2 * (code[i] - ZCENS_LEFT) - 1) * r[t];
      out[2 * int64_t(stride) + i] = r[t] * q[t];
      done[i] = 1;
    }
    if (ni > 0) znormintvlv(a, h, lp, P, fu, fl, bad, ni);
    for (int t = 0; t < ni; t++) {
      if (bad[t]) continue;
      const int i = ati[t];
      const double u = a[t] + h[t], l = a[t] - h[t];
      double d[5];
      zdistintvlderiv(fu[t], fl[t], -u * fu[t], -l * fl[t], P[t], d);
      // The mirror of an interval evaluated at -m (zdistintvlmirror) as a factor.
      const double sg = double(1 - 2 * int(z0[i] > 0.0));
      d[0] *= sg;
      d[3] *= sg;
      put(i, -lp[t], d);
    }
  }
}

int32_t znormloglik(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  double lcdf, lsf, lpdf, d[5];
  if (code != ZCENS_EXACT && znormrow1(code, z, out, d)) return 0;
  switch (code) {
  case ZCENS_EXACT: out[0] = zz * zz / 2.0 + ZLNSQRT2PI; return 0;
  case ZCENS_RIGHT:
  case ZCENS_LEFT:
    if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    out[0] = code == ZCENS_RIGHT ? -lsf : -lcdf;
    return 0;
  case ZCENS_INTERVAL: {
    double a = -std::fabs(zz), h = z[1];
    // The series below needs no distinct ends (bounds one ulp apart may not give them).
    if (!(h > 0.0) || (h >= 1e-5 && !(a - h < a + h))) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    if (h >= 1e-5) {
      double lu, ll, dummy;
      if (znormlogp(a + h, &lu, &dummy, &lpdf) != 0 || znormlogp(a - h, &ll, &dummy, &lpdf) != 0) {
        out[0] = ZNORM_FAILV;
        return 1;
      }
      double M = lu > ll ? lu : ll;
      if (std::fabs(M) >= ZNORM_INTMAX) {
        out[0] = ZNORM_FAILV;
        return 1;
      }
      double k = std::trunc(M);
      out[0] = -(std::log(zexpchk(lu - k) - zexpchk(ll - k)) + k);
      return 0;
    }
    if (std::fabs(h * a) > 0.001) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    double a2 = a * a, h2 = h * h, h4 = h2 * h2;
    out[0] = (a2 / 180.0 + 1.0 / 45.0) * h4 * a2 + (0.5 - h2 / 6.0) * a2 + 0.2257913526447274 -
             std::log(h) + h2 / 6.0 - h4 / 90.0;
    return 0;
  }
  default: out[0] = ZNORM_FAILV; return 1;
  }
}

// Exact rows, rows of the lane-wise forms, and censored rows whose tail the log-scale
// probabilities give: one evaluation for both.
int32_t znormboth(int32_t code, double *z, double *constants, double *out, double *d) {
  (void)constants;
  double zz = z[0];
  if (code != ZCENS_EXACT) {
    double dd[5];
    if (znormrow1(code, z, out, dd)) {
      d[0] = dd[0];
      d[1] = dd[1];
      if (code == ZCENS_INTERVAL)
        for (int j = 2; j < 5; j++) d[j] = dd[j];
      return 0;
    }
  }
  if (code == ZCENS_EXACT) {
    out[0] = zz * zz / 2.0 + ZLNSQRT2PI;
    d[0] = zz;
    d[1] = 1.0;
    return 0;
  }
  if (code != ZCENS_RIGHT && code != ZCENS_LEFT) return -1;
  double lcdf, lsf, lpdf;
  if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0) return -1;
  double lt = code == ZCENS_RIGHT ? lsf : lcdf;
  double M = lt > lpdf ? lt : lpdf;
  if (std::fabs(M) >= ZNORM_INTMAX) return -1;
  double k = std::trunc(M);
  double r = zexpchk((lpdf - k) - (lt - k));
  out[0] = -lt;
  if (code == ZCENS_RIGHT) {
    d[0] = r;
    d[1] = r * (r - zz);
  } else {
    d[0] = -r;
    d[1] = r * (r + zz);
  }
  return 0;
}

int32_t znormderiv(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  double lcdf, lsf, lpdf;
  if (code != ZCENS_EXACT) {
    double v, dd[5];
    if (znormrow1(code, z, &v, dd)) {
      const int nd = code == ZCENS_INTERVAL ? 5 : 2;
      for (int j = 0; j < nd; j++) out[j] = dd[j];
      return 0;
    }
  }
  switch (code) {
  case ZCENS_EXACT:
    out[0] = zz;
    out[1] = 1.0;
    return 0;
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    // r = phi/S (right) or phi/Phi (left): the hazard of the tail
    if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0) return 1;
    double lt = code == ZCENS_RIGHT ? lsf : lcdf;
    double M = lt > lpdf ? lt : lpdf;
    if (std::fabs(M) >= ZNORM_INTMAX) return 1;
    double k = std::trunc(M);
    double r = zexpchk((lpdf - k) - (lt - k));
    if (code == ZCENS_RIGHT) {
      out[0] = r;
      out[1] = r * (r - zz);
    } else {
      out[0] = -r;
      out[1] = r * (r + zz);
    }
    return 0;
  }
  case ZCENS_INTERVAL: {
    double m = zz, h = z[1];
    double a = -std::fabs(m), u = a + h, l = a - h;
    if (!(h > 0.0) || (h >= 1e-5 && !(l < u))) return 1;
    if (h >= 1e-5) {
      double lu, ll, pu, pl, dummy;
      if (znormlogp(u, &lu, &dummy, &pu) != 0 || znormlogp(l, &ll, &dummy, &pl) != 0) return 1;
      double M = lu > ll ? lu : ll;
      if (std::fabs(M) >= ZNORM_INTMAX) return 1;
      double k = std::trunc(M);
      double fu = zexpchk(pu - k), fl = zexpchk(pl - k);
      double P = zexpchk(lu - k) - zexpchk(ll - k);
      if (P * P <= ZTINY) return 1;
      zdistintvlderiv(fu, fl, -u * fu, -l * fl, P, out);
    } else {
      if (std::fabs(h * a) > 0.001) return 1;
      double a2 = a * a, h2 = h * h, h3 = h2 * h, h4 = h2 * h2;
      out[0] = ((a2 / 45.0 + 2.0 / 45.0) * h4 - h2 / 3.0) * a + a;
      out[1] = (a2 / 15.0 + 2.0 / 45.0) * h4 + 1.0 - h2 / 3.0;
      out[2] =
          ((a2 / 45.0 + 4.0 / 45.0) * h3 - h / 3.0) * a2 - 1.0 / h + h / 3.0 - (2.0 / 45.0) * h3;
      out[3] = ((4.0 / 45.0) * a2 + 8.0 / 45.0) * h3 * a - (2.0 / 3.0) * h * a;
      out[4] =
          ((a2 / 15.0 + 4.0 / 15.0) * a2 - 2.0 / 15.0) * h2 + 1.0 / (h * h) + 1.0 / 3.0 - a2 / 3.0;
    }
    if (m > 0.0) zdistintvlmirror(out);
    return 0;
  }
  default: return 0;
  }
}

int32_t zquantnorm(double *out, double p, double *shape) {
  (void)shape;
  out[0] = znorminv(p);
  return 0;
}
