"""Measures rendered tone audio read from standard input (raw little-endian
float32 mono samples).

peak RATE    prints the frequency in Hz of the strongest spectral peak
             (Hann window, zero-padded FFT, parabolic interpolation of the
             log magnitude around the strongest bin above 20 Hz)
"""
import sys

import numpy as np


def strongest_peak(x, rate):
    x = x - x.mean()
    n = len(x)
    size = 1 << (int(np.ceil(np.log2(n))) + 3)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    spectrum[freqs < 20.0] = 0.0
    i = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[i - 1:i + 2] + 1e-300)
    d = a - 2.0 * b + c
    offset = 0.5 * (a - c) / d if d != 0.0 else 0.0
    return (i + offset) * rate / size


if __name__ == "__main__":
    command, rate = sys.argv[1], float(sys.argv[2])
    samples = np.frombuffer(sys.stdin.buffer.read(), dtype="<f4").astype(np.float64)
    if command == "peak":
        print(repr(strongest_peak(samples, rate)))
    else:
        sys.exit("unknown command " + command)
