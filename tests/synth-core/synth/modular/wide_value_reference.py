"""Exact reference for reading a wide smoother: each input line holds the two
scaled parts h and l (as float.hex); the output line is the binary64 value
nearest to (h + l) x 2^-512, ties to even, as float.hex. Python's Fraction
and its correctly rounded conversion to float do the arithmetic exactly."""
import math
import sys
from fractions import Fraction

for line in sys.stdin:
    if not line.strip():
        continue
    h, l = (float.fromhex(v) for v in line.split())
    exact = (Fraction(h) + Fraction(l)) / (Fraction(2) ** 512)
    value = float(exact)
    if value == 0.0:
        value = math.copysign(0.0, h)  # a zero result keeps the sign of h
    print(value.hex())
