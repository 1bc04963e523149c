"""sin(2 pi x) at 60 digits for each hex-float x on stdin, one hex float a line."""
import sys

import mpmath

mpmath.mp.dps = 60

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    x = mpmath.mpf(float.fromhex(line))
    print(float(mpmath.sin(2 * mpmath.pi * x)).hex())
