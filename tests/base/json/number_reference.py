"""Checks the JSON number writer and reader against references nobody here
wrote: Python's float repr (shortest binary64 digits), numpy's
format_float_scientific(unique=True) (shortest binary32 digits) and exact
rational rounding with fractions (binary32 and binary64 reading).

Usage: number_reference.py MODE FILE, one case per line. Prints "ok N" when
every case agrees, else the disagreeing cases, and exits non-zero."""

import struct
import sys
from decimal import Decimal
from fractions import Fraction

import numpy as np


def digits_and_exponent(text):
    """(sign, significant digits, decimal exponent of the first digit)."""
    d = Decimal(text).normalize()
    sign, digits, exponent = d.as_tuple()
    return sign, "".join(map(str, digits)), exponent + len(digits) - 1


def round_binary32(q):
    """The nearest binary32 to q, ties to even, as bits; None beyond the range."""
    if q == 0:
        return 0
    negative = q < 0
    a = -q if negative else q
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    elif Fraction(2) ** (e + 1) <= a:
        e += 1
    e = max(e, -126)
    ulp = Fraction(2) ** (e - 23)
    m = a / ulp
    n = m.numerator // m.denominator
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    value = n * ulp
    if value > (2 - Fraction(2) ** -23) * Fraction(2) ** 127:
        return None
    bits = struct.unpack("<I", struct.pack("<f", float(value)))[0]
    return bits | (0x80000000 if negative else 0)


def round_binary64(q):
    try:
        value = float(q)  # CPython divides integers with correct rounding
    except OverflowError:
        return None
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    bad = []
    count = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            count += 1
            if mode == "shortest64":
                bits, ours = int(fields[0], 16), fields[1]
                value = struct.unpack("<d", struct.pack("<Q", bits))[0]
                if digits_and_exponent(ours) != digits_and_exponent(repr(value)):
                    bad.append(f"{fields[0]}: ours {ours}, repr {value!r}")
            elif mode == "shortest32":
                bits, ours = int(fields[0], 16), fields[1]
                value = np.frombuffer(struct.pack("<I", bits), dtype=np.float32)[0]
                reference = np.format_float_scientific(value, unique=True)
                if digits_and_exponent(ours) != digits_and_exponent(reference):
                    bad.append(f"{fields[0]}: ours {ours}, numpy {reference}")
            elif mode in ("round32", "round64"):
                text, ours = fields[0], fields[1]
                # The sign comes from the text: a fraction has no negative zero.
                negative = text.startswith("-")
                q = abs(Fraction(Decimal(text)))
                reference = round_binary32(q) if mode == "round32" else round_binary64(q)
                if reference is not None and negative:
                    reference |= 0x80000000 if mode == "round32" else 0x8000000000000000
                reference = "overflow" if reference is None else format(reference, "x")
                if ours != reference:
                    bad.append(f"{text}: ours {ours}, exact {reference}")
            else:
                sys.exit(f"unknown mode {mode}")
    if bad:
        print(f"{len(bad)} of {count} disagree")
        print("\n".join(bad[:20]))
        sys.exit(1)
    print(f"ok {count}")


main()
