"""Panel moments of a harmonic mixture read along a linear phase, by mpmath.

Each input line: n begin end p0 slope amplitude, then groups "w K a1 b1 ...
aK bK" (one per component: weight, harmonic count, amplitude pairs). The
phase at sample position x in [-1/2, 1/2] is p0 + slope x (cycles); sub-interval
n covers x = (n + u)/32 - 1/2 for u in [0, 1]. Prints, per line, the eight
moments: the integrals over u in [begin, end] of
amplitude * sum_j w_j f_j(phase) * C(7, m) u^m (1 - u)^(7 - m), with
f_j(phi) = sum_k 2 (a_k cos(2 pi k phi) - b_k sin(2 pi k phi)).
"""

import sys

import mpmath

mpmath.mp.dps = 40


def parse(words):
    values = [mpmath.mpf(float.fromhex(w)) if ("x" in w or "." in w or "p" in w) else int(w) for w in words]
    return values


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    n = int(words[0])
    begin, end, p0, slope, amplitude = (mpmath.mpf(float.fromhex(w)) for w in words[1:6])
    rest = words[6:]
    components = []
    while rest:
        w = mpmath.mpf(float.fromhex(rest[0]))
        count = int(rest[1])
        pairs = [(mpmath.mpf(float.fromhex(rest[2 + 2 * i])), mpmath.mpf(float.fromhex(rest[3 + 2 * i])))
                 for i in range(count)]
        components.append((w, pairs))
        rest = rest[2 + 2 * count:]

    def mixture(u):
        x = (n + u) / 32 - mpmath.mpf(1) / 2
        phi = p0 + slope * x
        total = mpmath.mpf(0)
        for w, pairs in components:
            for k, (a, b) in enumerate(pairs, start=1):
                angle = 2 * mpmath.pi * k * phi
                total += w * 2 * (a * mpmath.cos(angle) - b * mpmath.sin(angle))
        return amplitude * total

    for m in range(8):
        value = mpmath.quad(lambda u: mixture(u) * mpmath.binomial(7, m) * u ** m * (1 - u) ** (7 - m),
                            [begin, end])
        print(mpmath.nstr(value, 35))
