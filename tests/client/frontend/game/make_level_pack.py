#!/usr/bin/env python3
"""Writes the pack the level icon drawing test reads: "Etc/LevelIcons" as two banks of 23 frames,
each frame 4 x 1 pixels with its hot spot at (0, 0). Pictures from tools/i16image.py, the pack
from tools/packbuilder.py.

A frame tells its own number by colour (number + 1) x 0x0421 and shows which layer it is by
where its pixels stand: shape frames (3..7 of a bank) fill pixel 0, mark frames (0..2) pixel 1,
ground frames (8..22) pixel 2; every frame fills pixel 3, so pixel 3 shows the frame drawn last.

usage: make_level_pack.py OUTDIR   (writes OUTDIR/levels.idx/.idd)
"""
import os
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pb.write_pack(os.path.join(out, "levels"), [pb.Entry("Etc/LevelIcons", level_icons())],
                  pb.MOUNT_KEYS["foundation"])


if __name__ == "__main__":
    main()
