#!/usr/bin/env python3
"""Reference values for erf, erfc, the Mills ratio and the inverse Gaussian distribution function.

Evaluated with Python's decimal module at 60 significant digits, independent of any
floating-point library: erf(x) = 2x/sqrt(pi) e^(-x^2) sum 2^n x^(2n) / (1 3 5 ... (2n+1)) (all
terms positive) up to x = 3, and beyond that erfc(x) = e^(-x^2)/sqrt(pi) times the continued
fraction 1/(x + (1/2)/(x + 1/(x + (3/2)/(x + ...)))) evaluated backwards over 2000 terms.
The inverse Gaussian law with mean 1 and shape lam:
F(x) = Phi(l (r - 1/r)) + e^(2 lam) Phi(-l (r + 1/r)), r = sqrt(x), l = sqrt(lam).
The Mills ratio (1 - Phi(x))/phi(x) = sqrt(pi/2) e^(x^2/2) erfc(x/sqrt 2).
Writes tests/numeric/data/erf.csv (x, erf, erfc), mills.csv (x, mills) and invgauss.csv
(x, lambda, F), each with a header row of column names.
"""
import decimal
import os
import random

decimal.getcontext().prec = 60
D = decimal.Decimal
PI = D('3.14159265358979323846264338327950288419716939937510582097494459')
SQRTPI = PI.sqrt()
SQRT2 = D(2).sqrt()
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'numeric', 'data')


def erf_series(x):
    x2 = x * x
    term = x
    total = x
    n = 0
    while True:
        n += 1
        term = term * 2 * x2 / (2 * n + 1)
        total += term
        if term <= total * D('1e-55'):
            break
    return 2 / SQRTPI * (-x2).exp() * total


def erfc_pos(x):
    """erfc(x) for x >= 0."""
    if x <= 3:
        return 1 - erf_series(x)
    t = x
    for k in range(2000, 0, -1):
        t = x + D(k) / 2 / t
    return (-x * x).exp() / SQRTPI / t


def erfc(x):
    return erfc_pos(x) if x >= 0 else 2 - erfc_pos(-x)


def erf(x):
    if abs(x) <= 3:
        return erf_series(x) if x >= 0 else -erf_series(-x)
    r = 1 - erfc_pos(abs(x))
    return r if x > 0 else -r


def phi(z):
    return erfc(-z / SQRT2) / 2


def fmt(v):
    return '%.17g' % float(v)


rnd = random.Random(6151)
xs = [i / 64.0 for i in range(-384, 1700)]                 # -6 .. 26.5
xs += [rnd.uniform(-6, 26.6) for _ in range(600)]
xs += [rnd.choice((-1, 1)) * 10.0 ** rnd.uniform(-20, -0.5) for _ in range(300)]
xs += [0.46875, -0.46875, 0.46875001, 4.0, 4.0000001, 26.6]
with open(os.path.join(OUT, 'erf.csv'), 'w') as f:
    f.write('x,erf,erfc\n')
    for x in xs:
        f.write('%s,%s,%s\n' % (fmt(x), fmt(erf(D(x))), fmt(erfc(D(x)))))

rows = []
for _ in range(1200):
    lam = 10.0 ** rnd.uniform(-1.5, 2.0)
    x = 10.0 ** rnd.uniform(-2, 1.2)
    rows.append((x, lam))
rows += [(1.0, 1.0), (0.25, 4.0), (3.0, 0.5), (1e-3, 10.0), (50.0, 0.1)]
with open(os.path.join(OUT, 'invgauss.csv'), 'w') as f:
    f.write('x,lambda,F\n')
    for x, lam in rows:
        r, l = D(x).sqrt(), D(lam).sqrt()
        F = phi(l * (r - 1 / r)) + (2 * D(lam)).exp() * phi(-l * (r + 1 / r))
        f.write('%s,%s,%s\n' % (fmt(x), fmt(lam), fmt(F)))

xm = [i / 50.0 for i in range(-1000, 2001)]                 # -20 .. 40
xm += [10.0 ** rnd.uniform(0.7, 3) for _ in range(300)]
with open(os.path.join(OUT, 'mills.csv'), 'w') as f:
    f.write('x,mills\n')
    for x in xm:
        d = D(x)
        f.write('%s,%s\n' % (fmt(x), fmt((PI / 2).sqrt() * (d * d / 2).exp() * erfc(d / SQRT2))))
