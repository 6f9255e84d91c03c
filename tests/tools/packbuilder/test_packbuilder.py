#!/usr/bin/env python3
"""The pack builder as a person runs it: command line round trips, the container layout, and its
CRC and name order against outside implementations (crcmod, the cp949 codec)."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOL = os.path.join(ROOT, "tools", "packbuilder.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import packbuilder as pb  # noqa: E402


def run(*args):
    return subprocess.run([sys.executable, TOOL] + list(args), capture_output=True, text=True)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        src = os.path.join(self.dir, "src")
        for rel, data in (("Etc/RyLang", b"istf"), ("한글/그림.bmp", b"\x00\x01" * 100), ("_a", b""),
                          ("ZZ", b"zz" * 1001)):
            path = os.path.join(src, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.src = src

    def tearDown(self):
        self.tmp.cleanup()

    def test_build_list_extract_round_trip(self):
        out = os.path.join(self.dir, "Ry")
        r = run("build", self.src, out, "--scramble", "--crc")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("4 entries", r.stdout)
        listing = run("list", out).stdout
        self.assertIn("version 15, 4 entries", listing)
        names = [line.split()[0] for line in listing.splitlines()[1:]]
        self.assertEqual(names, ["_a", "Etc/RyLang", "ZZ", "한글/그림.bmp"])
        r = run("extract", out, os.path.join(self.dir, "x"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for rel in ("Etc/RyLang", "한글/그림.bmp", "_a", "ZZ"):
            with open(os.path.join(self.src, rel), "rb") as a, open(os.path.join(self.dir, "x", rel), "rb") as b:
                self.assertEqual(a.read(), b.read(), rel)

    def test_wrong_key_is_refused(self):
        out = os.path.join(self.dir, "Kw")
        self.assertEqual(run("build", self.src, out, "--key", "game").returncode, 0)
        r = run("list", out, "--key", "foundation")
        self.assertEqual(r.returncode, 1)
        self.assertIn("packbuilder:", r.stderr)

    def test_strip_ext_and_version_0(self):
        out = os.path.join(self.dir, "v0")
        self.assertEqual(run("build", self.src, out, "--version", "0", "--strip-ext").returncode, 0)
        idx = pb.unscramble_index(open(out + ".idx", "rb").read(), pb.MOUNT_KEYS["foundation"])
        self.assertEqual(struct.unpack_from("<I", idx)[0], 4, "version 0 starts with the count")
        version, records = pb.decode_index(idx)
        self.assertEqual(version, 0)
        self.assertIn("한글/그림".encode("cp949"), [r["name"] for r in records])
        self.assertEqual(run("build", self.src, out, "--version", "0", "--crc").returncode, 1)

    def test_container_layout(self):
        out = os.path.join(self.dir, "Shop1")
        self.assertEqual(run("pak", self.src, out).returncode, 0)
        blob = open(out + ".pak", "rb").read()
        idx, idd = open(out + ".idx", "rb").read(), open(out + ".idd", "rb").read()
        self.assertEqual(blob[:8], b"PACK0001")
        c1, o1 = struct.unpack_from("<II", blob, 8)
        self.assertEqual(o1, len(idx))
        self.assertEqual(zlib.decompress(blob[16:16 + c1]), idx)
        c2, o2 = struct.unpack_from("<II", blob, 16 + c1)
        self.assertEqual(o2, len(idd))
        self.assertEqual(zlib.decompress(blob[24 + c1:24 + c1 + c2]), idd)
        self.assertEqual(len(blob), 24 + c1 + c2)
        # Downloaded packs use the download key by default.
        self.assertEqual(pb.decode_index(pb.unscramble_index(idx, pb.MOUNT_KEYS["download"]))[0], 15)
        r = run("unpak", out + ".pak", os.path.join(self.dir, "again"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(open(os.path.join(self.dir, "again.idd"), "rb").read(), idd)

    def test_extract_refuses_names_leaving_the_destination(self):
        out = os.path.join(self.dir, "evil")
        pb.write_pack(out, [pb.Entry(b"../escape", b"x")], pb.MOUNT_KEYS["foundation"])
        r = run("extract", out, os.path.join(self.dir, "dest"))
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escape")))


class Formats(unittest.TestCase):
    def test_crc_against_crcmod(self):
        import crcmod
        for key in (0, 1, 0xFFFFFFFF, 0x2545F491):
            ref = crcmod.mkCrcFun(0x104C11DB7, initCrc=key, rev=False, xorOut=0)
            for data in (b"", b"123456789", bytes(range(256))):
                self.assertEqual(pb.crc32(key, data), ref(data), (key, data))
        self.assertEqual(pb.crc32(0, b"123456789"), 0x89A1897F)
        self.assertEqual(pb.crc32(0xFFFFFFFF, b"123456789"), 0x0376E6E7)

    def test_check_value_never_disables_the_check(self):
        key = 0x0C0FFEE0
        data = b"crc becomes zero"
        data += struct.pack(">I", pb.crc32(key, data))
        self.assertEqual(pb.crc32(key, data), 0)
        self.assertEqual(pb.check_value(data, key), 1)

    def test_name_order(self):
        names = ["Zeta", "_x", "alpha", "Beta", "한글", "ＡＢ", "ａｃ", "ab", "a"]
        ordered = sorted((n.encode("cp949") for n in names), key=pb.sort_key)
        self.assertEqual([n.decode("cp949") for n in ordered],
                         ["_x", "a", "ab", "alpha", "Beta", "Zeta", "ＡＢ", "ａｃ", "한글"])
        with self.assertRaises(pb.PackError):
            pb.build([pb.Entry("abc", b""), pb.Entry("ABC", b"")], 1)
        with self.assertRaises(pb.PackError):
            pb.build([pb.Entry(b"n" * 128, b"")], 1)

    def test_sorting_can_be_turned_off(self):
        entries = [pb.Entry("b", b"1"), pb.Entry("a", b"22"), pb.Entry("B", b"333")]
        idx, idd = pb.build(entries, 7, sort=False)
        _, records = pb.decode_index(pb.unscramble_index(idx, 7))
        self.assertEqual([(r["name"], r["offset"], r["size"]) for r in records],
                         [(b"b", 0, 1), (b"a", 1, 2), (b"B", 3, 3)])
        self.assertEqual(idd, b"122333")
        # Sorted by default: the repeated name is refused, the rest ordered.
        with self.assertRaises(pb.PackError):
            pb.build(entries, 7)
        idx, _ = pb.build(entries[:2], 7)
        self.assertEqual([r["name"] for r in pb.decode_index(pb.unscramble_index(idx, 7))[1]], [b"a", b"b"])
        # Still refused with sorting off: names the format cannot hold.
        with self.assertRaises(pb.PackError):
            pb.build([pb.Entry(b"", b"")], 7, sort=False)

    def test_index_scrambler_by_hand(self):
        plain = struct.pack("<II", 0x10203040, 0x454647C8) + bytes([0x62, 0xFC])
        stored = bytes([0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xAA, 0xBB])
        self.assertEqual(pb.scramble_index(plain, 0x01020304), stored)
        self.assertEqual(pb.unscramble_index(stored, 0x01020304), plain)


if __name__ == "__main__":
    unittest.main()
