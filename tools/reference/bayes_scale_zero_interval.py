#!/usr/bin/python3
# The scale's posterior of a Weibull model with interval-censored rows that a linear predictor
# meets all at once (intervals that share points, a left- and a right-censored row on their
# sides), so that only the scale's prior bounds it near 0, integrated exactly (numpy), for
# tests/bayes/data/scale_zero/interval.csv. Rows (lo, hi, x): (3, 4, 0), (3.5, 3.7, 1), (., 5, 0),
# (2, ., 1), (3.2, 3.9, 0.5); model log t = b0 + b1 x + sigma W (W extreme value: S(z) =
# exp(-e^z)); priors b0, b1 normal with mean 0 and variance 100, sigma gamma(shape 1.2, inverse
# scale 0.001). With no exact row the likelihood tends, as sigma falls to 0, to the indicator of
# the meeting region, so that near 0 the posterior behaves as sigma^(a - 1): in u = ln sigma as
# e^(1.2 u).
#
# At each u the two coefficients are integrated on a grid in e0 = b0, e1 = b0 + b1 (unit
# Jacobian) with steps of sigma / 10 (at most 0.03), over the meeting region padded by 40 sigma
# (or over the prior's reach for sigma of 1/2 and more); the marginal of u is summed by the
# trapezoid rule at steps of 0.05 from u = -6, below which it is the power e^(1.2 u) (checked:
# the slope printed). Per prior shape: the log10 of the posterior's quantiles of the scale.
#
#   /usr/bin/python3 tools/reference/bayes_scale_zero_interval.py
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/scale_zero/interval.csv")
A, B, VAR = 1.2, 1e-3, 100.0
L3, L4, L35, L37, L5, L2, L32, L39 = [math.log(v) for v in (3, 4, 3.5, 3.7, 5, 2, 3.2, 3.9)]
STEP = 0.05
PROBS = [0.05, 0.25, 0.5, 0.75, 0.95]


def logs(z):
    return -np.exp(np.minimum(z, 700))


def logdiff(zlo, zhi):
    """log(S(zlo) - S(zhi)) for zlo < zhi."""
    a, b = logs(zlo), logs(zhi)
    return a + np.log(-np.expm1(np.minimum(b - a, -1e-300)))


def inner(u):
    s = math.exp(u)
    if s < 0.5:
        pad = 40 * s
        lo0, hi0, lo1, hi1 = L32 - pad, L39 + pad, L35 - pad, L37 + pad
    else:
        lo0, hi0, lo1, hi1 = -40, 40, -60, 60
    step = min(s / 10, 0.03)
    e0, e1 = np.meshgrid(np.arange(lo0, hi0, step), np.arange(lo1, hi1, step), indexing="ij")
    b1 = e1 - e0
    mid = e0 + 0.5 * b1
    v = (logdiff((L3 - e0) / s, (L4 - e0) / s) + logdiff((L35 - e1) / s, (L37 - e1) / s)
         + np.log(-np.expm1(logs((L5 - e0) / s))) + logs((L2 - e1) / s)
         + logdiff((L32 - mid) / s, (L39 - mid) / s) - 0.5 * (e0**2 + b1**2) / VAR)
    top = v.max()
    return top + math.log(np.exp(v - top).sum() * step * step)


def main():
    us = np.arange(-6, 10, STEP)
    lm = np.array([inner(u) + A * u - B * math.exp(u) for u in us])
    print("slope near u = -6:", (lm[10] - lm[0]) / (us[10] - us[0]))
    d = np.exp(lm - lm.max())
    tail = d[0] / A
    cum = np.concatenate([[tail], tail + np.cumsum((d[1:] + d[:-1]) / 2 * STEP)])
    out = []
    for p in PROBS:
        t = p * cum[-1]
        u = us[0] + math.log(t / tail) / A if t <= tail else np.interp(t, cum, us)
        out.append("%.4f" % (u / math.log(10)))
    with open(OUT, "w") as f:
        f.write("# shape|log10 quantiles 0.05 0.25 0.5 0.75 0.95 of Scale "
                "(tools/reference/bayes_scale_zero_interval.py)\n")
        f.write("%g|%s\n" % (A, " ".join(out)))


if __name__ == "__main__":
    main()
