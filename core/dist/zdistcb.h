// Distribution callbacks: the contract between the likelihood and the per-observation kernels.
//
// Each family gives a preparation callback (shape in, constants out), a log-likelihood and a
// derivative callback per observation, and a standardized quantile. The per-observation
// callbacks take a censoring code, the standardized value, the prepared constants and an
// output array, write minus the log-likelihood contribution (or its derivatives) and return 0,
// or 1 when the contribution cannot be evaluated.
//
//   code 0   exact value       z[0] = z                      v = -log f(z)
//   code -1  right-censored    z[0] = z                      v = -log S(z)
//   code -2  left-censored     z[0] = z                      v = -log F(z)
//   code -3  interval          z[0] = m = (z_l + z_u)/2,     v = -log(F(z_u) - F(z_l))
//                              z[1] = h = (z_u - z_l)/2
//
// Derivatives: d0 = dv/dz, d1 = d2v/dz2 for codes 0, -1, -2; for code -3 d0 = dv/dm,
// d1 = d2v/dm2, d2 = dv/dh, d3 = d2v/dmdh, d4 = d2v/dh2. Families with a shape parameter add
// d5 = dv/dshape, d6 = d2v/dz dshape (dm dshape), d7 = d2v/dh dshape, d8 = d2v/dshape2.
#pragma once

#include <cmath>
#include <cstdint>

enum ZCensorCode : int32_t {
  ZCENS_EXACT = 0,
  ZCENS_RIGHT = -1,
  ZCENS_LEFT = -2,
  ZCENS_INTERVAL = -3,
};

typedef int32_t (*ZDistPrepFn)(double *shape, double *constants);
typedef int32_t (*ZDistLoglikFn)(int32_t code, double *z, double *constants, double *out);
typedef int32_t (*ZDistDerivFn)(int32_t code, double *z, double *constants, double *out);
typedef int32_t (*ZDistQuantFn)(double *out, double p, double *shape);
// Value and derivatives of one row in one call, sharing the tail probability: 0 with OUT[0]
// and D written exactly as the two separate callbacks write them; -1 (nothing written) when
// the row is left to the separate callbacks.
typedef int32_t (*ZDistBothFn)(int32_t code, double *z, double *constants, double *out, double *d);

// The kernels a row of the distribution table names (ZDistribution::kernels), as far as the
// likelihood has short paths written for them (zloglik): the extreme-value pair on the log scale
// (zevloglik, zevderiv; joint zevboth), the normal pair (znormloglik, znormderiv; joint
// znormboth); the least-squares start's trivial distribution (zmlinit); any other pair.
enum ZDistKernels : uint8_t {
  ZDISTK_OTHER = 0,
  ZDISTK_EV = 1,
  ZDISTK_NORMAL = 2,
  ZDISTK_LSSTART = 3
};

// Number of doubles a derivative callback may write, and of prepared constants.
inline constexpr int ZDIST_NDERIV = 9;
inline constexpr int ZDIST_NCONST = 8;

// Interval derivatives from the ends of the standardized interval: with fu, fl the density
// and fpu, fpl its derivative at z_u and z_l, and P = F(z_u) - F(z_l) (all may share one
// scale factor), the derivatives of v = -log P with respect to the midpoint m and the
// half-width h, written as d0 .. d4 of the contract above.
inline void zdistintvlderiv(double fu, double fl, double fpu, double fpl, double P, double *out)
{
  double D = fu - fl, T = fu + fl, P2 = P * P;
  out[0] = -D / P;
  out[1] = (D * D - (fpu - fpl) * P) / P2;
  out[2] = -T / P;
  out[3] = (D * T - (fpu + fpl) * P) / P2;
  out[4] = (T * T - (fpu - fpl) * P) / P2;
}

// An interval evaluated at -m (reflected about 0) gives the derivatives at m with the odd ones
// in m, d0 and d3, changed in sign.
inline void zdistintvlmirror(double *out)
{
  out[0] = -out[0];
  out[3] = -out[3];
}

// Intervals narrower than this (half-width in standardized units) take the density form: there
// the difference of the ends' probabilities, and more so that of their densities, has lost most
// of its digits (all of them for bounds one ulp apart), while P = 2h f(m) is off by a relative
// O(h^2) only.
inline constexpr double ZDIST_TINYHALF = 1e-7;

inline bool zdisttiny(int32_t code, const double *z) {
  return code == ZCENS_INTERVAL && z[1] > 0.0 && z[1] < ZDIST_TINYHALF;
}

// The density form of a narrow interval from its family's exact-row callback at m:
// v = -log(2h f(m)); d0 and d1 those of the exact row, d2 = -1/h, d3 = 0, d4 = 1/h^2.
inline int32_t zdisttinyloglik(ZDistLoglikFn exact, const double *z, double *constants,
                               double *out) {
  double zm[2] = {z[0], 0.0};
  if (exact(ZCENS_EXACT, zm, constants, out) != 0) return 1;
  out[0] -= std::log(2.0 * z[1]);
  return 0;
}
inline int32_t zdisttinyderiv(ZDistDerivFn exact, const double *z, double *constants, double *out) {
  double zm[2] = {z[0], 0.0};
  if (exact(ZCENS_EXACT, zm, constants, out) != 0) return 1;
  const double h = z[1];
  out[2] = -1.0 / h;
  out[3] = 0.0;
  out[4] = 1.0 / (h * h);
  return 0;
}
