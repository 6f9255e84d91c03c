#!/usr/bin/env python3
"""Writes channel_fixtures.h: channel cache files and packet-10 blobs built with Python's zlib
and struct from the file layout alone (ssi1 file: "ssi1", u32 adler-32 with start value 0 of
the blob, the blob; blob: u8 0x18, u32 P, P payload bytes: u8 method, method 1: u32 D and the
zlib stream of the D data bytes; data: u16 count, per channel u32 name length, name, u16
maximum users, u16 limit, u8 kind, u8 game id, u16 community, u8 entry flags, u8 display group).

usage: make_channel_fixtures.py > channel_fixtures.h
"""
import struct
import zlib


def data(channels, count=None):
    out = struct.pack("<H", len(channels) if count is None else count)
    for name, mx, limit, kind, game, community, flags, group in channels:
        out += struct.pack("<I", len(name)) + name
        out += struct.pack("<HHBBHBB", mx, limit, kind, game, community, flags, group)
    return out


def blob(d, method=1):
    payload = struct.pack("<BI", 1, len(d)) + zlib.compress(d, 9) if method == 1 else b"\x00" + d
    return struct.pack("<BI", 0x18, len(payload)) + payload, zlib.adler32(payload, 0)


def ssi1(b, start=0, magic=b"ssi1"):
    return magic + struct.pack("<I", zlib.adler32(b, start)) + b


LIST = [
    (b"Alpha", 200, 0, 0, 50, 0, 0, 1),
    (b"Other game", 100, 5, 1, 10, 3, 1, 0),
    (b"Ladder three", 150, 20, 53, 50, 0x0104, 2, 2),
    (b"L" * 40, 65535, 65535, 99, 50, 0xFFFF, 3, 3),
]

fixtures = {}
good, good_sum = blob(data(LIST))
fixtures["kGoodFile"] = ssi1(good)
fixtures["kGoodBlob"] = good
stored, stored_sum = blob(data(LIST), method=0)
fixtures["kStoredFile"] = ssi1(stored)
fixtures["kWrongMagicFile"] = ssi1(good, magic=b"ssi2")
bad = bytearray(ssi1(good))
bad[-1] ^= 0x40
fixtures["kWrongChecksumFile"] = bytes(bad)
fixtures["kStartOneFile"] = ssi1(good, start=1)
fixtures["kShortListFile"] = ssi1(blob(data(LIST, count=5))[0])
fixtures["kTrailingBytesFile"] = ssi1(blob(data(LIST) + b"\x00")[0])
fixtures["kOversizedCountFile"] = ssi1(blob(data([(b"x", 1, 0, 0, 50, 0, 0, 1)] * 1025))[0])
fixtures["kFullFile"] = ssi1(blob(data([(b"c%d" % i, 10, 0, 0, 50, 0, 0, 1) for i in range(1024)]))[0])
fixtures["kTruncatedFile"] = ssi1(good)[:-3]

print("// Written by make_channel_fixtures.py (Python zlib and struct); do not edit.")
print("#pragma once\n#include <cstdint>\n#include <vector>\n")
print("inline constexpr std::uint32_t kGoodChecksum = 0x%08x;  // adler-32, start 0, of the blob's payload" % good_sum)
print("inline constexpr std::uint32_t kStoredChecksum = 0x%08x;" % stored_sum)
for name, b in fixtures.items():
    body = ",".join("0x%02x" % c for c in b)
    print("inline const std::vector<std::uint8_t> %s = {%s};" % (name, body))
