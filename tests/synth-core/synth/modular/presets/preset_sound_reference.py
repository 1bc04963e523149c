"""Independent measurements of rendered preset audio (raw little-endian
float32 mono files).

pitch RATE (START END FILE)...
                          one line per file: the fundamental in Hz of the
                          part from START to END seconds: the lowest spectral
                          peak within 20 dB of the strongest (40 Hz to 5 kHz)
                          that is also the strongest within a semitone of
                          itself, so that modulation sidebands do not count
slope RATE FILE...        one line per file: the power-density slope in dB
                          per octave over the third-octave bands 100 Hz to
                          10 kHz (Welch estimate, least-squares line)
"""
import sys

import numpy as np


def read(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def fundamental(x, rate):
    x = x - x.mean()
    n = len(x)
    size = 1 << (int(np.ceil(np.log2(n))) + 3)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    inside = np.nonzero((freqs >= 40.0) & (freqs <= 5000.0))[0]
    strongest = spectrum[inside].max()
    peaks = [i for i in inside[1:-1]
             if spectrum[i] >= 0.1 * strongest and spectrum[i] >= spectrum[i - 1] and spectrum[i] >= spectrum[i + 1]]
    for i in peaks:
        near = [j for j in peaks if abs(np.log2(freqs[j] / freqs[i])) <= 1.0 / 12.0]
        if spectrum[i] < max(spectrum[j] for j in near):
            continue
        a, b, c = np.log(spectrum[i - 1:i + 2] + 1e-300)
        d = a - 2.0 * b + c
        offset = 0.5 * (a - c) / d if d != 0.0 else 0.0
        return (i + offset) * rate / size
    return float("nan")


def slope(x, rate):
    from scipy.signal import welch

    freqs, density = welch(x, fs=rate, nperseg=8192)
    centres = 1000.0 * 2.0 ** (np.arange(-10, 11) / 3.0)
    levels = []
    for f in centres:
        band = (freqs >= f * 2.0 ** (-1.0 / 6.0)) & (freqs < f * 2.0 ** (1.0 / 6.0))
        levels.append(10.0 * np.log10(density[band].mean()))
    return np.polyfit(np.log2(centres), np.asarray(levels), 1)[0]


if __name__ == "__main__":
    command, rate = sys.argv[1], float(sys.argv[2])
    if command == "pitch":
        args = sys.argv[3:]
        for k in range(0, len(args), 3):
            start, end, path = float(args[k]), float(args[k + 1]), args[k + 2]
            x = read(path)
            print(f"{fundamental(x[int(start * rate):int(end * rate)], rate):.6f}")
    elif command == "slope":
        for path in sys.argv[3:]:
            print(f"{slope(read(path), rate):.6f}")
    else:
        sys.exit(f"unknown command {command}")
