"""scipy's symmetric windows as references for the grain window law.

Reads one request per line from stdin and prints one line of hex floats:
  hann N           scipy.signal.windows.hann(N, sym=True)
  tukey N ALPHA    scipy.signal.windows.tukey(N, ALPHA, sym=True), ALPHA a hex float
"""
import sys

from scipy.signal import windows


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "hann":
            values = windows.hann(int(words[1]), sym=True)
        elif words[0] == "tukey":
            values = windows.tukey(int(words[1]), float.fromhex(words[2]), sym=True)
        else:
            raise SystemExit("unknown request " + words[0])
        print(" ".join(float(v).hex() for v in values))


main()
