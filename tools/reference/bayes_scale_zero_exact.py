#!/usr/bin/python3
# The scale's posterior of a model with no sampled coefficient, integrated exactly (mpmath, on
# the log scale), for tests/bayes/data/scale_zero/: where a linear predictor (here 0) meets every
# row, the posterior near 0 is its prior times Scale^(r - k); under a gamma prior of shape a it
# behaves as Scale^(a - 1 + r - k), proper for a + r - k > 0 but, for a + r - k near 0, with much
# of its mass below what double precision holds. Per prior shape: the log10 of the posterior's
# quantiles and the share of its mass below the smallest positive double (4.94e-324) and below
# the smallest normal one (2.23e-308, the least scale the sampler's likelihood takes).
#
# Rows (exact f(log t / sigma) / sigma, right-censored S(log t / sigma), extreme-value f, S:
# WEIBULL with no intercept), the gamma prior sigma^(a - 1) e^(-sigma / 1000). In u = ln sigma
# the density is e^(a u - sigma / 1000) L(e^u), integrated over u from -infinity.
#
#   /usr/bin/python3 tools/reference/bayes_scale_zero_exact.py
import os

import mpmath as mp

mp.mp.dps = 25
OUT = os.path.join(os.path.dirname(__file__), "../../tests/bayes/data/scale_zero")
TEXT = "t,s\n1,1\n1,1\n1,1\n0.5,0\n0.8,0\n"
SHAPES = ["3.001", "3.01", "3.1", "3.5", "4"]
PROBS = ["0.05", "0.25", "0.5", "0.75", "0.95"]
TINY = mp.mpf("4.9406564584124654e-324")
NORMAL = mp.mpf("2.2250738585072014e-308")


def rows():
    out = []
    for line in TEXT.strip().split("\n")[1:]:
        t, s = line.split(",")
        out.append((mp.log(mp.mpf(t)), s == "1"))
    return out


def logdens(u, a, data):
    """log of the posterior density of u = ln sigma, up to a constant."""
    sigma = mp.exp(u)
    v = a * u - sigma / 1000
    for y, event in data:
        z = y / sigma
        v += (z - mp.exp(z) - u) if event else -mp.exp(z)
    return v


# Below u = U0 every factor but e^(a u) and the events' e^(-1) / sigma is 1 to within 1e-20
# (sigma / 1000 and (1/2)^(1 / sigma) vanish), so that the density there is e^(c u - k) with
# c = a - k (k = 3 events at t = 1): its mass below u is e^(c u - k) / c, exactly.
U0 = mp.mpf(-50)
K = 3
GRID = [U0 + mp.mpf(j) / 2 for j in range(141)]  # U0 to 20 by 1/2


def quantiles(a, data):
    c = a - K
    f = lambda u: mp.exp(logdens(u, a, data))
    below = lambda u: mp.exp(c * u - K) / c  # the mass below u <= U0
    cum = [below(U0)]
    for lo, hi in zip(GRID, GRID[1:]):
        cum.append(cum[-1] + mp.quad(f, [lo, hi]))
    total = cum[-1]  # above u = 20 (sigma = 4.9e8) e^(-sigma / 1000) leaves nothing
    qs = []
    for p in PROBS:
        target = mp.mpf(p) * total
        if target <= cum[0]:
            u = (mp.log(target * c) + K) / c
        else:
            j = max(i for i in range(len(cum)) if cum[i] <= target)
            lo, hi, flo = GRID[j], GRID[min(j + 1, len(GRID) - 1)], cum[j]
            while hi - lo > mp.mpf("1e-12"):
                mid = (lo + hi) / 2
                fmid = flo + mp.quad(f, [lo, mid])
                if fmid < target:
                    lo, flo = mid, fmid
                else:
                    hi = mid
            u = (lo + hi) / 2
        qs.append(mp.nstr(u / mp.log(10), 12))
    return [below(mp.log(v)) / total for v in (TINY, NORMAL)], qs


def main():
    data = rows()
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "exact.csv"), "w") as out:
        out.write("# file|shape|share below 4.94e-324|share below 2.23e-308|log10 quantiles "
                  + " ".join(PROBS) + " (tools/reference/bayes_scale_zero_exact.py)\n")
        with open(os.path.join(OUT, "exact01.csv"), "w") as f:
            f.write(TEXT)
        for shape in SHAPES:
            shares, qs = quantiles(mp.mpf(shape), data)
            out.write(f"exact01|{shape}|{mp.nstr(shares[0], 12)}|{mp.nstr(shares[1], 12)}|"
                      + " ".join(qs) + "\n")


if __name__ == "__main__":
    main()
