"""Exact references for the trigger-delay clock and the musical clock phase.

One request per line on stdin, one answer per line on stdout:
  delay MS OFFSET RATE      ceil((ms + offset) x rate / 1000), with ms + offset
                            limited to 0..=60000 (inputs are hex floats)
  phase FRAME BEATS TEMPO RATE CYCLES OFFSET
                            frac(offset + frac(beats x cycles)
                                 + frac(frame x tempo x cycles / (rate x 60)))
                            with the beat term exact and the frame term as
                            the binary64 evaluation; FRAME is an integer,
                            the others hex floats
"""
import math
import sys
from fractions import Fraction

import mpmath

mpmath.mp.prec = 300


def delay(ms, offset, rate):
    total = Fraction(ms) + Fraction(offset)
    total = min(max(total, Fraction(0)), Fraction(60000))
    return math.ceil(total * Fraction(rate) / 1000)


def frac(x):
    return x - mpmath.floor(x)


def phase(frame, beats, tempo, rate, cycles, offset):
    exact = frac(mpmath.mpf(beats) * mpmath.mpf(cycles))
    g = float(frame) * tempo * cycles / (rate * 60.0)
    g = g % 1.0
    return float(frac(mpmath.mpf(offset) + exact + mpmath.mpf(g)))


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "delay":
            ms, offset, rate = (float.fromhex(w) for w in words[1:])
            print(delay(ms, offset, rate))
        elif words[0] == "phase":
            frame = int(words[1])
            rest = [float.fromhex(w) for w in words[2:]]
            print(phase(frame, *rest).hex())
        else:
            raise SystemExit(f"unknown request {words[0]}")
        sys.stdout.flush()


main()
