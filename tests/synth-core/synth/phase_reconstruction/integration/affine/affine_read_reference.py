"""Sub-interval moments of a harmonic mixture read along an affine phase, by mpmath.

Each input line: n c0 c1 slope, then groups "g K a1 b1 ... aK bK" (one per
component: gain, harmonic count, amplitude pairs), numbers as C hex floats.
The phase over the sample interval, tau in [0, 1], is c0 + c1 / (2 pi) +
slope tau (cycles); sub-interval n covers tau = (n + u) / 32 for u in [0, 1].
Prints, per line, the eight moments: the integrals over u in [0, 1] of
sum_j g_j f_j(phase) * C(7, m) u^m (1 - u)^(7 - m), with
f_j(phi) = sum_k 2 (a_k cos(2 pi k phi) - b_k sin(2 pi k phi)).
"""

import sys

import mpmath

mpmath.mp.dps = 25


def number(word):
    return mpmath.mpf(float.fromhex(word))


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    n = int(words[0])
    c0, c1, slope = (number(w) for w in words[1:4])
    rest = words[4:]
    components = []
    while rest:
        gain = number(rest[0])
        count = int(rest[1])
        pairs = [(number(rest[2 + 2 * i]), number(rest[3 + 2 * i])) for i in range(count)]
        components.append((gain, pairs))
        rest = rest[2 + 2 * count:]
    start = c0 + c1 / (2 * mpmath.pi)

    def mixture(u):
        phi = start + slope * (n + u) / 32
        total = mpmath.mpf(0)
        for gain, pairs in components:
            for k, (a, b) in enumerate(pairs, start=1):
                angle = 2 * mpmath.pi * k * phi
                total += gain * 2 * (a * mpmath.cos(angle) - b * mpmath.sin(angle))
        return total

    for m in range(8):
        value = mpmath.quad(lambda u: mixture(u) * mpmath.binomial(7, m) * u ** m * (1 - u) ** (7 - m), [0, 1])
        print(mpmath.nstr(value, 25))
