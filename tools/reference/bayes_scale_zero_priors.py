#!/usr/bin/python3
# The posterior's mass near a scale of 0 under the two priors that change what the coefficients
# contribute there, by numerical integration (scipy.integrate.quad), for
# tests/bayes/data/scale_zero/: each case's data set (priorNN.csv) and, in priors.csv, its model,
# its BAYES options and the power of sigma with which
#   M(sigma) = integral of L(b, sigma) p(b | sigma) db
# behaves as sigma falls to 0: the slope of log M against log sigma between sigma = 1e-3 and
# 1e-4 ("fast" where M falls faster than any power), and beside it the same slope under a flat
# prior on the coefficients (what the data alone give). Under WEIBULLSCALEPRIOR=GAMMA the intercept
# is sampled as lambda = e^b0 under a gamma(0.001, 0.001) density p, so p(b) db is
# p(e^b0) e^b0 db0; under COEFFPRIOR=NORMAL CONDITIONAL each coefficient is normal with mean 0
# and variance 1e6 sigma^2. Rows: exact f((y - eta) / sigma) / sigma, right-censored
# S((y - eta) / sigma), each to the power of its weight, y = log t; f the logistic density
# (LLOGISTIC) or the extreme-value one (WEIBULL). The models have an intercept alone, or an
# intercept and one CLASS variable of two levels (the last level the reference), so that the
# integral is over one or two predictors.
#
#   /usr/bin/python3 tools/reference/bayes_scale_zero_priors.py
import math
import os

from scipy.integrate import dblquad, quad
from scipy.stats import gamma as gammadist

from bayes_scale_zero import logdens, logsurv, parse_groups

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/scale_zero")
VAR = 1e6

LAMBDA = "weibullscaleprior=gamma"
COND = "coeffprior=normal(conditional)"

# name, CLASS variable or "", weighted, distributions, BAYES options, CSV text.
CASES = [
    ("tied events", "", False, ("weibull",), LAMBDA, "t,s\n12,1\n12,1\n6,0\n"),
    ("one event", "", False, ("weibull",), LAMBDA, "t,s\n12,1\n6,0\n"),
    ("one event weighted 2", "", True, ("weibull",), LAMBDA, "t,s,w\n5,1,2\n3,0,1\n2,0,1\n"),
    ("events differ", "", False, ("weibull",), LAMBDA, "t,s\n12,1\n14,1\n6,0\n"),
    ("events at the prior mean", "", False, ("llogistic", "weibull"), COND,
     "t,s\n1,1\n1,1\n0.5,0\n"),
    ("one event at the prior mean", "", False, ("llogistic", "weibull"), COND,
     "t,s\n1,1\n0.5,0\n"),
    ("two levels at the prior mean", "g", False, ("llogistic", "weibull"), COND,
     "t,s,g\n1,1,a\n1,1,a\n0.5,0,a\n1,1,b\n0.5,0,b\n"),
    ("tied events away from the prior mean", "", False, ("llogistic", "weibull"), COND,
     "t,s\n12,1\n12,1\n6,0\n"),
    ("events differ", "", False, ("llogistic", "weibull"), COND, "t,s\n12,1\n14,1\n6,0\n"),
]


def loglik(rows, dist, sigma, eta):
    v = 0.0
    for y, s, w in rows:
        z = (y - eta) / sigma
        v += w * (logdens(dist, z) - math.log(sigma) if s else logsurv(dist, z))
    return v


def grid_peak(f, lo, hi, sigma):
    steps = int((hi - lo) / (sigma / 10)) + 800
    return max((f(lo - 40 * sigma + k * sigma / 10), lo - 40 * sigma + k * sigma / 10)
               for k in range(steps + 1))


def span(rows):
    ys = [y for y, s, w in rows]
    return min(min(ys), 0.0), max(max(ys), 0.0)


def logm_one(rows, dist, options, sigma):
    """log M for an intercept-only model: one integral over b0."""
    if options == "":
        def logprior(b):
            return 0.0
    elif options == LAMBDA:
        def logprior(b):
            return gammadist.logpdf(math.exp(b), 0.001, scale=1000.0) + b
    else:
        def logprior(b):
            return -0.5 * b * b / (VAR * sigma * sigma) - 0.5 * math.log(2 * math.pi * VAR * sigma * sigma)
    def f(b):
        return loglik(rows, dist, sigma, b) + logprior(b)
    lo, hi = span(rows)
    top, at = grid_peak(f, lo, hi, sigma)
    val, _ = quad(lambda b: math.exp(min(f(b) - top, 0.0)), at - 60 * sigma, at + 60 * sigma,
                  points=[at], limit=400, epsabs=0, epsrel=1e-11)
    return top + math.log(val)


def logm_flat(groups, dist, sigma):
    """log M under a flat prior on the coefficients: one integral per level's predictor."""
    return sum(logm_one(rows, dist, "", sigma) for rows in groups.values())


def slope_of(logm):
    a, b = logm(1e-3), logm(1e-4)
    slope = (b - a) / (math.log(1e-4) - math.log(1e-3))
    return "fast" if slope > 50 else f"{round(slope, 6) + 0.0:.6f}"


def logm_two(groups, dist, sigma):
    """log M for an intercept and a two-level CLASS variable under the conditional prior, over
    the two levels' predictors: b0 = eta_b, b_a = eta_a - eta_b."""
    ra, rb = groups["a"], groups["b"]
    s2 = VAR * sigma * sigma
    def f(ea, eb):
        return (loglik(ra, dist, sigma, ea) + loglik(rb, dist, sigma, eb)
                - 0.5 * (eb * eb + (ea - eb) ** 2) / s2 - math.log(2 * math.pi * s2))
    lo, hi = span(ra + rb)
    top_a, at_a = grid_peak(lambda e: loglik(ra, dist, sigma, e), lo, hi, sigma)
    top_b, at_b = grid_peak(lambda e: loglik(rb, dist, sigma, e), lo, hi, sigma)
    top = f(at_a, at_b)
    val, _ = dblquad(lambda eb, ea: math.exp(min(f(ea, eb) - top, 50.0)),
                     at_a - 60 * sigma, at_a + 60 * sigma, at_b - 60 * sigma, at_b + 60 * sigma,
                     epsabs=0, epsrel=1e-9)
    return top + math.log(val)


os.makedirs(OUT, exist_ok=True)
with open(os.path.join(OUT, "priors.csv"), "w") as ans:
    ans.write("# case|file|class|weighted|dist|options|slope|flat slope "
              "(tools/reference/bayes_scale_zero_priors.py)\n")
    for i, (name, cls, weighted, dists, options, text) in enumerate(CASES):
        file = f"prior{i + 1:02d}"
        with open(os.path.join(OUT, file + ".csv"), "w") as f:
            f.write(text)
        groups = parse_groups(text)
        for dist in dists:
            if cls:
                prior = slope_of(lambda sg: logm_two(groups, dist, sg))
            else:
                prior = slope_of(lambda sg: logm_one(groups[""], dist, options, sg))
            flat = slope_of(lambda sg: logm_flat(groups, dist, sg))
            ans.write(f"{name}|{file}|{cls}|{int(weighted)}|{dist}|{options}|{prior}|{flat}\n")
