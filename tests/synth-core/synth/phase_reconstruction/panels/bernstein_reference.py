"""Exact integrals of the degree-7 Bernstein basis over panels [c, d].

Reads lines "c d" (hexadecimal floating point) on standard input and prints,
per panel, eight lines "numerator denominator": entry k is the integral over
[c, d] of C(7, k) x^k (1 - x)^(7 - k), in exact rationals.
"""

import sys
from fractions import Fraction
from math import comb


def antiderivative(k, x):
    # C(7, k) x^k (1 - x)^(7 - k) expanded in powers of x, integrated.
    total = Fraction(0)
    for i in range(7 - k + 1):
        coefficient = comb(7, k) * comb(7 - k, i) * (-1) ** i
        total += Fraction(coefficient, k + i + 1) * x ** (k + i + 1)
    return total


for line in sys.stdin:
    words = line.split()
    if len(words) != 2:
        continue
    c = Fraction(float.fromhex(words[0]))
    d = Fraction(float.fromhex(words[1]))
    for k in range(8):
        value = antiderivative(k, d) - antiderivative(k, c)
        print(value.numerator, value.denominator)
