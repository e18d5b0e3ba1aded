# High-precision references for the regions where the noncentral t and chi-square routines and
# the log-scale beta service used to fail or lose accuracy (tests/numeric/data/*_edges_mp.csv):
# - noncentral t log densities with |delta| >= 2 (the quadrature path): |delta| beyond 20,
#   degrees of freedom up to 1e10, points far in both tails;
# - noncentral t distribution functions: the series form far in the lower tail (t > 0 below
#   delta, and t < 0 with delta < 0 beyond it), degrees of freedom beyond 2^32, the integral
#   form far beyond a large negative delta, and lower tails down into the subnormal range;
# - noncentral t quantiles for small probabilities with few degrees of freedom (heavy tails);
# - noncentral chi-square upper tails far out with noncentrality up to 500 (the series path);
# - the beta distribution's log lower tail at subnormal points.
# Every noncentral t value is the integral over the chi-square variable, written in x = V/2
# (Gamma(a), a = nu/2) and u = ln x:
#   P(T <= t) = int Phi(c sqrt(x) - delta) g_a(x) dx,  P(T > t) = int Phi(delta - c sqrt(x)) g_a(x) dx,
#   f(t) = int sqrt(2x/nu) phi(c sqrt(x) - delta) g_a(x) dx,  c = t sqrt(2/nu),
# integrated by mpmath at 40 digits in pieces of one curvature width around the integrand's peak
# (found by a scan in u and a golden-section search), out to where it is below 1e-50 of the
# peak. The chi-square tails are the Poisson mixture summed to convergence; the beta tail is
# mpmath's regularized incomplete beta.
# Points are drawn from a fixed seed, each section from its own. Run from the repository root
# (takes some minutes; sections can be named to run only those, e.g. "nctpdf qnct"):
#   /usr/bin/python3 tools/reference/numeric_noncentral_edges_mp.py [section...]
import random
import sys

import mpmath as mp

out = "tests/numeric/data/"
mp.mp.dps = 40
sections = sys.argv[1:] or ["nctpdf", "nctcdf", "qnct", "ncx2", "beta"]
rng = random.Random(43)


def loguniform(lo, hi):
    return float(mp.exp(rng.uniform(float(mp.log(lo)), float(mp.log(hi)))))


def laplace_integral(logf, ulo, uhi):
    """ln of int exp(logf(u)) du for a unimodal logf, by pieces around its peak."""
    # Scan, then golden-section search around the best scan point.
    n = 1500
    h = (uhi - ulo) / n
    best = max(range(n + 1), key=lambda i: logf(ulo + i * h))
    a, b = ulo + (best - 1) * h, ulo + (best + 1) * h
    g = (mp.sqrt(5) - 1) / 2
    for _ in range(200):
        c, d = b - g * (b - a), a + g * (b - a)
        if logf(c) > logf(d):
            b = d
        else:
            a = c
        if b - a < mp.mpf(10) ** -30 * (1 + abs(a)):
            break
    um = (a + b) / 2
    lm = logf(um)
    curv = -mp.diff(logf, um, 2)
    s = 1 / mp.sqrt(curv) if curv > 0 else mp.mpf(1)
    f = lambda u: mp.exp(logf(u) - lm)
    pts = [um]
    for side in (1, -1):
        step, u = s, um
        for k in range(10000):
            u = u + side * step
            if side > 0:
                pts.append(u)
            else:
                pts.insert(0, u)
            if f(u) < mp.mpf(10) ** -50:
                break
            if k > 20:
                step *= 1.5
    return lm + mp.log(mp.quad(f, pts))


def nct_parts(t, nu, d):
    t, nu, d = mp.mpf(t), mp.mpf(nu), mp.mpf(d)
    a = nu / 2
    c = t * mp.sqrt(2 / nu)
    lga = mp.loggamma(a)
    lg = lambda u: a * u - mp.exp(u) - lga   # ln g_a(x) x, x = e^u
    return t, nu, d, a, c, lg


def urange(a):
    # The gamma variable lives near a (width sqrt(a)); the normal factor can pull the peak far
    # below it, never far above.
    return mp.mpf(-700), mp.log(a) + 5 + 40 / mp.sqrt(a)


def nct_logpdf(t, nu, d):
    t, nu, d, a, c, lg = nct_parts(t, nu, d)
    logf = lambda u: lg(u) + (mp.log(2 / nu) + u) / 2 + mp.log(mp.npdf(c * mp.exp(u / 2) - d))
    return laplace_integral(logf, *urange(a))


def lognorm_cdf(z):
    return mp.log(mp.ncdf(z))


def nct_logtail(t, nu, d, lower):
    t, nu, d, a, c, lg = nct_parts(t, nu, d)
    sg = 1 if lower else -1
    return laplace_integral(lambda u: lg(u) + lognorm_cdf(sg * (c * mp.exp(u / 2) - d)), *urange(a))


def nct_logtails(t, nu, d):
    return nct_logtail(t, nu, d, True), nct_logtail(t, nu, d, False)


# ---- Noncentral t log densities on the quadrature path ------------------------------------
if "nctpdf" in sections:
    rng.seed(1)
    with open(out + "nctpdf_edges_mp.csv", "w") as f:
        f.write("df,ncp,t,logd\n")
        pts = [(1.4502973016798344, 268.48710802692176, 225.9135067533738)]
        for i in range(150):
            region = i % 5
            if region == 0:    # |delta| beyond 20, few degrees of freedom, near the centre
                nu, d = loguniform(0.5, 30), rng.choice([-1, 1]) * rng.uniform(20, 300)
                t = d * loguniform(0.5, 2)
            elif region == 1:  # |delta| beyond 20, far tails on either side
                nu, d = loguniform(0.5, 30), rng.choice([-1, 1]) * rng.uniform(20, 300)
                t = d * rng.choice([loguniform(0.02, 0.3), loguniform(3, 50), -loguniform(0.01, 3)])
            elif region == 2:  # very many degrees of freedom
                nu, d = loguniform(1e3, 1e10), rng.choice([-1, 1]) * rng.uniform(2, 300)
                t = d + rng.uniform(-30, 30)
            elif region == 3:  # moderate delta, far tails
                nu, d = loguniform(0.5, 200), rng.choice([-1, 1]) * rng.uniform(2, 20)
                t = rng.choice([-1, 1]) * loguniform(1e-3, 1e5)
            else:              # small delta just beyond the series, any t
                nu, d = loguniform(0.5, 1e6), rng.choice([-1, 1]) * rng.uniform(2, 5)
                t = rng.uniform(-30, 30)
            pts.append((nu, d, t))
        for nu, d, t in pts:
            f.write("%r,%r,%r,%s\n" % (nu, d, t, mp.nstr(nct_logpdf(t, nu, d), 20)))

# ---- Noncentral t distribution functions ---------------------------------------------------
if "nctcdf" in sections:
    rng.seed(2)
    with open(out + "nctcdf_edges_mp.csv", "w") as f:
        f.write("df,ncp,t,logP,logQ\n")
        pts = [(0.6149167716527408, 19.889352730798343, 1.0368608830033945),
               (4421982453.55748, 11.398962500895319, 4.8093460095725336)]
        for i in range(120):
            region = i % 3
            if region == 0:    # t > 0 far below delta
                nu, d = loguniform(0.5, 50), rng.uniform(5, 20)
                t = d * loguniform(0.01, 0.4)
            elif region == 1:  # delta < 0, t < 0 far beyond it
                nu, d = loguniform(0.5, 50), -rng.uniform(3, 20)
                t = d * loguniform(2, 1e4)
            else:              # degrees of freedom beyond 2^32
                nu, d = loguniform(1e8, 1e12), rng.choice([-1, 1]) * rng.uniform(0.5, 19)
                t = d + rng.uniform(-9, 9)
            pts.append((nu, d, t))
        # Far beyond a large negative delta with about one degree of freedom (the integral form
        # of znctcdf, where a reference once disagreed in the tenth digit), and t < 0 < delta
        # with the lower tail near and below the smallest normal double (it came out as 0 where
        # it is subnormal).
        pts += [(1.0782640309633036, -198.55289809825035, -267.5337490678475),
                (212.59, 5.637, -286.27)]
        for i in range(30):
            if i % 3 == 0:
                nu, d = loguniform(0.6, 2.5), -rng.uniform(150, 250)
                t = d * rng.uniform(1.05, 1.8)
            else:
                nu, d, t = rng.uniform(150, 280), rng.uniform(4, 7), -rng.uniform(240, 300)
            pts.append((nu, d, t))
        # The integral form with the upper tail the smaller (|delta| > 20, t above delta), where
        # F near 1 was left with the upper tail unresolved.
        pts += [(43.83894365625464, 278.09462315661693, 591.5711351796194),
                (2.5, -25.0, -6.0)]
        for i in range(16):
            nu, d = loguniform(0.5, 300), rng.choice([-1, 1]) * rng.uniform(20, 300)
            pts.append((nu, d, d + abs(d) * loguniform(0.01, 3)))
        for nu, d, t in pts:
            lP, lQ = nct_logtails(t, nu, d)
            f.write("%r,%r,%r,%s,%s\n" % (nu, d, t, mp.nstr(lP, 20), mp.nstr(lQ, 20)))


# ---- Noncentral t quantiles in heavy tails ----------------------------------------------------
def nct_quantile(p, nu, d):
    """t with P(T <= t) = p, by secant steps on ln|t| against the log-odds."""
    lp = mp.log(p) - mp.log1p(-p)
    sign = -1 if p < mp.ncdf(-d) else 1

    def h(s):
        # Only the small tail is integrated (p is far in one tail), the other is its complement.
        small = nct_logtail(sign * mp.exp(s), nu, d, p < 0.5)
        lP, lQ = (small, mp.log1p(-mp.exp(small))) if p < 0.5 else (mp.log1p(-mp.exp(small)), small)
        return lP - lQ - lp

    # Bracket in s = ln|t|, then bisection-safeguarded secant steps.
    lo, hi = mp.mpf(-5), mp.mpf(2)
    while sign * h(hi) < 0:
        lo, hi = hi, hi + 4
    while sign * h(lo) > 0:
        lo, hi = lo - 4, lo
    return sign * mp.exp(mp.findroot(h, (lo, hi), solver="anderson", tol=mp.mpf(10) ** -30))


if "qnct" in sections:
    rng.seed(3)
    with open(out + "qnct_edges_mp.csv", "w") as f:
        f.write("p,df,ncp,t\n")
        pts = [(7.166305470354351e-07, 1.0703409742107053, -3.140066629498083)]
        for i in range(40):
            nu = loguniform(0.6, 4)
            d = rng.uniform(-6, 6)
            p = loguniform(1e-12, 1e-4)
            pts.append((p, nu, d) if i % 2 == 0 else (1 - p, nu, d))
        for p, nu, d in pts:
            f.write("%r,%r,%r,%s\n" % (p, nu, d, mp.nstr(nct_quantile(mp.mpf(p), nu, d), 20)))


# ---- Noncentral chi-square upper tails far out -------------------------------------------------
def ncx2_logq(x, k, lam):
    x, k, lam = mp.mpf(x), mp.mpf(k), mp.mpf(lam)
    l = lam / 2
    terms = []
    j, peak = 0, None
    while True:
        w = j * mp.log(l) - l - mp.loggamma(j + 1)
        lq = mp.log(mp.gammainc(k / 2 + j, x / 2, mp.inf, regularized=True))
        terms.append(w + lq)
        peak = terms[-1] if peak is None or terms[-1] > peak else peak
        # The terms rise to one peak and fall: stop well past it.
        if j > l + 50 and terms[-1] < peak - 120 and terms[-1] < terms[-2]:
            break
        j += 1
    return peak + mp.log(mp.fsum(mp.exp(v - peak) for v in terms))


if "ncx2" in sections:
    rng.seed(4)
    with open(out + "ncx2_edges_mp.csv", "w") as f:
        f.write("df,ncp,x,logQ\n")
        pts = [(5.3341976591990825, 336.7706842939181, 9166.835529279613)]
        for i in range(80):
            if i % 2 == 0:   # anywhere from 5 to 300 standard deviations above the mean
                k, lam = loguniform(0.5, 100), loguniform(1, 500)
                mean, sd = k + lam, (2 * (k + 2 * lam)) ** 0.5
                x = mean + sd * loguniform(5, 300)
            else:            # where the Poisson weights underflow before the terms peak
                k, lam = loguniform(0.5, 100), loguniform(30, 500)
                x = k + lam * loguniform(15, 60)
            pts.append((k, lam, x))
        for k, lam, x in pts:
            f.write("%r,%r,%r,%s\n" % (k, lam, x, mp.nstr(ncx2_logq(x, k, lam), 20)))

# ---- Beta log lower tail at subnormal and tiny points --------------------------------------------
if "beta" in sections:
    rng.seed(5)
    with open(out + "beta_tiny_mp.csv", "w") as f:
        f.write("x,a,b,logI\n")
        pts = [(5e-324, 0.5, 0.5)]
        for i in range(30):
            x = rng.choice([5e-324, 1e-320, 3e-315, 2e-310, 2.2e-308, 1e-300, 1e-200])
            pts.append((x, loguniform(0.05, 20), loguniform(0.05, 50)))
        for x, a, b in pts:
            v = mp.log(mp.betainc(a, b, 0, mp.mpf(x), regularized=True))
            f.write("%r,%r,%r,%s\n" % (x, a, b, mp.nstr(v, 20)))
