"""numpy reference for band-limited wavetable levels.

Each stdin line: N H followed by N samples as hex floats (float.hex). Prints
the level table: the inverse FFT of the frame's spectrum with bin 0 and bins
H + 1 .. N - H - 1 cleared, real part, as N hex floats on one line.
"""
import sys

import numpy

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    n, h = int(words[0]), int(words[1])
    samples = numpy.array([float.fromhex(w) for w in words[2:2 + n]], dtype=numpy.float64)
    spectrum = numpy.fft.fft(samples)
    spectrum[0] = 0
    spectrum[h + 1:n - h] = 0
    table = numpy.fft.ifft(spectrum).real
    print(" ".join(float(v).hex() for v in table))
