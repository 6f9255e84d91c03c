#!/usr/bin/env python3
"""Writes the pictures a rendered match frame needs: the object table with a template per ball
kind (normal and small size), the item, decoration and glyph templates, and the images of the
effects and the result panel. Pictures come from tools/i16image.py, the pack from
tools/packbuilder.py, the object table and descriptions from the layouts of the object tests.

usage: make_match_pictures.py OUTBASE   (writes OUTBASE.idx and OUTBASE.idd)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "objects"))
from make_object_pack import description, table, i16image, pb  # noqa: E402

T = i16image.TRANSPARENT
# Twelve ball colours (5-6-5), one per kind.
COLOURS = [0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0xFC00, 0x8410, 0x2104, 0xFFFF, 0x8000, 0x0400]


def disc_frames(size, colours, ring=None):
    """One size x size disc per colour, side by side, hot spot at the centre."""
    r = size / 2.0
    rows = []
    for y in range(size):
        row = []
        for c in colours:
            for x in range(size):
                d = ((x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2) ** 0.5
                if d > r:
                    row.append(T)
                elif ring is not None and d > r - 1.5:
                    row.append(ring)
                else:
                    row.append(c)
        rows.append(row)
    frames = [(size * i, 0, size * i + size, size, size // 2, size // 2, -1) for i in range(len(colours))]
    return i16image.encode(size * len(colours), size, rows, frames)


def blocks(w, h, colours, hot=(0, 0), border=None):
    """One w x h block per colour side by side; `border` draws a one-pixel frame."""
    rows = []
    for y in range(h):
        row = []
        for c in colours:
            for x in range(w):
                edge = border is not None and (x in (0, w - 1) or y in (0, h - 1))
                row.append(border if edge else c)
        rows.append(row)
    frames = [(w * i, 0, w * i + w, h, hot[0], hot[1], -1) for i in range(len(colours))]
    return i16image.encode(w * len(colours), h, rows, frames)


def ball_template(kind, image):
    # A turning ball: state 0 names the expression, state 1 rests on four frames of its colour,
    # states 2..11 (selected, appearing, moving ...) show the same colour.
    states = [(b"00 expression_rotate", image, [(kind, 1)]), (b"rest", image, [(kind, 1)] * 4)]
    states += [(b"s%d" % i, image, [(kind, 2)]) for i in range(2, 12)]
    return description(states)


def entries():
    main = []
    for k in range(12):
        main.append((b"ball/ball_%04d_N_5" % k, ball_template(k, b"Pic/BallN")))
        main.append((b"ball/ball_%04d_S_5" % k, ball_template(k, b"Pic/BallS")))
    item = description([(b"i%d" % i, b"Pic/Item", [(i % 4, 1)]) for i in range(16)])
    main += [(b"item/N_5", item), (b"item/S_5", item)]
    deco = description([(b"idle", b"Pic/Deco", [(0, 2), (1, 2)]), (b"shot", b"Pic/Deco", [(1, -1)]),
                        (b"won", b"Pic/Deco", [(2, -1)]), (b"lost", b"Pic/Deco", [(3, -1)])] +
                       [(b"d%d" % i, b"Pic/Deco", [(i % 4, 3)]) for i in range(4, 8)])
    main += [(b"slotdeco%d/slotdeco%d_0000_%s" % (l, l, s), deco) for l in range(5) for s in (b"N", b"S")]
    letter = description([(b"l%d" % i, b"Pic/Letters", [(i % 6, 2)]) for i in range(8)])
    main += [(b"Effect/%s" % n, letter) for n in (b"StartGame", b"WinGame", b"LoseGame")]
    grey, dark, light = 0x4208, 0x2104, 0xBDF7
    return [
        pb.Entry("ObjectTable/ObjectTable", table(main)),
        pb.Entry("Pic/BallN", disc_frames(16, COLOURS, ring=0x0000)),
        pb.Entry("Pic/BallS", disc_frames(8, COLOURS)),
        pb.Entry("Pic/Item", blocks(6, 6, [0xFFFF, 0xF800, 0x07E0, 0x001F], hot=(3, 3))),
        pb.Entry("Pic/Deco", blocks(12, 12, [0x8010, 0x0410, 0xFFE0, 0x4208])),
        pb.Entry("Pic/Letters", blocks(20, 24, [0xF800, 0xFC00, 0xFFE0, 0x07E0, 0x001F, 0xF81F])),
        pb.Entry("Shadow/Shadow", blocks(2, 2, [0x4208])),
        pb.Entry("Ball/Fetter_N_5", blocks(16, 4, [0xC618], hot=(8, 2))),
        pb.Entry("Ball/Fetter_S_5", blocks(8, 2, [0xC618], hot=(4, 1))),
        pb.Entry("Ball/Twinkle", blocks(16, 16, [0xFFFF, 0xFFFF], hot=(8, 8))),
        pb.Entry("game/StartCount", blocks(176, 52, [0xF800, 0xFFE0, 0x07E0], border=0xFFFF)),
        pb.Entry("Game/item", blocks(24, 24, [0x8410] + [0xF800, 0x07E0, 0x001F, 0xFFE0] * 8, hot=(12, 12),
                                      border=0xFFFF)),
        pb.Entry("Game/Good", blocks(60, 20, [0x07E0], border=0xFFFF)),
        pb.Entry("Game/Cool", blocks(60, 20, [0x07FF], border=0xFFFF)),
        pb.Entry("Game/Great", blocks(60, 20, [0xF81F], border=0xFFFF)),
        pb.Entry("Game/Combo", blocks(50, 18, [0xFC00], border=0xFFFF)),
        pb.Entry("Game/ComboNumber", blocks(10, 18, [COLOURS[i] for i in range(10)], border=0x0000)),
        pb.Entry("Game/Shield_Small", blocks(30, 30, [COLOURS[i] for i in range(6)])),
        pb.Entry("Game/Shield_Norm", blocks(60, 60, [COLOURS[i] for i in range(6)])),
        pb.Entry("Game/SlotSF", blocks(20, 20, [COLOURS[i] for i in range(6)])),
        pb.Entry("Game/ResultMainPat", blocks(636, 440, [grey], border=light)),
        pb.Entry("Game/ResultBlackPat", blocks(614, 150, [dark])),
        # Digits 0..9, symbols 10 and 11, slot numbers 15..20, results 23..28, grades 21.., the
        # headers 33..37, local mark 38, win and lose marks 41 and 42: small blocks of colours.
        pb.Entry("Game/ResultImg", blocks(12, 14, [COLOURS[i % 12] for i in range(43)], border=0x0000)),
        pb.Entry("Game/GameSlotIdx_S", blocks(14, 10, [COLOURS[i % 12] for i in range(24)])),
        pb.Entry("Game/curtain_small", blocks(91, 133, [0x0000])),
    ]


def main():
    pb.write_pack(sys.argv[1], entries(), pb.MOUNT_KEYS["foundation"])


if __name__ == "__main__":
    main()
