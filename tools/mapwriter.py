#!/usr/bin/env python3
"""Map and item-description writer: the "kwmap/" and "itemdesc/" pack entries of the game.

Python 3, standard library only. Layouts (little-endian, fields without gaps):

  map entry        u32 n, n title bytes; u8 W; u8 H; W*H u16 cell codes, the top row first
                   (y = H-1 down to 0), x = 0 .. W-1 within a row; i32 param1..param4; u8 param5;
                   u32 k, k pairs {u8 key, u8 value}; u32 m, m steps {i32 delay, i32 lines,
                   i32 repeat}
  item description u8 t, t titles {u32 L, L bytes}; u8 c, c i32 item codes; u8 g, g groups
                   {i32 step; u8 s, s u8 statistic indices; u8 w, w {u8 item index, i32 weight}}

A cell code is kind * 256 + item index (255 = no item); 0xFFFF is a random cell. Titles are CP949.

Commands:
  pack SPEC.json OUT [--mount game]
      writes the pack OUT.idx/OUT.idd holding the maps and item descriptions of SPEC:
      {"maps": [{"entry": "Sea_1", "title": "Sea", "width": 5, "height": 24,
                 "rows": ["..."] or "cells": [[...]], "params": [0,0,0,0], "param5": 0,
                 "pairs": [[k, v]], "penalty": [[delay, lines, repeat]]}],
       "itemdesc": [{"entry": "basic", "titles": ["Sea"], "codes": [10001],
                     "groups": [{"step": 30, "stats": [11], "weights": [[0, 5]]}]}]}
      A map's "rows" are strings from the top row down, one character per cell: "0"-"7" a
      colour, "B" black, "J" joker, "." random, "-" empty (0xFF00: kind 255, no ball, never filled).
"""
import argparse
import json
import os
import struct
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
import packbuilder  # noqa: E402

RANDOM = 0xFFFF
NO_ITEM = 0xFF
ROW_CHARS = {"B": 8, "J": 9}
EMPTY = 0xFF00  # kind 255: a cell without a ball that no fill touches


class MapError(Exception):
    pass


def _text(s):
    b = s.encode("cp949") if isinstance(s, str) else bytes(s)
    return struct.pack("<I", len(b)) + b


def cell_code(kind, item=NO_ITEM):
    return ((kind & 0xFF) << 8) | (item & 0xFF)


def cells_from_rows(rows):
    """rows: strings, the top row first. Returns (width, height, cells[x][y])."""
    height = len(rows)
    width = len(rows[0]) if rows else 0
    if any(len(r) != width for r in rows):
        raise MapError("rows of different lengths")
    cells = [[RANDOM] * height for _ in range(width)]
    for i, row in enumerate(rows):
        y = height - 1 - i
        for x, ch in enumerate(row):
            if ch == ".":
                cells[x][y] = RANDOM
            elif ch.isdigit() and int(ch) < 8:
                cells[x][y] = cell_code(int(ch))
            elif ch == "-":
                cells[x][y] = EMPTY
            elif ch in ROW_CHARS:
                cells[x][y] = cell_code(ROW_CHARS[ch])
            else:
                raise MapError("unknown cell character %r" % ch)
    return width, height, cells


def encode_map(title, width, height, cells, params=(0, 0, 0, 0), param5=0, pairs=(), penalty=()):
    """cells[x][y], y = 0 at the bottom."""
    if not (0 <= width <= 255 and 0 <= height <= 255):
        raise MapError("grid size %dx%d does not fit a byte" % (width, height))
    out = bytearray(_text(title))
    out += struct.pack("<BB", width, height)
    for y in range(height - 1, -1, -1):
        for x in range(width):
            out += struct.pack("<H", cells[x][y] & 0xFFFF)
    out += struct.pack("<4i", *params)
    out += struct.pack("<B", param5)
    out += struct.pack("<I", len(pairs))
    for k, v in pairs:
        out += struct.pack("<BB", k, v)
    out += struct.pack("<I", len(penalty))
    for delay, lines, repeat in penalty:
        out += struct.pack("<3i", delay, lines, repeat)
    return bytes(out)


def encode_itemdesc(titles, codes, groups):
    """groups: [(step, [stat indices], [(item index, weight)])]"""
    if len(titles) > 255 or len(codes) > 255 or len(groups) > 255:
        raise MapError("more than 255 titles, codes or groups")
    out = bytearray(struct.pack("<B", len(titles)))
    for t in titles:
        out += _text(t)
    out += struct.pack("<B", len(codes))
    for c in codes:
        out += struct.pack("<i", c)
    out += struct.pack("<B", len(groups))
    for step, stats, weights in groups:
        out += struct.pack("<iB", step, len(stats)) + bytes(stats)
        out += struct.pack("<B", len(weights))
        for item, weight in weights:
            out += struct.pack("<Bi", item, weight)
    return bytes(out)


def entries_from_spec(spec):
    """The pack entries (packbuilder.Entry) of a spec dictionary (see the module text)."""
    entries = []
    for m in spec.get("maps", []):
        if "rows" in m:
            width, height, cells = cells_from_rows(m["rows"])
        else:
            width, height, cells = m["width"], m["height"], m["cells"]
        data = encode_map(m.get("title", m["entry"]), width, height, cells, tuple(m.get("params", (0, 0, 0, 0))),
                          m.get("param5", 0), [tuple(p) for p in m.get("pairs", [])],
                          [tuple(p) for p in m.get("penalty", [])])
        entries.append(packbuilder.Entry("kwmap/" + m["entry"], data))
    for d in spec.get("itemdesc", []):
        groups = [(g.get("step", 0), g.get("stats", []), [tuple(w) for w in g.get("weights", [])])
                  for g in d.get("groups", [])]
        entries.append(packbuilder.Entry("itemdesc/" + d["entry"],
                                         encode_itemdesc(d.get("titles", []), d.get("codes", []), groups)))
    return entries


def main(argv=None):
    ap = argparse.ArgumentParser(description="Writes map and item-description pack entries.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("pack", help="a pack of the maps and item descriptions of a JSON spec")
    p.add_argument("spec")
    p.add_argument("out")
    p.add_argument("--mount", default="game", choices=sorted(packbuilder.MOUNT_KEYS))
    args = ap.parse_args(argv)
    with open(args.spec, encoding="utf-8") as f:
        spec = json.load(f)
    try:
        entries = entries_from_spec(spec)
        packbuilder.write_pack(args.out, entries, packbuilder.MOUNT_KEYS[args.mount])
    except (MapError, packbuilder.PackError, KeyError) as e:
        print("mapwriter: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
