"""Fits the fast sine's and cosine's polynomials and proves their
truncation error.

sin r ~ r + r z S(z) and cos r ~ 1 + z C(z), z = r^2, on |r| <= A = pi/2 +
2^-20 (the reduced arguments of the fast kernel): minimax fits for the
absolute error by Remez exchange in mpmath, coefficients rounded to doubles.
Then, for the rounded polynomial p, the error e = p - f on [0, A] (both are
odd or even, so this covers -A too) is bounded by
  max over a grid of N + 1 points of |e|, each in 100-digit arithmetic,
  plus h^2 / 8 * E2, the remainder of linear interpolation between grid
  neighbours h apart, where E2 bounds |e''| on [0, A] a priori: with a_k
  the coefficients of p and t_k the Taylor coefficients of f,
  |e''| <= sum_k k (k - 1) |a_k - t_k| A^(k-2) + sum_(k > degree) k (k - 1) |t_k| A^(k-2).

Usage: fast_sine_fit.py [sine degree of S] [cosine degree of C] -> the
coefficients as hexadecimal doubles and the proven bounds.
"""
import sys

import mpmath as mp

mp.mp.dps = 100
A = mp.pi / 2 + mp.mpf(2) ** -20


def remez(f, w, degree, top, iterations=25, grid=4000):
    """Minimises max |w(z) (P(z) - f(z))| over [0, top], P of the degree."""
    n = degree + 2
    ref = [top * (1 - mp.cos(mp.pi * i / (n - 1))) / 2 for i in range(n)]
    pts = [top * (1 - mp.cos(mp.pi * i / grid)) / 2 for i in range(grid + 1)]
    c = None
    for _ in range(iterations):
        m = mp.matrix(n, n)
        rhs = mp.matrix(n, 1)
        for i, z in enumerate(ref):
            for j in range(degree + 1):
                m[i, j] = w(z) * z ** j
            m[i, degree + 1] = (-1) ** i
            rhs[i] = w(z) * f(z)
        sol = mp.lu_solve(m, rhs)
        c = [sol[j] for j in range(degree + 1)]
        vals = [w(z) * (mp.polyval(c[::-1], z) - f(z)) for z in pts]
        runs = [[0]]
        for k in range(1, len(pts)):
            if mp.sign(vals[k]) == mp.sign(vals[runs[-1][-1]]):
                runs[-1].append(k)
            else:
                runs.append([k])
        ext = [max(r, key=lambda k: abs(vals[k])) for r in runs]
        while len(ext) > n:
            ext.pop(0 if abs(vals[ext[0]]) < abs(vals[ext[-1]]) else -1)
        if len(ext) < n:
            break
        ref = [pts[k] for k in ext]
    return c


def sine_inner(z):
    if z == 0:
        return mp.mpf(-1) / 6
    s = mp.sqrt(z)
    return (mp.sin(s) - s) / (z * s)


def cosine_inner(z):
    if z == 0:
        return mp.mpf(-1) / 2
    return (mp.cos(mp.sqrt(z)) - 1) / z


def taylor(k, sine):
    if sine and k % 2 == 1:
        return mp.mpf(-1) ** ((k - 1) // 2) / mp.factorial(k)
    if not sine and k % 2 == 0:
        return mp.mpf(-1) ** (k // 2) / mp.factorial(k)
    return mp.mpf(0)


def prove(coefficients, sine, points=1 << 15):
    # p's coefficients by power of r.
    a = {}
    if sine:
        a[1] = mp.mpf(1)
        for j, c in enumerate(coefficients):
            a[2 * j + 3] = mp.mpf(c)
    else:
        a[0] = mp.mpf(1)
        for j, c in enumerate(coefficients):
            a[2 * j + 2] = mp.mpf(c)
    degree = max(a)
    e2 = mp.mpf(0)
    for k in range(2, degree + 1):
        e2 += k * (k - 1) * abs(a.get(k, 0) - taylor(k, sine)) * A ** (k - 2)
    # The tail's terms fall faster than by half from here on, so twice the
    # sum of its first 120 bounds it.
    tail = mp.mpf(0)
    for k in range(degree + 1, degree + 121):
        tail += k * (k - 1) * abs(taylor(k, sine)) * A ** (k - 2)
    e2 += 2 * tail
    h = A / points
    worst = mp.mpf(0)
    for i in range(points + 1):
        r = h * i
        z = r * r
        p = mp.polyval([mp.mpf(c) for c in coefficients][::-1], z)
        e = (r + r * z * p - mp.sin(r)) if sine else (1 + z * p - mp.cos(r))
        worst = max(worst, abs(e))
    return worst, h * h / 8 * e2


def main():
    sine_degree = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    cosine_degree = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    u = mp.mpf(2) ** -53
    for name, f, w, degree, sine in (
        ("sine", sine_inner, lambda z: z * mp.sqrt(z), sine_degree, True),
        ("cosine", cosine_inner, lambda z: z, cosine_degree, False),
    ):
        fitted = remez(f, w, degree, A * A)
        rounded = [float(c) for c in fitted]
        grid, between = prove(rounded, sine)
        bound = grid + between
        print(f"{name}: degree {degree} in z; sweep {mp.nstr(grid, 6)}, between points {mp.nstr(between, 3)}, "
              f"bound {mp.nstr(bound, 6)} = {mp.nstr(bound / u, 6)} u")
        # Rounding, as the comment in sine.cpp derives it: Horner's d steps
        # err by gamma_2d times the magnitudes' polynomial at z = A^2, z's
        # own rounding moves it by |z P'(z)| u; times the factor r z (sine)
        # or z (cosine); the product's roundings (z's, r z's and the
        # product by P's for the sine; z's and z P's for the cosine) and
        # the final sum's.
        top = A * A
        magnitudes = sum(abs(mp.mpf(c)) * top ** j for j, c in enumerate(rounded))
        slope = sum(j * abs(mp.mpf(c)) * top ** j for j, c in enumerate(rounded))
        d = len(rounded) - 1
        gamma = 2 * d * u / (1 - 2 * d * u)
        factor = A ** 3 if sine else top
        products = 3 if sine else 2
        rounding = (gamma * magnitudes + slope * u) * factor + products * factor * magnitudes * u + 1.0001 * u
        reduction = mp.mpf("3.15") * u
        print(f"  magnitudes {mp.nstr(magnitudes, 8)}, z P' {mp.nstr(slope, 6)}, factor {mp.nstr(factor, 6)}; "
              f"rounding {mp.nstr(rounding / u, 5)} u; with the reduction's 3.15 u and the truncation: "
              f"{mp.nstr((bound + rounding + reduction) / u, 6)} u")
        for c in rounded:
            print(f"  {c.hex()}")


main()
