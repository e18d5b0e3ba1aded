// Gamma-function kit: ln Gamma with its Stirling remainder, the log multivariate gamma, the
// gamma log density and the regularized incomplete gamma function.
#pragma once

// ln Gamma(x) for x > 0; -99 for x <= 2.225073858507202e-308.
double zlgamma(double x);
// ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)), the remainder of Stirling's series.
double zstirling(double x);
// ln Gamma_p(a) = ln(pi^(p(p-1)/4) prod_{j=1..p} Gamma(a - (j-1)/2)); 0, or 1 with the missing
// value when a - (p-1)/2 <= 0 or p < 1.
int zlmvgamma(double a, int p, double *out);
// ln of x^(a-1) e^(-x)/Gamma(a); 0, or 1 for x < 0 or a <= 0 (missing at x = 0 unless a = 1).
int zgammalogpdf(double x, double a, double *out);
// P(a, x) = gamma(a, x)/Gamma(a), Q = 1 - P and the density x^(a-1) e^(-x)/Gamma(a); 0, or 1
// with P = Q = -2 and density 0 (bad arguments, no convergence).
int zgammainc(double x, double a, double *P, double *Q, double *density);

// Large shapes near the mode, where the series and the continued fractions would need of the
// order of sqrt(a) terms: a >= 1000 and |x - a| < 0.4 a. (zgammainc keeps its corrected
// Wilson-Hilferty form from a = 1e9 on.)
inline bool zgammatemmeregion(double x, double a) {
  return a >= 1000.0 && (x - a < 0.4 * a && a - x < 0.4 * a);
}
// ln of the lower tail P(a, x) when x < a, else of the upper tail Q(a, x), by Temme's uniform
// asymptotic expansion (valid in the region above): 0, or 1 when it cannot be formed.
int zgammatemme(double x, double a, double *logtail);

// ln of x^(a-1) e^-x/Gamma(a) for x > 0, a > 0; near the mode of a large shape (a >= 10,
// |x/a - 1| <= 0.3) by Stirling's form, which keeps a - x and ln(x/a) apart from ln Gamma(a).
double zgammalogdens(double x, double a);

// The series and continued fractions of zgammainc, shared with the log-scale service. Each
// stores its value T (P = T x^(a-1) e^-x/Gamma(a) for the series and zgamcfp, Q likewise for
// zgamcfq) and returns the number of terms or convergents used, or 0 when it did not converge
// within the limit (T is then the last value).
int zgamseries(double x, double a, double tol, int maxterms, double *T);
int zgamcfp(double x, double a, double tol, int maxconv, double *T);
int zgamcfq(double x, double a, double tol, int maxconv, double *T);
