# The polynomial of the sampler's exponential (bayes/zbayesfast.cpp, evexp): e^q on
# [-ln 2 / 2, ln 2 / 2] by mpmath's Chebyshev fit of degree 11 (near minimax), its coefficients
# as doubles, the fit's relative error, and the worst relative error of its Horner evaluation in
# double precision over 20,001 points against e^q at 50 digits, beside the Taylor polynomial of
# degree 13 that it replaces. Run: python3 tools/reference/bayes_exp_poly.py
import mpmath as mp

mp.mp.dps = 50
a = mp.log(2) / 2


def worst(coeffs):
    w = 0.0
    for i in range(20001):
        q = float(-a + 2 * a * i / 20000)
        p = coeffs[0]
        for c in coeffs[1:]:
            p = p * q + c
        e = mp.exp(mp.mpf(q))
        w = max(w, float(abs(mp.mpf(p) - e) / e))
    return w


poly, err = mp.chebyfit(mp.exp, [-a, a], 12, error=True)
coeffs = [float(c) for c in poly]
taylor = [1 / mp.factorial(n) for n in range(13, -1, -1)]
print("coefficients, highest degree first:", ", ".join(repr(c) for c in coeffs))
print("fit error %.3g, double evaluation %.3g (Taylor 13: %.3g)"
      % (float(err), worst(coeffs), worst([float(c) for c in taylor])))
