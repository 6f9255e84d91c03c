#!/usr/bin/env python3
"""The map and item-description writer against entries written out byte by byte from their
layout, and its command line writing a pack that the pack builder reads back."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOL = os.path.join(ROOT, "tools", "mapwriter.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import mapwriter as mw  # noqa: E402
import packbuilder as pb  # noqa: E402


class Entries(unittest.TestCase):
    def test_map_entry_bytes(self):
        # 2 x 2, top row first: (0,1) (1,1) then (0,0) (1,0).
        cells = [[0x0001, 0x0203], [0xFFFF, 0x0905]]  # cells[x][y]
        got = mw.encode_map("Ab", 2, 2, cells, params=(1, -1, 0, 2), param5=7, pairs=[(3, 4)],
                            penalty=[(300, 1, -1)])
        want = bytes.fromhex(
            "02000000" "4162"          # title
            "02" "02"                  # width, height
            "0302" "0509"              # y = 1: (0,1) = 0x0203, (1,1) = 0x0905
            "0100" "ffff"              # y = 0: (0,0) = 0x0001, (1,0) = 0xFFFF
            "01000000" "ffffffff" "00000000" "02000000"
            "07"
            "01000000" "0304"
            "01000000" "2c010000" "01000000" "ffffffff")
        self.assertEqual(got, want)

    def test_rows_read_top_first(self):
        w, h, cells = mw.cells_from_rows(["0.", "B-", "J7"])
        self.assertEqual((w, h), (2, 3))
        self.assertEqual(cells[0][2], 0x00FF)
        self.assertEqual(cells[1][2], 0xFFFF)
        self.assertEqual(cells[0][1], 0x08FF)
        self.assertEqual(cells[1][1], 0xFF00)
        self.assertEqual(cells[0][0], 0x09FF)
        self.assertEqual(cells[1][0], 0x07FF)
        with self.assertRaises(mw.MapError):
            mw.cells_from_rows(["01", "0"])
        with self.assertRaises(mw.MapError):
            mw.cells_from_rows(["8"])

    def test_itemdesc_entry_bytes(self):
        got = mw.encode_itemdesc(["Sea"], [10001, -2], [(30, [11, 13], [(0, 5)]), (1, [], [])])
        want = bytes.fromhex(
            "01" "03000000" "536561"
            "02" "11270000" "feffffff"
            "02"
            "1e000000" "02" "0b0d" "01" "00" "05000000"
            "01000000" "00" "00")
        self.assertEqual(got, want)

    def test_titles_are_cp949(self):
        self.assertEqual(mw.encode_map("바다", 0, 0, [])[:8], bytes.fromhex("04000000b9d9b4d9"))


class CommandLine(unittest.TestCase):
    def test_pack_of_a_spec(self):
        spec = {"maps": [{"entry": "Sea_1", "title": "Sea", "rows": ["01", ".J"], "penalty": [[300, 1, 2]]}],
                "itemdesc": [{"entry": "a", "titles": ["Sea"], "codes": [10001],
                              "groups": [{"step": 30, "stats": [11], "weights": [[0, 5]]}]}]}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "spec.json")
            with open(path, "w") as f:
                json.dump(spec, f)
            r = subprocess.run([sys.executable, TOOL, "pack", path, os.path.join(d, "out")],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "out.idx"), "rb") as f:
                idx = f.read()
            with open(os.path.join(d, "out.idd"), "rb") as f:
                idd = f.read()
            _, records = pb.decode_index(pb.unscramble_index(idx, pb.MOUNT_KEYS["game"]))
            names = {r["name"]: idd[r["offset"]:r["offset"] + r["size"]] for r in records}
            self.assertEqual(set(names), {b"kwmap/Sea_1", b"itemdesc/a"})
            self.assertEqual(names[b"kwmap/Sea_1"][:13], bytes.fromhex("03000000" "536561" "02" "02" "ff00" "ff01"))  # u16 0x00FF, 0x01FF
            self.assertEqual(names[b"itemdesc/a"], mw.encode_itemdesc(["Sea"], [10001], [(30, [11], [(0, 5)])]))

    def test_bad_spec_fails_with_a_message(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "spec.json")
            with open(path, "w") as f:
                json.dump({"maps": [{"entry": "X", "rows": ["0Q"]}]}, f)
            r = subprocess.run([sys.executable, TOOL, "pack", path, os.path.join(d, "out")],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("unknown cell character", r.stderr)


if __name__ == "__main__":
    unittest.main()
