"""Exact references for the node runtime's numerics.

Reads one request per line from stdin and prints one line of hex floats per
request:
  adsr RATE ATTACK DECAY SUSTAIN RELEASE   the four envelope coefficients
  tet KEY                                  twelve-tone equal temperament, A4 = 440
  ratio NUM DEN                            cents of a frequency ratio
  sum3 A B C                               a + b + c, exact, rounded once
Inputs are hex floats (float.fromhex) except KEY, NUM and DEN.
"""
import sys
from fractions import Fraction

import mpmath

mpmath.mp.prec = 200


def rounded(x):
    return float(mpmath.mpf(x)).hex()


def adsr(rate, attack, decay, sustain, release):
    # The settings arrive clamped; the divisors follow the law exactly.
    k = mpmath.mpf(rate) / 1000
    a = -mpmath.expm1(-mpmath.log(mpmath.mpf(13) / 3) / max(mpmath.mpf(attack) * k, 1))
    m = max(mpmath.mpf(decay) * k, 1)
    h = mpmath.log((1 - mpmath.mpf(sustain) + mpmath.mpf("0.001")) / mpmath.mpf("0.001"))
    d = -mpmath.expm1(-max(h, mpmath.mpf(2) ** -52) / m)
    s = -mpmath.expm1(-mpmath.log(1000) / m)
    r = -mpmath.expm1(-mpmath.log(10001) / max(mpmath.mpf(release) * k, 1))
    return [rounded(v) for v in (a, d, s, r)]


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        if op == "adsr":
            print(" ".join(adsr(*[float.fromhex(w) for w in args])))
        elif op == "tet":
            print(rounded(440 * mpmath.power(2, (mpmath.mpf(int(args[0])) - 69) / 12)))
        elif op == "ratio":
            print(rounded(1200 * mpmath.log(mpmath.mpf(int(args[0])) / int(args[1]), 2)))
        elif op == "sum3":
            total = sum(Fraction(float.fromhex(w)) for w in args)
            print(float(total).hex())
        else:
            raise SystemExit(f"unknown request {op}")


if __name__ == "__main__":
    main()
