"""scipy.signal.lfilter as a reference for one biquad section.
stdin: b0 b1 b2 a1 a2 (a0 = 1), then the input samples; prints the output."""
import sys

import numpy
import scipy.signal

values = [float(word) for word in sys.stdin.read().split()]
b = values[0:3]
a = [1.0, values[3], values[4]]
x = numpy.array(values[5:], dtype=numpy.float64)
print(" ".join(repr(float(v)) for v in scipy.signal.lfilter(b, a, x)))
