// Quadrature engine: trapezoidal rule on an infinite grid, refined by halving the step, with an
// optional logarithmic scale for integrals far outside the range of doubles.
#pragma once

#include <cstdint>

struct ZQuadRequest;

// Integrand: (x, user data, result) -> 0 success; any other value abandons the integration.
using ZQuadIntegrand = int (*)(double x, void *user, double *out);

// Grids of the engine.
enum : int32_t {
  ZQUAD_UNIFORM = 1,    // x = t
  ZQUAD_GEOMETRIC = 2,  // x = a + t, t = e^u
  ZQUAD_RATIONAL = 3,   // x = (a + b t)/(1 + t), t = e^u
};

inline constexpr int32_t ZQUAD_STRICT_STEP = 1234567;  // step-rule code: factor tol^(3/4)
// The starting exponent on the log scale: below any the integrand gives, which then sets it.
inline constexpr int32_t ZQUAD_NOEXP = -2147483647;

// Request record of one integration: made by zquadinit (and zquadlog on the log scale), then
// given any further inputs field by field.
struct ZQuadRequest {
  double sum;              // engine: running sum of the current pass
  double tolerance;        // in
  double termtol;          // engine: 0.33333333333333 x tolerance
  double lastterm;         // engine
  double reference;        // engine: magnitude against which a term at a bound is judged
  double lower;            // in: a
  double upper;            // in: b
  double width;            // engine: b - a (grid 3)
  double estimate;         // engine
  int32_t countbelow;      // engine
  int32_t countabove;      // engine
  int32_t failed;          // engine and callback
  int32_t strictbounds;    // in
  double start;            // in: anchor of the grid on the x axis; replaced by the grid parameter
  double initialstep;      // in
  double step;             // engine
  double halfstep;         // engine
  int32_t passlimit;       // in
  int32_t passes;          // engine
  int32_t grid;            // in: 1, 2 or 3
  int32_t stoprule;        // in: 0 or 1
  double relchange;        // out
  double logbase;          // in
  double invlnbase;        // engine: 1/ln(log base)
  int32_t sumexp;          // engine (caller initialises)
  int32_t valueexp;        // callback (caller initialises)
  int32_t logscale;        // in
  void *user;              // in
  ZQuadIntegrand integrand;  // in
  double lnbase;           // engine: ln(log base)
  int32_t countlimit;      // in: the limit used is max(this, 32767)
  int32_t nearzero;        // in: rule 1 on the log scale accepts |estimate| < tolerance
  int32_t steprule;        // in: ZQUAD_STRICT_STEP selects tolerance^(3/4)
  int32_t boundreached;    // out
  double boundpoint;       // out
  double termatbound;      // out
};

// A request with every field zero but these inputs: GRID, from LOWER (grids 2 and 3), anchored at
// START with the first step STEP, at most PASSLIMIT passes to TOLERANCE under stopping rule 1,
// the integrand F called with USER. The upper bound, strict bounds, step rule, count limit and
// near-zero rule are set on the record afterwards.
void zquadinit(ZQuadRequest *q, int32_t grid, double lower, double start, double step,
               int32_t passlimit, double tolerance, ZQuadIntegrand f, void *user);
// The logarithmic scale with base e, the running sum's and the values' exponents at EXPONENT.
void zquadlog(ZQuadRequest *q, int32_t exponent = ZQUAD_NOEXP);

// Integrates; stores the estimate (the mantissa on the log scale, the integral being
// result x base^valueexp) and returns 0, or returns 1 without writing the result.
int zquadtrap(ZQuadRequest *q, double *result);

// The first pass alone with the current half step as its step (see zquad.cpp).
int zquadfirst(int flag, ZQuadRequest *q);
