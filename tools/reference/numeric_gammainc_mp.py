"""High-precision incomplete gamma tails: double-precision references lose digits near the
mode of large shapes to the cancellation in the log density. Reads the points of
tests/numeric/data/gammainc.csv and writes gammainc_mp.csv with the smaller
tail, its logarithm and the log density, at 40 digits with mpmath:
  lower tail (x < a): P = x^a e^-x / Gamma(a + 1) sum_n x^n / ((a+1)...(a+n))
  upper tail (x >= a): Q = x^a e^-x / Gamma(a) / (x + 1 - a - 1(1-a)/(x + 3 - a - ...)),
  Legendre's continued fraction evaluated by the modified Lentz method.
Run from the repository root:  python3 tools/reference/numeric_gammainc_mp.py
"""
import csv

import mpmath as mp

mp.mp.dps = 40
EPS = mp.mpf(10) ** -38


def lower_tail(a, x):
    term = mp.mpf(1)
    s = mp.mpf(1)
    n = 1
    while True:
        term *= x / (a + n)
        s += term
        if term < EPS * s:
            break
        n += 1
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a + 1)) * s


def upper_tail(a, x):
    tiny = mp.mpf(10) ** -300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    i = 1
    while True:
        an = -i * (i - a)
        b += 2
        d = an * d + b
        if d == 0:
            d = tiny
        c = b + an / c
        if c == 0:
            c = tiny
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < EPS:
            break
        i += 1
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a)) * h


rows = []
with open("tests/numeric/data/gammainc.csv") as f:
    for r in csv.DictReader(f):
        a, x = float(r["a"]), float(r["x"])
        A, X = mp.mpf(a), mp.mpf(x)
        lower = X < A
        t = lower_tail(A, X) if lower else upper_tail(A, X)
        logdens = (A - 1) * mp.log(X) - X - mp.loggamma(A)
        rows.append((a, x, int(lower), t, mp.log(t), logdens))
with open("tests/numeric/data/gammainc_mp.csv", "w") as f:
    f.write("a,x,lower,tail,logtail,logdens\n")
    for a, x, lo, t, lt, ld in rows:
        f.write("%s,%s,%d,%s,%s,%s\n" % (repr(a), repr(x), lo, mp.nstr(t, 17), mp.nstr(lt, 17),
                                          mp.nstr(ld, 17)))
