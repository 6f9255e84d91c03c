#!/usr/bin/env python3
"""Writes the pack the drawing-by-content tests read: every picture the lobby's room boxes and the
result panel draw from, each frame a single pixel (hot spot (0, 0)) whose colour names both the
picture and the frame: colour = picture << 11 | (frame + 1). A test reads a pixel back and knows
which frame of which picture was drawn there, and that nothing was drawn where it finds 0.
Pictures from tools/i16image.py, the pack from tools/packbuilder.py.

usage: make_frame_pack.py OUTDIR   (writes OUTDIR/frames.idx/.idd)
"""
import os
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

# Picture number and frame count of each entry.
PICTURES = [
    ("Etc/EtcImg", 1, 61),
    ("Etc/MapMark", 2, 8),
    ("Etc/SpecialRoomChar", 3, 1),
    ("Game/ResultImg", 4, 43),
]


def picture(number, frames):
    row = [number << 11 | (n + 1) for n in range(frames)]
    return i16image.encode(frames, 1, [row], [(n, 0, n + 1, 1, 0, 0, -1) for n in range(frames)])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pb.write_pack(os.path.join(out, "frames"), [pb.Entry(name, picture(number, count))
                                                for name, number, count in PICTURES],
                  pb.MOUNT_KEYS["foundation"])


if __name__ == "__main__":
    main()
