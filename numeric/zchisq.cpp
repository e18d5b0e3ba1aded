// Chi-square distribution functions.
//
// zchisqtail: Q(df/2, x/2) of the regularized incomplete gamma function.
// znchisqcdf: the Poisson mixture P = sum_j e^-l l^j/j! P(a + j, h) (l = nc/2, h = x/2,
// a = df/2), summed outward from the index k of the largest contribution (znchisqpeak), written
// as P(a + k, h) plus the differences P(a + j, h) - P(a + k, h), which are sums of gamma terms
// h^b e^-h / Gamma(b + 1) and so need no further incomplete gamma evaluations (znchisqsum;
// Ding, C. G. (1992), Applied Statistics 41, 478-482; the start index from the cube-root normal
// approximation of the noncentral law, Abramowitz and Stegun 26.4.32). The log-scale service
// (znchisqdist.cpp) sums the same series with the running sums rescaled.
#include "numeric/zchisq.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"

double zchisqtail(double x, int32_t df) {
  double P, Q, f;
  if (zgammainc(0.5 * x, 0.5 * static_cast<double>(df), &P, &Q, &f) != 0) return ZMISSING;
  return Q;
}

double znchisqpeak(double a, double h, double l) {
  if (l == 0.0) return 0.0;
  const double s = a + l;
  const double t = (l / s + 1.0) * 0.11111111111 / s;
  const double c = zpowchk(h / s, 0.333333);
  const double z = ((c - 1.0 + t) * -1.2 / std::sqrt(t)) * (l / s);
  const double u = z > 1.0 ? z : 1.0;
  const double kf = l / ((0.5 / std::sqrt(l)) * u + 1.0);
  if (!(kf <= 2147483647.0)) return -1.0;
  return static_cast<double>(static_cast<int32_t>(kf));
}

// Downward from k the differences P(a + j, h) - P(a + k, h) add the gamma terms of a + j + 1 ..
// a + k (dd), upward they take away those of a + k + 1 .. a + i (du); each is weighted by its
// Poisson weight (wd, wu) and the two sides advance together until a pair of terms is negligible.
int32_t znchisqsum(ZNcChisqSum *s) {
  const double a = s->a, h = s->h, l = s->l, k = s->k, b = a + k;
  const double w = k * std::log(l) - l - zlgamma(k + 1.0);
  s->S = 0.0;
  s->terms = 0;
  if (s->lgterm + w <= ZEXPMIN) return 1;
  const double G = zexpchk(s->lgterm), W = zexpchk(w);
  double wd = W * k / l, gd = G * b / h, dd = gd;
  double wu = l * W / (k + 1.0), gu = G, du = G;
  double S = 0.0, E = s->E;
  int n = 1;
  double j = k - 1.0, i = k + 1.0;
  int32_t rc = 0;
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
    if (td + tu < s->tolerance * std::fabs(S)) break;
    wu *= l / (i + 1.0);
    i += 1.0;
    if (n > 999) {
      rc = -1;
      break;
    }
    if (!s->logscale) continue;
    // Keep the running quantities in range: divide them by a large one and carry its log.
    const double big = std::fmax(std::fmax(std::fabs(dd), std::fabs(gd)), std::fmax(std::fabs(du), std::fabs(S)));
    if (big > ZSQRTBIG) {
      dd /= big;
      gd /= big;
      du /= big;
      gu /= big;
      S /= big;
      E += std::log(big);
    }
    // The Poisson weights fall off on their own while the gamma terms grow (far in the upper
    // tail the terms peak far beyond the weights' peak): lift both weights together before
    // they underflow, S with them, and carry the factor in E.
    if (std::fmax(wd, wu) < 0x1p-500) {
      wd *= 0x1p500;
      wu *= 0x1p500;
      S *= 0x1p500;
      E -= 500.0 * ZLN2;
    }
  }
  s->S = S;
  s->E = E;
  s->terms = n;
  return rc;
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
  const double k = znchisqpeak(a, h, l);
  if (k < 0.0) return 1;
  const double b = a + k;
  double Pb, Qb, dens;
  if (zgammainc(h, b, &Pb, &Qb, &dens) != 0) return 1;
  *P = Pb;
  *Q = Qb;
  if (l == 0.0) return 0;

  // The gamma term h^b e^-h / Gamma(b + 1) on the log scale.
  double g;
  if (b <= 15.0) {
    g = b * std::log(h) - h - zlgamma(b + 1.0);
  } else {
    const double B = b + 1.0;
    g = B + (std::log(h / B) * (B - 0.5) - ZLNSQRT2PI - h - 0.5 * std::log(h) - zstirling(B));
  }
  ZNcChisqSum s{a, h, l, k, g, 0.0, ZEPS, 0, 0.0, 0};
  const int32_t rc = znchisqsum(&s);
  if (rc != 0 || s.terms >= 1000) {
    *P = *Q = ZMISSING;
    return rc == 1 ? 1 : -1;
  }
  double p = s.S + Pb;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  *P = p;
  *Q = 1.0 - p;
  return 0;
}
