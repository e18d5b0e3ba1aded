#!/usr/bin/env python3
"""Reference values for the checked exponential, power, log1p and ln(1 - e^x).

Computed with Python's decimal module at 40 significant digits (exp, ln, power of exact
decimal expansions of the binary arguments), independent of any floating-point library.
Writes tests/numeric/data/exp.csv, log1p.csv, pow.csv, log1mexp.csv: a header row of column names, then one
case a line, arguments then the value, each printed with 17 significant digits.
"""
import decimal
import os
import random
import sys

decimal.getcontext().prec = 40
D = decimal.Decimal
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'numeric', 'data')


def fmt(v):
    return '%.17g' % v


def write(name, header, rows):
    with open(os.path.join(OUT, name), 'w') as f:
        f.write(header + '\n')
        for r in rows:
            f.write(','.join(fmt(v) if isinstance(v, float) else str(v) for v in r) + '\n')


def exp_rows():
    rnd = random.Random(6110)
    xs = [i / 4.0 for i in range(-2832, 2839)]              # -708 .. 709.5 in steps of 1/4
    xs += [rnd.uniform(-708.39, 709.78) for _ in range(1500)]
    xs += [rnd.uniform(-1, 1) * 10.0 ** rnd.uniform(-19, 0) for _ in range(500)]
    xs += [-708.396418, 709.782712893, 709.7827128933, 1e-19, -1e-19, 0.5, -0.5]
    return [(x, float(D(x).exp())) for x in xs]


def log1p_rows():
    rnd = random.Random(6111)
    xs = [rnd.uniform(-0.03125, 0.03125) for _ in range(2000)]
    xs += [rnd.choice((-1, 1)) * 10.0 ** rnd.uniform(-300, -1.6) for _ in range(1000)]
    xs += [rnd.uniform(-0.999, 100.0) for _ in range(1000)]
    xs += [0.03125, -0.03125, 0.0313, -0.0313, 1e-300, -1e-300]
    rows = []
    for x in xs:
        with decimal.localcontext() as ctx:   # 1 + x held exactly: digits enough for x's exponent
            ctx.prec = 40 + max(0, -D(x).adjusted()) + 20
            rows.append((x, float((D(1) + D(x)).ln())))
    return rows


def pow_rows():
    rnd = random.Random(6112)
    rows = []
    for _ in range(2000):
        x = 10.0 ** rnd.uniform(-30, 30)
        y = rnd.uniform(-10, 10)
        if abs(y * float(D(x).log10())) < 300:
            rows.append((x, y))
    for _ in range(500):   # integral exponents, either sign of base
        x = rnd.choice((-1, 1)) * rnd.uniform(0.5, 2.0)
        y = float(rnd.randint(-400, 400))
        rows.append((x, y))
    for _ in range(300):    # exponents beyond the 32-bit range, bases near 1
        x = 1.0 + rnd.uniform(-1e-7, 1e-7)
        y = rnd.choice((-1, 1)) * rnd.uniform(2.2e9, 5e9)
        rows.append((x, y))
    out = []
    for x, y in rows:
        v = D(x) ** D(y) if x > 0 else (D(-1) ** int(y)) * (D(-x) ** D(y))
        out.append((x, y, float(v)))
    return out


def log1mexp_rows():
    rnd = random.Random(6113)
    xs = [-10.0 ** rnd.uniform(-300, 2.85) for _ in range(2000)]   # |x| from 1e-300 to about 700
    xs += [-rnd.uniform(0.5, 0.9) for _ in range(300)]                # both sides of -ln 2
    xs += [-0.6931471805599453, -0.6931471805599454, -0.01, -1e-300, -745.0]
    rows = []
    for x in xs:
        with decimal.localcontext() as ctx:   # 1 - e^x held to 40 digits even for tiny |x|
            ctx.prec = 40 + max(0, -D(x).adjusted()) + 20
            rows.append((x, float((D(1) - D(x).exp()).ln())))
    return rows


write('exp.csv', 'x,exp', exp_rows())
write('log1p.csv', 'x,log1p', log1p_rows())
write('pow.csv', 'x,y,pow', pow_rows())
write('log1mexp.csv', 'x,log1mexp', log1mexp_rows())
print('written to', OUT, file=sys.stderr)
