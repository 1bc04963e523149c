"""numpy as a reference for the pitch of a tone.
stdin: the sample rate, then the samples, one per line. Prints the frequency
of the strongest spectral peak: a Hann-windowed FFT zero-padded eight times,
refined by a parabola through the log magnitudes around the peak."""
import sys

import numpy

words = sys.stdin.read().split()
rate = float(words[0])
x = numpy.array([float(w) for w in words[1:]], dtype=numpy.float64)
n = len(x) * 8
spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)), n))
i = int(numpy.argmax(spectrum[1:-1])) + 1
a, b, c = numpy.log(spectrum[i - 1 : i + 2])
shift = 0.5 * (a - c) / (a - 2.0 * b + c)
print(repr(float((i + shift) * rate / n)))
