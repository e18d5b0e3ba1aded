#!/usr/bin/python3
# Directions of recession decided in exact rational arithmetic, for tests/numeric/data/
# cone_exact.txt: whether some d != 0 keeps every row of a design, x'd = 0 (E), x'd >= 0 (G) or
# x'd <= 0 (L), each double read as the exact rational it is (fractions.Fraction). The equality
# rows' null space N is found exactly (sympy over the rationals); the inequality rows in it,
# H c >= 0, have some c != 0 exactly when for some coordinate k and sign s the system
# H c >= 0, c_k = s is feasible, decided by Fourier-Motzkin elimination on the rationals.
#
# Each design: a line "case NAME ANSWER Q" (ANSWER 1: a direction exists, 0: none), then its
# rows "row KIND x_1 .. x_Q" with every value written as Python's repr (the double exactly).
#
#   /usr/bin/python3 tools/reference/numeric_cone_exact.py
import os
import random
from fractions import Fraction

import sympy

OUT = os.path.join(os.path.dirname(__file__), "../../tests/numeric/data/cone_exact.txt")


def feasible(rows):
    """Whether a c exists with a'c >= b for every (a, b) in ROWS (Fourier-Motzkin)."""
    rows = [(list(a), b) for a, b in rows]
    n = len(rows[0][0]) if rows else 0
    for j in range(n):
        pos = [r for r in rows if r[0][j] > 0]
        neg = [r for r in rows if r[0][j] < 0]
        out = [r for r in rows if r[0][j] == 0]
        for ap, bp in pos:
            for an, bn in neg:
                fp, fn = -an[j], ap[j]
                a = [fp * u + fn * v for u, v in zip(ap, an)]
                out.append((a, fp * bp + fn * bn))
        seen, rows = set(), []
        for a, b in out:
            key = (tuple(a), b)
            if key not in seen:
                seen.add(key)
                rows.append((a, b))
    return all(b <= 0 for _, b in rows)


def direction(q, rows):
    eq = [[Fraction(v) for v in x] for k, x in rows if k == "E" and any(x)]
    ge = [[Fraction(v) * (1 if k == "G" else -1) for v in x] for k, x in rows if k != "E" and any(x)]
    if eq:
        basis = sympy.Matrix(eq).nullspace()
    else:
        basis = [sympy.eye(q)[:, k] for k in range(q)]
    if not basis:
        return 0
    N = sympy.Matrix.hstack(*basis)
    r0 = N.shape[1]
    H = [[Fraction(str(v)) for v in (sympy.Matrix([g]) * N)] for g in ge]
    for k in range(r0):
        for s in (1, -1):
            fix = [0] * r0
            fix[k] = 1
            system = [(h, Fraction(0)) for h in H]
            system.append(([Fraction(v) for v in fix], Fraction(s)))
            system.append(([Fraction(-v) for v in fix], Fraction(-s)))
            if feasible(system):
                return 1
    return 0


def designs():
    # One event holds x1 at eps against nine at 0, the right-censored rows at 1: proper for
    # every eps > 0; x1 in units a million times larger too.
    for eps in (1e-3, 1e-9, 1e-12, 1e-14, 1e-16, 1e-200, 1e-310, 5e-324, 0.0):
        for unit in (1.0, 1e6):
            rows = [("E", [1.0, (eps if i == 7 else 0.0) * unit]) for i in range(10)]
            rows += [("G", [1.0, unit]) for _ in range(6)]
            yield f"eps={eps!r},unit={unit!r}", 2, rows
    # Levels: an intercept and L - 1 indicators; the reference level with or without events.
    for refevents in (True, False):
        rows = []
        for lv in range(4):
            for r in range(3):
                x = [1.0] + [1.0 if lv == j + 1 else 0.0 for j in range(3)]
                rows.append(("E" if r == 0 and (lv > 0 or refevents) else "G", x))
        yield f"levels,refevents={refevents}", 4, rows
    # x2 = 2 x1 + 3: exact in quarters, rounded for other doubles; x2 also a million times larger.
    rng = random.Random(11)
    for quarters in (True, False):
        for unit in (1.0, 1e6):
            rows = []
            for i in range(12):
                x1 = round(4 * rng.uniform(0, 40)) / 4 if quarters else rng.uniform(0, 40)
                rows.append(("EGL"[i % 3], [1.0, x1, (2 * x1 + 3) * unit]))
            yield f"combination,quarters={quarters},unit={unit!r}", 3, rows
    # Separated sides: left-censored rows at x <= 4, right-censored at x >= 6, one event at
    # x = a: d = (-a, 1) moves the event by 0 and the others their way, a direction whose
    # scaled form (-1, 1 / a) is no double for a = 5 + 2^-40 or 0.1 + 5.
    # Two events whose rows are proportional only to rounding, (3, 1) and (0.1 * 3, 0.1): the
    # direction (1, -3) keeps the first exactly and the second to within a unit of its last
    # place, which in exact values leaves none; with (0.5 * 3, 0.5) it keeps both.
    for f in (0.1, 0.5):
        yield f"proportional,factor={f!r}", 2, [("E", [3.0, 1.0]), ("E", [f * 3, f]),
                                                ("G", [1.0, 0.0])]
    for at in (5.0, 5.0 + 2.0**-40, 0.1 + 5):
        rows = [("L", [1.0, float(x)]) for x in range(1, 5)]
        rows += [("G", [1.0, float(x)]) for x in range(6, 10)]
        rows.append(("E", [1.0, at]))
        yield f"separated,event={at!r}", 2, rows


with open(OUT, "w") as out:
    out.write("# Directions decided exactly (tools/reference/numeric_cone_exact.py)\n")
    for name, q, rows in designs():
        out.write(f"case {name} {direction(q, rows)} {q}\n")
        for kind, x in rows:
            out.write(f"row {kind} " + " ".join(repr(float(v)) for v in x) + "\n")
