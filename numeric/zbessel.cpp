// Modified Bessel functions.
//
// zbesseli forms ln I_nu(x) by one of
//   - the power series I_nu(x) = (x/2)^nu / Gamma(nu + 1) sum_k ((x/2)^2)^k / (k! (nu+1)_k)
//     (Abramowitz and Stegun 9.6.10), for x < 2 or nu + 1 > (x/2)^2;
//   - Hankel's large-argument expansion
//     I_nu(x) ~ e^x / sqrt(2 pi x) sum_k (-1)^k prod_{j<=k} (4nu^2 - (2j-1)^2) / (k! (8x)^k)
//     (9.7.1), for x >= 17 and nu < 1.348 sqrt(x);
//   - Debye's uniform expansion for large orders (9.7.7, with the polynomials u_k of 9.3.9 and
//     9.3.10), I_nu(nu z) ~ e^(nu eta) / (sqrt(2 pi nu) (1 + z^2)^(1/4)) sum_k u_k(t) / nu^k,
//     t = 1/sqrt(1 + z^2), eta = sqrt(1 + z^2) + ln(z/(1 + sqrt(1 + z^2))), for nu > 35;
//   - otherwise the backward recurrence I_(mu-1) = (2 mu/x) I_mu + I_(mu+1), stable downward,
//     from two orders above nu evaluated by the series or the uniform expansion.
// zbesselk14: K_{1/4}(x) by rational forms in sqrt(x/2) below 5 and above by
//   K_{1/4}(x) = sqrt(pi/(2x)) e^-x sum_k c_k T_k(10/x - 1).
#include "numeric/zbessel.h"

#include <cmath>

#include "numeric/zcheb.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/zvec.h"

namespace {

// Debye's polynomials u_1..u_11: for u_k the k + 1 coefficients of t^k, t^(k+2), ..., t^(3k).
const double kDebye[77] = {
0.125, -0.20833333333333334, 0.0703125, -0.4010416666666667,
0.3342013888888889, 0.0732421875, -0.8912109375, 1.8464626736111112,
-1.0258125964506173, 0.112152099609375, -2.3640869140625, 8.78912353515625,
-11.207002616222994, 4.669584423426247, 0.22710800170898438, -7.368794359479632,
42.53499874538846, -91.81824154324002, 84.63621767460073, -28.212072558200244,
0.5725014209747314, -26.491430486951554, 218.1905117442116, -699.5796273761325,
1059.9904525279999, -765.2524681411817, 212.57013003921713, 1.7277275025844574,
-108.09091978839466, 1200.9029132163525, -5305.646978613403, 11655.393336864534,
-13586.550006434138, 8061.722181737309, -1919.457662318407, 6.074042001273483,
-493.915304773088, 7109.514302489364, -41192.65496889755, 122200.46498301746,
-203400.17728041555, 192547.00123253153, -96980.59838863752, 20204.29133096615,
24.380529699556064, -2499.8304818112097, 45218.76898136273, -331645.1724845636,
1268365.2733216248, -2813563.226586534, 3763271.297656404, -2998015.9185381066,
1311763.6146629772, -242919.18790055133, 110.01714026924674, -13886.08975371704,
308186.4046126624, -2785618.1280864547, 13288767.166421818, -37567176.66076335,
66344512.27472903, -74105148.21153265, 50952602.49266464, -19706819.118432228,
3284469.853072038, 551.3358961220206, -84005.43360302408, 2243768.1779224495,
-24474062.72573873, 142062907.7975331, -495889784.2750303, 1106842816.8230145,
-1621080552.1083372, 1553596899.57058, -939462359.6815784, 325573074.18576574,
-49329253.66450996
};

// ln I at order nu by the power series; sets *status to 1 on the term limit.
double powerseries(ZBesselRequest *r, double nu, int32_t *status) {
  r->workingorder = nu;
  const double h = r->halfx, h2 = r->quartersq;
  double L0;
  if (nu < 15.0)
    L0 = nu * std::log(h) - zlgamma(nu + 1.0);
  else
    L0 = (nu + 0.5) * (std::log(h / (nu + 1.0)) + 1.0) - ZLNSQRT2PI - 0.5 * (std::log(h) - 1.0) -
         zstirling(nu + 1.0);
  double S = 0.0;
  if (!(ZEPSD10 * std::fabs(L0) >= 1.0)) {
    double t = 1.0;
    for (int k = 1;; ++k) {
      t = t * h2 / (k * (nu + k));
      S += t;
      if (std::fabs(t) <= ZEPSD10 * (S + std::fabs(L0))) break;
      if (k >= 100) {
        *status = 1;
        break;
      }
    }
  }
  return L0 + zlog1p(S);
}

// ln I at order nu > 0 by Debye's uniform expansion with all eleven terms.
double uniform(ZBesselRequest *r, double nu) {
  r->workingorder = nu;
  const double z = r->x / nu;
  const double s = std::sqrt(1.0 + z * z);
  const double t = 1.0 / s, t2 = t * t;
  double sum = 1.0, nuk = 1.0;
  const double *c = kDebye;
  for (int k = 1; k <= 11; ++k) {
    // u_k(t) = t^k (c_0 + c_1 t^2 + ... + c_k t^(2k))
    double u = c[k];
    for (int j = k - 1; j >= 0; --j) u = u * t2 + c[j];
    double tk = 1.0;
    for (int j = 0; j < k; ++j) tk *= t;
    nuk *= nu;
    sum += u * tk / nuk;
    c += k + 1;
  }
  return std::log(sum) - 0.5 * std::log(ZTWOPI * nu * s) + nu * (s + std::log(z / (1.0 + s)));
}

}  // namespace

int32_t zbesseli(ZBesselRequest *r) {
  const double x = r->x, nu = r->order;
  r->halfx = 0.5 * x;
  r->quartersq = r->halfx * r->halfx;
  r->status = 0;
  r->scaled = 0;
  if (nu < 0.0 || x < 0.0) {
    r->result = -ZBIG;
    r->status = 1;
    return 1;
  }
  double ell;
  if (x == HUGE_VAL) {
    // I_nu(x) grows like e^x/sqrt(2 pi x): +inf, with e^-x I_nu(x) -> 0
    r->result = r->mode == ZBESSEL_SCALED ? 0.0 : HUGE_VAL;
    return 0;
  }
  if (x == 0.0) {
    ell = nu == 0.0 ? 0.0 : ZLOGZERO;
  } else {
    r->intorder = static_cast<int32_t>(nu);
    r->fraction = nu - r->intorder;
    if (x < 2.0 || nu + 1.0 > r->quartersq) {
      ell = powerseries(r, nu, &r->status);
    } else if (x >= 17.0 && nu < 1.348 * std::sqrt(x)) {
      // Hankel's expansion of e^-x I_nu(x).
      const double c = 0.125 / x, mu = 4.0 * nu * nu;
      double t = -(mu - 1.0) * c, S = 1.0 + t;
      int k = 2;
      for (; k <= 50 && std::fabs(t) > 1e-12 * std::fabs(S); ++k) {
        const double o = 2.0 * k - 1.0;
        t = t * (-(mu - o * o) * c) / k;
        S += t;
      }
      if (k - 1 >= 49) r->status = 1;
      r->scaled = 1;
      ell = std::log(S) - ZLNSQRT2PI - 0.5 * std::log(x);
    } else if (nu > 35.0) {
      ell = uniform(r, nu);
    } else {
      // Backward recurrence from two starting orders above nu with the same fraction.
      int32_t m;
      double lo, hi;
      if (x <= 12.0) {
        m = static_cast<int32_t>(std::ceil(r->quartersq + 1.0));
        int32_t st = 0;
        lo = powerseries(r, r->fraction + m, &st);
        hi = powerseries(r, r->fraction + m + 1, &st);
        if (st) r->status = 1;
      } else {
        m = 35;
        lo = uniform(r, r->fraction + 35.0);
        hi = uniform(r, r->fraction + 36.0);
      }
      r->startindex = m;
      r->loglower = lo;
      r->logupper = hi;
      double common, vlo, vhi;  // I_mu and I_(mu+1) relative to e^common
      if (lo >= hi) {
        common = lo;
        vlo = 1.0;
        vhi = zexpchk(hi - lo);
      } else {
        common = hi;
        vhi = 1.0;
        vlo = zexpchk(lo - hi);
      }
      r->twooverx = 2.0 / x;
      double f = (r->fraction + m) * r->twooverx;  // 2 mu / x
      for (int32_t j = m; j > r->intorder; --j) {
        const double v = f * vlo + vhi;
        vhi = vlo;
        vlo = v;
        f -= r->twooverx;
        if (vlo > ZSQRTBIG) {
          int e;
          vlo = std::frexp(vlo, &e);
          vhi = zldexp(vhi, -e);
          common += e * ZLN2;
        }
      }
      ell = std::log(vlo) + common;
    }
  }
  // Result by mode.
  if (r->scaled == 1 && r->mode != ZBESSEL_SCALED) ell += x;
  else if (r->scaled == 0 && r->mode == ZBESSEL_SCALED) ell -= x;
  if (r->mode == ZBESSEL_LOG) {
    r->result = ell;
  } else if (ell >= ZEXPMAX) {
    r->result = ell;
    r->status = 1;
  } else {
    r->result = zexpchk(ell);
  }
  return r->status;
}

double zbesselk14(double x) {
  if (x <= 0.0) return -1.0;
  if (x >= 5.0) {
    static const double c[16] = {
        0.9912881656751471,     -0.008506256720022243,  0.00019704915740835125,
        -8.037710166539402e-06, 4.5540149842688464e-07, -3.2327352816516476e-08,
        2.716130284316299e-09,  -2.60644071116279e-10,  2.78826901634657e-11,
        -3.26769067690072e-12,  4.1408700348199204e-13, -5.61685932235831e-14,
        8.090177942186438e-15,  -1.2292957452342178e-15, 1.959993554365006e-16,
        -3.2643671925052205e-17};
    int kind = ZCHEB_SHIFTED;
    const double s = zchebser(c, 16, 5.0 / x, &kind);
    if (kind != 0) return -1.0;
    return s * std::sqrt(ZPI / 2 / x) * zexpchk(-x);
  }
  // v = sqrt(x/2) formed as sqrt(x) sqrt(1/2): x/2 would round the smallest subnormals to 0
  const double v = std::sqrt(x) * ZRSQRT2;
  double p, q;
  if (x < 1.0) {
    p = -1.1032626513208372 + v * (-1.0081231748686044 + v * (-0.7846116681683662 +
        v * (0.23716724552242238 + v * (-0.24278819159843476 + v * (-0.25777927291949676 +
        v * (0.07078281091944912 + v * -0.031061885890834))))));
    q = 0.9137653428778514 + v * (0.7111739595656003 + v * (0.7712560603225119 +
        v * (0.3212420961619877 + v * (0.20401679028194578 + v * (0.1275381724302337 +
        v * (0.009722206374468053 + v * 0.024041638565324035))))));
  } else {
    p = -1.1021549495361505 + v * (-2.6324794490109826 + v * (-1.78875054358384 +
        v * (1.7917887723504433 + v * (-1.296199507469705 + v * (-0.4814029570385698 +
        v * (0.34857251181434457 + v * -0.15462543385556646))))));
    q = 2.37070379855449 + v * (1.7305433811441757 + v * (-1.113907507823443 +
        v * (4.134930410034194 + v * (-2.830192758634094 + v * (2.1723625042090897 +
        v * (-0.7201970017109902 + v * 0.21188693460523342))))));
  }
  const double R = v * p / (1.0 + v * q);
  return (R + 0.8160489390982629) * 2.221441469079183 / std::sqrt(v);
}
