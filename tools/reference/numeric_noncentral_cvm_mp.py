# High-precision references of the numeric library tests (Cramer-von Mises, noncentral t and chi-square, normal mixtures) (tests/numeric/data/*_mp.csv):
# - the limiting Cramer-von Mises distribution by Smirnov's integral formula (an independent
#   route from the Bessel series of the code):
#     1 - F(x) = (1/pi) sum_j (-1)^(j+1) int_{(2j-1)pi}^{2j pi} (2/u) sqrt(-u/sin u) e^(-x u^2/2) du;
# - noncentral t tails where R's pt is weak (|ncp| beyond about 37), by the integral
#   P(T <= t) = int_0^inf Phi(c sqrt(v) - delta) v^(a-1) e^-v / Gamma(a) dv, a = nu/2,
#   c = t sqrt(2/nu), the small tail integrated with the normal tail inside;
# - noncentral chi-square tails by the Poisson mixture summed to convergence at 40 digits.
# Run from the repository root: /usr/bin/python3 tools/reference/numeric_noncentral_cvm_mp.py
import mpmath as mp

out = "tests/numeric/data/"
mp.mp.dps = 40


def cvm_upper(x):
    x = mp.mpf(x)
    s = mp.mpf(0)
    for j in range(1, 200):
        f = lambda u: 2 / u * mp.sqrt(-u / mp.sin(u)) * mp.exp(-x * u * u / 2)
        t = mp.quad(f, [(2 * j - 1) * mp.pi, (2 * j - mp.mpf(0.5)) * mp.pi, 2 * j * mp.pi])
        s += t if j % 2 else -t
        if abs(t) < mp.mpf(10) ** -35 * abs(s):
            break
    return s / mp.pi


with open(out + "cvm_mp.csv", "w") as f:
    f.write("x,F,Q\n")
    for x in ["0.005", "0.02", "0.05", "0.1", "0.12094", "0.2", "0.3473", "0.46136", "0.74346",
              "1.16786", "2", "3.5", "5", "7"]:
        q = mp.re(cvm_upper(x))  # the square root's rounding at the ends leaves a tiny imaginary part
        f.write("%s,%s,%s\n" % (x, mp.nstr(1 - q, 20), mp.nstr(q, 20)))


def nct_tails(t, nu, d):
    t, nu, d = mp.mpf(t), mp.mpf(nu), mp.mpf(d)
    a = nu / 2
    c = t * mp.sqrt(2 / nu)
    g = lambda v: mp.exp((a - 1) * mp.log(v) - v - mp.loggamma(a))
    lo = mp.quad(lambda v: mp.ncdf(c * mp.sqrt(v) - d) * g(v), [0, a / 8, a, 4 * a + 20, mp.inf])
    hi = mp.quad(lambda v: mp.ncdf(d - c * mp.sqrt(v)) * g(v), [0, a / 8, a, 4 * a + 20, mp.inf])
    return lo, hi


with open(out + "nct_mp.csv", "w") as f:
    f.write("df,ncp,t,logP,logQ\n")
    for nu, d, t in [(5, 40, 30), (5, 40, 45), (5, 40, 80), (12, 45, 40), (12, 45, 60),
                     (30, -50, -45), (30, -50, -60), (3, 38, 10), (3, 38, 200), (2.5, 60, 70)]:
        lo, hi = nct_tails(t, nu, d)
        lP = mp.log(lo) if lo < 0.5 else mp.log1p(-hi)
        lQ = mp.log(hi) if hi < 0.5 else mp.log1p(-lo)
        f.write("%s,%s,%s,%s,%s\n" % (nu, d, t, mp.nstr(lP, 20), mp.nstr(lQ, 20)))


def ncx2_tails(x, k, lam):
    x, k, lam = mp.mpf(x), mp.mpf(k), mp.mpf(lam)
    l = lam / 2
    P = mp.mpf(0)
    Q = mp.mpf(0)
    j0 = int(l)
    # Far in the upper tail the terms w_j Q_j peak well beyond the Poisson weights' peak: sum
    # until both kinds of term have fallen below 1e-45 of their sums past both peaks.
    for j in range(0, j0 + 20000):
        w = mp.exp(j * mp.log(l) - l - mp.loggamma(j + 1)) if l > 0 else (1 if j == 0 else 0)
        tp = w * mp.gammainc(k / 2 + j, 0, x / 2, regularized=True)
        tq = w * mp.gammainc(k / 2 + j, x / 2, mp.inf, regularized=True)
        P += tp
        Q += tq
        if j > j0 + 50 and j > x / 2 and tp <= mp.mpf(10) ** -45 * P and tq <= mp.mpf(10) ** -45 * Q:
            break
    return P, Q


with open(out + "ncx2_mp.csv", "w") as f:
    f.write("df,ncp,x,logP,logQ\n")
    for k, lam, x in [(3, 40, 0.5), (3, 40, 150), (1, 300, 40), (1, 300, 700), (10, 900, 500),
                      (10, 900, 2000), (60, 4, 500), (0.5, 4, 2000), (3, 0.3, 500), (60, 300, 150)]:
        P, Q = ncx2_tails(x, k, lam)
        # The larger tail as the complement of the smaller one.
        lP = mp.log(P) if P < 0.5 else mp.log1p(-Q)
        lQ = mp.log(Q) if Q < 0.5 else mp.log1p(-P)
        f.write("%s,%s,%s,%s,%s\n" % (k, lam, x, mp.nstr(lP, 20), mp.nstr(lQ, 20)))


# Noncentral t log densities where R's dt and Boost.Math disagree (far from the centre), by
# the integral over the chi-square variable: f(t) = int f_V(v) sqrt(v/nu) phi(t sqrt(v/nu) - delta) dv.
def nct_logpdf(t, nu, d):
    t, nu, d = mp.mpf(t), mp.mpf(nu), mp.mpf(d)
    lg = lambda v: ((nu / 2 - 1) * mp.log(v) - v / 2 - mp.loggamma(nu / 2) - nu / 2 * mp.log(2)
                    + mp.log(mp.sqrt(v / nu)) + mp.log(mp.npdf(t * mp.sqrt(v / nu) - d)))
    # The integrand's peak, found on a logarithmic grid; fine pieces on both sides of it.
    vm = max((lg(mp.exp(mp.mpf(u) / 50)), mp.exp(mp.mpf(u) / 50)) for u in range(-1000, 750))[1]
    pts = [mp.mpf(0)] + [vm * k / 200 for k in range(1, 2001)] + [mp.inf]
    return mp.log(mp.quad(lambda v: mp.exp(lg(v)), pts))


with open(out + "nctpdf_mp.csv", "w") as f:
    f.write("df,ncp,t,logd\n")
    for nu, d, t in [(30, 30, -0.3), (3, 9, -2), (8.5, 30, 0.7), (1, -4, 15), (30, 9, 60), (3, 2, -12)]:
        f.write("%s,%s,%s,%s\n" % (nu, d, t, mp.nstr(nct_logpdf(t, nu, d), 20)))


# Normal mixtures far in the tails: ln of sum w_i Phi((x - m_i)/s_i) with mpmath's erfc.
mixes = {"a": ([0.3, 0.7], [-2, 1.5], [1, 0.5]), "b": ([1, 2, 1], [0, 10, 30], [2, 1, 4])}
with open(out + "nmix_mp.csv", "w") as f:
    f.write("mix,x,logcdf,logsf,logpdf\n")
    for name, (w, m, s) in mixes.items():
        tot = sum(w)
        for x in [-400, -150, 200, 600]:
            x = mp.mpf(x)
            c = sum(mp.mpf(wi) / tot * mp.erfc(-(x - mi) / si / mp.sqrt(2)) / 2 for wi, mi, si in zip(w, m, s))
            q = sum(mp.mpf(wi) / tot * mp.erfc((x - mi) / si / mp.sqrt(2)) / 2 for wi, mi, si in zip(w, m, s))
            d = sum(mp.mpf(wi) / tot * mp.npdf(x, mi, si) for wi, mi, si in zip(w, m, s))
            f.write("%s,%s,%s,%s,%s\n" % (name, mp.nstr(x, 5), mp.nstr(mp.log(c), 20), mp.nstr(mp.log(q), 20),
                                          mp.nstr(mp.log(d), 20)))
