// Normal log-probabilities eight arguments at a time (see znormv.h).
//
// With y = |w|/sqrt 2, Cody's rational forms give erf(w/sqrt 2) for y <= 0.46875 and the scaled
// complement E(y) = e^(y^2) erfc(y) beyond (zerfcody.h), so that
//   Phi(w) = (1 + erf(w/sqrt 2))/2                         near 0,
//   Phi(w) = e^(-w^2/2) E(y)/2                             for w < 0,
//   Phi(w) = 1 - Q,  Q = e^(-w^2/2) E(y)/2                 for w > 0.
// In the lower tail ln Phi(w) = -w^2/2 + ln(E/2) and phi/Phi = sqrt(2/pi)/E need no exponential
// and keep their relative accuracy down to w = -30000; beyond y = 4, where
// E = (1/sqrt(pi) - R)/y, phi/Phi + w = (phi/Phi) sqrt(pi) R without cancellation. Above 0,
// ln Phi = ln(1 - Q) is taken as log1p(-Q) of the exact -Q.
//
// An interval (a - h, a + h) with a <= 0 has |a - h| >= |a + h|; with u = a + h <= 0 both ends
// are scaled by e^(u^2/2): S(w) = Phi(w) e^(w^2/2) (E/2 in the tail), and
//   Phi(u) - Phi(l) = e^(-u^2/2) (S(u) - e^(2 a h) S(l)),  phi(u) e^(u^2/2) = 1/sqrt(2 pi),
//   phi(l) e^(u^2/2) = e^(2 a h)/sqrt(2 pi);
// with u > 0 the probability is at least that of (-h, h) and is taken unscaled, its logarithm as
// log1p(-T), T = Q(u) + Phi(l), when it lies above 3/4.
//
// The exponential and logarithm are fdlibm's methods (e_exp.c, e_log.c: argument reduction by
// ln 2 in two parts, the rational form of e^r and the series of ln((1 + s)/(1 - s)) in s^2),
// each within one ulp. Every lane computes every region's form, on arguments clamped into the
// form's own range (no lane overflows, divides by zero or meets an invalid operand, since the
// module runs with those exceptions unmasked), and keeps its own.
#include "numeric/znormv.h"

#include <cstring>

#include "numeric/zconst.h"
#include "numeric/zerfcody.h"

// The lane helpers below are always inlined: no call passes a vector across an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using namespace zerfcody;

// Eight lanes: one AVX-512 register, two AVX2 ones, four SSE2 ones.
constexpr int kW = 8;
typedef double vd __attribute__((vector_size(64)));
typedef int64_t vl __attribute__((vector_size(64)));
typedef uint64_t vu __attribute__((vector_size(64)));

#define ZLANE inline __attribute__((always_inline))

constexpr double SQRTPI = 1.7724538509055160;     // sqrt(pi)
constexpr double SQRT2BYPI = 0.7978845608028654;  // sqrt(2/pi)
constexpr double LN2HI = 6.93147180369123816490e-01;
constexpr double LN2LO = 1.90821492927058770002e-10;
constexpr double INVLN2 = 1.44269504088896338700e+00;
constexpr double ROUNDER = 6755399441055744.0;     // 1.5 2^52: adding it rounds to an integer
constexpr double TWO52 = 4503599627370496.0;
constexpr double WMAX = 30000.0;

ZLANE vd vb(double c) { return vd{c, c, c, c, c, c, c, c}; }
ZLANE vd vabs(vd a) { return (vd)((vu)a & 0x7fffffffffffffffULL); }
ZLANE vd vmin(vd a, vd b) { return a < b ? a : b; }
ZLANE vd vmax(vd a, vd b) { return a > b ? a : b; }
ZLANE bool vany(vl m) {
  int64_t a = 0;
  for (int l = 0; l < kW; l++) a |= m[l];
  return a != 0;
}
ZLANE bool vall(vl m) {
  int64_t a = -1;
  for (int l = 0; l < kW; l++) a &= m[l];
  return a != 0;
}

// e^x for x <= 0; 0 below -708.3964185, where 2^k leaves the normal range.
ZLANE vd vexp(vd x) {
  const vl under = x < ZEXPMIN;
  x = under ? vb(0.0) : x;
  const vd t = x * INVLN2 + ROUNDER;
  const vd k = t - ROUNDER;
  const vd hi = x - k * LN2HI, lo = k * LN2LO, r = hi - lo;
  const vd z = r * r;
  const vd c =
      r - z * (1.66666666666666019037e-01 +
               z * (-2.77777777770155933842e-03 +
                    z * (6.61375632143793436117e-05 +
                         z * (-1.65339022054652515390e-06 + z * 4.13813679705723846039e-08))));
  const vd y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  const vu scale = ((vu)t + 1023) << 52;  // the low bits of t hold k
  return under ? vb(0.0) : y * (vd)scale;
}

// x = 2^k (1 + f) with sqrt(1/2) <= 1 + f < sqrt 2, for positive normal x; f exact.
ZLANE void vsplit(vd x, vd &k, vd &f) {
  const vu bits = (vu)x;
  vd m = (vd)((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  vd e = ((vd)((bits >> 52) | 0x4330000000000000ULL) - TWO52) - 1023.0;
  const vl big = m > ZSQRT2;
  m = big ? m * 0.5 : m;
  e = big ? e + 1.0 : e;
  k = e;
  f = m - 1.0;
}

// k ln 2 + ln(1 + f) for sqrt(1/2) - 1 <= f <= sqrt 2 - 1.
ZLANE vd vlogkf(vd k, vd f) {
  const vd s = f / (2.0 + f), z = s * s, w = z * z;
  const vd t1 = w * (3.999999999940941908e-01 +
                     w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const vd t2 = z * (6.666666666666735130e-01 +
                     w * (2.857142874366239149e-01 +
                          w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const vd R = t2 + t1, hfsq = 0.5 * f * f;
  return k * LN2HI - ((hfsq - (s * (hfsq + R) + k * LN2LO)) - f);
}

// erf(u) for |u| <= 0.46875 (the same steps as the scalar routine), as N / D.
ZLANE void verfsmallnd(vd u, vd &n, vd &d) {
  const vd s = vabs(u) > XSMALL ? u * u : vb(0.0);
  vd num = A[4] * s, den = s;
  for (int i = 0; i < 3; ++i) {
    num = (num + A[i]) * s;
    den = (den + B[i]) * s;
  }
  n = u * (num + A[3]);
  d = den + B[3];
}
ZLANE vd verfsmall(vd u) {
  vd n, d;
  verfsmallnd(u, n, d);
  return n / d;
}

// E(y) = e^(y^2) erfc(y) for 0.46875 < y <= 4 as N / D (on y clamped to at most 4).
ZLANE void verfcxnd(vd y, vd &n, vd &d) {
  const vd ym = vmin(y, vb(MIDDLE));
  vd num = C[8] * ym, den = ym;
  for (int i = 0; i < 7; ++i) {
    num = (num + C[i]) * ym;
    den = (den + D[i]) * ym;
  }
  n = num + C[7];
  d = den + D[7];
}

// E(y) for the lanes beyond 4, EM (the middle form's value) in the others, and the correction R
// of the form beyond 4 (0 below).
ZLANE vd verfcxlarge(vd y, vd em, vd &R) {
  const vl large = y > MIDDLE;
  R = vb(0.0);
  if (!vany(large)) return em;  // the form beyond 4 seldom serves
  const vd yl = vmax(y, vb(MIDDLE)), z = 1.0 / (yl * yl);
  vd n2 = P[5] * z, d2 = z;
  for (int i = 0; i < 4; ++i) {
    n2 = (n2 + P[i]) * z;
    d2 = (d2 + Q[i]) * z;
  }
  const vd rl = z * (n2 + P[4]) / (d2 + Q[4]);
  R = large ? rl : vb(0.0);
  return large ? (ZRSQRTPI - rl) / yl : em;
}

// E(y) = e^(y^2) erfc(y) for y > 0.46875 (either form on its own clamped argument), and the
// correction R of the form beyond 4 (0 below).
ZLANE vd verfcx(vd y, vd &R) {
  vd n, d;
  verfcxnd(y, n, d);
  return verfcxlarge(y, n / d, R);
}

// The pieces of one end w: Phi(w), the scaled S(w) = Phi(w) e^(w^2/2) (for w <= 0), w^2/2 and
// e^(-w^2/2), and for the tail routine E and R.
struct ZEnd {
  vd phi, s, hw2, e, E, R;
  vl small;
};

ZLANE ZEnd vend(vd w) {
  ZEnd o;
  const vd y = vabs(w) * ZRSQRT2;
  o.small = y <= SMALL;
  const vd t = verfsmall(o.small ? w * ZRSQRT2 : vb(0.0));
  const vd phis = (1.0 + t) * 0.5;
  o.E = verfcx(y, o.R);
  o.hw2 = 0.5 * w * w;
  o.e = vexp(-o.hw2);
  const vd half = 0.5 * o.e * o.E;
  o.phi = o.small ? phis : w < 0.0 ? half : 1.0 - half;
  o.s = o.small ? phis / (o.small ? o.e : vb(1.0)) : 0.5 * o.E;
  return o;
}

ZLANE vd vload(const double *p, int64_t n, double pad) {
  vd v = vb(pad);
  if (n == kW)
    std::memcpy(&v, p, sizeof v);
  else for (int64_t l = 0; l < n; l++) v[l] = p[l];
  return v;
}
ZLANE void vstore(double *p, vd v, int64_t n) {
  if (n == kW)
    std::memcpy(p, &v, sizeof v);
  else for (int64_t l = 0; l < n; l++) p[l] = v[l];
}
ZLANE void vflags(uint8_t *bad, vl m, int64_t n) {
  for (int64_t l = 0; l < n; l++) bad[l] = uint8_t(m[l] & 1);
}

// ln Phi(w) alone by the steps of vend and znormtailv (the same bits), the small region's erf
// and the others' E through one division.
ZLANE vd vlogcdf(vd w) {
  const vd y = vabs(w) * ZRSQRT2;
  const vl small = y <= SMALL;
  vd sn, sd, cn, cd, R;
  verfsmallnd(small ? w * ZRSQRT2 : vb(0.0), sn, sd);
  verfcxnd(y, cn, cd);
  const vd t = (small ? sn : cn) / (small ? sd : cd);
  const vd E = verfcxlarge(y, t, R);
  const vd hw2 = 0.5 * w * w, e = vexp(-hw2);
  const vl lower = ~small & (w < 0.0), upper = ~small & (w > 0.0);
  // ln of E/2 (lower tail), Phi (near 0), or 1 - Q as log1p(-Q) (upper tail).
  vd k, f;
  vsplit(lower ? 0.5 * E : (1.0 + t) * 0.5, k, f);
  k = upper ? vb(0.0) : k;
  f = upper ? -(0.5 * e * E) : f;
  const vd lg = vlogkf(k, f);
  return lower ? lg - hw2 : lg;
}

// ln Phi(w) of eight arguments of one region, by vlogcdf's steps for that region alone (the same
// bits): near 0, ln((1 + erf)/2) without E or the exponential; in the lower tail ln(E/2) - w^2/2
// without the erf form or the exponential; in the upper tail log1p(-Q) without the erf form.
enum { ZRNEAR, ZRLOWER, ZRUPPER };

template <int Region>
ZLANE vd vlogcdfin(vd w) {
  vd k, f;
  if constexpr (Region == ZRNEAR) {
    vd sn, sd;
    verfsmallnd(w * ZRSQRT2, sn, sd);
    vsplit((1.0 + sn / sd) * 0.5, k, f);
    return vlogkf(k, f);
  } else {
    const vd y = vabs(w) * ZRSQRT2, hw2 = 0.5 * w * w;
    vd cn, cd, R;
    verfcxnd(y, cn, cd);
    const vd E = verfcxlarge(y, cn / cd, R);
    if constexpr (Region == ZRLOWER) {
      vsplit(0.5 * E, k, f);
      return vlogkf(k, f) - hw2;
    } else {
      return vlogkf(vb(0.0), -(0.5 * vexp(-hw2) * E));
    }
  }
}

}  // namespace

__attribute__((target_clones("avx512f", "avx2", "default"))) void
znormtailv(const double *wp, double *lp, double *r, double *q, uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += kW) {
    const int64_t nl = n - b < kW ? n - b : kW;
    vd w = vload(wp + b, nl, 0.0);
    const vl out = ~(vabs(w) <= WMAX);
    w = out ? vb(0.0) : w;
    const ZEnd o = vend(w);
    const vl lower = ~o.small & (w < 0.0), upper = ~o.small & (w > 0.0);
    const vd Q = 0.5 * o.e * o.E;
    // ln of E/2 (lower tail), Phi (near 0), or 1 - Q as log1p(-Q) (upper tail).
    vd k, f;
    vsplit(lower ? 0.5 * o.E : o.phi, k, f);
    k = upper ? vb(0.0) : k;
    f = upper ? -Q : f;
    const vd lg = vlogkf(k, f);
    const vd num = lower ? vb(SQRT2BYPI) : o.e * ZRSQRT2PI;
    const vd den = lower ? o.E : o.small ? o.phi : 1.0 - Q;
    const vd rr = num / den;
    vstore(lp + b, lower ? lg - o.hw2 : lg, nl);
    vstore(r + b, rr, nl);
    vstore(q + b, (lower & (o.R != 0.0)) ? rr * (SQRTPI * o.R) : rr + w, nl);
    vflags(bad + b, out, nl);
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
znormlogcdfv(const double *wp, double *lp, uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += kW) {
    const int64_t nl = n - b < kW ? n - b : kW;
    vd w = vload(wp + b, nl, wp[b]);  // a short group padded with its first argument
    const vl out = ~(vabs(w) <= WMAX);
    w = out ? vb(0.0) : w;
    // Eight arguments of one region (a caller that orders its arguments by region makes most so)
    // take that region's form alone.
    const vl small = vabs(w) * ZRSQRT2 <= SMALL;
    vd l;
    if (vall(small))
      l = vlogcdfin<ZRNEAR>(w);
    else if (vall(~small & (w < 0.0)))
      l = vlogcdfin<ZRLOWER>(w);
    else if (vall(~small & (w > 0.0)))
      l = vlogcdfin<ZRUPPER>(w);
    else
      l = vlogcdf(w);
    vstore(lp + b, l, nl);
    vflags(bad + b, out, nl);
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
znormintvlv(const double *ap, const double *hp, double *lp, double *pp, double *fu, double *fl,
            uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += kW) {
    const int64_t nl = n - b < kW ? n - b : kW;
    vd a = vload(ap + b, nl, -1.0), h = vload(hp + b, nl, 1.0);
    vl out = ~(h >= 1e-5) | ~(vabs(a) + h <= WMAX) | (a > 0.0);
    a = out ? vb(-1.0) : a;
    h = out ? vb(1.0) : h;
    const vd u = a + h, l = a - h;
    const ZEnd eu = vend(u), el = vend(l);
    const vl left = u <= 0.0;
    const vd g = vexp(2.0 * a * h);
    const vd P = left ? eu.s - g * el.s : eu.phi - el.phi;
    out |= ~(P >= ZDBLMIN);
    // Above 0 with P > 3/4: ln P = log1p(-T) of the exact -T, T = Q(u) + Phi(l).
    const vd T = 0.5 * eu.e * eu.E + el.phi;
    const vl near1 = ~left & ~eu.small & (T < 0.25);
    vd k, f;
    vsplit(out ? vb(1.0) : P, k, f);
    k = near1 ? vb(0.0) : k;
    f = near1 ? -T : f;
    const vd lg = vlogkf(k, f);
    vstore(lp + b, left ? lg - eu.hw2 : lg, nl);
    vstore(pp + b, P, nl);
    vstore(fu + b, left ? vb(ZRSQRT2PI) : eu.e * ZRSQRT2PI, nl);
    vstore(fl + b, left ? g * ZRSQRT2PI : el.e * ZRSQRT2PI, nl);
    vflags(bad + b, out, nl);
  }
}
