"""numpy's view of a reverb's decay: T30 from the backward-integrated
squared impulse response (Schroeder). stdin: the rate, then one response
per line; prints each T30 in seconds (nan when the curve never falls 35 dB)."""
import sys

import numpy

lines = sys.stdin.read().strip().split("\n")
rate = float(lines[0])
result = []
for line in lines[1:]:
    h = numpy.array([float(w) for w in line.split()], dtype=numpy.float64)
    energy = numpy.cumsum((h * h)[::-1])[::-1]
    curve = 10.0 * numpy.log10(energy / energy[0] + 1e-300)
    below5 = numpy.nonzero(curve <= -5.0)[0]
    below35 = numpy.nonzero(curve <= -35.0)[0]
    if len(below5) == 0 or len(below35) == 0:
        result.append(float("nan"))
    else:
        result.append(2.0 * (below35[0] - below5[0]) / rate)
print(" ".join(repr(v) for v in result))
