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
// ln Phi = ln(1 - Q) is taken as log1p(-Q) of the exact -Q. ln Phi alone (znormlogcdfv) takes
// polynomials on [-4.2, 4.2) instead (kLogCdfTab below), these forms beyond.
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
// Across the lanes by halves (shuffles and one vector operation a step, no lane taken apart).
ZLANE vl vfoldor(vl m) {
  m |= __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
  m |= __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
  return m | __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
}
ZLANE bool vany(vl m) { return vfoldor(m)[0] != 0; }
ZLANE bool vall(vl m) { return vfoldor(~m)[0] == 0; }
ZLANE double vminall(vd a) {
  a = vmin(a, __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3));
  a = vmin(a, __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5));
  return vmin(a, __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6))[0];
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

// ln Phi on [-4.2, 4.2) by interval: a polynomial of degree 14 in u = w - c on each of 14
// intervals of width 0.6 (c the centre; tools/reference/numeric_normal_logcdf_poly.py), within
// an ulp of ln Phi with no division, exponential or logarithm; the constant term added as lo, then
// hi. Every lane takes its own interval's polynomial: one per interval the lanes meet (an ordered
// group meets one or two).
// Generated by tools/reference/numeric_normal_logcdf_poly.py: per interval the centre c,
// the constant term as lo + hi, then the coefficients of u^1 .. u^14, u = w - c.
constexpr double kLogCdfTab[14][17] = {
    // [-4.2, -3.6): 0.05 ulp
    {-3.9, 2.998521045157628e-17, -9.942304391691357, 4.130365320908112, -0.4757464663093676,
     0.0031398443056644396, 0.00042317383105040725, 5.621583568394742e-05, 7.134725514060815e-06,
     8.391911775218975e-07, 8.711507798589852e-08, 7.04623686159717e-09, 2.0192489663635058e-10,
     -7.838532081091568e-11, -2.3525041021648456e-11, -4.4855745635328655e-12,
     -6.773997918416644e-13},
    // [-3.6, -3.0): 0.01 ulp
    {-3.3, 1.6767229782772393e-16, -7.634616148071128, 3.563266266677637, -0.4690439036032911,
     0.004392874457043302, 0.0006375535085386421, 8.941557303038867e-05, 1.1666707945180727e-05,
     1.3486637521612e-06, 1.2357565568863068e-07, 5.0476608017628e-09, -1.2598093408492216e-09,
     -4.4352581551938566e-10, -9.053173666243788e-11, -1.4299151960637756e-11,
     -1.7470520217321639e-12},
    // [-3.0, -2.4): 0.02 ulp
    {-2.7, -1.8849440463369187e-16, -5.664473168396443, 3.0057725862488596, -0.4595414286866187,
     0.006301968868482423, 0.0009801495754100929, 0.0001431522171892456, 1.861342014424698e-05,
     1.9487233760915945e-06, 1.0711552932824164e-07, -1.7215801523341245e-08, -7.47192693525689e-09,
     -1.6515568111965077e-09, -2.6764296430111075e-10, -3.074163587755903e-11,
     -1.2675668859145573e-12},
    // [-2.4, -1.8): 0.05 ulp
    {-2.1, 4.0682599160111506e-16, -4.024944222243985, 2.4620779512981086, -0.44573207027113193,
     0.00925929386119827, 0.0015255632027982213, 0.00022571878922745232, 2.7289678144023167e-05,
     1.956451729234426e-06, -1.8606241914626133e-07, -1.1033943034890471e-07,
     -2.659730216417058e-08, -4.367364784606139e-09, -4.315565174793388e-10, 1.9931834375634566e-11,
     2.0966860560054563e-11},
    // [-1.8, -1.2): 0.07 ulp
    {-1.5, -4.530343879641876e-17, -2.7059444008238898, 1.938677166622543, -0.42522670322489864,
     0.01385865407065452, 0.002361801332023969, 0.00033407603217087766, 3.073214766332945e-05,
     -1.2652308378898766e-06, -1.3901333804541727e-06, -3.703112915085949e-07,
     -6.01033353331991e-08, -3.919474179379438e-09, 1.2428112145537926e-09, 5.681200966559227e-10,
     1.2724293361842687e-10},
    // [-1.2, -0.6): 0.01 ulp
    {-0.9, 1.0061158300889988e-16, -1.6924928065613383, 1.4456430984031134, -0.3944025896988759,
     0.020848961216814888, 0.003503568523888072, 0.0004110648671067906, 2.997941829793151e-06,
     -1.4327149433655376e-05, -4.346644718478378e-06, -6.742109301484863e-07,
     -2.0588596502819862e-09, 3.294193069630241e-08, 1.0700743857480323e-08, 1.7144007879321618e-09,
     -9.768299966311897e-12},
    // [-0.6, 0.0): 0.04 ulp
    {-0.3, 1.4212153763785654e-17, -0.9621028181688507, 0.9981659688584833, -0.34844275536482483,
     0.030663863320736895, 0.004598985300871958, 0.00025089998786121195, -0.00011155707927617451,
     -4.1788833736284906e-05, -6.010197819408746e-06, 6.023326500677779e-07, 5.415862021743709e-07,
     1.2943189853034558e-07, 5.8708469584107345e-09, -6.700510071783474e-09,
     -2.462868946658917e-09},
    // [0.0, 0.6): 0.22 ulp
    {0.3, 1.2993344758041886e-17, -0.4814101615884812, 0.6172208536127345, -0.2830639191091264,
     0.041911552161790856, 0.00439121733814643, -0.0005161573035710348, -0.000317536123107014,
     -4.368822113452413e-05, 9.959775742023809e-06, 5.653597185860552e-06, 7.737240254434969e-07,
     -2.207825019661162e-07, -1.216502435240378e-07, -1.545429416588732e-08, 5.332979737426137e-09},
    // [0.6, 1.2): 0.07 ulp
    {0.9, 1.5461179324380481e-18, -0.2034146097557469, 0.32610889376111957, -0.19992250748755439,
     0.049089608455890284, 0.0009479740576217078, -0.0017692631388284195, -0.00029054176571452353,
     8.002508707435991e-05, 3.697983081218219e-05, 1.2672922433976566e-07, -3.2340072943607114e-06,
     -6.564423158736599e-07, 1.6667254173645224e-07, 9.344749547000348e-08, 3.428573376526178e-09},
    // [1.2, 1.8): 0.25 ulp
    {1.5, -4.70170071007428e-18, -0.06914345561223398, 0.13878975045885075, -0.1137236102603531,
     0.04425262771324366, -0.005022725771358821, -0.0018326941307240888, 0.0003205268337532509,
     0.0001645461582156306, -1.9042525348468878e-05, -1.7165254759815385e-05, 5.015237525724317e-07,
     1.7925667974064883e-06, 1.0967299881302357e-07, -1.7275790351916935e-07,
     -2.6936493919645335e-08},
    // [1.8, 2.4): 0.06 ulp
    {2.1, 1.4910221676431005e-18, -0.018025915557727746, 0.044783629573456815, -0.04802559779101596,
     0.027587820579146653, -0.007865900222054852, 0.00010136337609636243, 0.0005819955891785397,
     -6.779271178312416e-05, -5.099910892849969e-05, 1.0147036976458084e-05, 4.752101093714838e-06,
     -1.3053825145638871e-06, -4.5004444152088766e-07, 1.537630347372147e-07,
     4.091819998540319e-08},
    // [2.4, 3.0): 0.75 ulp
    {2.7, 6.491317033350932e-21, -0.003472997683837468, 0.01045718961687774, -0.014171882390126615,
     0.011110627922555138, -0.005262733837671417, 0.0012917705535685135, 3.908699954756742e-05,
     -0.00012684514385966978, 2.3589330779925163e-05, 8.061172964569662e-06, -3.867447949511188e-06,
     -1.4783675006068514e-07, 4.1971764219655884e-07, -5.098460470808307e-08,
     -3.318115006588741e-08},
    // [3.0, 3.6): 0.55 ulp
    {3.3, 5.610932128426172e-21, -0.0004835410295067197, 0.0017234020732229101,
     -0.0028450984781707967, 0.002845643479527996, -0.0018786230799683512, 0.0008191974415662746,
     -0.00020582601986096936, 3.774761852200806e-06, 1.7985926110419667e-05, -5.816718531070533e-06,
     -5.668765630231349e-08, 5.60901682682686e-07, -1.4012569758245978e-07, -1.6542652854815727e-08,
     1.621478900850041e-08},
    // [3.6, 4.2): 0.90 ulp
    {3.9, -2.7369195853996676e-21, -4.8097500683844405e-05, 0.0001986650264542292,
     -0.000387416535482115, 0.00047058196912856546, -0.00039434477193366193, 0.00023714235048565593,
     -0.0001017268434368967, 2.86007160665151e-05, -3.1660690221514674e-06, -1.3283254912424434e-06,
     7.557958145507626e-07, -1.399140985525384e-07, -1.8473223151451388e-08, 1.686876385659608e-08,
     -3.469967321061247e-09},
};
constexpr double kTabLo = -4.2, kTabInvStep = 1.0 / 0.6;
constexpr int kTabN = 14, kTabDeg = 14;

// The values of the lanes of W whose T = (w - kTabLo) / 0.6 lies in intervals LO to HI (the
// others' left 0).
ZLANE vd vlogcdftab(vd w, vd t, int lo, int hi) {
  vd k = (t + ROUNDER) - ROUNDER;  // t rounded to an integer, then down
  k = k > t ? k - 1.0 : k;
  vd out = vb(0.0);
  for (int j = lo; j <= hi; j++) {
    const double *c = kLogCdfTab[j];
    const vd u = w - c[0];
    // c1 + c2 u + ... + c14 u^13 as seven pairs (c_i + c_(i+1) u) in u^2: half the latency.
    const vd u2 = u * u;
    vd p = c[2 + kTabDeg - 1] + c[2 + kTabDeg] * u;
    for (int i = kTabDeg - 3; i >= 1; i -= 2) p = p * u2 + (c[2 + i] + c[3 + i] * u);
    out = k == double(j) ? (p * u + c[1]) + c[2] : out;
  }
  return out;
}

// ln Phi(w) of the lanes outside the table by the forms of the regions: eight arguments of one
// region take that region's form alone.
ZLANE vd vlogcdfregions(vd w) {
  const vl small = vabs(w) * ZRSQRT2 <= SMALL;
  if (vall(small)) return vlogcdfin<ZRNEAR>(w);
  if (vall(~small & (w < 0.0))) return vlogcdfin<ZRLOWER>(w);
  if (vall(~small & (w > 0.0))) return vlogcdfin<ZRUPPER>(w);
  return vlogcdf(w);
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

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
znormlogcdfv(const double *wp, double *lp, uint8_t *bad, int64_t n) {
  for (int64_t b = 0; b < n; b += kW) {
    const int64_t nl = n - b < kW ? n - b : kW;
    vd w = vload(wp + b, nl, wp[b]);  // a short group padded with its first argument
    // Within the table each lane by its interval's polynomial (T its place in the intervals; a
    // lane outside or not a number takes T -1 or 1e300 in the bounds of the group's intervals).
    const vd t = (w - kTabLo) * kTabInvStep;
    const double tlo = vminall(t >= 0.0 ? t : vb(-1.0));
    const double thi = -vminall(t < double(kTabN) ? -t : vb(-1e300));
    if (tlo >= 0.0 && thi < double(kTabN)) {
      vstore(lp + b, vlogcdftab(w, t, int(tlo), int(thi)), nl);
      std::memset(bad + b, 0, size_t(nl));
      continue;
    }
    // Some lane outside the table: those lanes by the regions' forms, the table's lanes taking
    // the argument of one of them meanwhile.
    const vl out = ~(vabs(w) <= WMAX);
    w = out ? vb(0.0) : w;
    const vl in = (t >= 0.0) & (t < double(kTabN));
    const vd tin = in ? t : vb(kTabN);
    vd l = vlogcdftab(w, in ? t : vb(-1.0), int(vminall(tin)), int(-vminall(in ? -t : vb(1.0))));
    int o = 0;
    while (in[o]) o++;
    const vd r = vlogcdfregions(in ? vb(w[o]) : w);
    l = in ? l : r;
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
