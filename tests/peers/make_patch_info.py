#!/usr/bin/env python3
"""Writes a "Patch/Info" file for the patch agent's tests, straight from the file's layout.

    make_patch_info.py OUT --folders 1 2 --server URL [--server URL ...]
                       [--command-line TEXT] [--program PATH] [--data PATH] [--size N]

Layout (little-endian): u16 first folder, u16 second folder, u8 server count, 256 slots of 256
bytes (zero-terminated URLs), 1024 bytes command line, 256 bytes program path, 257 bytes data
path: 67078 bytes. --size cuts the file short or pads it with zero bytes.
"""
import argparse
import struct


def build(folders, servers, command_line="", program="", data=""):
    out = bytearray(struct.pack("<HHB", folders[0], folders[1], len(servers)))
    slots = bytearray(256 * 256)
    for i, url in enumerate(servers):
        raw = url.encode("cp949")
        assert len(raw) < 256
        slots[i * 256:i * 256 + len(raw)] = raw
    out += slots

    def fixed(text, size):
        raw = text.encode("cp949")
        assert len(raw) < size
        return raw + bytes(size - len(raw))

    out += fixed(command_line, 1024)
    out += fixed(program, 256)
    out += fixed(data, 257)
    assert len(out) == 67078
    return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--folders", nargs=2, type=int, default=[1, 2])
    p.add_argument("--server", action="append", default=[])
    p.add_argument("--command-line", default="")
    p.add_argument("--program", default="")
    p.add_argument("--data", default="")
    p.add_argument("--size", type=int)
    a = p.parse_args()
    blob = build(a.folders, a.server, a.command_line, a.program, a.data)
    if a.size is not None:
        blob = blob[:a.size] + bytes(max(0, a.size - len(blob)))
    with open(a.out, "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main()
