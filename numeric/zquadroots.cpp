// Quadratic roots and fiducial-limit terms (see zquadroots.h).
#include "numeric/zquadroots.h"

#include <cmath>

#include "numeric/zpack.h"

// Roots without cancellation (Numerical Recipes, section 5.6): with s = sqrt(b^2 - 4ac) the root
// of larger magnitude is (-b - sign(b) s)/(2a), the other comes from the product of the roots,
// c/a, so no difference of nearly equal values is formed. r1 is the larger root.
int zquadroots(double a, double b, double c, double *r1, double *r2) {
  if (a == 0.0) return -1;
  double d = b * b - 4.0 * a * c;
  if (d < 0.0) {
    *r1 = std::sqrt(c / a);
    *r2 = -b / (2.0 * a * *r1);
    return 1;
  }
  double s = std::sqrt(d);
  if (b > 0.0) {
    double q = -(b + s);
    *r1 = 2.0 * c / q;
    *r2 = q / (2.0 * a);
  } else {
    double t = s - b;
    *r2 = t == 0.0 ? 0.0 : 2.0 * c / t;
    *r1 = t / (2.0 * a);
  }
  if (a < 0.0) {
    double h = *r1;
    *r1 = *r2;
    *r2 = h;
  }
  return 0;
}

int zfiducterms(const double *v, const double *g, double *x, int n, int k, double *out) {
  if (g[k] == 0.0) return 1;
  double saved = x[k];
  x[k] = 0.0;
  double gx = 0.0;
  for (int i = 0; i < n; ++i) gx += g[i] * x[i];
  out[2] = gx;
  zpackqform(v, n, x, 1, &out[0], nullptr, 0);
  double vk = 0.0;
  const double *rowk = v + zpackidx(k, 0);
  for (int j = 0; j <= k; ++j) vk += rowk[j] * x[j];
  for (int i = k + 1; i < n; ++i) vk += v[zpackidx(i, k)] * x[i];
  out[1] = vk;
  x[k] = saved;
  return 0;
}
