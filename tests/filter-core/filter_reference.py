"""Independent references for the filter tests (scipy, numpy, mpmath).

Modes, reading whitespace-separated numbers from standard input:
  freqz       lines "fs f b0 b1 b2 a1 a2" -> magnitude in dB at f, one per line
  lfilter     line 1 "b0 b1 b2 a1 a2", line 2 the samples -> filtered samples
  tanhdiff    lines "a b" -> tanh(a) - tanh(b) at 80 digits, rounded to binary64
  tanhulp     lines "x y z" (hexadecimal binary64) -> the errors of y and of z
              as values of tanh(x), in units in the last place of tanh(x)
  butterworth (no input) -> the section Qs of the 4th-order analog Butterworth
"""
import sys

import mpmath
import numpy as np
import scipy.signal


def main():
    mode = sys.argv[1]
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    if mode == "freqz":
        for row in lines:
            fs, f, b0, b1, b2, a1, a2 = map(float, row)
            _, h = scipy.signal.freqz([b0, b1, b2], [1.0, a1, a2], worN=[f], fs=fs)
            print(repr(float(20.0 * np.log10(abs(h[0])))))
    elif mode == "lfilter":
        b0, b1, b2, a1, a2 = map(float, lines[0])
        x = np.array([float(v) for v in lines[1]])
        y = scipy.signal.lfilter([b0, b1, b2], [1.0, a1, a2], x)
        print(" ".join(repr(float(v)) for v in y))
    elif mode == "tanhdiff":
        mpmath.mp.dps = 80
        for row in lines:
            a, b = (mpmath.mpf(float(v)) for v in row)
            print(repr(float(mpmath.tanh(a) - mpmath.tanh(b))))
    elif mode == "tanhulp":
        mpmath.mp.prec = 200
        for row in lines:
            x, y, z = (mpmath.mpf(float.fromhex(v)) for v in row)
            exact = mpmath.tanh(x)
            # ulp of the binade holding the exact value (subnormal spacing at the bottom)
            _, e = mpmath.frexp(exact)
            ulp = mpmath.ldexp(1, max(int(e) - 53, -1074))
            print(repr(float(abs(y - exact) / ulp)), repr(float(abs(z - exact) / ulp)))
    elif mode == "butterworth":
        _, poles, _ = scipy.signal.buttap(4)
        qs = sorted({round(float(abs(p) / (-2.0 * p.real)), 15) for p in poles})
        print(" ".join(repr(q) for q in qs))
    else:
        raise SystemExit("unknown mode " + mode)


main()
