#!/usr/bin/python3
# Existence of maximum-likelihood estimates decided by an independent linear-programming solver
# (scipy.optimize.linprog), for tests/core/data/exist/: each case's data set (caseNN.csv) and, in
# answers.csv, the case's procedure, model and two answers:
#   direction  1 when some direction (d, delta) != 0 of the coefficients (and an ordinal
#              response's cut points) leaves every row's likelihood from falling: x'd = 0 on an
#              exact row or a finite interval, >= 0 right-censored, <= 0 left-censored; an
#              ordinal row of level j of K, P(Y <= j) = F(theta_j - x'b), keeps
#              delta_j - x'd >= 0 (j < K) and delta_(j-1) - x'd <= 0 (j > 1). Decided by one LP
#              per coordinate and sign, that coordinate fixed at +-1.
#   meets      1 when some b has x'b = y on every exact row, x'b >= y right-censored, x'b <= y
#              left-censored, y <= x'b <= u on an interval (y on the log scale for the
#              log-location distributions): the scale then tends to 0.
# The design: an intercept, the covariates, a dummy for every CLASS level but the last.
#
#   /usr/bin/python3 tools/reference/core_exist_scale.py
import math
import os

import numpy as np
from scipy.optimize import linprog

OUT = os.path.join(os.path.dirname(__file__), "../../tests/core/data/exist")

# name, procedure, model statement, CSV text. Events in whole months where they tie.
CASES = [
    ("censored both sides", "velmora", "model (lo, hi) = / dist=weibull",
     "lo,hi\n1,\n2,\n,5\n,6\n"),
    ("intervals share a point", "velmora", "model (lo, hi) = / dist=weibull",
     "lo,hi\n1,3\n2,4\n2.5,5\n"),
    ("intervals share a point by x", "velmora", "model (lo, hi) = x / dist=lognormal",
     "lo,hi,x\n1,3,0\n2,4,0\n5,8,1\n6,9,1\n7,12,2\n"),
    ("tied events in each level", "velmora", "class g;\n  model t*s(0) = g / dist=llogistic",
     "t,s,g\n12,1,a\n12,1,a\n6,0,a\n24,1,b\n24,1,b\n18,0,b\n36,1,c\n36,1,c\n30,0,c\n"),
    ("tied events, censored at the event", "velmora", "class g;\n  model t*s(0) = g / dist=weibull",
     "t,s,g\n12,1,a\n12,1,a\n12,0,a\n24,1,b\n24,1,b\n3,0,b\n"),
    ("a perfect line", "velmora", "model y = x / dist=normal",
     "y,x\n3,1\n5,2\n7,3\n9,4\n"),
    ("a perfect line and censored rows", "velmora", "model y*s(0) = x / dist=normal",
     "y,s,x\n3,1,1\n5,1,2\n7,1,3\n5,0,4\n"),
    # Ordinary data: the estimates exist.
    ("intervals apart", "velmora", "model (lo, hi) = / dist=weibull",
     "lo,hi\n1,2\n3,4\n5,6\n"),
    ("censored rows about an event", "velmora", "model (lo, hi) = / dist=weibull",
     "lo,hi\n5,\n,3\n4,4\n3.5,4.5\n6,\n,2\n"),
    ("events differ in each level", "velmora", "class g;\n  model t*s(0) = g / dist=llogistic",
     "t,s,g\n12,1,a\n14,1,a\n6,0,a\n24,1,b\n26,1,b\n18,0,b\n36,1,c\n33,1,c\n30,0,c\n"),
    ("a line with noise", "velmora", "model y = x / dist=normal",
     "y,x\n3,1\n5.2,2\n6.9,3\n9.1,4\n"),
    # Ordinal responses of three levels (PROBIT).
    ("three levels separated", "probit", "model y = x / dist=logistic",
     "y,x\n1,1\n1,2\n1,3\n2,4\n2,5\n2,6\n3,7\n3,8\n3,9\n"),
    ("upper two levels separated", "probit", "model y = x / dist=logistic",
     "y,x\n1,1\n2,2\n1,3\n2,4\n1,5\n2,6\n3,7\n3,8\n3,9\n"),
    ("three levels overlap", "probit", "model y = x / dist=logistic",
     "y,x\n1,1\n2,2\n1,3\n3,4\n2,5\n1,6\n3,7\n2,8\n3,9\n"),
    ("three levels, a level of x separated", "probit", "class g;\n  model y = g / dist=normal",
     "y,g\n1,a\n2,a\n3,a\n1,b\n2,b\n3,b\n3,c\n3,c\n"),
]


def parse(text):
    lines = text.strip().split("\n")
    head = lines[0].split(",")
    rows = [dict(zip(head, (line + ",").split(",")[: len(head)])) for line in lines[1:]]
    return head, rows


def design(model, rows):
    rhs = model.split("=")[1].split("/")[0].split()
    classes = []
    if model.startswith("class"):
        classes = model.split(";")[0].split()[1:]
    cols = [[1.0] * len(rows)]
    for v in rhs:
        if v in classes:
            levels = sorted({r[v] for r in rows})
            for lv in levels[:-1]:
                cols.append([1.0 if r[v] == lv else 0.0 for r in rows])
        else:
            cols.append([float(r[v]) for r in rows])
    return np.array(cols).T


def response(model, rows, ordinal):
    """Per row (kind, y, u): kind 'e' exact, 'r' right, 'l' left, 'i' interval; or 'o' level."""
    dist = model.split("dist=")[1]
    log = dist in ("weibull", "lognormal", "llogistic", "exponential")
    f = math.log if log else float
    lhs = model.split("=")[0].split("model")[1].strip()
    out = []
    for r in rows:
        if lhs.startswith("("):
            lo, hi = r["lo"], r["hi"]
            if lo == "":
                out.append(("l", f(float(hi)), None))
            elif hi == "":
                out.append(("r", f(float(lo)), None))
            elif float(lo) == float(hi):
                out.append(("e", f(float(lo)), None))
            else:
                out.append(("i", f(float(lo)), f(float(hi))))
        elif "*" in lhs:
            y, s = lhs.split("*")
            out.append(("e" if r[s.split("(")[0]] != "0" else "r", f(float(r[y])), None))
        elif ordinal:
            out.append(("o", float(r[lhs]), None))
        else:
            out.append(("e", f(float(r[lhs])), None))
    return out


def feasible(A_ub, b_ub, A_eq, b_eq, n):
    res = linprog(np.zeros(n), A_ub=A_ub if len(A_ub) else None, b_ub=b_ub if len(b_ub) else None,
                  A_eq=A_eq if len(A_eq) else None, b_eq=b_eq if len(b_eq) else None,
                  bounds=[(None, None)] * n, method="highs")
    return res.status == 0


def direction(X, resp):
    ordinal = resp[0][0] == "o"
    if ordinal:
        levels = sorted({y for _, y, _ in resp})
        K = len(levels)
        Xs = X[:, 1:]  # the cut points take the intercept's place
        q = Xs.shape[1] + K - 1
    else:
        q = X.shape[1]
    ub, eq = [], []
    for i, (kind, y, _) in enumerate(resp):
        if ordinal:
            j = levels.index(y) + 1
            if j < K:  # delta_j - x'd >= 0, as -(...) <= 0
                ub.append(np.concatenate([Xs[i], -np.eye(K - 1)[j - 1]]))
            if j > 1:  # delta_(j-1) - x'd <= 0
                ub.append(np.concatenate([-Xs[i], np.eye(K - 1)[j - 2]]))
        elif kind in ("e", "i"):
            eq.append(X[i])
        elif kind == "r":
            ub.append(-X[i])
        else:
            ub.append(X[i])
    for k in range(q):
        for s in (1.0, -1.0):
            fix = np.zeros(q)
            fix[k] = 1
            A_eq = eq + [fix]
            b_eq = [0.0] * len(eq) + [s]
            if feasible(np.array(ub), np.zeros(len(ub)), np.array(A_eq), np.array(b_eq), q):
                return 1
    return 0


def meets(X, resp):
    if resp[0][0] == "o":
        return 0
    ub, bu, eq, be = [], [], [], []
    for i, (kind, y, u) in enumerate(resp):
        if kind == "e":
            eq.append(X[i]), be.append(y)
        if kind in ("r", "i"):
            ub.append(-X[i]), bu.append(-y)
        if kind == "l":
            ub.append(X[i]), bu.append(y)
        if kind == "i":
            ub.append(X[i]), bu.append(u)
    return int(feasible(np.array(ub), np.array(bu), np.array(eq), np.array(be), X.shape[1]))


os.makedirs(OUT, exist_ok=True)
with open(os.path.join(OUT, "answers.csv"), "w") as ans:
    ans.write("# case|file|procedure|model|direction|meets (tools/reference/core_exist_scale.py)\n")
    for i, (name, proc, model, text) in enumerate(CASES):
        head, rows = parse(text)
        X = design(model, rows)
        resp = response(model, rows, proc == "probit")
        file = f"case{i + 1:02d}"
        with open(os.path.join(OUT, file + ".csv"), "w") as f:
            f.write(text)
        ans.write(f"{name}|{file}|{proc}|{model.replace(chr(10), ' ')}|{direction(X, resp)}|"
                  f"{meets(X, resp)}\n")
