"""scipy.signal.lfilter as the reference for the echo's damped repeat.
stdin: coefficient c, feedback, count; prints feedback x the impulse
response of lfilter([c], [1, c - 1]) over count samples."""
import sys

import numpy
import scipy.signal

c, feedback, count = sys.stdin.read().split()
c = float(c)
impulse = numpy.zeros(int(count))
impulse[0] = 1.0
response = float(feedback) * scipy.signal.lfilter([c], [1.0, c - 1.0], impulse)
print(" ".join(repr(float(v)) for v in response))
