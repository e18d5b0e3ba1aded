// Normal mixtures F(x) = sum_i w_i Phi((x - mu_i)/s_i), evaluated on the log scale: each
// component's log tails (the smaller one from erfc or, beyond 5 standard deviations, from the
// Mills ratio as ln R + ln phi) are accumulated by log-sum-exp, so far tails stay finite.
//
// Quantiles: the components (sorted by mean) locate the target between two means, or beyond
// the first or last one. Beyond the ends Newton's method runs on ln F (left) or ln(1 - F)
// (right), which are close to quadratic there; between two means a cubic Hermite model of
// ln F on the bracket gives each step (Newton's method on the cubic). A false-position
// fallback on the bracket ends the search when the steps stall.
#include "numeric/znmix.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zmillsratio.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"

namespace {


// S <- ln(e^S + e^a).
void logadd(double *S, double a) {
  if (*S > a)
    *S += zlog1p(zexpchk(a - *S));
  else if (*S == a)
    *S += ZLN2;
  else
    *S = a + zlog1p(zexpchk(*S - a));
}

}  // namespace

int znmixeval(ZNormMix *m) {
  m->logcdf = m->logsf = m->logpdf = ZNMIX_LOGZERO;
  const double x = m->x;
  if (std::isnan(x)) {
    m->logcdf = m->logsf = m->logpdf = ZMISSING;
    return 1;
  }
  if (std::isinf(x)) {
    if (x > 0.0) m->logcdf = 0.0;
    else m->logsf = 0.0;
    return 0;
  }
  for (int i = 0; i < m->count; ++i) {
    const double w = m->weights[i];
    if (!(w > 0.0)) continue;
    const double s = m->sds[i] > ZSQRTEPS ? m->sds[i] : ZSQRTEPS;
    const double z = (x - m->means[i]) / s, az = std::fabs(z);
    const double lphi = -0.5 * z * z - ZLNSQRT2PI;
    double t;
    if (az < 5.0) {
      t = std::log(0.5 * zerfc(az / ZSQRT2));
    } else {
      double R;
      if (zmillsratio(az, &R) != 0) {
        m->logcdf = m->logsf = m->logpdf = ZMISSING;
        return 1;
      }
      t = std::log(R) + lphi;
    }
    double lc, ls;
    if (z > 0.0) {
      ls = t;
      lc = zlog1mexp(t);
    } else {
      lc = t;
      ls = zlog1mexp(t);
    }
    const double lw = std::log(w);
    logadd(&m->logcdf, lc + lw);
    logadd(&m->logsf, ls + lw);
    logadd(&m->logpdf, lw + lphi - std::log(s));
  }
  if (m->logcdf > 0.0) m->logcdf = 0.0;
  if (m->logsf > 0.0) m->logsf = 0.0;
  return 0;
}

namespace {

struct Pt {
  double x, v, d;
};

// Evaluates at x and takes the working value and slope quantity of the kind.
int zmixat(ZNormMix *m, double x, Pt *p) {
  m->x = x;
  const int rc = znmixeval(m);
  if (rc) return rc;
  p->x = x;
  switch (m->kind) {
  case 1:
    p->v = m->logcdf;
    p->d = m->logpdf;
    break;
  case 2:
    p->v = m->logcdf;
    p->d = zexpchk(m->logpdf - m->logcdf);
    break;
  default:
    p->v = m->logsf;
    p->d = m->logpdf;
    break;
  }
  return 0;
}

// Cubic Hermite model of ln F on [A, B] and its derivative.
struct Cubic {
  double xa, h, va, vb, da, db;
  double at(double x) const {
    const double s = (x - xa) / h, s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * va + (s3 - 2 * s2 + s) * h * da + (-2 * s3 + 3 * s2) * vb +
           (s3 - s2) * h * db;
  }
  double slope(double x) const {
    const double s = (x - xa) / h, s2 = s * s;
    return (6 * s2 - 6 * s) * (va - vb) / h + (3 * s2 - 4 * s + 1) * da + (3 * s2 - 2 * s) * db;
  }
};

// The cubic step of kind 2: true with the new point, false when Newton escaped twice.
bool zmixcubic(const Pt &A, const Pt &B, double T, double *out) {
  const Cubic H{A.x, B.x - A.x, A.v, B.v, A.d, B.d};
  const double c = 6.0 * ((A.d + B.d) / 3.0 + (A.v - B.v) / H.h);
  const double disc = c * c - 4.0 * A.d * B.d;
  double x = A.x;
  if (disc > 0.0) {
    // Turning points y = (xA - r xB)/(1 - r), r the roots of dB r^2 + c r + dA = 0.
    double ymin = ZBIG;
    const double sq = std::sqrt(disc);
    for (double sg : {-1.0, 1.0}) {
      const double r = B.d != 0.0 ? (-c + sg * sq) / (2.0 * B.d) : (c != 0.0 ? -A.d / c : 1.0);
      if (r == 1.0) continue;
      const double y = (A.x - r * B.x) / (1.0 - r);
      if (std::isfinite(y) && y < ymin) ymin = y;
    }
    x = (ymin < ZBIG && H.at(ymin) > T) ? A.x : B.x;
  }
  for (int start = 0; start < 2; ++start) {
    bool escaped = false;
    for (int i = 0; i < 30; ++i) {
      const double g = H.slope(x);
      if (g == 0.0 || !std::isfinite(g)) break;
      const double step = (T - H.at(x)) / g;
      x += step;
      if (!(x >= A.x && x <= B.x)) {
        escaped = true;
        break;
      }
      if (std::fabs(step) < 1e-7 * std::fmax(std::fabs(x), 0.001)) break;
    }
    if (!escaped) {
      *out = x < A.x ? A.x : (x > B.x ? B.x : x);
      return true;
    }
    // Restart once from the other end.
    x = (x < A.x) ? B.x : A.x;
  }
  return false;
}

}  // namespace

int znmixquant(ZNormMix *m) {
  const int n = m->count;
  double Tlo, Thi, z;
  if (m->request == 2 && m->p > 0.0 && m->p < 1.0) {
    Tlo = std::log(m->p);
    Thi = zlog1p(-m->p);
    z = znorminv(m->p);
  } else if (m->request == 4 && m->q > 0.0 && m->q < 1.0) {
    Tlo = zlog1p(-m->q);
    Thi = std::log(m->q);
    z = -znorminv(m->q);
  } else {
    return 1;
  }
  if (n < 1) {
    // No components: no distribution to invert.
    m->x = ZMISSING;
    return 1;
  }
  int rc;
  Pt A{}, B{}, P{};
  m->kind = 1;
  int k = 0;
  for (; k < n; ++k) {
    if ((rc = zmixat(m, m->means[k], &P))) return rc;
    if (P.v > Tlo) break;
  }
  double T;
  if (k == 0) {
    T = Tlo;
    B = P;
    if ((rc = zmixat(m, m->means[0] + z * m->sds[0], &A))) return rc;
  } else if (k == n) {
    m->kind = 3;
    T = Thi;
    if ((rc = zmixat(m, m->means[n - 1], &A))) return rc;
    if ((rc = zmixat(m, m->means[n - 1] + z * m->sds[n - 1], &B))) return rc;
  } else {
    m->kind = 2;
    T = Tlo;
    if ((rc = zmixat(m, m->means[k - 1], &A)) || (rc = zmixat(m, m->means[k], &B))) return rc;
    const double x1 = m->means[k - 1] + 5.0 * m->sds[k - 1];
    if (x1 < B.x) {
      if ((rc = zmixat(m, x1, &P))) return rc;
      (P.v > T ? B : A) = P;
    }
    const double x2 = B.x - 5.0 * m->sds[k];
    if (x2 > A.x) {
      if ((rc = zmixat(m, x2, &P))) return rc;
      (P.v > T ? B : A) = P;
    }
  }
  m->target = T;
  double prev = ZBIG;
  bool abandoned = false;
  for (int cycle = 0; cycle < 40 && !abandoned; ++cycle) {
    double x;
    if (m->kind == 1) {
      x = std::fmin(B.x, A.x + (T - A.v) * zexpchk(A.v - A.d));
    } else if (m->kind == 3) {
      x = std::fmax(A.x, B.x - (T - B.v) * zexpchk(B.v - B.d));
    } else if (!zmixcubic(A, B, T, &x)) {
      abandoned = true;
      break;
    }
    if ((rc = zmixat(m, x, &P))) return rc;
    if (std::fabs(P.v - T) < 1e-5 && std::fabs(x - prev) < 1e-5) return 0;
    prev = x;
    if (m->kind == 1)
      A = P;
    else if (m->kind == 3)
      B = P;
    else if ((T - P.v >= 0.0) == (T - A.v >= 0.0))
      A = P;
    else
      B = P;
  }
  if (std::fabs(P.v - T) < 1e-5) return 0;
  // False position on the bracket. The working value rises with x for kinds 1 and 2 and falls
  // for kind 3, so a point below the target replaces the lower end there and the upper end here.
  const bool falls = m->kind == 3;
  for (int step = 1; step <= 40; ++step) {
    if (!(std::fabs(A.x - B.x) >= 1e-5)) break;
    const double x = std::fabs(B.v - A.v) > ZSQRTEPS ? A.x - (A.x - B.x) * (T - A.v) / (B.v - A.v)
                                                     : 0.5 * (A.x + B.x);
    if ((rc = zmixat(m, x, &P))) return rc;
    if ((P.v < T) != falls)
      A = P;
    else
      B = P;
    if (std::fabs(P.v - T) < 1e-5) return step <= 39 ? 0 : 1;
  }
  return 1;
}

int znmixreq(ZNormMix *m) {
  const int n = m->count;
  if (n < 0) return 1;
  if (!(m->state & 1u)) {
    double big = -1.0;
    for (int i = 0; i < n; ++i) {
      const double w = m->weights[i];
      if (!(w >= 0.0) || std::isinf(w)) return n + i;  // negative, or not a number
      if (w > big) big = w;
    }
    if (n > 0 && big <= 0.0) return 10 * n;
    if (n > 0) {
      const double scale = big >= ZBIG / n ? big : 1.0;
      double sum = 0.0;
      for (int i = 0; i < n; ++i) {
        m->weights[i] /= scale;
        sum += m->weights[i];
        if (!(m->sds[i] >= 0.0)) return 2 * n + i;
      }
      if (!(sum > 0.0)) return 10 * n;
      for (int i = 0; i < n; ++i) m->weights[i] /= sum;
      if (m->request & 6) {
        // Shell sort by mean, carrying weight and standard deviation.
        for (int gap = n / 2; gap >= 1; gap /= 2)
          for (int i = gap; i < n; ++i)
            for (int j = i; j >= gap && m->means[j - gap] > m->means[j]; j -= gap) {
              std::swap(m->means[j], m->means[j - gap]);
              std::swap(m->weights[j], m->weights[j - gap]);
              std::swap(m->sds[j], m->sds[j - gap]);
            }
      }
      m->state |= 1u;
    }
  }
  if (m->request & 6) return znmixquant(m);
  return znmixeval(m);
}
