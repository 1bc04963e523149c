"""scipy.signal.resample as a reference for the true peak of a periodic
signal. stdin: the factor, then the samples of whole periods; prints the
largest magnitude of the resampled signal."""
import sys

import numpy
import scipy.signal

values = [float(word) for word in sys.stdin.read().split()]
factor = int(values[0])
x = numpy.array(values[1:])
print(repr(float(numpy.max(numpy.abs(scipy.signal.resample(x, factor * len(x)))))))
