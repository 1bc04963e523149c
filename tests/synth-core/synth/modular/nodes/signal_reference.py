"""numpy/scipy measurements of rendered node signals.

Each request line is a command, its parameters and the samples (decimal):
  harmonics RATE FUNDAMENTAL COUNT x0 x1 ...
      prints the amplitudes of the first COUNT harmonics (one line, spaced),
      taken from the real FFT of a whole number of periods;
  ringing RATE TUNED x0 x1 ...
      prints the frequency of the spectral peak within 0.7..1.3 x TUNED (Hz,
      parabolic interpolation on the zero-padded spectrum) and the time (s)
      in which that mode falls by 60 dB: the signal is band-passed around the
      peak and a straight line is fitted to the decibels of its analytic
      envelope between -6 and -54 dB below the envelope's peak.
  peak RATE x0 x1 ...
      prints the frequency (Hz) and amplitude of the spectral peak of a
      Blackman-windowed, zero-padded transform (parabolic interpolation), and
      the share of the signal's power more than six bins from that peak.
  kernel_sine T0 T1 PHASE FREQUENCY
      prints, by mpmath quadrature, the integrals over [T0, T1] of each cubic
      B-spline piece (1 - t)^3/6, (4 - 6t^2 + 3t^3)/6, (1 + 3t + 3t^2 - 3t^3)/6,
      t^3/6 times sin(2 pi (PHASE + FREQUENCY (t - m))), m the
      midpoint (hex floats in and out).
"""
import sys

import mpmath

import numpy as np
from scipy import signal


def harmonics(rate, fundamental, count, x):
    n = len(x)
    spectrum = np.fft.rfft(x)
    bin_width = rate / n
    out = []
    for k in range(1, count + 1):
        index = int(round(k * fundamental / bin_width))
        out.append(2.0 * abs(spectrum[index]) / n)
    return out


def ringing(rate, tuned, x):
    n = len(x)
    padded = 8 * n
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), padded))
    lo = int(0.7 * tuned * padded / rate)
    hi = int(1.3 * tuned * padded / rate)
    peak = lo + int(np.argmax(spectrum[lo:hi]))
    a, b, c = np.log(spectrum[peak - 1:peak + 2])
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    frequency = (peak + shift) * rate / padded
    sos = signal.butter(2, [0.8 * frequency, 1.25 * frequency], btype="bandpass", fs=rate, output="sos")
    # Zero padding keeps the transform's wrap-around off the tail.
    band = np.concatenate([signal.sosfiltfilt(sos, x), np.zeros(n)])
    envelope = np.abs(signal.hilbert(band))[:n]
    db = 20 * np.log10(np.maximum(envelope, 1e-300))
    top = int(np.argmax(db))
    below = np.nonzero(db[top:] < db[top] - 54)[0]
    end = top + int(below[0]) if len(below) else n
    t = np.arange(n) / rate
    index = np.arange(n)
    window = (index > top) & (index < end) & (db < db[top] - 6)
    slope, _ = np.polyfit(t[window], db[window], 1)
    return frequency, -60.0 / slope


def peak(rate, x):
    n = len(x)
    window = np.blackman(n)
    padded = 8 * n
    spectrum = np.abs(np.fft.rfft(x * window, padded))
    top = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[top - 1:top + 2])
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    frequency = (top + shift) * rate / padded
    amplitude = 2.0 * np.exp(b - 0.25 * (a - c) * shift) / np.sum(window)
    power = np.abs(np.fft.rfft(x * window)) ** 2
    centre = int(round(frequency * n / rate))
    near = power[max(centre - 6, 0):centre + 7].sum()
    return frequency, amplitude, (power.sum() - near) / power.sum()


SPLINE = [
    lambda t: (1 - t) ** 3 / 6,
    lambda t: (4 - 6 * t ** 2 + 3 * t ** 3) / 6,
    lambda t: (1 + 3 * t + 3 * t ** 2 - 3 * t ** 3) / 6,
    lambda t: t ** 3 / 6,
]


def kernel_sine(t0, t1, phase, frequency):
    mpmath.mp.prec = 160
    m = (t0 + t1) / 2
    out = []
    for piece in SPLINE:
        value = mpmath.quad(lambda t: piece(t) * mpmath.sin(2 * mpmath.pi * (phase + frequency * (t - m))),
                            [t0, m, t1])
        out.append(float(value).hex())
    return out


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "harmonics":
            rate, fundamental, count = float(words[1]), float(words[2]), int(words[3])
            x = np.array([float(w) for w in words[4:]])
            print(" ".join(repr(v) for v in harmonics(rate, fundamental, count, x)))
        elif words[0] == "ringing":
            rate, tuned = float(words[1]), float(words[2])
            x = np.array([float(w) for w in words[3:]])
            frequency, t60 = ringing(rate, tuned, x)
            print(repr(frequency), repr(t60))
        elif words[0] == "peak":
            rate = float(words[1])
            x = np.array([float(w) for w in words[2:]])
            print(" ".join(repr(float(v)) for v in peak(rate, x)))
        elif words[0] == "kernel_sine":
            t0, t1, phase, frequency = (mpmath.mpf(float.fromhex(w)) for w in words[1:5])
            print(" ".join(kernel_sine(t0, t1, phase, frequency)))
        else:
            print("unknown request")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
