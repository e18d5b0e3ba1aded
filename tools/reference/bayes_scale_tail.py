# The scale's posterior far out, where the data do not bound it, by exact integration: the
# marginal likelihood m(sigma) = integral of L(b, sigma) db over the flat-prior coefficients b
# (nested adaptive quadrature about the conditional mode, in the coordinates of its Cholesky
# factor), on a grid of log sigma, then the posterior of sigma under its gamma prior from a
# spline of log m. It checks the rule the Bayesian analysis tests before sampling (k rows that
# are exact or finite intervals, p flat-prior coefficients: m(sigma) ~ sigma^(p - k) far out) and
# what it means for the summaries: as the prior's tail recedes (inverse scale 1e-3, 1e-6, 1e-9)
# the scale's mean and upper quantiles follow it while k <= p, the mean (without end,
# logarithmically) and in part the upper quantiles for k = p + 1, the standard deviation for
# k <= p + 2 (its variance needs k > p + 2), and none of them beyond; for the Weibull shape 1/sigma
# under its gamma prior, its mass near 0 follows the prior's shape parameter while k <= p (with
# 1e-4 for 1e-3 the mass above 0.001 falls about tenfold; for k < p the posterior has no finite
# mass there at all), not from k = p + 1.
#
# Writes tests/bayes/data/currentstatus.csv (50 current-status rows: lo empty and hi the visit
# for an event before it, lo the visit and hi empty for none; x uniform on (0, 1)) and
# tests/bayes/data/scale_tail_ref.csv (one row per case). Run from the repository root:
#   /usr/bin/python3 tools/reference/bayes_scale_tail.py   (Debian's python3-scipy)
import csv
import math

import numpy as np
from scipy import integrate, interpolate, optimize

rng = np.random.default_rng(20261217)
n = 50
x = rng.uniform(0, 1, n)
t = np.exp(1.0 + 0.8 * x + 0.7 * np.log(-np.log(rng.uniform(size=n))))
visit = rng.uniform(0.5, 8.0, n)
visit = np.round(visit, 3)
x = np.round(x, 4)
event = t <= visit
with open("tests/bayes/data/currentstatus.csv", "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["lo", "hi", "x"])
    for i in range(n):
        w.writerow(["", repr(float(visit[i])), repr(float(x[i]))] if event[i]
                   else [repr(float(visit[i])), "", repr(float(x[i]))])

# Rows: (kind, log y, covariates); kind 'e' exact, 'r' right-censored, 'l' left-censored.
cs = [("l" if event[i] else "r", math.log(visit[i]), (1.0, float(x[i]))) for i in range(n)]
# Exact rows added to the current-status rows (y, x): the tests append the same rows.
extra = [(2.0, 0.2), (3.0, 0.5), (5.0, 0.8), (4.0, 0.3)]


def exact_rows(k):
    return [("e", math.log(y), (1.0, xx)) for y, xx in extra[:k]]


def intercept_rows(events, censored):
    return [("e", math.log(y), (1.0,)) for y in events] + \
           [("r", math.log(y), (1.0,)) for y in censored]


def logistic_terms(z):
    return z - 2 * np.logaddexp(0, z), -np.logaddexp(0, z), -np.logaddexp(0, -z)


def extreme_terms(z):
    ez = np.exp(np.minimum(z, 700))
    return z - ez, -ez, np.log(-np.expm1(-ez))


DIST = {"weibull": extreme_terms, "llogistic": logistic_terms}


def arrays(rows):
    kind = np.array([r[0] for r in rows])
    return (kind == "e", kind == "r", np.array([r[1] for r in rows]),
            np.array([r[2] for r in rows]))


def loglik(rows, dist, b, sigma):
    ex, right, ly, X = rows
    z = (ly - X @ b) / sigma
    lf, ls, lF = DIST[dist](z)
    return float(np.sum(np.where(ex, lf - math.log(sigma), np.where(right, ls, lF))))


def logm(rows, dist, sigma):
    # In the coordinates g = b / c, c = max(sigma, 1): far out the likelihood's spread in b
    # grows with sigma, and m = c^p times the integral over g.
    p = rows[3].shape[1]
    c = max(sigma, 1.0)
    f = lambda g: -loglik(rows, dist, c * np.asarray(g), sigma)
    g0 = np.zeros(p)
    g0[0] = np.mean(rows[2]) / c
    res = optimize.minimize(f, g0, method="Nelder-Mead",
                            options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000})
    res = optimize.minimize(f, res.x, method="BFGS", options={"gtol": 1e-10})
    mode, top = res.x, -res.fun
    # The curvature at the mode by central differences, for the integration's coordinates.
    h = 1e-4 * (1 + np.abs(mode)) * min(sigma, 1.0)
    H = np.zeros((p, p))
    for i in range(p):
        for j in range(p):
            ei, ej = np.eye(p)[i] * h[i], np.eye(p)[j] * h[j]
            H[i, j] = (f(mode + ei + ej) - f(mode + ei - ej) - f(mode - ei + ej)
                       + f(mode - ei - ej)) / (4 * h[i] * h[j])
    C = np.linalg.cholesky(np.linalg.inv(H))
    det = abs(np.linalg.det(C))
    g = lambda *u: math.exp(-f(mode + C @ np.array(u[::-1])) - top)
    opts = {"epsabs": 0, "epsrel": 1e-8, "limit": 200}
    if p == 1:
        v = integrate.quad(lambda u: g(u), -np.inf, np.inf, **opts)[0]
    else:
        v = integrate.quad(lambda u1: integrate.quad(lambda u0: g(u0, u1), -np.inf, np.inf,
                                                     **opts)[0], -np.inf, np.inf, **opts)[0]
    return top + math.log(v * det) + p * math.log(c)


def summaries(u, lm, a, rate, slope, shape=False):
    # Posterior of sigma on a fine grid of u = ln sigma: the prior density of sigma (or of the
    # shape 1/sigma) with its Jacobian in u, times m. Beyond the grid ln m goes on with its
    # slope (the power the rule gives, checked on the grid): for the scale the fine grid runs on
    # to where the prior has ended (sigma of 40 / rate); the shape's prior (a power a - 1 of the
    # shape near 0) has no end, and the tail's mass beyond the grid, exp(ln q(end)) /
    # (a - slope), is added (infinite from slope a).
    end = u[-1] if shape else max(u[-1], math.log(40 / rate))
    uf = np.linspace(u[0], end, 800001)
    spline = interpolate.CubicSpline(u, lm)
    lmf = np.where(uf <= u[-1], spline(np.minimum(uf, u[-1])), lm[-1] + slope * (uf - u[-1]))
    v = -uf if shape else uf
    lq = lmf + (a - 1) * v - rate * np.exp(v) + v
    top = lq.max()
    q = np.exp(lq - top)
    cdf = integrate.cumulative_trapezoid(q, uf, initial=0)
    total = cdf[-1]
    tail = 0.0
    if shape:
        tail = q[-1] / (a - slope) if slope < a else math.inf
    # The shape's mass above 0.001 (the scale's below 1000).
    above = 0.0 if math.isinf(tail) else float(np.interp(math.log(1000), uf, cdf)) / (total + tail)
    cdf /= total
    quant = lambda P: float(np.exp(np.interp(P, cdf, uf)))
    mean = float(integrate.trapezoid(np.exp(uf) * q, uf) / total)
    second = float(integrate.trapezoid(np.exp(2 * uf) * q, uf) / total)
    return {"mean": mean, "sd": math.sqrt(max(second - mean * mean, 0.0)), "q99": quant(0.99),
            "p5": float(np.interp(math.log(5), uf, cdf)), "median": quant(0.5),
            "q90": quant(0.9), "q975": quant(0.975), "shapeabove": above}


cases = [
    ("current status weibull", "weibull", cs),
    ("current status llogistic", "llogistic", cs),
    ("current status and 3 exact rows", "weibull", cs + exact_rows(3)),
    ("current status and 4 exact rows", "weibull", cs + exact_rows(4)),
    ("two subjects", "weibull", intercept_rows([2.0], [3.0])),
    ("two events and one censored", "weibull", intercept_rows([2.0, 5.0], [3.0])),
    ("three events and one censored", "weibull", intercept_rows([2.0, 5.0, 4.0], [3.0])),
    ("two subjects llogistic", "llogistic", intercept_rows([2.0], [3.0])),
    ("three events and one censored llogistic", "llogistic",
     intercept_rows([2.0, 5.0, 4.0], [3.0])),
]
u = np.linspace(math.log(1e-2), math.log(1e8), 81)


def marginal(case):
    name, dist, rows = case
    rows = arrays(rows)
    return np.array([logm(rows, dist, math.exp(v)) for v in u])


if __name__ == "__main__":
    import multiprocessing
    import os
    # BAYES_TAIL_CACHE=FILE.npy keeps the marginals (minutes of quadrature) between runs.
    cache = os.environ.get("BAYES_TAIL_CACHE")
    if cache and os.path.exists(cache):
        lms = list(np.load(cache))
    else:
        with multiprocessing.Pool(3) as pool:
            lms = pool.map(marginal, cases)
        if cache:
            np.save(cache, np.array(lms))
    with open("tests/bayes/data/scale_tail_ref.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["case", "dist", "k", "p", "slope", "p5", "median", "q90", "q975", "mean",
                    "meangrowth", "q975ratio", "shapeabove", "shapeaboveratio", "q99ratio",
                    "sdratio"])
        for (name, dist, rows), lm in zip(cases, lms):
            k = sum(r[0] == "e" for r in rows)
            p = len(rows[0][2])
            # The exponent of m far out: the slope of ln m over ln sigma between 1e6 and 1e8.
            far = u >= math.log(1e6)
            slope = float(np.polyfit(u[far], lm[far], 1)[0])
            s = summaries(u, lm, 0.001, 0.001, slope)
            s6 = summaries(u, lm, 0.001, 1e-6, slope)
            s9 = summaries(u, lm, 0.001, 1e-9, slope)
            sh = summaries(u, lm, 0.001, 0.001, slope, shape=True)
            sh10 = summaries(u, lm, 0.0001, 0.001, slope, shape=True)
            # How the scale's mean grows as the prior's tail recedes a thousandfold twice: about
            # a thousandfold each time while the mass follows the tail (k <= p), by a constant
            # amount each time while only the mean does (k = p + 1, a logarithmic divergence),
            # and a thousandth as much the second time once the data bound it (k >= p + 2).
            growth = (s9["mean"] - s6["mean"]) / (s6["mean"] - s["mean"])
            row = [name, dist, k, p, "%.4f" % slope, "%.6g" % s["p5"], "%.6g" % s["median"],
                   "%.6g" % s["q90"], "%.6g" % s["q975"], "%.6g" % s["mean"], "%.4g" % growth,
                   "%.4g" % (s6["q975"] / s["q975"]), "%.6g" % sh["shapeabove"],
                   "%.4g" % (sh10["shapeabove"] / sh["shapeabove"] if sh["shapeabove"] > 0 else 0),
                   # The 99% point and the standard deviation as the tail recedes a
                   # thousandfold (the standard deviation is finite only for k > p + 2).
                   "%.4g" % (s6["q99"] / s["q99"]), "%.4g" % (s6["sd"] / s["sd"])]
            w.writerow(row)
            print(row, flush=True)
