#!/usr/bin/env python3
"""Delta encoder for the patch agent's Update action, written from the delta format.

    make_delta.py OLD NEW OUT [--seed N] [--no-end]

Format: 4 header bytes (not interpreted; "RUVD" here), then instructions, each an opcode byte b:
bit 7 copy (1) / literal (0); n = (b >> 5) & 3 extension bytes; L = b & 0x1F.
  copy:    offset bytes (2 for n = 0 and 1, 3 for n = 2, 4 for n = 3, little-endian), then
           length bytes (none for n = 0, one for n = 1 and 2, three for n = 3);
           length = L + l1 * 2**5 + l2 * 2**13 + l3 * 2**21.
  literal: n extension bytes, length = L + e1 * 2**5 + e2 * 2**13 + e3 * 2**21, then the bytes.
An opcode 0 ends the delta (written unless --no-end).

Matching: a dictionary of 32-byte blocks of the old file at 16-byte steps; matches are extended
forwards byte by byte. --seed makes the encoder pick among the valid encodings of each length at
random (shortest or wider forms), so that every opcode shape gets used.
"""
import argparse
import random

BLOCK = 32
STEP = 16
MAX_COPY_N3 = 31 + (255 << 5) + (255 << 13) + (255 << 21)
MAX_LIT_N3 = MAX_COPY_N3


def copy_forms(offset, length):
    """All (n, bytes) encodings of a copy that can hold offset and length."""
    forms = []
    if offset < 1 << 16 and length < 32:
        forms.append(bytes([0x80 | length]) + offset.to_bytes(2, "little"))
    if offset < 1 << 16 and length < 32 + (255 << 5):
        forms.append(bytes([0x80 | 0x20 | (length & 31)]) + offset.to_bytes(2, "little") + bytes([length >> 5]))
    if offset < 1 << 24 and length < 32 + (255 << 5):
        forms.append(bytes([0x80 | 0x40 | (length & 31)]) + offset.to_bytes(3, "little") + bytes([length >> 5]))
    if offset < 1 << 32 and length <= MAX_COPY_N3:
        rest = length >> 5
        forms.append(bytes([0x80 | 0x60 | (length & 31)]) + offset.to_bytes(4, "little") +
                     bytes([rest & 255, (rest >> 8) & 255, (rest >> 16) & 255]))
    return forms


def literal_forms(data):
    length = len(data)
    forms = []
    for n in range(4):
        if length >> 5 >= 1 << (8 * n):
            continue
        if n == 0 and length == 0:
            continue  # would be the end opcode
        rest = length >> 5
        ext = bytes((rest >> (8 * i)) & 255 for i in range(n))
        forms.append(bytes([(n << 5) | (length & 31)]) + ext + data)
    return forms


def pick(forms, rng):
    return rng.choice(forms) if rng else forms[0]


def emit_copy(out, offset, length, rng):
    while length > 0:
        part = min(length, MAX_COPY_N3)
        if rng and part > 40:
            part = rng.randint(1, part)
        out += pick(copy_forms(offset, part), rng)
        offset += part
        length -= part


def emit_literal(out, data, rng):
    pos = 0
    while pos < len(data):
        part = min(len(data) - pos, MAX_LIT_N3)
        if rng and part > 40:
            part = rng.randint(1, part)
        out += pick(literal_forms(data[pos:pos + part]), rng)
        pos += part


def encode(old, new, seed=None, end=True):
    rng = random.Random(seed) if seed is not None else None
    index = {}
    for i in range(0, max(0, len(old) - BLOCK + 1), STEP):
        index.setdefault(old[i:i + BLOCK], i)
    out = bytearray(b"RUVD")
    pending = bytearray()
    i = 0
    while i < len(new):
        at = index.get(new[i:i + BLOCK]) if len(new) - i >= BLOCK else None
        if at is None:
            pending.append(new[i])
            i += 1
            continue
        length = BLOCK
        while i + length < len(new) and at + length < len(old) and new[i + length] == old[at + length]:
            length += 1
        emit_literal(out, bytes(pending), rng)
        pending.clear()
        emit_copy(out, at, length, rng)
        i += length
    emit_literal(out, bytes(pending), rng)
    if end:
        out.append(0)
    return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("out")
    p.add_argument("--seed", type=int)
    p.add_argument("--no-end", action="store_true")
    a = p.parse_args()
    with open(a.old, "rb") as f:
        old = f.read()
    with open(a.new, "rb") as f:
        new = f.read()
    with open(a.out, "wb") as f:
        f.write(encode(old, new, a.seed, not a.no_end))


if __name__ == "__main__":
    main()
