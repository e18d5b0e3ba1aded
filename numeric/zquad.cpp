// zquadtrap, zquadfirst: trapezoidal rule on an infinite grid with step halving; zquadinit and
// zquadlog make its requests.
//
// For an integrand analytic in a strip around the real axis and decaying at both ends, the
// trapezoidal sum h * sum f(t0 + k h) converges geometrically in 1/h, so halving the step
// (which reuses every earlier point and adds the midpoints) roughly doubles the number of
// correct digits per pass. Half-lines and finite intervals are mapped onto the whole line:
//   grid 2: x = a + e^u,                 dx = t du    (t = e^u)
//   grid 3: x = (a + b t)/(1 + t),       dx = (b - a) t/(1 + t)^2 du
// Reference: Stenger, F. (1993), Numerical Methods Based on Sinc and Analytic Functions;
// Trefethen, L. N. and Weideman, J. A. C. (2014), "The exponentially convergent trapezoidal
// rule", SIAM Review 56.
//
// On the logarithmic scale the integrand's values are mantissas relative to base^valueexp; the
// callback may raise the exponent and the engine rescales its running sums to follow it.
#include "numeric/zquad.h"

#include <cmath>
#include <cstring>

#include "host/zmissval.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"

namespace {

constexpr int32_t kFirstCount = 10000;
constexpr int32_t kCountFloor = 32767;

// A value in the host's missing encoding (top two bytes all ones).
bool ismissing(double v) { return zmisshostp(v); }

// Follows a change of the value exponent: multiplies the running quantities by
// base^(sumexp - valueexp). Returns 1 when that factor would overflow.
int rescale(ZQuadRequest *q, double *a, double *b) {
  if (!q->logscale || q->valueexp == q->sumexp) return 0;
  const double d = static_cast<double>(q->valueexp) - static_cast<double>(q->sumexp);
  const double f = -d * q->lnbase;
  double scale;
  if (f < ZEXPMIN) scale = 0.0;
  else if (f > ZEXPMAX) return 1;
  else scale = zexpchk(f);
  q->estimate *= scale;
  q->sum *= scale;
  if (a) *a *= scale;
  if (b) *b *= scale;
  q->sumexp = q->valueexp;
  return 0;
}

// One term at grid parameter t: the integrand times the Jacobian of the grid, or 0 on a bound
// where the integrand has decayed. Returns 1 on failure.
int term(ZQuadRequest *q, double t, double *out) {
  double x, jac = 1.0;
  bool bound = false;
  switch (q->grid) {
  case ZQUAD_GEOMETRIC:
    x = q->lower + t;
    bound = (x == q->lower);
    jac = t;
    break;
  case ZQUAD_RATIONAL:
    x = (q->lower + q->upper * t) / (1.0 + t);
    bound = (x == q->lower || x == q->upper);
    jac = t / ((1.0 + t) * (1.0 + t));
    break;
  default:
    x = t;
    break;
  }
  if (bound) {
    q->boundreached = 1;
    q->boundpoint = x;
    q->termatbound = q->lastterm;
    if (std::fabs(q->lastterm) > q->tolerance * std::fabs(q->reference)) {
      if (q->strictbounds) return 1;
    } else {
      q->lastterm = 0.0;
    }
    *out = 0.0;
    return 0;
  }
  double v = 0.0;
  if (q->integrand(x, q->user, &v) != 0 || q->failed) return 1;
  // A missing value from the integrand cannot be summed: the integration fails.
  if (ismissing(v)) return 1;
  *out = v * jac;
  q->lastterm = *out;
  return 0;
}

// Grid parameter of the start point (step 2).
void convertstart(ZQuadRequest *q) {
  double t0 = q->start;
  if (q->grid == ZQUAD_GEOMETRIC) {
    t0 = q->start - q->lower;
    if (!(t0 > 0.0)) t0 = q->initialstep;
  } else if (q->grid == ZQUAD_RATIONAL) {
    q->width = q->upper - q->lower;
    if (std::fabs(q->start - q->upper) < ZSQRTEPS * std::fabs(q->upper)) {
      t0 = 1.0;
    } else {
      t0 = (q->start - q->lower) / (q->upper - q->start);
      if (t0 < 0.0) t0 = 1.0;
    }
  }
  q->start = t0;
}

// One side of the first pass from t0 with multiplier r (additive increment for grid 1).
// With threeterm the side ends once the last three terms are negligible against the sum,
// storing that count; otherwise it runs until its count is exceeded.
int firstside(ZQuadRequest *q, double t0, double r, bool threeterm, int32_t *count) {
  const bool uniform = (q->grid != ZQUAD_GEOMETRIC && q->grid != ZQUAD_RATIONAL);
  double t = uniform ? t0 + r : t0 * r;
  double m1 = ZSQRTBIG, m2 = ZSQRTBIG;  // the two magnitudes before the newest
  for (int32_t k = 1;; ++k) {
    double v;
    if (term(q, t, &v)) return 1;
    t = uniform ? t + r : t * r;
    if (std::fabs(t) > ZSQRTBIG) return 1;
    if (rescale(q, &m1, &m2)) return 1;
    q->sum += v;
    const double m3 = std::fabs(v);
    if (std::fabs(q->sum) > ZSQRTBIG) {
      q->failed = 1;
      return 1;
    }
    if (threeterm && std::fabs(q->termtol * q->sum) >= m1 + m2 + m3) {
      *count = k;
      return 0;
    }
    m1 = m2;
    m2 = m3;
    if (k > *count) return 0;
  }
}

// Steps 2 to 6: start point, centre term, first pass with step h, first estimate.
int firstpass(ZQuadRequest *q, double h, bool convert, bool threeterm) {
  if (convert) convertstart(q);
  const double t0 = q->start;
  const bool uniform = (q->grid != ZQUAD_GEOMETRIC && q->grid != ZQUAD_RATIONAL);
  if (uniform && t0 + 1.0 > ZSQRTBIG) return 1;
  double centre;
  q->reference = q->logscale ? q->valueexp + 1.0 : 1.0;
  if (term(q, t0, &centre)) return 1;
  q->lastterm = centre;
  q->estimate = centre;
  if (ismissing(centre) || 1.0 / (q->tolerance * ZBIG) > std::fabs(centre) ||
      q->failed)
    return 1;
  if (q->logscale) q->sumexp = q->valueexp;
  q->sum = 0.0;
  q->reference = q->logscale ? q->valueexp + 1.0 : 1.0;

  const double up = uniform ? h : zexpchk(h);
  const double down = uniform ? -h : zexpchk(-h);
  if (firstside(q, t0, up, threeterm, &q->countabove)) return 1;
  if (firstside(q, t0, down, threeterm, &q->countbelow)) return 1;

  // The centre term is in the scale it had; rescaled with the estimate field.
  double T = (q->sum + q->estimate) * h;
  q->reference = q->logscale ? T + q->valueexp : T;
  if (q->grid == ZQUAD_RATIONAL) T *= q->width;
  q->estimate = T;
  return q->failed ? 1 : 0;
}

// Logarithm of an estimate in units of the base, or the estimate itself.
double measure(const ZQuadRequest *q, double T) {
  if (!q->logscale) return T;
  if (T == 0.0) return -ZSQRTBIG;
  return std::log(std::fabs(T)) * q->invlnbase + q->valueexp;
}

}  // namespace

void zquadinit(ZQuadRequest *q, int32_t grid, double lower, double start, double step,
               int32_t passlimit, double tolerance, ZQuadIntegrand f, void *user) {
  std::memset(q, 0, sizeof *q);
  q->grid = grid;
  q->lower = lower;
  q->start = start;
  q->initialstep = step;
  q->passlimit = passlimit;
  q->tolerance = tolerance;
  q->stoprule = 1;
  q->integrand = f;
  q->user = user;
}

void zquadlog(ZQuadRequest *q, int32_t exponent) {
  q->logscale = 1;
  q->logbase = ZE;
  q->sumexp = q->valueexp = exponent;
}

int zquadfirst(int flag, ZQuadRequest *q) {
  q->step = q->halfstep;
  return firstpass(q, q->halfstep, flag != 0, flag != 0);
}

int zquadtrap(ZQuadRequest *q, double *result) {
  // Step 1: set up.
  q->termtol = 0.33333333333333 * q->tolerance;
  double s = std::sqrt(q->tolerance);
  if (q->steprule == ZQUAD_STRICT_STEP) s *= std::sqrt(s);
  q->estimate = 0.0;
  q->countbelow = q->countabove = kFirstCount;
  const int32_t L = q->countlimit > kCountFloor ? q->countlimit : kCountFloor;
  if (q->logscale) {
    q->lnbase = std::log(q->logbase);
    q->invlnbase = 1.0 / q->lnbase;
  }
  q->step = q->halfstep = q->initialstep;

  // Steps 2 to 6.
  if (firstpass(q, q->step, true, true)) return 1;

  const bool uniform = (q->grid != ZQUAD_GEOMETRIC && q->grid != ZQUAD_RATIONAL);
  const double t0 = q->start;
  int32_t nup = q->countabove, ndown = q->countbelow;
  double v = measure(q, q->estimate);

  for (;;) {
    // Step 7: midpoints of the current step.
    if (++q->passes > q->passlimit) return 1;
    const double h = q->step;
    q->sum = 0.0;
    for (int side = 0; side < 2; ++side) {
      const double hh = side == 0 ? h : -h;
      const int32_t n = side == 0 ? nup : ndown;
      double t, r;
      if (uniform) {
        t = t0 + 0.5 * hh;
        r = hh;
      } else {
        t = t0 * zexpchk(0.5 * hh);
        r = zexpchk(hh);
      }
      for (int32_t k = 0; k <= n; ++k) {
        double tv;
        if (term(q, t, &tv)) return 1;
        t = uniform ? t + r : t * r;
        if (std::fabs(t) > ZSQRTBIG) return 1;
        if (rescale(q, nullptr, nullptr)) return 1;
        q->sum += tv;
        if (std::fabs(q->sum) > ZSQRTBIG) {
          q->failed = 1;
          return 1;
        }
      }
    }
    double M = q->sum * h;
    if (q->grid == ZQUAD_RATIONAL) M *= q->width;
    const double Tn = 0.5 * (M + q->estimate);
    q->sum = M;
    q->estimate = Tn;

    // Step 8: halve the step, double the counts.
    q->step = 0.5 * h;
    q->halfstep = 0.25 * h;
    nup *= 2;
    ndown *= 2;
    if (q->countbelow > L || q->countabove > L) return 1;
    q->countbelow += ndown;
    q->countabove += nup;

    // Step 9: convergence.
    const double vn = measure(q, Tn);
    const double diff = std::fabs(v - vn);
    q->relchange = vn == 0.0 ? ZSQRTBIG : diff / std::fabs(vn);
    bool stop = false;
    if (q->stoprule == 0) {
      stop = diff < std::fmax(s * std::fabs(vn), q->tolerance);
    } else if (q->stoprule == 1) {
      stop = diff < s * std::fabs(vn) ||
             (q->logscale && q->nearzero && std::fabs(vn) < q->tolerance);
    }
    if (stop) {
      *result = Tn;
      return 0;
    }
    v = vn;
  }
}
