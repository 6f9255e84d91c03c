#!/usr/bin/env python3
"""Writes the pack of maps and item descriptions that headless matches are played on, with
tools/mapwriter.py and tools/packbuilder.py.

usage: make_match_maps.py OUTBASE      (writes OUTBASE.idx and OUTBASE.idd, game mount)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import mapwriter as mw  # noqa: E402
import packbuilder as pb  # noqa: E402

# One code of every item kind; the index in this list is what a ball's item byte names.
CODES = [0, 1, 2, 3, 4, 5, 10003, 10102, 10203, 10301, 10402, 30060, 10502, 20300, 22200, 24300, 26200, 28150]

MAPS = [
    # entry, title, rows (top first), penalty steps
    ("Duel_1", "Duel", ["....."] * 10 + ["..B..", ".0.1.", "2...3", "....."], [(500, 1, 0), (350, 1, -1)]),
    ("Narrow_1", "Narrow", ["...."] * 12, [(420, 1, 2), (300, 2, -1)]),
]


def main():
    out = sys.argv[1]
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    entries = []
    for entry, title, rows, penalty in MAPS:
        w, h, cells = mw.cells_from_rows(rows)
        entries.append(pb.Entry("kwmap/" + entry, mw.encode_map(title, w, h, cells, penalty=penalty)))
    groups = [
        (3, [11], [(i, 1) for i in range(len(CODES))]),                       # every 3 removed balls
        (1, [14, 15, 16], [(11, 3), (17, 3), (12, 2), (10, 2), (5, 2), (4, 3), (7, 2)]),  # every good removal
    ]
    entries.append(pb.Entry("itemdesc/match", mw.encode_itemdesc([t for _, t, _, _ in MAPS], CODES, groups)))
    pb.write_pack(out, entries, pb.MOUNT_KEYS["game"])


if __name__ == "__main__":
    main()
