#!/usr/bin/env python3
"""Reference values and derivatives of the per-observation kernels, at 40 significant digits.

For every row: v = minus the log-likelihood contribution of a standardized value (code 0 exact,
-1 right-, -2 left-censored) or interval (code -3, midpoint m and half-width h), and its
derivatives d0 = dv/dz (dv/dm), d1 = d2v/dz2, d2 = dv/dh, d3 = d2v/dm dh, d4 = d2v/dh2, and for
the generalized gamma d5 = dv/dlambda, d6 = d2v/dz dlambda, d7 = d2v/dh dlambda,
d8 = d2v/dlambda2, by mpmath's numerical differentiation at high precision. Families: ev
(extreme value, minimum), evrev (its sign reversal), logis, norm, gg (generalized gamma through
the regularized incomplete gamma function, also near lambda = 0, across the switch of the
kernels' evaluation there and for narrow intervals). Writes tests/core/data/kernel_derivs.csv.

    python3 tools/reference/core_kernel_derivs.py
"""
import os
import mpmath as mp

mp.mp.dps = 40


def ev_logf(z):
    return z - mp.exp(z)


def ev_logS(z):
    return -mp.exp(z)


def ev_logF(z):
    return mp.log(-mp.expm1(-mp.exp(z)))


def logis_logF(z):
    return -mp.log1p(mp.exp(-z))


def logis_logS(z):
    return -mp.log1p(mp.exp(z))


def logis_logf(z):
    return logis_logF(z) + logis_logS(z)


def norm_logF(z):
    return mp.log(mp.ncdf(z))


def norm_logS(z):
    return mp.log(mp.ncdf(-z))


def norm_logf(z):
    return -z * z / 2 - mp.log(mp.sqrt(2 * mp.pi))


def gg_parts(lam):
    k = 1 / lam ** 2

    def logf(z):
        y = k * mp.exp(lam * z)
        return mp.log(abs(lam)) + k * mp.log(k) + k * (lam * z - mp.exp(lam * z)) - mp.loggamma(k)

    def upper(z):
        return mp.gammainc(k, k * mp.exp(lam * z), mp.inf, regularized=True)

    def lower(z):
        return mp.gammainc(k, 0, k * mp.exp(lam * z), regularized=True)

    if lam > 0:
        return logf, (lambda z: mp.log(upper(z))), (lambda z: mp.log(lower(z)))
    return logf, (lambda z: mp.log(lower(z))), (lambda z: mp.log(upper(z)))


def parts(fam, lam):
    if fam == "ev":
        return ev_logf, ev_logS, ev_logF
    if fam == "logis":
        return logis_logf, logis_logS, logis_logF
    if fam == "norm":
        return norm_logf, norm_logS, norm_logF
    if fam == "gg":
        return gg_parts(lam)
    raise ValueError(fam)


def v(fam, code, z, h, lam):
    if fam == "evrev":
        return v("ev", {-1: -2, -2: -1}.get(code, code), -z, h, lam)
    logf, logS, logF = parts(fam, lam)
    if code == 0:
        return -logf(z)
    if code == -1:
        return -logS(z)
    if code == -2:
        return -logF(z)
    u, l = z + h, z - h
    # interval probability from the tail in which both ends are small
    if z > 0:
        P = mp.exp(logS(l)) - mp.exp(logS(u))
    else:
        P = mp.exp(logF(u)) - mp.exp(logF(l))
    return -mp.log(P)


def derivs(fam, code, z, h, lam):
    f = lambda zz, hh, ll: v(fam, code, zz, hh, ll)
    out = [v(fam, code, z, h, lam)]
    shape = fam == "gg"
    orders = [(1, 0, 0), (2, 0, 0)]
    if code == -3:
        orders += [(0, 1, 0), (1, 1, 0), (0, 2, 0)]
    else:
        orders += [None, None, None]
    if shape:
        orders += [(0, 0, 1), (1, 0, 1), (0, 1, 1) if code == -3 else None, (0, 0, 2)]
    for o in orders:
        out.append(mp.mpf(0) if o is None else mp.diff(f, (z, h, lam), o))
    return out


CASES = []
for fam in ("ev", "evrev", "logis", "norm"):
    for code in (0, -1, -2):
        for z in (-30, -5, -1, 0.3, 2, 10, 30):
            if fam in ("ev", "evrev") and abs(z) > 10 and code == 0:
                continue
            CASES.append((fam, 0, code, z, 0))
    for m, h in (((-30, 0.5),) if fam != "evrev" else ()) + ((-3, 1), (-0.5, 0.2), (0.5, 1e-6), (0.3, 2e-5), (1, 0.5), (2, 0.1),
                 (3, 0.4), (0, 0.5)):
        CASES.append((fam, 0, -3, m, h))
for fam, m, h in (("norm", 8, 0.5), ("norm", -20, 1), ("logis", 30, 2), ("logis", -25, 0.01)):
    CASES.append((fam, 0, -3, m, h))
GG = {-1.5: (-3, -1, 0, 0.5, 1.5), -0.5: (-3, -1, 0, 1, 3), 0.0157: (-3, 0, 0.2, 2),
      0.3: (-3, 0, 1, 4), 1: (-2, -0.5, 0, 0.7, 2), 2: (-2, -0.3, 0, 0.5, 1.5),
      3: (-2.4, 0.1, 0.85, 1, 4), -3: (-4, -0.85, -0.1, 2.4)}
for lam, zs in GG.items():
    for z in zs:
        for code in (0, -1, -2):
            CASES.append(("gg", lam, code, z, 0))
for lam, m, h in ((-1.5, 0.2, 0.5), (-0.5, -1, 0.3), (-0.5, 2, 1), (0.0157, 0.1, 0.5),
                  (0.3, -2, 0.5), (0.3, 1, 2), (1, -1, 0.25), (1, 0.3, 0.1), (1, 2, 1),
                  (2, -0.5, 0.3), (2, 0.2, 0.05), (3, 1.5, 0.3), (3, -2.3, 0.3), (-3, 0.5, 1)):
    CASES.append(("gg", lam, -3, m, h))
for lam in (0.01, -0.01, 0.015625):
    for z in (-3, -0.5, 0, 1, 4):
        for code in (0, -1, -2):
            CASES.append(("gg", lam, code, z, 0))
    for m, h in ((-1, 0.5), (0.5, 1), (2, 0.2)):
        CASES.append(("gg", lam, -3, m, h))
# Near lognormal: both sides of |lambda| = 1/64 and of 1/4, where the tails change evaluation,
# with the points of a reported fault (code -1, z = 0.6837, lambda = -0.01218) among them.
for lam in (-0.045, -0.0157, -0.01218, -0.004, 0.004, 0.01218, 0.0157, 0.03, 0.045, 0.12,
            -0.249, 0.251):
    for z in (-4.5, -1.3, 0.6837, 2.2, 5):
        for code in (0, -1, -2):
            CASES.append(("gg", lam, code, z, 0))
# Narrow intervals (widths 1e-4 to 5e-2), around a reported fault (lambda = -0.016743156140941854,
# m = 0.5496447091799457, h = 1.0775e-4), near lognormal and at larger shapes.
for lam, m in ((-0.016743156140941854, 0.5496447091799457), (0.0157, -1.7), (-0.008, 2.4),
               (0.04, 0.3), (0.3, -1.2), (1.5, 0.8), (-2, -0.4)):
    for h in (1.0775e-4, 1e-3, 1e-2, 5e-2):
        CASES.append(("gg", lam, -3, m, h))
# Far left tail at a large shape, around a reported fault (code -2, z = -5.865742228997388,
# lambda = 3.037306126594257).
for lam, z in ((3.037306126594257, -5.865742228997388), (3.037306126594257, -4.5),
               (3.037306126594257, -8), (2.5, -5.865742228997388), (-3.037306126594257, 5.865742228997388)):
    for code in (-1, -2):
        CASES.append(("gg", lam, code, z, 0))
# Exact observations on grids around points that lost digits: far in the left tail at large
# shapes (lambda = 2.9620333298488624, z = -5.728698608236797, where d2v/dz2 = e^(lambda z) was
# a difference of terms near 1; lambda = 2.8662, z = -5.2369), and shapes near
# k = 1/lambda^2 = 15 and 1 (lambda = 0.2655, z = -0.6012), where the shape constants'
# remainders log Gamma(k) + k + (1/2 - k) log k - log sqrt(2 pi), psi(k) - log k + 1/(2k) and
# psi'(k) - 1/k - 1/(2k^2) change evaluation.
for lam in (2.8662, 2.9620333298488624, 3.4, -2.9620333298488624):
    for z in (-7, -5.728698608236797, -5.2369, -4, -2.5):
        CASES.append(("gg", lam, 0, z if lam > 0 else -z, 0))
for lam in (0.2, 0.2581, 0.2582, 0.2655, 0.35, 0.7, 0.999, 1.001, -0.2655, -0.999):
    for z in (-3.5, -0.6012, 0.4, 2.7):
        CASES.append(("gg", lam, 0, z, 0))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "tests", "core", "data", "kernel_derivs.csv")
    with open(path, "w") as f:
        f.write("family,lambda,code,z,h,v," + ",".join("d%d" % i for i in range(9)) + "\n")
        for fam, lam, code, z, h in CASES:
            vals = derivs(fam, code, mp.mpf(z), mp.mpf(h), mp.mpf(lam))
            f.write("%s,%r,%d,%r,%r," % (fam, float(lam), code, float(z), float(h)))
            f.write(",".join(mp.nstr(x, 20, min_fixed=0, max_fixed=0) for x in vals) + "\n")


if __name__ == "__main__":
    main()
