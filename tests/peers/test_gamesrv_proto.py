"""Checks of the Python wire model itself, against outside references (crcmod, catalogue values)."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gamesrv_proto as gp  # noqa: E402


class ModelTest(unittest.TestCase):
    def test_crc_catalogue_values(self):
        self.assertEqual(gp.crc32_msb(0, b"123456789"), 0x89A1897F)
        self.assertEqual(gp.crc32_msb(0xFFFFFFFF, b"123456789"), 0x0376E6E7)
        self.assertEqual(gp.crc32_msb(0, b"abc"), 0x2C17398C)

    def test_crc_against_crcmod(self):
        try:
            import crcmod
        except ImportError:
            self.skipTest("python3-crcmod not installed")
        rng = random.Random(7)
        for seed in (0, 0x3B, 0xDEADBEEF):
            f = crcmod.mkCrcFun(0x104C11DB7, initCrc=seed, rev=False, xorOut=0)
            for n in (0, 1, 5, 64):
                data = bytes(rng.randrange(256) for _ in range(n))
                self.assertEqual(gp.crc32_msb(seed, data), f(data))

    def test_tables_are_inverse_permutations(self):
        rows = gp.C["KEY_ROWS"]
        for k in range(rows):
            row = [gp.subst(k, b) for b in range(256)]
            self.assertEqual(sorted(row), list(range(256)))
            self.assertTrue(all(gp.subst_inv(k, gp.subst(k, b)) == b for b in range(256)))

    def test_frames_round_trip_both_modes(self):
        for mode in (0, 1):
            for counter in (0, 0x3B, 0xFFFFFFF0):
                payload = bytes(range(1, 40))
                frame = gp.encode_frame(mode, counter, 0x5D, 9, payload)
                got, used = gp.decode_frame(mode, counter, 0x5D, 9, frame + b"\x99")
                self.assertEqual((got, used), (payload, len(frame)))

    def test_scramble_round_trip(self):
        for n in range(0, 13):
            data = bytes(range(100, 100 + n))
            self.assertEqual(gp.unscramble(5, gp.scramble(5, data)), data)


if __name__ == "__main__":
    unittest.main()
