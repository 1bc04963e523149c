"""numpy as a reference for a flat magnitude response.
stdin: an impulse response, one sample per line. Prints the largest
deviation of its FFT magnitude from 0 dB, in dB, over all bins."""
import sys

import numpy

h = numpy.array([float(w) for w in sys.stdin.read().split()], dtype=numpy.float64)
magnitude = numpy.abs(numpy.fft.rfft(h))
print(repr(float(numpy.max(numpy.abs(20.0 * numpy.log10(magnitude))))))
