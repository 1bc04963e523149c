"""scipy references for the noise shaper's sections.

Reads one request per line from stdin and prints one line of hex floats:
  freqz FS NF F... NS SECTION...   |H| of the cascade at each frequency (Hz)
  filter NS SECTION... NX X...     the cascade's output for the inputs
A SECTION is six hex floats b0 b1 b2 a0 a1 a2 (scipy's sos row).
"""
import sys

import numpy as np
from scipy import signal


def take(words, count):
    return [float.fromhex(w) for w in words[:count]], words[count:]


def sections(words):
    n = int(words[0])
    values, rest = take(words[1:], 6 * n)
    return np.array(values).reshape(n, 6), rest


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "freqz":
            fs = float.fromhex(words[1])
            nf = int(words[2])
            freqs, rest = take(words[3:], nf)
            sos, _ = sections(rest)
            _, h = signal.sosfreqz(sos, worN=np.array(freqs), fs=fs)
            print(" ".join(float(v).hex() for v in np.abs(h)))
        elif words[0] == "filter":
            sos, rest = sections(words[1:])
            nx = int(rest[0])
            x, _ = take(rest[1:], nx)
            y = signal.sosfilt(sos, np.array(x))
            print(" ".join(float(v).hex() for v in y))
        else:
            raise SystemExit(f"unknown request {words[0]}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
