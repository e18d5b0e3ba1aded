#!/usr/bin/python3
# The scale's posterior of a Weibull model with an intercept whose prior is normal, integrated
# exactly (scipy), for tests/bayes/data/scale_zero/icpt.csv: three events at t = 1 and rows
# censored at 0.5 and 0.8 (exact01.csv), so that the intercept 0 meets every row and, near 0, the
# posterior behaves as Scale^(a - 1 + r - k) = Scale^(a - 3) (r = 1, k = 3) under a gamma prior of
# shape a and inverse scale 0.001; the intercept's prior is normal with mean 0 and variance 1e6.
# Per prior shape: the log10 of the posterior's quantiles of the scale.
#
# The intercept is integrated out at each u = ln sigma, written b = sigma g (db = sigma dg),
# around its mode in g with the width from the curvature there (scipy's adaptive quadrature);
# the marginal of u is summed by the trapezoid rule at steps of 0.02 from u = -60, below which it
# is the pure power e^((a - 2) u) (its mass below u0 its density there over a - 2).
#
#   /usr/bin/python3 tools/reference/bayes_scale_zero_icpt.py
import math
import os

import numpy as np
from scipy import integrate, optimize

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/scale_zero/icpt.csv")
EVENTS = [0.0, 0.0, 0.0]  # log t of the events
CENSORED = [math.log(0.5), math.log(0.8)]
VAR, ISCALE = 1e6, 1e-3
SHAPES = ["2.1", "2.5", "3"]
PROBS = [0.05, 0.25, 0.5, 0.75, 0.95]
STEP = 0.02


def inner(u):
    """log of the integral over the intercept at sigma = e^u (its prior included)."""
    s = math.exp(u)

    def h(g):
        v = 0.0
        for y in EVENTS:
            z = y / s - g
            v += z - math.exp(z) - u
        for y in CENSORED:
            z = y / s - g
            v += -math.exp(z) if z < 700 else -1e300
        b = s * g
        return v - 0.5 * b * b / VAR + u

    g0 = optimize.minimize_scalar(lambda g: -h(g), bracket=(-2, 2)).x
    top = h(g0)
    e = 1e-4 * max(1.0, abs(g0))
    c2 = -(h(g0 + e) - 2 * top + h(g0 - e)) / (e * e)
    w = 1 / math.sqrt(c2) if c2 > 0 else 1.0
    val, _ = integrate.quad(lambda g: math.exp(h(g) - top), g0 - 40 * w, g0 + 40 * w,
                            points=[g0], limit=400, epsabs=0, epsrel=1e-10)
    return top + math.log(val)


def quantiles(a):
    us = np.arange(-60, 16, STEP)
    lm = np.array([inner(u) + a * u - ISCALE * math.exp(u) for u in us])
    c = a - 2
    d = np.exp(lm - lm.max())
    tail = d[0] / c
    cum = np.concatenate([[tail], tail + np.cumsum((d[1:] + d[:-1]) / 2 * STEP)])
    out = []
    for p in PROBS:
        t = p * cum[-1]
        u = us[0] + math.log(t / tail) / c if t <= tail else np.interp(t, cum, us)
        out.append("%.6f" % (u / math.log(10)))
    return out


def main():
    with open(OUT, "w") as f:
        f.write("# shape|log10 quantiles 0.05 0.25 0.5 0.75 0.95 of Scale "
                "(tools/reference/bayes_scale_zero_icpt.py)\n")
        for a in SHAPES:
            f.write(a + "|" + " ".join(quantiles(float(a))) + "\n")


if __name__ == "__main__":
    main()
