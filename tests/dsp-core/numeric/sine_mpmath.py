"""Reads binary64 arguments (hexadecimal floats, one a line) and prints, for
each, sin and cos from mpmath at 200 bits as two doubles each: the nearest
double and the rounded remainder, so the reader can measure errors in units
in the last place.

Usage: sine_mpmath.py < arguments -> lines "sin_hi sin_lo cos_hi cos_lo".
"""
import sys

import mpmath

mpmath.mp.prec = 200


def split(value):
    hi = float(value)
    lo = float(value - mpmath.mpf(hi))
    return hi.hex() + " " + lo.hex()


out = []
for line in sys.stdin:
    word = line.strip()
    if not word:
        continue
    x = mpmath.mpf(float.fromhex(word))
    out.append(split(mpmath.sin(x)) + " " + split(mpmath.cos(x)))
sys.stdout.write("\n".join(out) + "\n")
