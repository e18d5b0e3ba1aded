// Chi-square distribution functions.
//
// zchisqtail: Q(df/2, x/2) of the regularized incomplete gamma function.
// znchisqcdf: the Poisson mixture P = sum_j e^-l l^j/j! P(a + j, h) (l = nc/2, h = x/2,
// a = df/2), summed outward from the index k of the largest contribution, written as P(a + k, h)
// plus the differences P(a + j, h) - P(a + k, h), which are sums of gamma terms
// h^b e^-h / Gamma(b + 1) and so need no further incomplete gamma evaluations
// (Ding, C. G. (1992), Applied Statistics 41, 478-482; the start index from the cube-root normal
// approximation of the noncentral law, Abramowitz and Stegun 26.4.32).
#include "numeric/zchisq.h"

#include <cmath>

#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"

double zchisqtail(double x, int32_t df) {
  double P, Q, f;
  if (zgammainc(0.5 * x, 0.5 * static_cast<double>(df), &P, &Q, &f) != 0) return ZMISSING;
  return Q;
}

int32_t znchisqcdf(double x, double df, double nc, double *P, double *Q) {
  *Q = ZMISSING;
  if (x < 0.0 || df <= 0.0 || nc < 0.0) {
    *P = ZMISSING;
    return 1;
  }
  if (x == 0.0) {
    *P = 0.0;
    *Q = 1.0;
    return 0;
  }
  const double l = 0.5 * nc, h = 0.5 * x, a = 0.5 * df;
  *P = ZMISSING;
  double k = 0.0;
  if (l != 0.0) {
    const double s = a + l;
    const double t = (l / s + 1.0) * 0.11111111111 / s;
    const double c = zpowchk(h / s, 0.333333);
    const double z = ((c - 1.0 + t) * -1.2 / std::sqrt(t)) * (l / s);
    const double u = z > 1.0 ? z : 1.0;
    const double kf = l / ((0.5 / std::sqrt(l)) * u + 1.0);
    if (kf > 2147483647.0) return 1;
    k = static_cast<double>(static_cast<int32_t>(kf));
  }
  const double b = a + k;
  double Pb, Qb, dens;
  if (zgammainc(h, b, &Pb, &Qb, &dens) != 0) return 1;
  *P = Pb;
  *Q = Qb;
  if (l == 0.0) return 0;

  // Gamma term G = h^b e^-h / Gamma(b + 1) and Poisson weight W = e^-l l^k / k!.
  double g;
  if (b <= 15.0) {
    g = b * std::log(h) - h - zlgamma(b + 1.0);
  } else {
    const double B = b + 1.0;
    g = B + (std::log(h / B) * (B - 0.5) - 0.9189385332046728 - h - 0.5 * std::log(h) -
             zstirling(B));
  }
  const double w = k * std::log(l) - l - zlgamma(k + 1.0);
  if (g + w <= -708.3964185) {
    *P = *Q = ZMISSING;
    return 1;
  }
  const double G = zexpchk(g), W = zexpchk(w);
  double wd = W * k / l, gd = G * b / h, dd = gd;
  double wu = l * W / (k + 1.0), gu = G, du = G;
  double S = 0.0;
  int n = 1;
  double j = k - 1.0, i = k + 1.0;
  for (;;) {
    double td = 0.0;
    if (j >= 0.0) {
      td = wd * dd;
      S += td;
      gd *= (a + j) / h;
      wd *= j / l;
      dd += gd;
      ++n;
      j -= 1.0;
    }
    const double tu = wu * du;
    S -= tu;
    gu *= h / (i + a);
    du += gu;
    ++n;
    if (td + tu < std::fabs(S) * 1.110223024625157e-16) break;
    wu *= l / (i + 1.0);
    i += 1.0;
    if (n >= 1000) {
      *P = *Q = ZMISSING;
      return -1;
    }
  }
  if (n >= 1000) {
    *P = *Q = ZMISSING;
    return -1;
  }
  double p = S + Pb;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  *P = p;
  *Q = 1.0 - p;
  return 0;
}
