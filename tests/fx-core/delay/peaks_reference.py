"""scipy as a reference for where the echoes of an impulse land.
stdin: the minimum peak height, then the samples, one per line. Prints the
indexes of the peaks scipy.signal.find_peaks finds above that height."""
import sys

import numpy
from scipy.signal import find_peaks

words = sys.stdin.read().split()
height = float(words[0])
x = numpy.array([float(w) for w in words[1:]], dtype=numpy.float64)
peaks, _ = find_peaks(x, height=height)
print(" ".join(str(int(p)) for p in peaks))
