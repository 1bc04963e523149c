"""Sub-interval moments of a harmonic mixture along a curved trajectory, by mpmath.

Each input line: 20 phase node values (cycles), 20 amplitude node values, then
groups "w K a1 b1 ... aK bK" (one per component: weight, harmonic count,
amplitude pairs); every number a C99 hex float. Node r sits at offset r - 9
samples; the phase and the amplitude are the degree-19 Lagrange interpolants
of their nodes. Sub-interval n of 32 covers t = (n + u) / 32 for u in [0, 1].
Prints, per line, 256 values: for n = 0..31 the eight moments, the integrals
over u in [0, 1] of amplitude * sum_j w_j f_j(phase) * C(7, m) u^m (1 - u)^(7 - m)
with f_j(phi) = sum_k 2 (a_k cos(2 pi k phi) - b_k sin(2 pi k phi)).
The integrand is smooth over a sub-interval, so Gauss-Legendre rules of 24 and
32 points give the integral; the script stops if they disagree.
"""

import sys

import mpmath

mpmath.mp.dps = 40


def gauss_legendre(n):
    nodes, weights = [], []
    for i in range(1, n + 1):
        x = mpmath.cos(mpmath.pi * (i - mpmath.mpf(0.25)) / (n + mpmath.mpf(0.5)))
        for _ in range(40):
            p0, p1 = mpmath.mpf(1), x
            for k in range(2, n + 1):
                p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
            dp = n * (x * p1 - p0) / (x * x - 1)
            dx = p1 / dp
            x -= dx
            if abs(dx) < mpmath.mpf(10) ** -36:
                break
        p0, p1 = mpmath.mpf(1), x
        for k in range(2, n + 1):
            p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
        dp = n * (x * p1 - p0) / (x * x - 1)
        nodes.append((x + 1) / 2)
        weights.append(1 / ((1 - x * x) * dp * dp))
    return nodes, weights


OFFSETS = [mpmath.mpf(r - 9) for r in range(20)]
# Barycentric weights of the 20 offsets.
BARYCENTRIC = []
for r in range(20):
    product = mpmath.mpf(1)
    for s in range(20):
        if s != r:
            product *= OFFSETS[r] - OFFSETS[s]
    BARYCENTRIC.append(1 / product)


def with_basis(rule):
    nodes, weights = rule
    return [(u, w, [mpmath.binomial(7, m) * u ** m * (1 - u) ** (7 - m) for m in range(8)])
            for u, w in zip(nodes, weights)]


RULES = [with_basis(gauss_legendre(24)), with_basis(gauss_legendre(32))]


def interpolate(value_lists, t):
    """The interpolants of each node list at t, which is never a node."""
    terms = [b / (t - o) for b, o in zip(BARYCENTRIC, OFFSETS)]
    denominator = sum(terms)
    return [sum(c * y for c, y in zip(terms, values)) / denominator for values in value_lists]


def moments(phase_nodes, amplitude_nodes, components, n, rule):
    out = [mpmath.mpf(0)] * 8
    for u, weight, basis in rule:
        phi, amplitude = interpolate((phase_nodes, amplitude_nodes), (n + u) / 32)
        value = mpmath.mpf(0)
        for w, pairs in components:
            for k, (a, b) in enumerate(pairs, start=1):
                angle = 2 * mpmath.pi * k * phi
                value += w * 2 * (a * mpmath.cos(angle) - b * mpmath.sin(angle))
        value *= amplitude * weight
        for m in range(8):
            out[m] += value * basis[m]
    return out


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    numbers = [mpmath.mpf(float.fromhex(w)) for w in words]
    phase_nodes, amplitude_nodes, rest = numbers[:20], numbers[20:40], numbers[40:]
    components = []
    while rest:
        w, count = rest[0], int(rest[1])
        pairs = [(rest[2 + 2 * i], rest[3 + 2 * i]) for i in range(count)]
        components.append((w, pairs))
        rest = rest[2 + 2 * count:]
    values = []
    for n in range(32):
        a = moments(phase_nodes, amplitude_nodes, components, n, RULES[0])
        b = moments(phase_nodes, amplitude_nodes, components, n, RULES[1])
        for x, y in zip(a, b):
            if abs(x - y) > mpmath.mpf(10) ** -30:
                sys.exit("quadrature rules disagree")
        values.extend(b)
    print(" ".join(mpmath.nstr(v, 36) for v in values))
