#!/usr/bin/env python3
"""Writes the packs the game-object tests read: object tables and descriptions laid out with
struct from their documented format (little-endian), pictures from tools/i16image.py, packs
from tools/packbuilder.py.

usage: make_object_pack.py OUTDIR
  OUTDIR/objects.idx/.idd   the main table, a further table, broken tables, the pictures
  OUTDIR/badmain.idx/.idd   a main table holding a 128-byte name
"""
import os
import struct
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

T = i16image.TRANSPARENT
RED, GREEN, BLUE, WHITE = 0xF800, 0x07E0, 0x001F, 0xFFFF


def strip(colours, shadow_first=-1):
    """One 2 x 2 frame per colour, side by side, hot spot (0, 0); frame 0 names shadow frame
    `shadow_first`."""
    w = 2 * len(colours)
    rows = [[c for c in colours for _ in range(2)] for _ in range(2)]
    frames = [(2 * i, 0, 2 * i + 2, 2, 0, 0, shadow_first if i == 0 else -1) for i in range(len(colours))]
    return i16image.encode(w, 2, rows, frames)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(b):
    return u32(len(b)) + b


def description(states):
    """states: [(name bytes, image name bytes, [(frame, duration)])]"""
    out = u32(len(states))
    for name, image, frames in states:
        out += text(name) + text(image) + u32(len(frames))
        for frame, duration in frames:
            out += u32(frame) + struct.pack("<i", duration)
    return out


def table(entries):
    """entries: [(name bytes, description bytes or None for offset 0)]: the entry list, then the
    descriptions behind it, each entry's offset counted from the table's start."""
    head_len = 4 + sum(4 + len(n) + 4 for n, _ in entries)
    head = u32(len(entries))
    body = b""
    for name, desc in entries:
        if desc is None:
            offset = 0
        else:
            offset = head_len + len(body)
            body += desc
        head += text(name) + u32(offset)
    return head + body


# The match lettering's pictures: letter i of a glyph shows frame i, each frame its own colour.
LETTER_COLOURS = [RED, GREEN, BLUE, 0x8010, 0x0410, 0x8400, 0x2104]


def letters(count, image=b"Glyph/Letters"):
    return description([(b"letter %d" % i, image, [(i, 2)]) for i in range(count)])


LONG_NAME = b"L" * 127

MAIN = [
    (b"anim", description([
        (b"00 expression_rotate", b"Obj/Strip", [(0, 3), (1, 1), (2, 0)]),
        (b"00 expression_frameani", b"Obj/Strip", [(3, -1)]),
        (b"empty state", b"Obj/Strip", []),
        (b"no picture", b"", [(0, 5)]),
        (b"past the frames", b"Obj/Strip", [(9, 1)]),
    ])),
    (b"nodesc", None),
    (b"nostates", description([])),
    (b"missing image", description([(b"s", b"Obj/NoSuchImage", [(0, 1)])])),
    (b"bad image name", description([(b"s", b"x" * 128, [(0, 1)])])),
    (LONG_NAME, description([(b"s", b"Obj/Strip", [(1, 1)])])),
    (b"Effect/StartGame", letters(6)),
    (b"Effect/WinGame", letters(7)),
    (b"Effect/LoseGame", letters(5)),
]

EXTRA = [
    (b"anim", description([(b"other", b"Obj/Strip", [(3, 1)])])),  # listed twice: the first wins
    (b"extra", description([(b"only", b"Obj/Strip", [(2, 4)])])),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    key = pb.MOUNT_KEYS["foundation"]
    E = pb.Entry
    truncated = table(EXTRA)[:-6]
    entries = [
        E("ObjectTable/ObjectTable", table(MAIN)),
        E("ObjectTable/extra", table(EXTRA)),
        E("ObjectTable/name128", table([(b"n" * 128, description([(b"s", b"", [(0, 1)])]))])),
        E("ObjectTable/truncated", u32(5) + truncated[4:]),
        E("ObjectTable/countzero", u32(0)),
        E("ObjectTable/hugecount", u32(0x7FFFFFFF) + text(b"a") + u32(0)),
        E("Obj/Strip", strip([RED, GREEN, BLUE, WHITE], shadow_first=0)),
        E("Shadow/Shadow", strip([0x4208])),
        E("Game/Start", strip([RED])),
        E("Game/Lose", strip([RED])),
        E("Game/Win", strip([RED, GREEN, BLUE, WHITE])),
        E("Game/Player01", strip([GREEN])),
        E("Game/Player02", strip([GREEN])),
        E("Glyph/Letters", strip(LETTER_COLOURS)),
    ]
    pb.write_pack(os.path.join(out, "objects"), entries, key)
    pb.write_pack(os.path.join(out, "badmain"),
                  [E("ObjectTable/ObjectTable", table([(b"n" * 128, description([]))]))], key)


if __name__ == "__main__":
    main()
