#!/usr/bin/python3
# The posterior of a coefficient that one event holds back only by eps, by numerical
# integration (scipy.integrate.quad), for tests/bayes/data/near_tail.csv.
#
# Data: ten events at t = 3, 5, 6, 8, 9, 11, 13, 14, 17, 19, x1 = 0 except at t = 9 where it is
# eps; six right-censored rows at t = 4, 7, 10, 12, 15, 20 with x1 = 1. WEIBULL (y = log t,
# z = (y - b0 - b1 x1) / sigma; an event's log density z - e^z - log sigma, a censored row's log
# survival -e^z), a flat prior on (b0, b1) and the default gamma prior on the scale (shape and
# inverse scale 0.001: sigma^-0.999 e^-0.001 sigma).
#
# The intercept integrates out in closed form: with w = e^(-b0 / sigma) the likelihood is
# w^k e^(-w A) times terms free of b0 (k = 10 events, A = sum over all rows of e^((y - b1 x1) /
# sigma)), and the integral over b0 is sigma Gamma(k) A^-k. With s = eps b1 the posterior of
# (s, sigma) is then
#   exp(sum_events y / sigma - s / sigma) sigma^(1 - k) A^-k sigma^-0.999 e^-0.001 sigma,
# A = sum_(events other than t = 9) e^(y / sigma) + e^((log 9 - s) / sigma)
#     + sum_censored e^((y - s / eps) / sigma),
# whose censored terms vanish for every s > 0 beyond eps times a few scales: as eps falls to 0
# the posterior of s = eps b1 tends to the limit computed here (s > 0), the same for every eps
# below 1e-9 to within 1e-8. Written: the mean of s and its 10, 25, 50, 75 and 90 % quantiles,
# and the scale's posterior mean.
#
#   /usr/bin/python3 tools/reference/bayes_near_tail.py
import math
import os

from scipy.integrate import quad
from scipy.optimize import brentq

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/near_tail.csv")
EVENTS = [3, 5, 6, 8, 9, 11, 13, 14, 17, 19]
K = len(EVENTS)
Y = [math.log(t) for t in EVENTS]
OTHER = [math.log(t) for t in EVENTS if t != 9]
Y9 = math.log(9)


def logpost(s, sigma):
    terms = [y / sigma for y in OTHER] + [(Y9 - s) / sigma]
    m = max(terms)
    logA = m + math.log(sum(math.exp(t - m) for t in terms))
    return (sum(Y) / sigma - s / sigma + (1 - K) * math.log(sigma) - K * logA
            - 0.999 * math.log(sigma) - 0.001 * sigma)


# A reference level to keep the exponentials in range: the log posterior near the mass.
REF = logpost(0.5, 0.55)


def dens(s, sigma):
    return math.exp(logpost(s, sigma) - REF)


def inner(sigma, g, upper=math.inf):
    return quad(lambda s: g(s) * dens(s, sigma), 0, upper, limit=200, epsabs=0, epsrel=1e-11)[0]


def outer(g, upper=math.inf):
    # over log sigma
    return quad(lambda u: math.exp(u) * inner(math.exp(u), g, upper), math.log(0.02),
                math.log(20.0), limit=200, epsabs=0, epsrel=1e-10)[0]


def main():
    Z = outer(lambda s: 1.0)
    mean = outer(lambda s: s) / Z
    sigmean = quad(lambda u: math.exp(2 * u) * inner(math.exp(u), lambda s: 1.0), math.log(0.02),
                   math.log(20.0), limit=200, epsabs=0, epsrel=1e-10)[0] / Z
    rows = [("mean", mean)]
    for p in (0.10, 0.25, 0.50, 0.75, 0.90):
        q = brentq(lambda x: outer(lambda s: 1.0, x) / Z - p, 1e-6, 50, xtol=1e-10)
        rows.append(("q%02d" % round(100 * p), q))
    rows.append(("scale_mean", sigmean))
    with open(OUT, "w") as f:
        f.write("# eps b1 in the limit of small eps (tools/reference/bayes_near_tail.py)\n")
        f.write("stat,value\n")
        for name, v in rows:
            f.write("%s,%.10g\n" % (name, v))
    for name, v in rows:
        print(name, v)


if __name__ == "__main__":
    main()
