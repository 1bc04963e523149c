#!/usr/bin/env python3
"""Builds the packed recorded banks of the bass, drum and guitar parts.

From a General MIDI SoundFont (Debian's timgm6mb-soundfont) it writes, per
bank, a SoundFont holding only the presets the parts play (renumbered as the
parts ask for them) and the instruments and samples those use; packs it as
the player reads it (header, zlib-wrapped metadata, the samples as one mono
16-bit FLAC stream from the `flac` program); and writes a C++ header with
each bank's file name, digests and sizes.

  pack_soundfont_banks.py SOURCE.sf2 OUT_DIR HEADER
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# (target bank, target program) <- (source bank, source program). Variations
# of one part are the same recording, so a change of variation never changes
# the instrument that is heard.
BANKS = {
    "bass": [((0, p), (0, 33)) for p in range(3)],  # Fingered Bass
    "drums": [((128, p), (128, 0)) for p in range(4)],  # Standard kit
    "guitar": [((0, p), (0, 25)) for p in range(3)]  # Steel Guitar
    + [((0, p), (0, 120)) for p in range(3, 7)]  # Fret Noise (release noises)
    + [((0, 7), (0, 27)), ((0, 8), (0, 28)), ((0, 9), (0, 24)), ((0, 10), (0, 26)), ((0, 11), (0, 29))],
}
KIND_OF = {"bass": 0, "drums": 1, "guitar": 2}
MAGIC = b"TSF2FL01"
FLAC_RATE = 44100  # a rate FLAC accepts; the track carries sample words only

PHDR = struct.Struct("<20sHHHIII")
BAG = struct.Struct("<HH")
MOD = struct.Struct("<HHhHH")
GEN = struct.Struct("<HH")
INST = struct.Struct("<20sH")
SHDR = struct.Struct("<20sIIIIIBbHH")
GEN_INSTRUMENT = 41
GEN_SAMPLE = 53


def chunks(data, start, end):
    while start + 8 <= end:
        cid = data[start : start + 4]
        size = struct.unpack_from("<I", data, start + 4)[0]
        yield cid, start + 8, size
        start += 8 + size + (size & 1)


def records(data, offset, size, layout):
    return [layout.unpack_from(data, offset + i * layout.size) for i in range(size // layout.size)]


def read_soundfont(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        sys.exit(f"{path}: not a SoundFont")
    info = smpl = None
    pdta = {}
    for cid, off, size in chunks(data, 12, len(data)):
        if cid != b"LIST":
            continue
        kind = data[off : off + 4]
        if kind == b"INFO":
            info = data[off - 8 : off + size]
        elif kind == b"sdta":
            for c2, o2, s2 in chunks(data, off + 4, off + size):
                if c2 == b"smpl":
                    smpl = data[o2 : o2 + s2]
        elif kind == b"pdta":
            for c2, o2, s2 in chunks(data, off + 4, off + size):
                pdta[c2.decode()] = (o2, s2)
    layouts = {"phdr": PHDR, "pbag": BAG, "pmod": MOD, "pgen": GEN, "inst": INST, "ibag": BAG,
               "imod": MOD, "igen": GEN, "shdr": SHDR}
    sf = {name: records(data, *pdta[name], layout) for name, layout in layouts.items()}
    sf["info"] = info
    sf["smpl"] = smpl
    return sf


def build_bank(sf, table):
    phdr, pbag, pmod, pgen = sf["phdr"], sf["pbag"], sf["pmod"], sf["pgen"]
    inst, ibag, imod, igen, shdr = sf["inst"], sf["ibag"], sf["imod"], sf["igen"], sf["shdr"]
    by_number = {(r[2], r[1]): i for i, r in enumerate(phdr[:-1])}

    def preset_zones(i):
        out = []
        for b in range(phdr[i][3], phdr[i + 1][3]):
            out.append((pgen[pbag[b][0] : pbag[b + 1][0]], pmod[pbag[b][1] : pbag[b + 1][1]]))
        return out

    def inst_zones(i):
        out = []
        for b in range(inst[i][1], inst[i + 1][1]):
            out.append((igen[ibag[b][0] : ibag[b + 1][0]], imod[ibag[b][1] : ibag[b + 1][1]]))
        return out

    # Instruments and samples in first-use order, renumbered densely.
    inst_map, sample_map = {}, {}
    presets = []
    for (bank, program), source in table:
        if source not in by_number:
            sys.exit(f"source preset {source} missing")
        src = by_number[source]
        pz = preset_zones(src)
        for gens, _ in pz:
            for oper, amount in gens:
                if oper == GEN_INSTRUMENT and amount not in inst_map:
                    inst_map[amount] = len(inst_map)
        presets.append((phdr[src][0], program, bank, phdr[src][4], phdr[src][5], phdr[src][6], pz))
    for old in list(inst_map):
        for gens, _ in inst_zones(old):
            for oper, amount in gens:
                if oper == GEN_SAMPLE and amount not in sample_map:
                    sample_map[amount] = len(sample_map)
    # A stereo partner travels with its sample.
    for old in list(sample_map):
        link = shdr[old][8]
        if shdr[old][9] not in (1, 0) and link not in sample_map:
            sample_map[link] = len(sample_map)

    def remap(gens, oper_to_map):
        return [(o, oper_to_map[o][a] if o in oper_to_map else a) for o, a in gens]

    out = {k: [] for k in ("phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr")}
    presets.sort(key=lambda p: (p[2], p[1]))
    for name, program, bank, lib, genre, morph, pz in presets:
        out["phdr"].append((name, program, bank, len(out["pbag"]), lib, genre, morph))
        for gens, mods in pz:
            out["pbag"].append((len(out["pgen"]), len(out["pmod"])))
            out["pgen"].extend(remap(gens, {GEN_INSTRUMENT: inst_map}))
            out["pmod"].extend(mods)
    out["phdr"].append((b"EOP", 0, 0, len(out["pbag"]), 0, 0, 0))
    out["pbag"].append((len(out["pgen"]), len(out["pmod"])))
    out["pgen"].append((0, 0))
    out["pmod"].append((0, 0, 0, 0, 0))
    for old in sorted(inst_map, key=inst_map.get):
        out["inst"].append((inst[old][0], len(out["ibag"])))
        for gens, mods in inst_zones(old):
            out["ibag"].append((len(out["igen"]), len(out["imod"])))
            out["igen"].extend(remap(gens, {GEN_SAMPLE: sample_map}))
            out["imod"].extend(mods)
    out["inst"].append((b"EOI", len(out["ibag"])))
    out["ibag"].append((len(out["igen"]), len(out["imod"])))
    out["igen"].append((0, 0))
    out["imod"].append((0, 0, 0, 0, 0))

    # Each sample is followed by 46 zero sample points, as SoundFont 2 asks.
    smpl = bytearray()
    for old in sorted(sample_map, key=sample_map.get):
        name, start, end, loop_start, loop_end, rate, pitch, correction, link, stype = shdr[old]
        base = len(smpl) // 2
        smpl += sf["smpl"][2 * start : 2 * end] + bytes(92)
        new_link = sample_map.get(link, 0) if stype not in (1, 0) else 0
        out["shdr"].append((name, base, base + end - start, base + loop_start - start, base + loop_end - start,
                            rate, pitch, correction, new_link, stype))
    out["shdr"].append((b"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    return out, bytes(smpl)


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def write_soundfont(info, pdta, smpl):
    layouts = [("phdr", PHDR), ("pbag", BAG), ("pmod", MOD), ("pgen", GEN), ("inst", INST), ("ibag", BAG),
               ("imod", MOD), ("igen", GEN), ("shdr", SHDR)]
    pdta_body = b"pdta" + b"".join(
        chunk(name.encode(), b"".join(layout.pack(*r) for r in pdta[name])) for name, layout in layouts)
    sdta_body = b"sdta" + chunk(b"smpl", smpl)
    body = b"sfbk" + info + chunk(b"LIST", sdta_body) + chunk(b"LIST", pdta_body)
    riff = chunk(b"RIFF", body)
    sample_offset = 12 + len(info) + 8 + 4 + 8
    assert riff[sample_offset - 8 : sample_offset - 4] == b"smpl"
    return riff, sample_offset


def flac_encode(samples):
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "samples.raw")
        coded = os.path.join(scratch, "samples.flac")
        open(raw, "wb").write(samples)
        subprocess.run(["flac", "--silent", "--force-raw-format", "--endian=little", "--sign=signed",
                        "--channels=1", "--bps=16", f"--sample-rate={FLAC_RATE}", "-8", "--no-padding",
                        "-o", coded, raw], check=True)
        return open(coded, "rb").read()


def pack(soundfont, sample_offset, sample_length):
    metadata = soundfont[:sample_offset] + soundfont[sample_offset + sample_length :]
    compressed = zlib.compress(metadata, 9)
    samples = soundfont[sample_offset : sample_offset + sample_length]
    header = MAGIC + struct.pack("<IIII", len(soundfont), sample_offset, sample_length, len(compressed))
    return header + compressed + flac_encode(samples)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, out_dir, header_path = sys.argv[1:]
    sf = read_soundfont(source)
    os.makedirs(out_dir, exist_ok=True)
    lines = ["// Generated by tools/pack_soundfont_banks.py from " + os.path.basename(source) + "; do not edit.",
             "#pragma once", "", "#include <cstdint>", "", "namespace velloran::player::packed_constants {", "",
             "struct BankConstants {", "  const char* file_name;", "  const char* packed_digest;",
             "  const char* soundfont_digest;", "  std::uint32_t soundfont_size;", "  std::uint32_t packed_size;",
             "};", "", "// Indexed by bank kind: bass, drums, guitar.", "inline constexpr BankConstants kBanks[3] = {"]
    for name in sorted(BANKS, key=KIND_OF.get):
        pdta, smpl = build_bank(sf, BANKS[name])
        soundfont, sample_offset = write_soundfont(sf["info"], pdta, smpl)
        packed = pack(soundfont, sample_offset, len(smpl))
        file_name = f"{name}.tsf2"
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(packed)
        lines.append(f'    {{"{file_name}", "{hashlib.sha256(packed).hexdigest()}",')
        lines.append(f'     "{hashlib.sha256(soundfont).hexdigest()}", {len(soundfont)}u, {len(packed)}u}},')
    lines += ["};", "", "}  // namespace velloran::player::packed_constants", ""]
    text = "\n".join(lines)
    if not os.path.exists(header_path) or open(header_path).read() != text:
        with open(header_path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
