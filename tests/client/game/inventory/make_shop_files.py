#!/usr/bin/env python3
"""Writes shop data folders for the item inventory tests with Python's zlib and struct.

usage: make_shop_files.py OUTDIR
Each OUTDIR/<case>/ holds the three files (or some of them) and expected.txt: the checksum the
client must keep for nrstock.ini, stringtable.ini and packagemap.ini (hex, 0 = not read), or the
word "throws" when loading must raise.
"""
import os
import struct
import sys
import zlib

FILES = ("nrstock.ini", "stringtable.ini", "packagemap.ini")


def adler0(data):
    """adler-32 with start value 0 instead of zlib's usual 1."""
    return zlib.adler32(data, 0)


def blob(data, method=0):
    if method == 1:
        payload = bytes([1]) + struct.pack("<I", len(data)) + zlib.compress(data, 9)
    else:
        payload = bytes([0]) + data
    return bytes([0x18]) + struct.pack("<I", len(payload)) + payload, payload


def ssi1(b, tag=b"ssi1", start=0):
    return tag + struct.pack("<I", zlib.adler32(b, start)) + b


def main(out):
    stock = b"\x03\x00\x00\x00" + b"stock record " * 20
    strings = "상점 문자열 표".encode("cp949") * 10
    packages = bytes(range(200))
    good = {}
    for name, data, method in zip(FILES, (stock, strings, packages), (1, 0, 1)):
        b, payload = blob(data, method)
        good[name] = (ssi1(b), adler0(payload))

    def case(name, files, expected):
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        for fn, content in files.items():
            with open(os.path.join(d, fn), "wb") as f:
                f.write(content)
        with open(os.path.join(d, "expected.txt"), "w") as f:
            f.write(expected if isinstance(expected, str) else " ".join("%08x" % v for v in expected))

    all_good = {fn: good[fn][0] for fn in FILES}
    sums = [good[fn][1] for fn in FILES]
    case("valid", all_good, sums)
    case("missing", {FILES[0]: good[FILES[0]][0], FILES[2]: good[FILES[2]][0]}, [sums[0], 0, sums[2]])
    case("none", {}, [0, 0, 0])
    b, _ = blob(strings)
    case("badtag", dict(all_good, **{FILES[1]: ssi1(b, tag=b"ssi2")}), [sums[0], 0, sums[2]])
    bad = bytearray(all_good[FILES[0]])
    bad[-1] ^= 1
    case("badsum", dict(all_good, **{FILES[0]: bytes(bad)}), [0, sums[1], sums[2]])
    case("sumstart1", dict(all_good, **{FILES[2]: ssi1(blob(packages)[0], start=1)}), [sums[0], sums[1], 0])
    case("short", dict(all_good, **{FILES[1]: b"ssi1\x00"}), [sums[0], 0, sums[2]])
    empty_blob, empty_payload = bytes([0x18, 0, 0, 0, 0]), b""
    case("emptyblob", dict(all_good, **{FILES[1]: ssi1(empty_blob)}), [sums[0], 0, sums[2]])
    wrong_magic = bytes([0x19]) + blob(stock)[0][1:]
    case("badmagic", dict(all_good, **{FILES[0]: ssi1(wrong_magic)}), "throws")


if __name__ == "__main__":
    main(sys.argv[1])
