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
# The same for a smaller data set, tests/bayes/data/near_tail_small.csv, at finite eps (the
# censored terms kept, s over every real: below 0 they hold it back within some eps scales):
# events at t = 5, 8, 6, 3 with x1 = 0 and at t = 7 with x1 = eps, right-censored rows at t = 9
# and 11 with x1 = 1 (k = 5), for eps = 1e-6, 1e-7, 1e-8 and 1e-10.
#
#   /usr/bin/python3 tools/reference/bayes_near_tail.py
import math
import os

from scipy.integrate import quad
from scipy.optimize import brentq

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/near_tail.csv")
OUT_SMALL = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/near_tail_small.csv")


class Data:
    """Events (times) at x1 = 0, the one event at x1 = eps, censored times at x1 = 1, and eps
    (0: the limit, the censored terms dropped and s > 0)."""

    def __init__(self, events, held, censored, eps):
        self.k = len(events) + 1
        self.ysum = sum(math.log(t) for t in events) + math.log(held)
        self.other = [math.log(t) for t in events]
        self.yheld = math.log(held)
        self.cens = [math.log(t) for t in censored] if eps > 0 else []
        self.eps = eps

    def logpost(self, s, sigma):
        terms = [y / sigma for y in self.other] + [(self.yheld - s) / sigma]
        terms += [(y - s / self.eps) / sigma for y in self.cens]
        m = max(terms)
        logA = m + math.log(sum(math.exp(t - m) for t in terms))
        return (self.ysum / sigma - s / sigma + (1 - self.k) * math.log(sigma)
                - self.k * logA - 0.999 * math.log(sigma) - 0.001 * sigma)

    def lower(self, sigma):
        # below 0 the censored rows hold s back within some eps scales
        return -60 * self.eps * sigma


def summaries(data, ref_s, ref_sigma, quantiles):
    # A reference level to keep the exponentials in range: the log posterior near the mass.
    ref = data.logpost(ref_s, ref_sigma)

    def dens(s, sigma):
        return math.exp(data.logpost(s, sigma) - ref)

    def inner(sigma, g, upper=math.inf):
        lo = data.lower(sigma)
        total = quad(lambda s: g(s) * dens(s, sigma), 0, upper, limit=200, epsabs=0,
                     epsrel=1e-11)[0]
        if lo < 0:
            total += quad(lambda s: g(s) * dens(s, sigma), lo, 0, limit=200, epsabs=0,
                          epsrel=1e-11)[0]
        return total

    def outer(g, upper=math.inf, power=1):
        # over log sigma
        return quad(lambda u: math.exp(power * u) * inner(math.exp(u), g, upper),
                    math.log(0.02), math.log(20.0), limit=200, epsabs=0, epsrel=1e-10)[0]

    Z = outer(lambda s: 1.0)
    rows = [("mean", outer(lambda s: s) / Z)]
    for p in quantiles:
        q = brentq(lambda x: outer(lambda s: 1.0, x) / Z - p, 1e-6, 50, xtol=1e-10)
        rows.append(("q%02d" % round(100 * p), q))
    rows.append(("scale_mean", outer(lambda s: 1.0, power=2) / Z))
    return rows


def main():
    rows = summaries(Data([3, 5, 6, 8, 11, 13, 14, 17, 19], 9, [], 0), 0.5, 0.55,
                     (0.10, 0.25, 0.50, 0.75, 0.90))
    with open(OUT, "w") as f:
        f.write("# eps b1 in the limit of small eps (tools/reference/bayes_near_tail.py)\n")
        f.write("stat,value\n")
        for name, v in rows:
            f.write("%s,%.10g\n" % (name, v))
    for name, v in rows:
        print(name, v)
    with open(OUT_SMALL, "w") as f:
        f.write("# eps b1 on the smaller data at each eps (tools/reference/bayes_near_tail.py)\n")
        f.write("eps,stat,value\n")
        for eps in (1e-6, 1e-7, 1e-8, 1e-10):
            small = Data([5, 8, 6, 3], 7, [9, 11], eps)
            for name, v in summaries(small, 0.5, 0.3, (0.25, 0.50, 0.75)):
                f.write("%g,%s,%.10g\n" % (eps, name, v))
                print(eps, name, v)


if __name__ == "__main__":
    main()
