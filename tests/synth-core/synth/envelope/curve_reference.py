"""Exact levels of curved segments, rounded once to binary64.

Reads one request per line: START TARGET CURVE (hex floats), N and J
(integers) and prints start + (target - start) * F(J / N) as a hex float,
F(x) = expm1(k x) / expm1(k), F(x) = x for k = 0.
"""
import sys

import mpmath

mpmath.mp.prec = 300


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        s, t, k = (mpmath.mpf(float.fromhex(w)) for w in words[:3])
        n, j = int(words[3]), int(words[4])
        x = mpmath.mpf(j) / n
        f = x if k == 0 else mpmath.expm1(k * x) / mpmath.expm1(k)
        print(float(s + (t - s) * f).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
