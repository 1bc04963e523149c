"""scipy's Kaiser-windowed sinc designs, unscaled, as references:
  lowpass  -> the 79 taps of firwin(79, 0.435, window=("kaiser", 7))
  halfband -> the 24 odd-offset taps of firwin(47, 0.5, window=("kaiser", 8))
"""
import sys

import scipy.signal

mode = sys.argv[1]
if mode == "lowpass":
    taps = scipy.signal.firwin(79, 0.435, window=("kaiser", 7.0), scale=False)
elif mode == "halfband":
    taps = scipy.signal.firwin(47, 0.5, window=("kaiser", 8.0), scale=False)[0::2]
else:
    raise SystemExit("unknown mode " + mode)
print(" ".join(repr(float(t)) for t in taps))
