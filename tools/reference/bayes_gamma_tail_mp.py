"""High-precision censored values of the generalized gamma at a fixed shape, for the sampler's
polynomial pieces of them: with k = 1/lambda^2 and y = k e^(lambda z), a right-censored row's
value is v = -log S(z) and a left-censored row's -log F(z), where S(z) = Q(k, y) and
F(z) = P(k, y) for lambda > 0 and the two exchange for lambda < 0 (P, Q the regularized
incomplete gamma functions), at 50 digits with mpmath. Writes tests/bayes/data/gamma_tail_mp.csv:
lambda, z, side (1 right-censored, 0 left-censored), v.
Run from the repository root:  python3 tools/reference/bayes_gamma_tail_mp.py
"""
import mpmath as mp

mp.mp.dps = 50
SHAPES = [-2.5, -1.2, -0.6, -0.2, -0.03, 0.01, 0.1, 0.3, 0.7, 1.0, 1.5, 3.0]


def value(lam, z, right):
    lam, z = mp.mpf(lam), mp.mpf(z)
    k = 1 / lam**2
    y = k * mp.exp(lam * z)
    lower = mp.gammainc(k, 0, y, regularized=True)
    upper = mp.gammainc(k, y, mp.inf, regularized=True)
    surv, dist = (upper, lower) if lam > 0 else (lower, upper)
    return -mp.log(surv if right else dist)


with open("tests/bayes/data/gamma_tail_mp.csv", "w") as out:
    out.write("# lambda,z,right,v\n")
    for lam in SHAPES:
        for j in range(31):
            z = -8 + 0.4321 * j
            for right in (1, 0):
                v = value(lam, z, right)
                if not (mp.mpf("1e-290") < v < mp.mpf("1e290")):
                    continue
                out.write("%r,%r,%d,%s\n" % (lam, z, right, mp.nstr(v, 20, min_fixed=-1, max_fixed=1)))
