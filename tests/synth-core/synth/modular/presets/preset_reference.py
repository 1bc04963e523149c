"""Independent reading of written preset documents.

counts FILE...   one line per file: node, cable and macro counts
spectrum FILE    per wavetable frame of bank 1: the harmonics (bin, amplitude)
                 above 1e-5 found by numpy's FFT, one frame per line
"""
import json
import sys

import numpy as np


def counts(paths):
    for path in paths:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        print(len(doc.get("nodes", [])), len(doc.get("cables", [])), len(doc.get("macros", [])))


def spectrum(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    bank = next(b for b in doc["wavetables"] if b["id"] == 1)
    for frame in bank["frames"]:
        x = np.asarray(frame, dtype=np.float64)
        amplitude = np.abs(np.fft.rfft(x)) * 2.0 / len(x)
        bins = np.nonzero(amplitude > 1e-5)[0]
        print(" ".join(f"{b} {amplitude[b]:.9g}" for b in bins))


if __name__ == "__main__":
    if sys.argv[1] == "counts":
        counts(sys.argv[2:])
    elif sys.argv[1] == "spectrum":
        spectrum(sys.argv[2])
    else:
        sys.exit(f"unknown command {sys.argv[1]}")
