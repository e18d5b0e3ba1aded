"""Digamma and trigamma at negative arguments, where double-precision references lose digits
in sin(pi x) for large |x|: mpmath at 30 digits. Run from the repository root:
    python3 tools/reference/numeric_psi_mp.py
"""
import mpmath as mp

mp.mp.dps = 30
xs = [-0.5, -1.5, -2.25, -10.3, -30.5, -100.7, -1e5 - 0.25, -12345.678, -0.999, -4.001,
      -1e9 - 0.5]
with open("tests/numeric/data/psi_mp.csv", "w") as f:
    f.write("x,digamma,trigamma\n")
    for x in xs:
        X = mp.mpf(x)
        # Reflection at working precision: psi(x) = psi(1 - x) - pi cot(pi x),
        # psi'(x) = pi^2 / sin^2(pi x) - psi'(1 - x).
        d = mp.digamma(1 - X) - mp.pi * mp.cot(mp.pi * X)
        t = (mp.pi / mp.sin(mp.pi * X)) ** 2 - mp.psi(1, 1 - X)
        f.write("%r,%s,%s\n" % (x, mp.nstr(d, 17), mp.nstr(t, 17)))
