"""numpy reference for the piano's partials.

Reads one request per line from stdin:
  KEY RATE N X0 X1 ... X(N-1)
(a held note of KEY rendered at RATE Hz, N mono samples) and prints one line
per request:
  COUNT F1 P1 F2 P2 ... F8 P8 HIGH
COUNT is the number of partials f_m = m f0 sqrt(1 + B m^2), m = 1..20, below
0.45 * RATE; Fm the law's frequency of partial m and Pm the frequency of the
strongest spectral peak within a quarter of f0 around it; HIGH the strongest
magnitude at or above 0.45 * RATE relative to the strongest peak overall, dB.
"""
import sys

import numpy as np


def partials(key, rate):
    f0 = 440.0 * 2.0 ** ((key - 69) / 12.0)
    b = 0.000042 + 0.00046 * (key / 127.0) ** 2.2
    m = np.arange(1, 21, dtype=float)
    return f0, m * f0 * np.sqrt(1.0 + b * m * m)


def peak_near(freqs, mag, centre, half_width):
    lo = np.searchsorted(freqs, centre - half_width)
    hi = np.searchsorted(freqs, centre + half_width)
    i = lo + int(np.argmax(mag[lo:hi]))
    # Parabolic interpolation on the log magnitude.
    a, b, c = np.log(mag[i - 1 : i + 2] + 1e-300)
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return freqs[i] + shift * (freqs[1] - freqs[0])


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        key = int(words[0])
        rate = float(words[1])
        n = int(words[2])
        x = np.array(words[3 : 3 + n], dtype=float)
        f0, fm = partials(key, rate)
        count = int(np.sum(fm < 0.45 * rate))
        pad = 16
        spectrum = np.abs(np.fft.rfft(x * np.hanning(n), pad * n))
        freqs = np.fft.rfftfreq(pad * n, 1.0 / rate)
        out = [str(count)]
        for m in range(8):
            out.append(repr(float(fm[m])))
            out.append(repr(float(peak_near(freqs, spectrum, fm[m], 0.25 * f0))))
        high = spectrum[freqs >= 0.45 * rate].max()
        out.append(repr(float(20.0 * np.log10(high / spectrum.max()))))
        print(" ".join(out))


main()
