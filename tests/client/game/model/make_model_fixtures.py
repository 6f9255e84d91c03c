#!/usr/bin/env python3
"""Writes what the board-model tests read: packs of maps and item descriptions made with
tools/mapwriter.py and tools/packbuilder.py, object tables and pictures for balls and slot
decorations, and the expected random fills and ball bags computed here from their documented
rules (a generator state * 1859 + 3719, colour = signed remainder by 9 made positive; the hex
neighbour order above, up-right, down-right, below, down-left, up-left).

usage: make_model_fixtures.py OUTDIR
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "objects"))
import mapwriter as mw  # noqa: E402
import packbuilder as pb  # noqa: E402
from make_object_pack import description, strip, table, RED, GREEN, BLUE, WHITE  # noqa: E402

M32 = 0xFFFFFFFF


# ------------------------------------------------------------------ the colour generator
class Colours:
    def __init__(self, seed):
        self.s = seed & M32

    def next(self):
        self.s = (self.s * 1859 + 3719) & M32
        signed = self.s - (1 << 32) if self.s & 0x80000000 else self.s
        v = abs(signed) % 9  # truncated remainder, made positive
        return v


def bag(seed):
    g = Colours(seed)
    out = []
    for _ in range(2048):
        v = g.next()
        if v < 8:
            out.append(v)
    return out


def neighbours(x, y, w, h):
    p, q = y % 2, (y + 1) % 2
    cand = [(x, y + 2), (x + p, y + 1), (x + p, y - 1), (x, y - 2), (x - q, y - 1), (x - q, y + 1)]
    return [c if 0 <= c[0] < w and 0 <= c[1] < h else None for c in cand]


def fill(cells, w, h, seed):
    """cells[x][y] codes; returns (new cells, number of fix-ups)."""
    cells = [col[:] for col in cells]
    order = [(x, y) for x in range(w) for y in range(h) if cells[x][y] == 0xFFFF]
    g = Colours(seed)
    for x, y in order:
        v = 8
        while v == 8:
            v = g.next()
        cells[x][y] = (v << 8) | 0xFF
    fixes = 0
    for x, y in order:
        colour = cells[x][y] >> 8
        nb = neighbours(x, y, w, h)
        for d in range(3):
            a, b = nb[d], nb[d + 3]
            if a and b and cells[a[0]][a[1]] >> 8 == colour and cells[b[0]][b[1]] >> 8 == colour:
                used = {cells[c[0]][c[1]] >> 8 for c in nb if c}
                new = max(c for c in range(8) if c not in used)
                cells[x][y] = (new << 8) | (cells[x][y] & 0xFF)
                fixes += 1
                break
    return cells, fixes


# ------------------------------------------------------------------ maps
FILL_W, FILL_H = 5, 14
FILL_SEEDS = [1, 17525, 42423, 0, 65535, 7, 300]

MAPS = {
    # entry: (title, rows top first, penalty)
    "Lake": ("Lake", ["0123", "4567", "BJ01", "2345"], [(300, 1, 2)]),
    "Random_3": ("Random Three", ["....", "...."], []),
    "Sea_1": ("Sea One", None, [(300, 1, 0), (200, 2, -1), (100, 9, 5)]),
    "Sea_2": ("Sea Two", ["01-.", "2345"], []),
    "SeaBig_1": ("Sea One", ["0000"], []),
    "Sky_1": ("Sky", ["76543210"], []),
    "Fill_1": ("Fill", ["." * FILL_W] * FILL_H, []),
}


def sea_one_cells():
    """4 x 3: items on some cells, a random cell, an empty one."""
    w, h = 4, 3
    cells = [[mw.cell_code(x % 8) for _ in range(h)] for x in range(w)]
    cells[0][0] = 0x0305           # colour 3 carrying item 5
    cells[1][0] = 0x0201           # colour 2 carrying item 1
    cells[2][1] = mw.RANDOM
    cells[3][2] = mw.EMPTY          # no ball
    cells[1][2] = 0x0900 | 0xFF      # joker
    return w, h, cells


def map_entries():
    entries = []
    for name, (title, rows, penalty) in MAPS.items():
        if rows is None:
            w, h, cells = sea_one_cells()
        else:
            w, h, cells = mw.cells_from_rows(rows)
        data = mw.encode_map(title, w, h, cells, params=(1, -2, 3, -4), param5=9, pairs=[(1, 2), (1, 3), (7, 8)],
                             penalty=penalty)
        entries.append(pb.Entry("kwmap/" + name, data))
    good = mw.encode_map("Broken", 2, 2, [[0, 0], [0, 0]])
    entries.append(pb.Entry("kwmap/Broken_1", good[:-3]))                       # penalty count cut
    entries.append(pb.Entry("kwmap/Huge_1", struct.pack("<I", 0xFFFFFFF0) + b"ab"))  # title longer than entry
    entries.append(pb.Entry("kwmap/Cells_1", good[:4 + 6 + 2 + 5]))              # cells cut
    # Item descriptions: two name "Sea One"; the second one's list and groups are what the map keeps.
    entries.append(pb.Entry("itemdesc/a", mw.encode_itemdesc(
        ["Sea One", "Sky"], [10001, 20500], [(30, [11, 13], [(0, 5), (1, 7), (0, 9)])])))
    entries.append(pb.Entry("itemdesc/b", mw.encode_itemdesc(
        ["Sea One"], [10503, 30010, 28005, 10300, 10203, 99], [(40, [14], [(2, 1)]), (-1, [], [])])))
    cut = mw.encode_itemdesc(["Lake"], [1, 2, 3], [(5, [1], [(0, 1)])])
    entries.append(pb.Entry("itemdesc/c_cut", cut[:-2]))
    return entries


def expected_fill_lines():
    w, h, cells = mw.cells_from_rows(MAPS["Fill_1"][1])
    lines = []
    total = 0
    for seed in FILL_SEEDS:
        out, fixes = fill(cells, w, h, seed)
        total += fixes
        lines.append("fill %d %s" % (seed, " ".join("%d" % out[x][y] for x in range(w) for y in range(h))))
    if total == 0:
        raise SystemExit("the fill seeds exercise no fix-up")
    return lines


def expected_bag_lines():
    lines = []
    for seed in (0, 1, 2, 17525, 42423, 65535):
        b = bag(seed)
        lines.append("bag %d %d %s" % (seed, len(b), "".join(str(v) for v in b)))
    return lines


# ------------------------------------------------------------------ objects
def states(names_frames, image=b"Obj/Strip"):
    return description([(n, image, fr) for n, fr in names_frames])


TURNING = states([(b"00 expression_rotate", [(0, 1)]), (b"rest", [(0, 1), (1, 1), (2, 1), (3, 1)]),
                  (b"two", [(1, 1)]), (b"three", [(2, 1)]), (b"covered", [(3, 1)])])
ANIMATED = states([(b"00 expression_frameani", [(0, 1)])] + [(b"s%d" % i, [(i % 4, 2), ((i + 1) % 4, 2)])
                                                            for i in range(1, 14)])
ITEM = states([(b"i0", [(0, 1)]), (b"i1", [(1, 1)]), (b"i2", [(2, 1)]), (b"i3", [(3, 1)])])
# Layer templates of a slot decoration: state 0 loops, state 1 is a one-shot ending on an
# endless frame, state 2 has no picture.
DECO = description([(b"idle", b"Obj/Strip", [(0, 2), (1, 2)]), (b"shot", b"Obj/Strip", [(2, 1), (3, -1)]),
                    (b"blank", b"", [(0, 1)])])


def object_entries():
    main = [(b"ball/ball_%04d_%s_5" % (k, s), TURNING if k != 1 else ANIMATED)
            for k in range(11) for s in (b"N", b"S")]
    main += [(b"ball/ball_0011_N_5", TURNING), (b"ball/ball_0011_S_5", TURNING)]
    main += [(b"item/N_5", ITEM), (b"item/S_5", ITEM)]
    main += [(b"slotdeco%d/slotdeco%d_0000_%s" % (l, l, s), DECO) for l in range(5) for s in (b"N", b"S")]
    main += [(b"chief/default", states([(b"mark", [(0, 1), (1, 1)])]))]
    return [
        pb.Entry("ObjectTable/ObjectTable", table(main)),
        pb.Entry("Obj/Strip", strip([RED, GREEN, BLUE, WHITE], shadow_first=0)),
        pb.Entry("Shadow/Shadow", strip([0x4208])),
        pb.Entry("Ball/Fetter_N_5", strip([WHITE])),
        pb.Entry("Ball/Fetter_S_5", strip([WHITE])),
        # The board's side panel: one colour per frame, so a test can tell the frames apart.
        pb.Entry("Game/BBList", strip([0x0100 + i for i in range(7)])),
        pb.Entry("Game/BBListNumber", strip([0x0200 + k for k in range(10)])),
        pb.Entry("Game/StateNumber", strip([0x0300 + k for k in range(12)])),
        pb.Entry("Game/BombSlot", strip([0x0400])),
        pb.Entry("game/MoneyNumber_N", strip([0x0500 + k for k in range(10)])),
        pb.Entry("game/MoneyNumber_S", strip([0x0600 + k for k in range(10)])),
    ]


def shop_entries():
    """What the download of a bought ball style and slot decoration brings."""
    return [
        pb.Entry("ObjectTable/ball_0042_N_5", table([(b"ball/ball_0042_N_5", ANIMATED)])),
        pb.Entry("ObjectTable/slotdeco2_0007_N", table([(b"slotdeco2/slotdeco2_0007_N", DECO)])),
    ]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    game = pb.MOUNT_KEYS["game"]
    pb.write_pack(os.path.join(out, "maps"), map_entries(), game)
    pb.write_pack(os.path.join(out, "objects"), object_entries(), pb.MOUNT_KEYS["foundation"])
    pb.write_pack(os.path.join(out, "shop"), shop_entries(), pb.MOUNT_KEYS["download"])
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("\n".join(expected_fill_lines() + expected_bag_lines()) + "\n")


if __name__ == "__main__":
    main()
