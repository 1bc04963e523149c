"""scipy references for the effect filters.
stdin, first line one of:
  lr4 F RATE           Linkwitz-Riley low: butter(2) twice
  high4 F RATE         butter(4, 'high')
  one F RATE low|high  butter(1)
  qs N                 Q values -1/(2 Re p) of buttap(N), ascending (no samples follow)
then an impulse response, one sample per line. Prints the largest
|freqz(response) - freqz(design)| over 2048 frequencies up to Nyquist."""
import sys

import numpy
import scipy.signal

lines = sys.stdin.read().split("\n")
head = lines[0].split()
if head[0] == "qs":
    zeros, poles, gain = scipy.signal.buttap(int(head[1]))
    qs = sorted({round(-1.0 / (2.0 * p.real), 15) for p in poles})
    print(" ".join(repr(float(q)) for q in qs))
    sys.exit(0)
f, rate = float(head[1]), float(head[2])
# Second-order sections: the transfer-function form of butter loses
# precision at low cutoffs.
if head[0] == "lr4":
    sos = scipy.signal.butter(2, f, fs=rate, output="sos")
    sos = numpy.vstack([sos, sos])
elif head[0] == "high4":
    sos = scipy.signal.butter(4, f, "high", fs=rate, output="sos")
elif head[0] == "one":
    sos = scipy.signal.butter(1, f, head[3], fs=rate, output="sos")
else:
    raise SystemExit("unknown design " + head[0])
h = numpy.array([float(v) for v in lines[1:] if v.strip()], dtype=numpy.float64)
_, want = scipy.signal.sosfreqz(sos, worN=2048, fs=rate)
_, got = scipy.signal.freqz(h, [1.0], worN=2048, fs=rate)
print(repr(float(numpy.max(numpy.abs(want - got)))))
