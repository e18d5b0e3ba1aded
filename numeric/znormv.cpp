// Normal log-probabilities four arguments at a time (see znormv.h).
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

typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4l __attribute__((vector_size(32)));
typedef uint64_t v4u __attribute__((vector_size(32)));

#define ZLANE inline __attribute__((always_inline))

constexpr double SQRTPI = 1.7724538509055160;     // sqrt(pi)
constexpr double SQRT2BYPI = 0.7978845608028654;  // sqrt(2/pi)
constexpr double LN2HI = 6.93147180369123816490e-01;
constexpr double LN2LO = 1.90821492927058770002e-10;
constexpr double INVLN2 = 1.44269504088896338700e+00;
constexpr double ROUNDER = 6755399441055744.0;     // 1.5 2^52: adding it rounds to an integer
constexpr double TWO52 = 4503599627370496.0;
constexpr double WMAX = 30000.0;

ZLANE v4d vb(double c) { return v4d{c, c, c, c}; }
ZLANE v4d vabs(v4d a) { return (v4d)((v4u)a & 0x7fffffffffffffffULL); }
ZLANE v4d vmin(v4d a, v4d b) { return a < b ? a : b; }
ZLANE v4d vmax(v4d a, v4d b) { return a > b ? a : b; }

// e^x for x <= 0; 0 below -708.3964185, where 2^k leaves the normal range.
ZLANE v4d vexp(v4d x) {
  const v4l under = x < ZEXPMIN;
  x = under ? vb(0.0) : x;
  const v4d t = x * INVLN2 + ROUNDER;
  const v4d k = t - ROUNDER;
  const v4d hi = x - k * LN2HI, lo = k * LN2LO, r = hi - lo;
  const v4d z = r * r;
  const v4d c = r - z * (1.66666666666666019037e-01 +
                         z * (-2.77777777770155933842e-03 +
                              z * (6.61375632143793436117e-05 +
                                   z * (-1.65339022054652515390e-06 + z * 4.13813679705723846039e-08))));
  const v4d y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  const v4u scale = ((v4u)t + 1023) << 52;   // the low bits of t hold k
  return under ? vb(0.0) : y * (v4d)scale;
}

// x = 2^k (1 + f) with sqrt(1/2) <= 1 + f < sqrt 2, for positive normal x; f exact.
ZLANE void vsplit(v4d x, v4d &k, v4d &f) {
  const v4u bits = (v4u)x;
  v4d m = (v4d)((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  v4d e = ((v4d)((bits >> 52) | 0x4330000000000000ULL) - TWO52) - 1023.0;
  const v4l big = m > ZSQRT2;
  m = big ? m * 0.5 : m;
  e = big ? e + 1.0 : e;
  k = e;
  f = m - 1.0;
}

// k ln 2 + ln(1 + f) for sqrt(1/2) - 1 <= f <= sqrt 2 - 1.
ZLANE v4d vlogkf(v4d k, v4d f) {
  const v4d s = f / (2.0 + f), z = s * s, w = z * z;
  const v4d t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const v4d t2 = z * (6.666666666666735130e-01 +
                      w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const v4d R = t2 + t1, hfsq = 0.5 * f * f;
  return k * LN2HI - ((hfsq - (s * (hfsq + R) + k * LN2LO)) - f);
}

// erf(u) for |u| <= 0.46875 (the same steps as the scalar routine), as N / D.
ZLANE void verfsmallnd(v4d u, v4d &n, v4d &d) {
  const v4d s = vabs(u) > XSMALL ? u * u : vb(0.0);
  v4d num = A[4] * s, den = s;
  for (int i = 0; i < 3; ++i) {
    num = (num + A[i]) * s;
    den = (den + B[i]) * s;
  }
  n = u * (num + A[3]);
  d = den + B[3];
}
ZLANE v4d verfsmall(v4d u) {
  v4d n, d;
  verfsmallnd(u, n, d);
  return n / d;
}

// E(y) = e^(y^2) erfc(y) for 0.46875 < y <= 4 as N / D (on y clamped to at most 4).
ZLANE void verfcxnd(v4d y, v4d &n, v4d &d) {
  const v4d ym = vmin(y, vb(MIDDLE));
  v4d num = C[8] * ym, den = ym;
  for (int i = 0; i < 7; ++i) {
    num = (num + C[i]) * ym;
    den = (den + D[i]) * ym;
  }
  n = num + C[7];
  d = den + D[7];
}

// E(y) for the lanes beyond 4, EM (the middle form's value) in the others, and the correction R
// of the form beyond 4 (0 below).
ZLANE v4d verfcxlarge(v4d y, v4d em, v4d &R) {
  const v4l large = y > MIDDLE;
  R = vb(0.0);
  if (!(large[0] | large[1] | large[2] | large[3])) return em;   // the form beyond 4 seldom serves
  const v4d yl = vmax(y, vb(MIDDLE)), z = 1.0 / (yl * yl);
  v4d n2 = P[5] * z, d2 = z;
  for (int i = 0; i < 4; ++i) {
    n2 = (n2 + P[i]) * z;
    d2 = (d2 + Q[i]) * z;
  }
  const v4d rl = z * (n2 + P[4]) / (d2 + Q[4]);
  R = large ? rl : vb(0.0);
  return large ? (ZRSQRTPI - rl) / yl : em;
}

// E(y) = e^(y^2) erfc(y) for y > 0.46875 (either form on its own clamped argument), and the
// correction R of the form beyond 4 (0 below).
ZLANE v4d verfcx(v4d y, v4d &R) {
  v4d n, d;
  verfcxnd(y, n, d);
  return verfcxlarge(y, n / d, R);
}

// The pieces of one end w: Phi(w), the scaled S(w) = Phi(w) e^(w^2/2) (for w <= 0), w^2/2 and
// e^(-w^2/2), and for the tail routine E and R.
struct ZEnd {
  v4d phi, s, hw2, e, E, R;
  v4l small;
};

ZLANE ZEnd vend(v4d w) {
  ZEnd o;
  const v4d y = vabs(w) * ZRSQRT2;
  o.small = y <= SMALL;
  const v4d t = verfsmall(o.small ? w * ZRSQRT2 : vb(0.0));
  const v4d phis = (1.0 + t) * 0.5;
  o.E = verfcx(y, o.R);
  o.hw2 = 0.5 * w * w;
  o.e = vexp(-o.hw2);
  const v4d half = 0.5 * o.e * o.E;
  o.phi = o.small ? phis : w < 0.0 ? half : 1.0 - half;
  o.s = o.small ? phis / (o.small ? o.e : vb(1.0)) : 0.5 * o.E;
  return o;
}

ZLANE v4d vload(const double *p, int64_t n, double pad) {
  v4d v = vb(pad);
  if (n == 4) std::memcpy(&v, p, sizeof v);
  else for (int64_t l = 0; l < n; l++) v[l] = p[l];
  return v;
}
ZLANE void vstore(double *p, v4d v, int64_t n) {
  if (n == 4) std::memcpy(p, &v, sizeof v);
  else for (int64_t l = 0; l < n; l++) p[l] = v[l];
}
ZLANE void vflags(uint8_t *bad, v4l m, int64_t n) {
  for (int64_t l = 0; l < n; l++) bad[l] = uint8_t(m[l] & 1);
}

// ln Phi(w) alone by the steps of vend and znormtailv (the same bits), the small region's erf
// and the others' E through one division.
ZLANE v4d vlogcdf(v4d w) {
  const v4d y = vabs(w) * ZRSQRT2;
  const v4l small = y <= SMALL;
  v4d sn, sd, cn, cd, R;
  verfsmallnd(small ? w * ZRSQRT2 : vb(0.0), sn, sd);
  verfcxnd(y, cn, cd);
  const v4d t = (small ? sn : cn) / (small ? sd : cd);
  const v4d E = verfcxlarge(y, t, R);
  const v4d hw2 = 0.5 * w * w, e = vexp(-hw2);
  const v4l lower = ~small & (w < 0.0), upper = ~small & (w > 0.0);
  // ln of E/2 (lower tail), Phi (near 0), or 1 - Q as log1p(-Q) (upper tail).
  v4d k, f;
  vsplit(lower ? 0.5 * E : (1.0 + t) * 0.5, k, f);
  k = upper ? vb(0.0) : k;
  f = upper ? -(0.5 * e * E) : f;
  const v4d lg = vlogkf(k, f);
  return lower ? lg - hw2 : lg;
}

// ln Phi(w) of four arguments of one region, by vlogcdf's steps for that region alone (the same
// bits): near 0, ln((1 + erf)/2) without E or the exponential; in the lower tail ln(E/2) - w^2/2
// without the erf form or the exponential; in the upper tail log1p(-Q) without the erf form.
enum { ZRNEAR, ZRLOWER, ZRUPPER };

template <int Region>
ZLANE v4d vlogcdfin(v4d w) {
  v4d k, f;
  if constexpr (Region == ZRNEAR) {
    v4d sn, sd;
    verfsmallnd(w * ZRSQRT2, sn, sd);
    vsplit((1.0 + sn / sd) * 0.5, k, f);
    return vlogkf(k, f);
  } else {
    const v4d y = vabs(w) * ZRSQRT2, hw2 = 0.5 * w * w;
    v4d cn, cd, R;
    verfcxnd(y, cn, cd);
    const v4d E = verfcxlarge(y, cn / cd, R);
    if constexpr (Region == ZRLOWER) {
      vsplit(0.5 * E, k, f);
      return vlogkf(k, f) - hw2;
    } else {
      return vlogkf(vb(0.0), -(0.5 * vexp(-hw2) * E));
    }
  }
}

ZLANE bool vall(v4l m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

}  // namespace

__attribute__((target_clones("avx2", "default")))
void znormtailv(const double *wp, double *lp, double *r, double *q, uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += 4) {
    const int64_t nl = n - b < 4 ? n - b : 4;
    v4d w = vload(wp + b, nl, 0.0);
    const v4l out = ~(vabs(w) <= WMAX);
    w = out ? vb(0.0) : w;
    const ZEnd o = vend(w);
    const v4l lower = ~o.small & (w < 0.0), upper = ~o.small & (w > 0.0);
    const v4d Q = 0.5 * o.e * o.E;
    // ln of E/2 (lower tail), Phi (near 0), or 1 - Q as log1p(-Q) (upper tail).
    v4d k, f;
    vsplit(lower ? 0.5 * o.E : o.phi, k, f);
    k = upper ? vb(0.0) : k;
    f = upper ? -Q : f;
    const v4d lg = vlogkf(k, f);
    const v4d num = lower ? vb(SQRT2BYPI) : o.e * ZRSQRT2PI;
    const v4d den = lower ? o.E : o.small ? o.phi : 1.0 - Q;
    const v4d rr = num / den;
    vstore(lp + b, lower ? lg - o.hw2 : lg, nl);
    vstore(r + b, rr, nl);
    vstore(q + b, (lower & (o.R != 0.0)) ? rr * (SQRTPI * o.R) : rr + w, nl);
    vflags(bad + b, out, nl);
  }
}

__attribute__((target_clones("avx2", "default"))) void znormlogcdfv(const double *wp, double *lp,
                                                                    uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += 4) {
    const int64_t nl = n - b < 4 ? n - b : 4;
    v4d w = vload(wp + b, nl, wp[b]);  // a short group padded with its first argument
    const v4l out = ~(vabs(w) <= WMAX);
    w = out ? vb(0.0) : w;
    // Four arguments of one region (a caller that orders its arguments by region makes most so)
    // take that region's form alone.
    const v4l small = vabs(w) * ZRSQRT2 <= SMALL;
    v4d l;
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

__attribute__((target_clones("avx2", "default")))
void znormintvlv(const double *ap, const double *hp, double *lp, double *pp, double *fu, double *fl, uint8_t *bad,
                 int64_t n) {
  for (int64_t b = 0; b < n; b += 4) {
    const int64_t nl = n - b < 4 ? n - b : 4;
    v4d a = vload(ap + b, nl, -1.0), h = vload(hp + b, nl, 1.0);
    v4l out = ~(h >= 1e-5) | ~(vabs(a) + h <= WMAX) | (a > 0.0);
    a = out ? vb(-1.0) : a;
    h = out ? vb(1.0) : h;
    const v4d u = a + h, l = a - h;
    const ZEnd eu = vend(u), el = vend(l);
    const v4l left = u <= 0.0;
    const v4d g = vexp(2.0 * a * h);
    const v4d P = left ? eu.s - g * el.s : eu.phi - el.phi;
    out |= ~(P >= ZDBLMIN);
    // Above 0 with P > 3/4: ln P = log1p(-T) of the exact -T, T = Q(u) + Phi(l).
    const v4d T = 0.5 * eu.e * eu.E + el.phi;
    const v4l near1 = ~left & ~eu.small & (T < 0.25);
    v4d k, f;
    vsplit(out ? vb(1.0) : P, k, f);
    k = near1 ? vb(0.0) : k;
    f = near1 ? -T : f;
    const v4d lg = vlogkf(k, f);
    vstore(lp + b, left ? lg - eu.hw2 : lg, nl);
    vstore(pp + b, P, nl);
    vstore(fu + b, left ? vb(ZRSQRT2PI) : eu.e * ZRSQRT2PI, nl);
    vstore(fl + b, left ? g * ZRSQRT2PI : el.e * ZRSQRT2PI, nl);
    vflags(bad + b, out, nl);
  }
}
