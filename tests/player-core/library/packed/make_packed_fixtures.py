"""Writes packed-bank fixtures, good and broken, into the folder given.

Samples are coded by Debian's `flac` program, metadata by zlib. Prints one
line per fixture: name, declared SoundFont size, digest of the SoundFont it
should rebuild (lower-case hex).
"""

import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

out = sys.argv[1]
rng = random.Random(7)
metadata = bytes(rng.randrange(256) for _ in range(1000))
offset = 300
count = 500
samples = [rng.randrange(-32768, 32768) for _ in range(count + 1)]


def flac(values, channels=1, bps=16):
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "in.raw")
        coded = os.path.join(scratch, "out.flac")
        if bps == 16:
            data = struct.pack(f"<{len(values)}h", *values)
        else:
            data = b"".join(struct.pack("<i", v << 8)[1:] for v in values)
        open(raw, "wb").write(data)
        subprocess.run(["flac", "--silent", "--force-raw-format", "--endian=little", "--sign=signed",
                        f"--channels={channels}", f"--bps={bps}", "--sample-rate=44100", "-o", coded, raw],
                       check=True)
        return open(coded, "rb").read()


def packed(name, coded, sample_length=2 * count, meta=metadata, compressed=None, magic=b"TSF2FL01", size=None):
    size = len(meta) + 2 * count if size is None else size
    compressed = zlib.compress(meta) if compressed is None else compressed
    header = magic + struct.pack("<IIII", size, offset, sample_length, len(compressed))
    body = header + compressed + coded
    open(os.path.join(out, name), "wb").write(body)
    sample_bytes = struct.pack(f"<{count}h", *samples[:count])
    soundfont = metadata[:offset] + sample_bytes + metadata[offset:]
    print(name, size, hashlib.sha256(soundfont).hexdigest())


exact = flac(samples[:count])
packed("valid", exact)
packed("short23", b"", compressed=b"")
open(os.path.join(out, "short23"), "wb").write(b"TSF2FL01" + bytes(15))
packed("bad_magic", exact, magic=b"TSF2FL02")
packed("odd_length", exact, sample_length=2 * count - 1)
packed("claims_more", exact, size=len(metadata) + 2 * count + 2)
packed("too_few", flac(samples[: count - 1]))
packed("too_many", flac(samples[: count + 1]))
packed("stereo", flac(samples[:count], channels=2))
packed("bits24", flac(samples[:count], bps=24))
packed("no_track", b"")
packed("garbage_metadata", exact, compressed=b"\xff" * 40)
packed("long_metadata", exact, compressed=zlib.compress(metadata + b"!"))
packed("truncated_metadata", exact, compressed=zlib.compress(metadata)[:-10])
