#!/usr/bin/python3
# The likelihood integrated over the coefficients near a scale of 0, by numerical integration
# (scipy.integrate.quad), for tests/bayes/data/scale_zero/: each case's data set (caseNN.csv)
# and, in answers.csv, its model and the power of sigma with which
#   M(sigma) = integral of L(b, sigma) db    (a flat prior on the coefficients)
# behaves as sigma falls to 0: the slope of log M against log sigma between sigma = 1e-3 and
# 1e-4 (for data that no linear predictor meets, M falls faster than any power: "fast"). The
# models have an intercept and CLASS levels only, so that the linear predictor is one free value
# per level and M is the product over the levels of one-dimensional integrals. Rows: exact
# f((y - eta) / sigma) / sigma, right-censored S((y - eta) / sigma), each to the power of its
# weight, y = log t; f the logistic density (LLOGISTIC) or the extreme-value one (WEIBULL).
#
#   /usr/bin/python3 tools/reference/bayes_scale_zero.py
import math
import os

from scipy.integrate import quad

OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/scale_zero")

# name, CLASS variable or "", weighted, CSV text (t, s, [g], [w]).
CASES = [
    ("tied events in three levels", "g", False,
     "t,s,g\n12,1,a\n12,1,a\n6,0,a\n24,1,b\n24,1,b\n18,0,b\n36,1,c\n36,1,c\n30,0,c\n"),
    ("tied events in two levels", "g", False,
     "t,s,g\n12,1,a\n12,1,a\n6,0,a\n24,1,b\n24,1,b\n18,0,b\n"),
    ("one event weighted 2", "", True,
     "t,s,w\n5,1,2\n3,0,1\n2,0,1\n"),
    ("one event in each level", "g", False,
     "t,s,g\n12,1,a\n6,0,a\n24,1,b\n18,0,b\n36,1,c\n30,0,c\n"),
    ("events differ", "g", False,
     "t,s,g\n12,1,a\n14,1,a\n6,0,a\n24,1,b\n27,1,b\n18,0,b\n"),
]


def logdens(dist, z):
    if dist == "llogistic":
        return -z - 2 * math.log1p(math.exp(-z)) if z > 0 else z - 2 * math.log1p(math.exp(z))
    return z - math.exp(min(z, 700.0))  # extreme value (minimum): log f


def logsurv(dist, z):
    if dist == "llogistic":
        return -math.log1p(math.exp(z)) if z < 30 else -z - math.log1p(math.exp(-z))
    return -math.exp(min(z, 700.0))


def level_integral(rows, dist, sigma):
    """log of the integral over eta of the level's likelihood: its largest value (on a grid of
    sigma / 10 over the events' range, or around the censored rows) and the integral of the
    likelihood over it near the events."""
    events = [y for y, s, w in rows if s]
    lo = min(events) if events else max(y for y, s, w in rows)
    hi = max(events) if events else lo + 1
    def loglik(eta):
        v = 0.0
        for y, s, w in rows:
            z = (y - eta) / sigma
            v += w * (logdens(dist, z) - math.log(sigma) if s else logsurv(dist, z))
        return v
    steps = int((hi - lo) / (sigma / 10)) + 800
    grid = [lo - 40 * sigma + k * sigma / 10 for k in range(steps + 1)]
    top, at = max((loglik(e), e) for e in grid)
    val, _ = quad(lambda e: math.exp(min(loglik(e) - top, 0.0)), at - 60 * sigma, at + 60 * sigma,
                  points=[at], limit=400, epsabs=0, epsrel=1e-11)
    return top + math.log(val)


def parse_groups(text):
    """A case's CSV text as its rows (log t, event, weight) by CLASS level (g; one level without)."""
    lines = text.strip().split("\n")
    head = lines[0].split(",")
    groups = {}
    for line in lines[1:]:
        r = dict(zip(head, line.split(",")))
        groups.setdefault(r.get("g", ""), []).append(
            (math.log(float(r["t"])), r["s"] == "1", float(r.get("w", 1))))
    return groups


def logm(groups, dist, sigma):
    return sum(level_integral(rows, dist, sigma) for rows in groups.values())


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "answers.csv"), "w") as ans:
        ans.write("# case|file|class|weighted|dist|slope (tools/reference/bayes_scale_zero.py)\n")
        for i, (name, cls, weighted, text) in enumerate(CASES):
            file = f"case{i + 1:02d}"
            with open(os.path.join(OUT, file + ".csv"), "w") as f:
                f.write(text)
            groups = parse_groups(text)
            for dist in ("llogistic", "weibull"):
                a, b = logm(groups, dist, 1e-3), logm(groups, dist, 1e-4)
                slope = (b - a) / (math.log(1e-4) - math.log(1e-3))
                text = "fast" if slope > 50 else f"{round(slope, 6) + 0.0:.6f}"
                ans.write(f"{name}|{file}|{cls}|{int(weighted)}|{dist}|{text}\n")
