"""numpy.fft.fft as a reference. stdin: n, then n real and n imaginary
values; prints the real and imaginary parts of the transform."""
import sys

import numpy

values = [float(word) for word in sys.stdin.read().split()]
n = int(values[0])
x = numpy.array(values[1:1 + n]) + 1j * numpy.array(values[1 + n:1 + 2 * n])
y = numpy.fft.fft(x)
print(" ".join(repr(float(v)) for v in numpy.concatenate([y.real, y.imag])))
