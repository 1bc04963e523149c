"""numpy as a reference for a reverb's decay time.
stdin: the sample rate, then an impulse response, one sample per line.
Prints T30 in seconds: Schroeder's backward integration of the squared
response, a straight-line fit of its level from -5 to -35 dB, doubled."""
import sys

import numpy

words = sys.stdin.read().split()
rate = float(words[0])
h = numpy.array([float(w) for w in words[1:]], dtype=numpy.float64)
energy = numpy.cumsum((h * h)[::-1])[::-1]
level = 10.0 * numpy.log10(energy / energy[0])
inside = numpy.nonzero((level <= -5.0) & (level >= -35.0))[0]
t = inside / rate
slope, _ = numpy.polyfit(t, level[inside], 1)
print(repr(float(-60.0 / slope)))
