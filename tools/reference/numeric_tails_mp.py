#!/usr/bin/env python3
"""High-precision references for quantiles and limits of the gamma and related functions in their hard
regions: far tails given by the upper-tail probability, tiny and huge degrees of freedom, large
gamma shapes, infinite and subnormal arguments. mpmath at 40 digits; each quantile is the root
of the distribution function in the tail the routine is given (the upper tail q exactly as the
double 1 - p where the routine takes a lower-tail p), solved on the log scale. Writes under
tests/numeric/data:
  qbetaup.csv   q, a, b -> x with 1 - I_x(a, b) = q, and the beta density at x
  qtsmall.csv   p, df -> t with F_t(t) = p, and the t density at t
  qgamlarge.csv p, a -> x with P(a, x) = p, and the gamma density at x
  qchisqup.csv  p, df -> x with Q(df/2, x/2) = 1 - p, and the chi-square density at x
  gamsmall.csv  x, a -> Q(a, x) for tiny shapes, where 1 - P loses it
  besselk14small.csv x -> K_1/4(x) down to the smallest subnormal
Run from the repository root:  python3 tools/reference/numeric_tails_mp.py
"""
import os

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "numeric", "data")


def write(name, header, rows):
    with open(os.path.join(OUT, name + ".csv"), "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join(repr(float(v)) if isinstance(v, float) else mp.nstr(v, 17, min_fixed=0, max_fixed=0)
                             for v in r) + "\n")


def logroot(f, lo, hi):
    """Root in s = log x of the increasing function f(s) on [lo, hi] by bisection then secant."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    flo = f(lo)
    for _ in range(400):
        mid = (lo + hi) / 2
        fm = f(mid)
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
        if hi - lo < mp.mpf(10) ** -35 * max(1, abs(mid)):
            break
    return (lo + hi) / 2


def qbetaup():
    rows = []
    cases = [(q, 1.6373764958179076, 493.3552893203846)
             for q in (7.603011723537095e-28, 1e-17, 3e-20, 1e-25, 1e-35, 1e-60, 1e-100)]
    cases += [(q, 405.0633083883038, 1.1719758572132484)
              for q in (0.9999999999988003, 1 - 1e-9, 1 - 1e-11, 1 - 3e-13, 1 - 1e-15)]
    cases += [(1e-12, 493.3552893203846, 1.6373764958179076), (1 - 1e-12, 1.1719758572132484, 405.0633083883038),
              (1e-40, 2.5, 40.0), (1 - 1e-13, 40.0, 2.5)]
    for q, a, b in cases:
        a_, b_, q_ = mp.mpf(a), mp.mpf(b), mp.mpf(q)
        # log of the upper tail against s = log x, decreasing: root of log q - log U
        f = lambda s: mp.log(q_) - mp.log(mp.betainc(b_, a_, 0, -mp.expm1(s), regularized=True))
        s = logroot(f, -700, -mp.mpf(10) ** -30)
        x = mp.exp(s)
        dens = mp.exp((a_ - 1) * mp.log(x) + (b_ - 1) * mp.log1p(-x) - mp.log(mp.beta(a_, b_)))
        rows.append((q, a, b, x, dens))
    write("qbetaup", ["q", "a", "b", "x", "dens"], rows)


def ibeta_series(x, a, b):
    """I_x(a, b) = x^a (1-x)^b/(a B(a, b)) sum_n (a+b)_n/(a+1)_n x^n, for x <= 1/2."""
    term, s, n = mp.mpf(1), mp.mpf(1), 0
    while True:
        term *= (a + b + n) / (a + 1 + n) * x
        s += term
        n += 1
        if abs(term) < mp.mpf(10) ** -45 * s:
            break
    return mp.exp(a * mp.log(x) + b * mp.log1p(-x) - mp.log(a) - mp.log(mp.beta(a, b))) * s


def tcdf(t, nu):
    # F(t) for t < 0 is I_x(nu/2, 1/2)/2 with x = nu/(nu + t^2), 1 - x = t^2/(nu + t^2)
    x, y = nu / (nu + t * t), t * t / (nu + t * t)
    a, b = nu / 2, mp.mpf(1) / 2
    lower = (ibeta_series(x, a, b) if x <= 0.5 else 1 - ibeta_series(y, b, a)) / 2
    return lower if t < 0 else 1 - lower


def qtsmall():
    rows = []
    cases = [(p, df) for df in (0.011973221351537531, 0.005, 0.02, 0.1, 0.5)
             for p in (0.39299125086064474, 1e-3, 0.1, 0.45, 0.6, 0.95, 0.999)]
    cases += [(p, df) for df in (1e6, 1e9, 1e12, 1e20) for p in (1e-10, 0.1, 0.6, 0.975)]
    for p, df in cases:
        nu, p_ = mp.mpf(df), mp.mpf(p)
        pm = min(p_, 1 - p_)
        # t < 0 with F(t) = pm: in u = log(-t), F decreasing in u
        f = lambda u: pm - tcdf(-mp.exp(u), nu)
        hi = mp.mpf(2000)
        if f(hi) < 0:   # beyond the double range
            continue
        u = logroot(f, -60, hi)
        t = mp.exp(u) * (1 if p_ > mp.mpf(1) / 2 else -1)
        if abs(t) > mp.mpf("1.7e308"):
            continue
        dens = mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - mp.log(nu * mp.pi) / 2
                      - (nu + 1) / 2 * mp.log1p(t * t / nu))
        rows.append((p, df, t, dens))
    write("qtsmall", ["p", "df", "t", "dens"], rows)


def gamlower(a, x):
    """P(a, x) = x^a e^-x/Gamma(a + 1) sum_n x^n/((a+1)...(a+n))."""
    term, s, n = mp.mpf(1), mp.mpf(1), 1
    while True:
        term *= x / (a + n)
        s += term
        if term < mp.mpf(10) ** -45 * s:
            break
        n += 1
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a + 1)) * s


def qgamlarge():
    rows = []
    for a in (33123.70488224468, 5000.0, 2e5, 1e6, 4e6):
        for p in (0.8442487796393604, 0.01, 0.3, 0.5, 0.99):
            a_, p_ = mp.mpf(a), mp.mpf(p)
            f = lambda x: gamlower(a_, x) - p_
            x0 = a_ + mp.sqrt(2) * mp.erfinv(2 * p_ - 1) * mp.sqrt(a_)
            x = mp.findroot(f, (x0, x0 * (1 + mp.mpf(10) ** -4)), solver="secant", tol=mp.mpf(10) ** -60)
            dens = mp.exp((a_ - 1) * mp.log(x) - x - mp.loggamma(a_))
            rows.append((p, a, x, dens))
    write("qgamlarge", ["p", "a", "x", "dens"], rows)


def qchisqup():
    rows = []
    for df in (0.1, 0.5, 1.0, 2.0, 3.0, 10.0, 100.0):
        for p in (1 - 1e-8, 0.99999999999, 1 - 1e-12, 0.9999999999998):
            k, q = mp.mpf(df) / 2, 1 - mp.mpf(p)      # 1 - p of the double p, exactly
            f = lambda s: mp.log(q) - mp.log(mp.gammainc(k, mp.exp(s) / 2, mp.inf, regularized=True))
            s = logroot(f, -5, 8)
            x = mp.exp(s)
            dens = mp.exp((k - 1) * mp.log(x / 2) - x / 2 - mp.loggamma(k)) / 2
            rows.append((p, df, x, dens))
    write("qchisqup", ["p", "df", "x", "dens"], rows)


def gamsmall():
    rows = []
    for a in (1e-300, 1e-100, 1e-20, 1e-5, 0.01, 0.3, 0.49):
        for x in (1e-300, 1e-10, 0.1, 1.0, 1.45):
            rows.append((x, a, mp.gammainc(mp.mpf(a), mp.mpf(x), mp.inf, regularized=True)))
    write("gamsmall", ["x", "a", "Q"], rows)


def besselk14small():
    rows = []
    for x in (5e-324, 1e-320, 1e-310, 1e-300, 1e-100, 1e-10, 0.01):
        rows.append((x, mp.besselk(mp.mpf(1) / 4, mp.mpf(x))))
    write("besselk14small", ["x", "K"], rows)


def main():
    qbetaup()
    qtsmall()
    qgamlarge()
    qchisqup()
    gamsmall()
    besselk14small()


if __name__ == "__main__":
    main()
