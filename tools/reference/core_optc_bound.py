#!/usr/bin/env python3
"""Fits with the natural response rate C estimated and its maximum on the bound C = 0.

The model P = C + (1 - C) F(x'b), C in [0, 1), maximised by scipy's L-BFGS-B with C bounded,
from several starts, on two data sets:
  budworm  the tobacco budworm (doses 1 to 32, sexes F and M, 20 moths each), logistic F, the
           log dose and sex with M as the reference level (columns: intercept, ln dose, sexF);
  budworm_f  its females alone, logistic F on the log dose (one regressor);
  doses    examples/probit/doses.csv, normal F on dose and x2.
At the constrained maximum found, C = 0 and dl/dC < 0 (the likelihood falls into the allowed
range); the free coefficients are then polished by Newton steps with C held at 0, and their
standard errors are the square roots of the diagonal of the inverse of minus the Hessian of
the free block (central differences of the analytic gradient). The log-likelihood has no
binomial coefficients. Writes tests/core/data/budworm.csv (the data) and
tests/core/data/optc_bound_ref.csv (case, param, value; dlogl_dC the derivative at C = 0).

    python3 tools/reference/core_optc_bound.py
"""
import csv
import math
import os

import numpy as np
from scipy import optimize, stats

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "tests", "core", "data")


def budworm():
    rows = []
    dead = {"M": [1, 4, 9, 13, 18, 20], "F": [0, 2, 6, 10, 12, 16]}
    for sex in ("M", "F"):
        for dose, r in zip([1, 2, 4, 8, 16, 32], dead[sex]):
            rows.append((dose, sex, r, 20))
    with open(os.path.join(DATA, "budworm.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["dose", "sex", "r", "n"])
        w.writerows(rows)
    X = np.array([[1.0, math.log(d), 1.0 if s == "F" else 0.0] for d, s, _, _ in rows])
    r = np.array([row[2] for row in rows], float)
    n = np.array([row[3] for row in rows], float)
    return X, r, n, ["Intercept", "dose", "sexF"], stats.logistic


def budworm_f():
    X, r, n, _, F = budworm()
    f = X[:, 2] == 1.0
    return X[f][:, :2], r[f], n[f], ["Intercept", "dose"], F


def doses():
    with open(os.path.join(ROOT, "examples", "probit", "doses.csv")) as f:
        rows = list(csv.DictReader(f))
    X = np.array([[1.0, float(q["dose"]), float(q["x2"])] for q in rows])
    r = np.array([float(q["r"]) for q in rows])
    n = np.array([float(q["n"]) for q in rows])
    return X, r, n, ["Intercept", "dose", "x2"], stats.norm


def model(X, r, n, F):
    k = X.shape[1]

    def loglik(th):
        b, c = th[:k], th[k]
        P = c + (1 - c) * F.cdf(X @ b)
        P = np.clip(P, 1e-300, 1 - 1e-16)
        return float(np.sum(np.where(r > 0, r * np.log(P), 0) + np.where(n > r, (n - r) * np.log1p(-P), 0)))

    # dl/dP = r/P - (n - r)/(1 - P); dP/deta = (1 - C) f(eta); dP/dC = 1 - F(eta).
    def grad(th):
        b, c = th[:k], th[k]
        eta = X @ b
        P = c + (1 - c) * F.cdf(eta)
        u = r / P - (n - r) / (1 - P)
        return np.concatenate([X.T @ (u * (1 - c) * F.pdf(eta)), [np.sum(u * F.sf(eta))]])

    return loglik, grad


def fit(case, X, r, n, names, F, out):
    loglik, grad = model(X, r, n, F)
    k = X.shape[1]
    best = None
    for c0 in (0.0, 0.02, 0.1, 0.3):
        for b1 in (0.5, 1.0, 2.0):
            start = np.zeros(k + 1)
            start[0], start[1], start[k] = -2.0, b1, c0
            o = optimize.minimize(lambda th: -loglik(th), start, jac=lambda th: -grad(th), method="L-BFGS-B",
                                  bounds=[(None, None)] * k + [(0.0, 1.0 - 1e-9)],
                                  options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 10000})
            if best is None or o.fun < best.fun:
                best = o
    th = best.x.copy()
    assert th[k] < 1e-6, (case, th)
    th[k] = 0.0
    # Newton polish of the free coefficients with C held at 0; the Hessian by central differences.
    def hess(th):
        H = np.zeros((k, k))
        for j in range(k):
            h = 1e-5 * max(1.0, abs(th[j]))
            e = np.zeros(k + 1)
            e[j] = h
            H[:, j] = (grad(th + e)[:k] - grad(th - e)[:k]) / (2 * h)
        return (H + H.T) / 2
    for _ in range(20):
        th[:k] -= np.linalg.solve(hess(th), grad(th)[:k])
    g = grad(th)
    assert np.max(np.abs(g[:k])) < 1e-8, (case, g)
    assert g[k] < 0, (case, g)   # the likelihood falls as C rises from its bound
    se = np.sqrt(np.diag(np.linalg.inv(-hess(th))))
    for name, v in zip(names, th[:k]):
        out.append((case, name, v))
    out.append((case, "_C_", 0.0))
    out.append((case, "loglike", loglik(th)))
    for name, s in zip(names, se):
        out.append((case, "se_" + name, s))
    out.append((case, "dlogl_dC", g[k]))


def main():
    out = []
    fit("budworm", *budworm(), out)
    fit("budworm_f", *budworm_f(), out)
    fit("doses", *doses(), out)
    with open(os.path.join(DATA, "optc_bound_ref.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["case", "param", "value"])
        for case, name, v in out:
            w.writerow([case, name, repr(float(v))])


if __name__ == "__main__":
    main()
