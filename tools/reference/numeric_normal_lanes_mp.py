#!/usr/bin/env python3
"""References for the lane-wise normal log-probabilities (numeric/znormv.h), mpmath at 60 digits.

normtail.csv  w -> ln Phi(w), phi(w)/Phi(w) and phi(w)/Phi(w) + w, for w from -30000 to 40 (the
              lower tail down to the routine's bound, the seams at |w| = 0.46875 sqrt 2 and
              4 sqrt 2, the upper tail where ln Phi is -(1 - Phi) to 1e-350, where
              ln Phi = log1p(-Phi(-w)) is taken so that no digit is lost; and the intervals of
              the polynomials of ln Phi alone, their ends and either side of them).
normintvl.csv a, h -> ln(Phi(a + h) - Phi(a - h)), phi(a + h)/P and phi(a - h)/P for a <= 0 and
              h >= 1e-5 up to |a| + h = 30000: narrow and wide intervals, both ends in the far
              lower tail, and intervals across 0.
Run from the repository root:  /usr/bin/python3 tools/reference/numeric_normal_lanes_mp.py
"""
import math
import os
import random

import mpmath as mp

mp.mp.dps = 60
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'numeric', 'data')


def logphi(w):
    return -w * w / 2 - mp.log(mp.sqrt(2 * mp.pi))


def logcdf(w):
    if w > 0:
        return mp.log1p(-mp.ncdf(-w))
    return mp.log(mp.ncdf(w))


def g(v):
    return mp.nstr(v, 20, min_fixed=0, max_fixed=0)


def tails():
    ws = [0.0, -0.6629126073623883, 0.6629126073623883, -5.656854249492381, 5.656854249492381, 1e-300, -1e-20,
          -30000.0, -29999.5, -1e4, -1000.0, -200.0, -38.5, 38.0, 40.0]
    rnd = random.Random(3)
    for lo, hi, n in [(-8, 8, 300), (-40, -8, 150), (8, 40, 100), (-1, 1, 100)]:
        ws += [rnd.uniform(lo, hi) for _ in range(n)]
    ws += [-10 ** rnd.uniform(1.6, 4.477) for _ in range(100)]
    # The intervals of the polynomials of ln Phi alone (numeric_normal_logcdf_poly.py): their
    # ends and either side of them, and 400 more within [-4.2, 4.2].
    for k in range(15):
        e = -4.2 + 0.6 * k
        ws += [e, math.nextafter(e, -math.inf), math.nextafter(e, math.inf), e - 1e-9, e + 1e-9]
    ws += [rnd.uniform(-4.2, 4.2) for _ in range(400)]
    rows = []
    for w in ws:
        W = mp.mpf(w)
        lc = logcdf(W)
        r = mp.exp(logphi(W) - lc)
        rows.append((repr(w), g(lc), g(r), g(r + W)))
    with open(os.path.join(OUT, 'normtail.csv'), 'w') as f:
        f.write('w,logcdf,ratio,ratio_plus_w\n')
        for r in rows:
            f.write(','.join(r) + '\n')


def intervals():
    cases = [(-0.3, 0.37), (0.0, 1e-5), (-1.0, 1e-5), (-30.0, 1e-5), (-29999.0, 1.0), (-5.0, 5.0),
             (-0.1, 40.0), (-100.0, 0.5), (-3.0, 1e-3), (0.0, 0.2)]
    rnd = random.Random(5)
    for _ in range(250):
        cases.append((-rnd.uniform(0, 6), 10 ** rnd.uniform(-5, 1)))
    for _ in range(100):
        cases.append((-10 ** rnd.uniform(0, 4.4), 10 ** rnd.uniform(-5, 2)))
    rows = []
    for a, h in cases:
        A, H = mp.mpf(a), mp.mpf(h)
        u, l = A + H, A - H
        P = mp.ncdf(u) - mp.ncdf(l) if u > 0 else mp.ncdf(u) - mp.ncdf(l)
        rows.append((repr(a), repr(h), g(mp.log(P)), g(mp.npdf(u) / P), g(mp.npdf(l) / P)))
    with open(os.path.join(OUT, 'normintvl.csv'), 'w') as f:
        f.write('a,h,logp,fu_over_p,fl_over_p\n')
        for r in rows:
            f.write(','.join(r) + '\n')


if __name__ == '__main__':
    tails()
    intervals()
