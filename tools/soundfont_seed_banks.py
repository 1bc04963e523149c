"""Writes the seed corpus of soundfont_bank_fuzzer: small SoundFont 2 banks
made here (a looped square wave under one preset), with and without presets,
and a bare container head. Made with:

    python3 tools/soundfont_seed_banks.py fuzz/corpus/soundfont_bank_fuzzer
"""

import os
import struct
import sys


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data


def listing(kind, chunks):
    return chunk(b"LIST", kind + b"".join(chunks))


def name(text):
    return text.encode().ljust(20, b"\0")


def bank(presets=1, samples=1):
    info = listing(b"INFO", [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"),
                             chunk(b"INAM", b"Seed bank\0")])
    frames, gap = 64, 46
    wave = [8000] * (frames // 2) + [-8000] * (frames // 2) + [0] * gap
    sdta = listing(b"sdta", [chunk(b"smpl", struct.pack("<%dh" % (len(wave) * samples), *(wave * samples)))])
    phdr = b"".join(name("Square %d" % p) + struct.pack("<HHHIII", p, 0, p, 0, 0, 0) for p in range(presets))
    phdr += name("EOP") + struct.pack("<HHHIII", 0, 0, presets, 0, 0, 0)
    pbag = b"".join(struct.pack("<HH", p, 0) for p in range(presets)) + struct.pack("<HH", presets, 0)
    pgen = b"".join(struct.pack("<HH", 41, 0) for _ in range(presets)) + struct.pack("<HH", 0, 0)
    instruments = 1 if samples else 0
    inst = (name("Square") + struct.pack("<H", 0)) * instruments + name("EOI") + struct.pack("<H", instruments)
    ibag = struct.pack("<HH", 0, 0) * instruments + struct.pack("<HH", 2 * instruments, 0)
    igen = struct.pack("<HHHH", 54, 1, 53, 0) * instruments + struct.pack("<HH", 0, 0)
    shdr = b""
    for s in range(samples):
        start = s * (frames + gap)
        shdr += name("Square") + struct.pack("<IIIIIBbHH", start, start + frames, start + 8, start + frames - 8,
                                             48000, 60, 0, 0, 1)
    shdr += name("EOS") + bytes(26)
    pdta = listing(b"pdta", [chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", bytes(10)),
                             chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
                             chunk(b"imod", bytes(10)), chunk(b"igen", igen), chunk(b"shdr", shdr)])
    return chunk(b"RIFF", b"sfbk" + info + sdta + pdta)


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    seeds = {
        "one-preset": bank(),
        "three-presets-two-samples": bank(presets=3, samples=2),
        "no-presets": bank(presets=0),
        "head-only": b"RIFF" + struct.pack("<I", 4) + b"sfbk",
    }
    for file_name, data in seeds.items():
        with open(os.path.join(directory, file_name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
