"""The 32-to-1 cascade as plain numpy convolution and decimation.

Line 1: the 16 halfband taps (h_k weighs offsets +-(31 - 2k)); line 2: the
65 final taps (g_j weighs offsets +-(64 - j), g_64 the centre), hex floats.
Every further line "P C": a unit impulse at sub-sample P of the first block,
C blocks long; prints the C outputs as hex floats on one line.
"""
import sys

import numpy as np

lines = [l.split() for l in sys.stdin if l.strip()]
h = [float.fromhex(v) for v in lines[0]]
g = [float.fromhex(v) for v in lines[1]]

halfband = np.zeros(63)
for k in range(16):
    halfband[31 - (31 - 2 * k)] = h[k]
    halfband[31 + (31 - 2 * k)] = h[k]
halfband[31] = 0.5
final = np.zeros(129)
for j in range(65):
    final[64 - (64 - j)] = g[j]
    final[64 + (64 - j)] = g[j]

for request in lines[2:]:
    p, c = int(request[0]), int(request[1])
    x = np.zeros(32 * c)
    x[p] = 1.0
    for _ in range(4):
        x = np.convolve(x, halfband)[: len(x)][0::2]
    z = np.convolve(x, final)[: len(x)][1::2]
    print(" ".join(float(v).hex() for v in z))
