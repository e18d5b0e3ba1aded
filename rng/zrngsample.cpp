// Variate samplers (see zrngsample.h). Algorithms:
//   beta     a, b < 1: switching algorithm of Atkinson and Whittaker (Appl. Stat. 25 (1976)
//            157-159); a, b > 1: Cheng's BB; one shape below 1, the other above: Cheng's BC
//            (Comm. ACM 21 (1978) 317-322); a shape of 1: inversion.
//   gamma    a > 1: Cheng's GB (Appl. Stat. 26 (1977) 71-75); a <= 1: rejection from a
//            power/exponential envelope split at 1/2 for the fractional part, plus -ln of a
//            product of uniforms for the integer part.
//   binomial n > 300 with both n p and n (1 - p) above 5: rounded normal; else inversion from
//            the smaller side with the recurrence f(k) = f(k - 1) ((n + 1) r / k - r).
//   Poisson  mean >= 85: rounded normal (method 2); mean >= 8 or integral: search from the
//            mode m = floor(mean) (method 1), plus Poisson(mean - m) by inversion; else
//            inversion from 0 (method 0).
//   Cauchy   ratio of a uniform point in the disc; normal: Marsaglia's polar method;
//   Tweedie  Poisson number of gamma summands; inverse Gaussian: Michael, Schucany and Haas
//            (Amer. Stat. 30 (1976) 88-90).
#include "rng/zrngsample.h"

#include <cfloat>
#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "rng/zrngmessage.h"

namespace {

constexpr double ONEMINUS = 1.0 - 0x1p-53;
constexpr double TINYBIN = 2.2250738585072018e-307;

inline double unif(ZRngStream *s) { return s->unif(s->state); }
inline bool isfin(double v) { return std::isfinite(v); }

// ---- beta ------------------------------------------------------------------------------------
// Cache constants by algorithm:
//   AW: t, p, 1/a, 1/b;  BB: A, B, alpha, beta, gamma;  BC: A, B, alpha, beta, k1, k2, L.
enum { BETA_AW = 1, BETA_BB, BETA_BC, BETA_EDGE };

void betasetup(double a, double b, ZRngBetaCache *c) {
  c->a = a;
  c->b = b;
  double *k = c->c;
  if (a < 1 && b < 1) {
    const double t = 1.0 / (1.0 + std::sqrt(b * (1.0 - b) / (a * (1.0 - a))));
    k[0] = BETA_AW;
    k[1] = t;
    k[2] = b * t / (b * t + a * (1.0 - t));
    k[3] = 1.0 / a;
    k[4] = 1.0 / b;
  } else if (a > 1 && b > 1) {
    const double A = std::fmax(a, b), B = std::fmin(a, b), al = a + b;
    const double be = std::sqrt((al - 2.0) / (2.0 * A * B - al));
    k[0] = BETA_BB;
    k[1] = A;
    k[2] = B;
    k[3] = al;
    k[4] = be;
    k[5] = B + 1.0 / be;
  } else if (a != 1 && b != 1) {
    const double A = std::fmax(a, b), B = std::fmin(a, b), be = 1.0 / B, de = 1.0 + A - B;
    k[0] = BETA_BC;
    k[1] = A;
    k[2] = B;
    k[3] = A + B;
    k[4] = be;
    k[5] = de * (0.0138888889 + 0.0416666667 * B) / (A * be - 0.777777778);
    k[6] = 0.25 + (0.5 + 0.25 / de) * B;
    k[7] = ZEXPMAX - std::log(A);
  } else {
    k[0] = BETA_EDGE;
  }
}

double betaaw(double a, double b, const double *k, ZRngStream *s) {
  const double t = k[1], p = k[2];
  for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
    const double u = unif(s), e = -std::log(unif(s));
    if (u <= p) {
      const double x = t * zpowchk(u / p, k[3]);
      if (e >= (1.0 - b) * (t - x) / (1.0 - t) || e >= (1.0 - b) * std::log((1.0 - x) / (1.0 - t)))
        return x;
    } else {
      const double x = 1.0 - (1.0 - t) * zpowchk((1.0 - u) / (1.0 - p), k[4]);
      if (e >= (1.0 - a) * (x / t - 1.0) || e >= (1.0 - a) * std::log(x / t)) return x;
    }
  }
  return ZMISSING;
}

double betabb(double a, const double *k, ZRngStream *s) {
  const double A = k[1], B = k[2], al = k[3], be = k[4], ga = k[5];
  for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
    const double u1 = unif(s), u2 = unif(s);
    const double v = be * std::log(u1 / (1.0 - u1));
    const double w = B * zexpchk(v);
    const double z = u1 * u1 * u2;
    const double r = ga * v - 1.38629436;
    const double t = B + r - w;
    if (t + 2.60943791 > 5.0 * z || t >= std::log(z) ||
        r + al * std::log(al / (A + w)) >= std::log(z))
      return B == a ? w / (A + w) : A / (A + w);
  }
  return ZMISSING;
}

double betabc(double a, const double *k, ZRngStream *s) {
  const double A = k[1], B = k[2], al = k[3], be = k[4], k1 = k[5], k2 = k[6], L = k[7];
  for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
    const double u1 = unif(s), u2 = unif(s);
    double z;
    bool at_once = false;
    if (u1 < 0.5) {
      const double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) at_once = true;
      else if (z >= k2) continue;
    }
    const double v = be * std::log(u1 / (1.0 - u1));
    const double w = v > L ? DBL_MAX : A * zexpchk(v);
    if (at_once || al * (v + std::log(al / (B + w))) - 1.38629436 >= std::log(z)) {
      if (A == a) return w == DBL_MAX ? 1.0 : w / (B + w);
      return w == DBL_MAX ? 0.0 : B / (B + w);
    }
  }
  return ZMISSING;
}

// ---- gamma -----------------------------------------------------------------------------------
// Cache: a > 1: c[0] = 1/sqrt(2a - 1), c[1] = a - ln 4, c[2] = a + 1/c[0];
//        a <= 1: c[3] = delta, c[4] = 1/delta, c[5] = delta - 1, c[6] = q.
void gammasetup(double a, ZRngGammaCache *g) {
  g->a = a;
  const double n = std::floor(a);
  g->n = n < 2147483647.0 ? static_cast<int32_t>(n) : 2147483647;
  const double de = a - n;
  g->c[3] = de;
  if (a > 1) {
    g->c[0] = 1.0 / std::sqrt(2.0 * a - 1.0);
    g->c[1] = a - 1.3862943611198906;
    g->c[2] = a + 1.0 / g->c[0];
  } else {
    g->c[4] = de != 0 ? 1.0 / de : 0.0;
    g->c[5] = de - 1.0;
    g->c[6] = 0.5 / (0.606530659712633 * de + 0.5);
  }
}

double gammadraw(double a, ZRngStream *s) {
  ZRngGammaCache *g = &s->gamma;
  if (g->a != a) gammasetup(a, g);
  if (a > 1) {
    const double c = g->c[0], b = g->c[1], d = g->c[2];
    for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
      const double u1 = unif(s), u2 = unif(s);
      const double v = c * std::log(u1 / (1.0 - u1));
      const double x = a * zexpchk(v);
      if (b - x + d * v >= std::log(u1 * u1 * u2)) return x;
    }
    return ZMISSING;
  }
  double x = 0.0;
  if (g->c[3] != 0) {
    const double q = g->c[6];
    int64_t i = 0;
    for (; i < ZRNG_MAXTRIES; ++i) {
      const double u1 = unif(s), u2 = unif(s), u3 = unif(s);
      if (u1 <= q) {
        x = 0.5 * zpowchk(u2, g->c[4]);
        if (u3 <= zexpchk(-x)) break;
      } else {
        x = 0.5 - std::log(u2);
        if (u3 <= zpowchk(2.0 * x, g->c[5])) break;
      }
    }
    if (i == ZRNG_MAXTRIES) return ZMISSING;
  }
  double prod = 1.0;
  for (int32_t k = 0; k < g->n; ++k) prod *= unif(s);
  return x - std::log(prod);
}

// ---- Poisson ---------------------------------------------------------------------------------
// Cache: c[0] = m, c[1] = e^-mean, c[2] = e^(m - mean), c[3] = f(m), c[4] = F(m), c[5] = sqrt.
void poissonsetup(double mean, ZRngPoissonCache *c) {
  c->mean = mean;
  const double m = std::floor(mean);
  c->c[0] = m;
  c->c[1] = zexpchk(-mean);
  c->c[2] = zexpchk(m - mean);
  if (mean >= 85) {
    c->method = 2;
    return;
  }
  c->method = mean >= 8 || m == mean ? 1 : 0;
  double f = zexpchk(-m), F = f;
  for (int i = 1; i <= static_cast<int>(m); ++i) {
    f *= m / i;
    F += f;
  }
  c->c[3] = m == 0 ? 1.0 : f;
  c->c[4] = m == 0 ? 1.0 : F;
}

// Inversion from 0 with P(0) = e0 and mean lambda.
double poisinv(double lambda, double e0, ZRngStream *s) {
  const double u = unif(s);
  double k = 0, f = e0, F = e0;
  while (F < u && F <= ONEMINUS && f >= ZEPS) {
    k += 1;
    f *= lambda / k;
    F += f;
  }
  return k;
}

double poissondraw(double mean, ZRngStream *s) {
  ZRngPoissonCache *c = &s->poisson;
  if (c->mean != mean) poissonsetup(mean, c);
  if (c->method == 2) {
    const double u1 = unif(s), u2 = unif(s);
    const double x =
        std::floor(mean + 0.5 + std::sqrt(-2.0 * mean * std::log(u1)) * std::cos(ZTWOPI * u2));
    return x > 0 ? x : 0.0;
  }
  if (c->method == 0) return poisinv(mean, c->c[1], s);
  const double m = c->c[0];
  double k = m, f = c->c[3], F = c->c[4];
  const double u = unif(s);
  if (u <= F) {
    // Search down from the mode: F(k - 1) = F(k) - f(k), f(k - 1) = f(k) k / m.
    while (k > 0) {
      F -= f;
      if (F < u) break;
      f *= k / m;
      k -= 1;
    }
  } else {
    do {
      k += 1;
      f *= m / k;
      F += f;
    } while (u > F && F < ONEMINUS && f > ZEPS);
  }
  if (m == mean) return k;
  return k + poisinv(mean - m, c->c[2], s);
}

// ---- normal ----------------------------------------------------------------------------------
// One deviate by the polar method, keeping the second waiting.
double polar(ZRngStream *s) {
  ZRngPolarCache *c = &s->polar;
  if (c->waiting) {
    c->waiting = 0;
    return c->deviate;
  }
  for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
    const double u1 = unif(s), u2 = unif(s);
    const double x = (u1 - 1.0) + u1, y = (u2 - 1.0) + u2;
    const double r = x * x + y * y;
    if (r >= 1.0 || r == 0.0) continue;
    const double f = std::sqrt(-2.0 * std::log(r) / r);
    c->deviate = y * f;
    c->waiting = 1;
    return x * f;
  }
  return ZMISSING;
}

} // namespace

double zrngbeta(double a, double b, ZRngStream *s) {
  if (!(a > 0 && b > 0 && isfin(a) && isfin(b))) return ZMISSING;
  ZRngBetaCache *c = &s->beta;
  if (c->a != a || c->b != b || c->c[0] == 0) betasetup(a, b, c);
  switch (static_cast<int>(c->c[0])) {
  case BETA_AW: return betaaw(a, b, c->c, s);
  case BETA_BB: return betabb(a, c->c, s);
  case BETA_BC: return betabc(a, c->c, s);
  default: break;
  }
  const double u = unif(s);
  if (b == 1) return a == 1 ? u : zpowchk(u, 1.0 / a);
  return 1.0 - zpowchk(u, 1.0 / b);
}

double zrnggamma(double a, ZRngStream *s) {
  if (!(a > 0 && isfin(a))) return ZMISSING;
  return gammadraw(a, s);
}

double zrngbinomial(uint64_t n, double p, ZRngStream *s) {
  if (!(p >= 0 && p <= 1)) return ZMISSING;
  ZRngBinomialCache *c = &s->binomial;
  const double dn = static_cast<double>(n);
  // Cache: c[0] = n p or f0, c[1] = n or r, c[2] = sigma or g, c[3] = n, c[4] = 1 normal.
  if (c->p != p || c->c[3] != dn || c->n != static_cast<int32_t>(n)) {
    c->p = p;
    c->n = static_cast<int32_t>(n);
    c->c[3] = dn;
    if (n > 300 && dn * p > 5 && dn * (1.0 - p) > 5) {
      c->c[4] = 1;
      c->c[0] = dn * p;
      c->c[1] = dn;
      c->c[2] = std::sqrt(dn * p * (1.0 - p));
    } else {
      const double q = std::fmin(p, 1.0 - p);
      c->c[4] = 0;
      c->c[0] = zexpchk(dn * zlog1p(-q));
      c->c[1] = q / (1.0 - q);
      c->c[2] = (dn + 1.0) * c->c[1];
    }
  }
  if (c->c[4] != 0) {
    const double np = c->c[0], sigma = c->c[2];
    for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
      const double u1 = unif(s), u2 = unif(s);
      const double x =
          std::floor(np + 0.5 + std::sqrt(-2.0 * std::log(u1)) * std::cos(ZTWOPI * u2) * sigma);
      if (x >= 0 && x <= dn) return x;
    }
    return ZMISSING;
  }
  const double f0 = c->c[0], r = c->c[1], g = c->c[2];
  if (f0 < TINYBIN) {
    if (!c->underflow_issued) {
      c->underflow_issued = 1;
      zrngmessage(4, ZRNG_MSG_BINOMUFLOW, n, p);
    }
    return ZMISSING;
  }
  const double u = unif(s);
  double k = 0, f = f0, F = f0;
  while (F < u && F <= ONEMINUS && f >= TINYBIN) {
    k += 1;
    f *= g / k - r;
    F += f;
  }
  if (k > dn) k = dn;
  return p > 0.5 ? dn - k : k;
}

double zrngpoisson(double mean, ZRngStream *s) {
  if (!(mean >= 0 && isfin(mean))) return ZMISSING;
  return poissondraw(mean, s);
}

double zrngcauchy(ZRngStream *s) {
  for (int64_t i = 0; i < ZRNG_MAXTRIES; ++i) {
    const double x = unif(s) - 0.5, y = unif(s) - 0.5;
    if (x * x + y * y <= 0.25 && y != 0.0) return x / y;
  }
  return ZMISSING;
}

double zrngdiscrete(int64_t n, const double *p, ZRngStream *s) {
  if (n < 1) return 1.0;
  if (!p) return ZMISSING;
  for (int64_t i = 0; i < n; ++i)
    if (!(p[i] >= 0 && isfin(p[i]))) return ZMISSING;
  const double u = unif(s);
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum += p[i];
    if (sum >= u) return static_cast<double>(i + 1);
  }
  return static_cast<double>(n + 1);
}

double zrngnormalpolar(ZRngStream *s) {
  if (!s->fill) return polar(s);
  for (uint64_t i = 0; i < s->fillcount; ++i) s->fill[i] = polar(s);
  return 0.0;
}

double zrngtweedie(double p, double mu, double phi, ZRngStream *s, int32_t *status) {
  if (!(p > 1 && p < 2 && mu > 0 && phi > 0 && isfin(mu) && isfin(phi))) {
    if (status) *status = 1;
    return ZMISSING;
  }
  if (status) *status = 0;
  const double lambda = zpowchk(mu, 2.0 - p) / ((2.0 - p) * phi);
  if (!isfin(lambda)) {
    if (status) *status = 1;
    return ZMISSING;
  }
  const double n = poissondraw(lambda, s);
  if (n == 0) return 0.0;
  const double g = gammadraw(n * (2.0 - p) / (p - 1.0), s);
  return g * phi * (p - 1.0) * zpowchk(mu, p - 1.0);
}

double zrnginvgauss(double lambda, double mu, ZRngStream *s) {
  if (!(lambda > 0 && mu > 0 && isfin(lambda) && isfin(mu))) return ZMISSING;
  // The normal and the uniform are drawn singly, whatever the stream's fill array.
  const double z = polar(s), y = z * z;
  double x;
  if (lambda / mu < 1e-6) {
    x = lambda / y;
  } else {
    const double my = mu * y;
    x = mu + (mu / (2.0 * lambda)) * (my - std::sqrt(4.0 * lambda * my + my * my));
  }
  const double u = unif(s);
  return u <= mu / (mu + x) ? x : mu * mu / x;
}
