// Variate samplers over a random stream's current uniform. Each keeps the constants derived
// from its parameters in the stream's caches, so that repeated draws with the same parameters
// skip the set-up; opening a stream clears the gamma, binomial and Poisson caches and the
// waiting normal deviate, but not the beta cache.
//
// Parameters outside a distribution's domain (NaN included) give the host's missing value.
// A rejection loop that has not accepted after ZRNG_MAXTRIES tries (only a stream stuck at one
// value, such as a subtract-key stream with key 0, gets there) gives the missing value too.
#pragma once

#include <cstdint>

#include "rng/zrngstream.h"

inline constexpr int64_t ZRNG_MAXTRIES = 1000000;

double zrngbeta(double a, double b, ZRngStream *s);           // beta(a, b)
double zrnggamma(double a, ZRngStream *s);                    // gamma, shape a, scale 1
double zrngbinomial(uint64_t n, double p, ZRngStream *s);     // binomial(n, p)
double zrngpoisson(double mean, ZRngStream *s);               // Poisson
double zrngcauchy(ZRngStream *s);                             // standard Cauchy
// Index 1 .. n by the probability table P (n + 1 when the sum stays below the uniform; 1 when
// n < 1).
double zrngdiscrete(int64_t n, const double *p, ZRngStream *s);
// Standard normal by the polar method; with a fill array, fillcount deviates into it and 0.0.
double zrngnormalpolar(ZRngStream *s);
// Tweedie compound Poisson-gamma with power p in (1, 2), mean mu > 0, dispersion phi > 0;
// *status 0, or 1 (and the missing value) outside that domain.
double zrngtweedie(double p, double mu, double phi, ZRngStream *s, int32_t *status);
// Inverse Gaussian with shape lambda > 0 and mean mu > 0.
double zrnginvgauss(double lambda, double mu, ZRngStream *s);
