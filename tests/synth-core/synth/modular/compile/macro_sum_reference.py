"""Exact reference for binary64 macro sums.

Each stdin line holds hex floats (float.hex): a base value, then pairs of
macro value and route depth. Prints base + sum(value * depth) computed at
200 bits and rounded once to binary64, as a hex float.
"""
import sys

import mpmath

mpmath.mp.prec = 200

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    values = [mpmath.mpf(float.fromhex(w)) for w in words]
    total = values[0]
    for v, d in zip(values[1::2], values[2::2]):
        total += v * d
    print(float(total).hex())
