"""Decimator taps from scipy's Bessel function, and the filters' responses.

Prints 16 halfband taps, 65 final taps, then |H| of the full 63-tap halfband
at 8 frequencies and of the 129-tap final filter at 8 frequencies (in cycles
per input sample), one value a line.
"""
import numpy as np
from scipy import signal, special

beta = 10.0
norm = special.i0(beta)

halfband = []
for k in range(16):
    t = 2 * k - 31
    w = special.i0(beta * np.sqrt(max(0.0, 1.0 - (t / 32.0) ** 2))) / norm
    halfband.append(w * np.sin(t * np.pi / 2) / (t * np.pi))
halfband = np.array(halfband) * (0.25 / np.sum(halfband))

final = []
for j in range(64):
    u = j - 64
    w = special.i0(beta * np.sqrt(max(0.0, 1.0 - (u / 64.0) ** 2))) / norm
    final.append(np.sin(u * 0.435 * np.pi) / (u * np.pi) * w)
final.append(0.435)
final = np.array(final)
final = final / (2.0 * np.sum(final[:64]) + final[64])

full_halfband = np.zeros(63)
for k in range(16):
    full_halfband[31 - (31 - 2 * k)] = halfband[k]
    full_halfband[31 + (31 - 2 * k)] = halfband[k]
full_halfband[31] = 0.5
full_final = np.concatenate([final, final[:64][::-1]])

freqs = [0.0, 0.05, 0.1, 0.2, 0.3, 0.35, 0.4, 0.45]
_, hb = signal.freqz(full_halfband, worN=2 * np.pi * np.array(freqs))
_, fr = signal.freqz(full_final, worN=2 * np.pi * np.array(freqs))
for v in list(halfband) + list(final) + list(np.abs(hb)) + list(np.abs(fr)):
    print(repr(float(v)))
