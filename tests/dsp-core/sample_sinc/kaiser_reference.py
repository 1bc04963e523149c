"""Prints I0(8.6) from scipy and the Kaiser window numpy.kaiser(65, 8.6)[1:],
one value a line, in shortest round-trip form."""
import numpy
import scipy.special

print(repr(float(scipy.special.i0(8.6))))
for value in numpy.kaiser(65, 8.6)[1:]:
    print(repr(float(value)))
