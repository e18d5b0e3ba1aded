#!/usr/bin/python3
# The plain self-consistency (EM) iteration of the Turnbull estimate, run long, as an independent
# reference for the estimate of an interval-censored sample (CSV with columns lower,upper; an
# empty lower is left-censored, an empty upper right-censored):
#   s_j <- s_j sum_i a_ij / d_i,  d_i = sum_j a_ij s_j,  from equal masses s_j = N/m,
# the innermost intervals formed by bounds moved inwards by a relative 2.220446049250314e-13,
# containment tested with half that move (for bounds as far from 0 as the fixture's, the
# program's open and closed sides give the same intervals). Each observation's intervals
# are one run j0 .. j1, so the sums are differences of cumulative sums.
#
#   /usr/bin/python3 tools/reference/plots_turnbull_em.py DATA.csv OUT.csv [ITERATIONS] [REPORT...]
# writes OUT.csv: left, right, p, F of the estimate after ITERATIONS (default 10^6) iterations,
# and prints, for each iteration count in REPORT (for instance 999) and at the end, the
# log-likelihood, the largest change of a probability in that iteration and the largest
# difference of F from the end's F.
# The fixture of the tests (tests/plots/data/turnbull_fine.csv, its reference turnbull_fine_em.csv):
#   /usr/bin/python3 tools/reference/plots_turnbull_em.py --fixture tests/plots/data/turnbull_fine.csv
# (--fixture NAME N SEED DECIMALS for another sample of that kind)
#   /usr/bin/python3 tools/reference/plots_turnbull_em.py tests/plots/data/turnbull_fine.csv \
#       tests/plots/data/turnbull_fine_em.csv 1000000 999
import sys

import numpy as np

E1, E2, DISTINCT, BIG = 2.220446049250314e-13, 1.110223024625157e-13, 1.110223024625157e-13, 1.7976931348623157e308


def fixture(name, n=200, seed=20261216, decimals=2):
    # Weibull lifetimes (shape 1.5, scale 25) observed at irregular visits (gaps exponential with
    # mean 4, times rounded to DECIMALS places, visits ending at 60), as
    # bench/turnbull_fine_vs_peers.sh; bench/turnbull_fine_large.sh takes 10^5 of them to 6 places.
    rng = np.random.default_rng(seed)
    t = 25 * rng.weibull(1.5, n)
    with open(name, "w") as f:
        f.write("lower,upper\n")
        for i in range(n):
            v = np.cumsum(rng.exponential(4.0, 40)).round(decimals)
            v = v[(v > 0) & (v <= 60)]
            before, after = v[v < t[i]], v[v > t[i]]
            f.write((f"{before[-1]:.{decimals}f}" if before.size else "") + "," + (f"{after[0]:.{decimals}f}" if after.size else "") + "\n")


def bounds(lo, up, e):
    lower = np.where(np.isnan(lo), -BIG, lo + np.abs(lo) * e)
    upper = np.where(np.isnan(up), BIG, up - np.abs(up) * e)
    return lower, upper


def distinct(x):
    kept = [x[0]]
    for v in x[1:]:
        if v - kept[-1] >= DISTINCT:
            kept.append(v)
    return np.array(kept)


def intervals(lo, up):
    lower, upper = bounds(lo, up, E1)
    L, R = distinct(np.sort(lower)), distinct(np.sort(upper))
    cand = [L[L <= u][-1] for u in R if (L <= u).any()]
    q = distinct(np.array(cand))
    r = np.array([R[R >= x][0] for x in q])
    return q, r


def main():
    if sys.argv[1] == "--fixture":   # NAME [N SEED DECIMALS]
        fixture(sys.argv[2], *(int(a) for a in sys.argv[3:6]))
        return
    data, out = sys.argv[1], sys.argv[2]
    iterations = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    report = sorted(int(a) for a in sys.argv[4:])
    raw = np.genfromtxt(data, delimiter=",", skip_header=1)
    lo, up = raw[:, 0], raw[:, 1]
    q, r = intervals(lo, up)
    m = q.size
    lower, upper = bounds(lo, up, E2)
    j0 = np.searchsorted(q, lower, side="left")            # first q_j >= lower
    j1 = np.searchsorted(r, upper, side="right") - 1       # last r_j <= upper
    assert (j0 <= j1).all()
    runs, w = np.unique(np.stack([j0, j1], 1), axis=0, return_counts=True)
    g0, g1, w = runs[:, 0], runs[:, 1] + 1, w.astype(float)
    N = w.sum()
    s = np.full(m, N / m)
    snap = {}
    for k in range(iterations):
        c = np.concatenate([[0.0], np.cumsum(s)])
        d = c[g1] - c[g0]
        v = w / d
        acc = np.bincount(g0, v, m + 1) - np.bincount(g1, v, m + 1)
        new = s * np.cumsum(acc)[:m]
        if k + 1 in report or k + 1 == iterations:
            ll = -N * np.log(N) + (w * np.log(d)).sum()
            snap[k + 1] = (ll, np.abs(new - s).max() / N, np.cumsum(new) / N)
        s = new
    F = np.cumsum(s) / N
    for k in sorted(snap):
        ll, dp, Fk = snap[k]
        print(f"iteration {k}: log-likelihood {ll:.10f}, largest change of p {dp:.3e}, largest |F - F_end| {np.abs(Fk - F).max():.3e}")
    with open(out, "w") as f:
        f.write("left,right,p,F\n")
        for a, b, p, c in zip(q, r, s / N, F):
            f.write(f"{a!r},{b!r},{p!r},{c!r}\n")


main()
