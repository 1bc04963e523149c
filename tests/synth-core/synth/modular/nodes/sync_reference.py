"""mpmath quadrature of linearly weighted sine pieces.

Reads one request per line: t0 t1 phase f c0 c1 (hex floats) and prints the
integral over [t0, t1] of (c0 + c1 t) sin(2 pi (phase + f (t - m))) dt,
m = (t0 + t1) / 2, as a hex float.
"""
import sys

import mpmath

mpmath.mp.prec = 160


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        t0, t1, phase, f, c0, c1 = (mpmath.mpf(float.fromhex(w)) for w in words)
        m = (t0 + t1) / 2
        value = mpmath.quad(lambda t: (c0 + c1 * t) * mpmath.sin(2 * mpmath.pi * (phase + f * (t - m))), [t0, m, t1])
        print(float(value).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
