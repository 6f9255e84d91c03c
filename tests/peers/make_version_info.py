#!/usr/bin/env python3
"""Writes a version-information file for the patch agent's Check action, from its layout.

    make_version_info.py OUT ROOT ENTRY [ENTRY ...]

ENTRY is FOLDER:NAME (FOLDER may be empty; the file is ROOT/FOLDER/NAME) or
FOLDER:NAME:SIZE to list another size than the file's. Layout (little-endian): u8 flag,
i32 count, per entry u16 folder length, folder, u16 name length, name, i32 size, and the
CRC-16 of every 524288-byte chunk up to the size (u16 each).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crc16_model import patch_crc16  # noqa: E402

CHUNK = 524288


def entry_bytes(root, folder, name, size=None):
    path = os.path.join(root, folder, name) if folder else os.path.join(root, name)
    with open(path, "rb") as f:
        data = f.read()
    if size is None:
        size = len(data)
    data = data[:size]
    out = struct.pack("<H", len(folder)) + folder.encode("cp949")
    out += struct.pack("<H", len(name)) + name.encode("cp949") + struct.pack("<i", size)
    for i in range(0, size, CHUNK):
        out += struct.pack("<H", patch_crc16(data[i:i + CHUNK]))
    return out


def main():
    out, root, entries = sys.argv[1], sys.argv[2], sys.argv[3:]
    blob = bytearray(struct.pack("<Bi", 1, len(entries)))
    for e in entries:
        parts = e.split(":")
        size = int(parts[2]) if len(parts) > 2 else None
        blob += entry_bytes(root, parts[0], parts[1], size)
    with open(out, "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main()
