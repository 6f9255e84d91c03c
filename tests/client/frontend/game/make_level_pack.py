#!/usr/bin/env python3
"""Writes the pack the level icon drawing and the template cache tests read: "Etc/LevelIcons" as
two banks of 23 frames, each frame 4 x 1 pixels with its hot spot at (0, 0); and a small object
table (little-endian, laid out with struct from its documented format) whose templates all show
"Game/Chief", one 2 x 2 frame of CHIEF; the user detail and select-user dialogs' pictures. Pictures from tools/i16image.py, the pack from
tools/packbuilder.py.

A frame tells its own number by colour (number + 1) x 0x0421 and shows which layer it is by
where its pixels stand: shape frames (3..7 of a bank) fill pixel 0, mark frames (0..2) pixel 1,
ground frames (8..22) pixel 2; every frame fills pixel 3, so pixel 3 shows the frame drawn last.

usage: make_level_pack.py OUTDIR   (writes OUTDIR/levels.idx/.idd)
"""
import os
import struct
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

T = i16image.TRANSPARENT


def layer(n):
    k = n % 23
    return 1 if k < 3 else 0 if k < 8 else 2


def level_icons():
    row = []
    frames = []
    for n in range(46):
        colour = (n + 1) * 0x0421
        pixels = [T, T, T, colour]
        pixels[layer(n)] = colour
        frames.append((4 * n, 0, 4 * n + 4, 1, 0, 0, -1))
        row += pixels
    return i16image.encode(len(row), 1, [row], frames)


CHIEF = 0x7BEF
TEMPLATES = [b"chief/default", b"effect/held", b"effect/loose"]


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(b):
    return u32(len(b)) + b


def object_table():
    """Every template: one state "s" with image "Game/Chief", frame 0 shown endlessly. Each
    entry's description offset counts from the table's start."""
    desc = u32(1) + text(b"s") + text(b"Game/Chief") + u32(1) + u32(0) + struct.pack("<i", -1)
    head_len = 4 + sum(4 + len(n) + 4 for n in TEMPLATES)
    head, body = u32(len(TEMPLATES)), b""
    for name in TEMPLATES:
        head += text(name) + u32(head_len + len(body))
        body += desc
    return head + body


def chief():
    return i16image.encode(2, 2, [[CHIEF, CHIEF], [CHIEF, CHIEF]], [(0, 0, 2, 2, 0, 0, -1)])


# The user detail dialog: a plain background, its game-page picture and ten money digits, frame d
# 3 x 2 pixels of colour DIGIT + d.
DIALOG_BG, PAGE_PICTURE, DIGIT = 0x2104, 0x07E0, 0x0010


def plain(w, h, colour):
    return i16image.encode(w, h, [[colour] * w for _ in range(h)], [(0, 0, w, h, 0, 0, -1)])


def digits():
    row = [DIGIT + d for d in range(10) for _ in range(3)]
    return i16image.encode(30, 2, [row, row], [(3 * d, 0, 3 * d + 3, 2, 0, 0, -1) for d in range(10)])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pb.write_pack(os.path.join(out, "levels"),
                  [pb.Entry("Etc/LevelIcons", level_icons()),
                   pb.Entry("ObjectTable/ObjectTable", object_table()),
                   pb.Entry("Game/Chief", chief()),
                   pb.Entry("Dialog/DlgUserInfo", plain(400, 540, DIALOG_BG)),
                   pb.Entry("Dialog/DlgUserinfoSub1", plain(4, 4, PAGE_PICTURE)),
                   pb.Entry("game/MoneyNumber_N", digits()),
                   pb.Entry("Dialog/DlgSelectUser", plain(360, 260, DIALOG_BG)),
                   pb.Entry("Dialog/SelectUserTitle1", plain(4, 4, PAGE_PICTURE)),
                   pb.Entry("Dialog/DlgMacro", plain(320, 360, DIALOG_BG)),
                   pb.Entry("Dialog/DlgNotice", plain(320, 200, DIALOG_BG))],
                  pb.MOUNT_KEYS["foundation"])


if __name__ == "__main__":
    main()
