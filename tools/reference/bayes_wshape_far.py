#!/usr/bin/python3
# The Weibull shape's posterior where the data do not bound it from above, by exact integration
# (mpmath.quad), for tests/bayes/data/wshape_far_ref.csv. Data: log t = y, one event at t = 5,
# rows right-censored at 3 and 4; model: intercept mu only, WEIBULL; priors: mu normal with mean
# 0 and variance V, the shape nu gamma(a = 0.001, inverse scale b = 0.001). The joint posterior
#   p(mu, nu) ~ phi(mu; 0, V) nu^(a-1) e^(-b nu) * nu f(z1) * S(z2) * S(z3),
#   z_i = nu (y_i - mu), f(z) = exp(z - e^z), S(z) = exp(-e^z),
# is integrated over mu exactly with u = z1 (mu = y1 - u / nu, d mu = du / nu):
#   p(x = ln nu) ~ nu^a e^(-b nu) * integral of phi(y1 - u / nu) f(u) S(u + nu (y2 - y1))
#                                                   S(u + nu (y3 - y1)) du,
# which is finite for every nu: bounded by nu^a e^(-b nu) (times the prior's peak density) far
# out and falling like nu^(1 + a) near 0, so the posterior is proper and its mass lies where the
# prior's tail ends, between about 1 and 1e4. Its CDF in x is integrated on a fine grid
# (Simpson) and inverted for the quantiles of nu; rows: V, probability, quantile of nu.
#
#   /usr/bin/python3 tools/reference/bayes_wshape_far.py
import math
import os

import mpmath as mp

mp.mp.dps = 20
OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/wshape_far_ref.csv")
A = B = mp.mpf("0.001")
Y = [mp.log(5), mp.log(3), mp.log(4)]
PROBS = [0.025, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.975]


def inner(nu, var):
    sd = mp.sqrt(var)
    lo = max(mp.mpf(-60), nu * (Y[0] - 12 * sd))
    hi = min(mp.mpf("4.5"), nu * (Y[0] + 12 * sd))
    if hi <= lo:
        return mp.mpf(0)

    def g(u):
        mu = Y[0] - u / nu
        s = u - mp.exp(u) - mp.exp(u + nu * (Y[1] - Y[0])) - mp.exp(u + nu * (Y[2] - Y[0]))
        return mp.exp(s - mu * mu / (2 * var))

    pts = [lo] + [p for p in (mp.mpf(-20), mp.mpf(-5), mp.mpf(0)) if lo < p < hi] + [hi]
    return mp.quad(g, pts)


def density(x, var):
    nu = mp.exp(x)
    return nu**A * mp.exp(-B * nu) * inner(nu, var)


def quantiles(var):
    lo, hi, n = -30.0, 11.5, 4150  # nu from 1e-13 to 1e5; the mass beyond is below 1e-12
    h = (hi - lo) / n
    xs = [lo + i * h for i in range(n + 1)]
    d = [density(mp.mpf(x), var) for x in xs]
    cum = [mp.mpf(0)]
    for i in range(0, n, 2):  # Simpson on pairs; midpoints by the trapezoid halves
        cum.append(cum[-1] + h / 2 * (d[i] + d[i + 1]))
        cum.append(cum[-2] + h / 3 * (d[i] + 4 * d[i + 1] + d[i + 2]))
    total = cum[-1]
    out = []
    for p in PROBS:
        t = p * total
        i = next(j for j in range(1, n + 1) if cum[j] >= t)
        f = float((t - cum[i - 1]) / (cum[i] - cum[i - 1]))
        out.append((p, math.exp(xs[i - 1] + f * h)))
    return out


with open(OUT, "w") as fh:
    fh.write("var,prob,shape\n")
    for var in (1e6, 100):
        for p, q in quantiles(mp.mpf(var)):
            fh.write("%g,%g,%.6g\n" % (var, p, q))
