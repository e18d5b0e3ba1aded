#!/usr/bin/python3
"""Reference values for the matrix sweep: inverses and least-squares fits from numpy.

Writes tests/stathost_data/data/sweep_ref.txt, blocks of
  name n
  packed lower triangle of the input (n(n+1)/2 numbers)
  expected values (see each block)
"""
import numpy as np
import os

rng = np.random.default_rng(20261214)
out = []

def packed(m):
    n = m.shape[0]
    return [m[i, j] for i in range(n) for j in range(i + 1)]

def emit(name, vals):
    out.append(name + " " + " ".join(repr(float(v)) for v in vals))

# 1. Worked 3x3 example (also in host/zsvc_data.h) and a random SPD 5x5: full inverse.
A3 = np.array([[4.0, 2.0, 2.0], [2.0, 5.0, 1.0], [2.0, 1.0, 6.0]])
emit("inv3_in", packed(A3))
emit("inv3_out", packed(np.linalg.inv(A3)))
X = rng.normal(size=(12, 5))
A5 = X.T @ X
emit("inv5_in", packed(A5))
emit("inv5_out", packed(np.linalg.inv(A5)))

# 2. Regression bordered by the response: X'X, X'y, y'y -> coefficients and RSS.
Xr = np.column_stack([np.ones(20), rng.normal(size=(20, 2))])
y = Xr @ np.array([1.5, -2.0, 0.5]) + rng.normal(scale=0.3, size=20)
Z = np.column_stack([Xr, y])
emit("reg_in", packed(Z.T @ Z))
b, res, *_ = np.linalg.lstsq(Xr, y, rcond=None)
emit("reg_b", b)
emit("reg_rss", [float(((y - Xr @ b) ** 2).sum())])
emit("reg_inv", packed(np.linalg.inv(Xr.T @ Xr)))

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "..", "..", "tests", "stathost_data", "data", "sweep_ref.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
