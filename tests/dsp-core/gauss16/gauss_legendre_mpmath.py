"""Prints Gauss-Legendre nodes and weights on [0, 1] at 50 digits, from
mpmath's polynomial root finder on the Legendre polynomial.

Usage: gauss_legendre_mpmath.py N  -> N lines "node weight", ascending nodes.
"""
import sys

import mpmath

mpmath.mp.dps = 50
n = int(sys.argv[1])
coeffs = mpmath.taylor(lambda x: mpmath.legendre(n, x), 0, n)[::-1]
roots = sorted(mpmath.re(r) for r in mpmath.polyroots(coeffs, maxsteps=200, extraprec=200))
for t in roots:
    dp = mpmath.diff(lambda x: mpmath.legendre(n, x), t)
    w = 2 / ((1 - t * t) * dp * dp)
    print(mpmath.nstr((1 + t) / 2, 50), mpmath.nstr(w / 2, 50))
