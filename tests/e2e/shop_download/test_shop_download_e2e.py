#!/usr/bin/env python3
"""Shop packs fetched by the real client in a match (local_match.py's walk): the installation
lacks the packs of tester1's ball style and slot decoration; the local game server names its file
server in the download-server list; the download agent inside each client fetches them, the
driver unpacks them, the object tables are loaded and the screen shows the new pictures, which it
did not while the file server held the packs back. tester2 wears a ball style whose containers on
the file server are damaged (cut short, parts that lie about their sizes) and a decoration the
file server does not have: both clients report them not obtained, keep no file of them and play
the match to its end.

usage: test_shop_download_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import glob
import json
import os
import struct
import sys
import tempfile
import time
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import local_match as lm  # noqa: E402

BAD_BALL, MISSING_DECO = 101, 2
# The shop pictures' colours (make_standin.py: the ball style's body, the decoration's body).
MAGENTA, GREEN = (0xFF, 0x40, 0xFF), (0x20, 0xD0, 0x40)
DEADLINE = 90


def bmp_pixels(path):
    """(width, height, rows of (r, g, b)) of an uncompressed 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        base = offset + y * stride
        rows.append([(data[base + x * step + 2], data[base + x * step + 1], data[base + x * step])
                     for x in range(width)])
    return width, abs(height), rows


def count_colour(path, colour, tolerance=24):
    _w, _h, rows = bmp_pixels(path)
    return sum(1 for row in rows for p in row if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


def damage(files):
    """tester2's ball style: every container of it on the file server is damaged. Large balls
    (tester2's own board) come cut inside the index part, so that not even the data part's header
    is there; small ones (tester2's board on tester1's screen) announce a data part larger than
    it is."""
    for good in sorted(glob.glob(os.path.join(files, "Shop", "ball_%04d_*.pak" % lm.SHOP_BALL_STYLE))):
        with open(good, "rb") as f:
            blob = bytearray(f.read())
        c1, = struct.unpack_from("<I", blob, 8)
        if "_N_" in os.path.basename(good):
            blob = blob[:16 + c1 // 2]
        else:
            o2, = struct.unpack_from("<I", blob, 20 + c1)
            struct.pack_into("<I", blob, 20 + c1, o2 + 977)
        bad = good.replace("ball_%04d_" % lm.SHOP_BALL_STYLE, "ball_%04d_" % BAD_BALL)
        with open(bad, "wb") as f:
            f.write(blob)


def events(path, kind):
    try:
        with open(path) as f:
            return [e for e in map(json.loads, f) if e["ev"] == kind]
    except FileNotFoundError:
        return []


def dump(match, file_log):
    """What the clients, their debug output and the file server said, for a failed run."""
    for p in match.players:
        print("--- %s stderr:\n%s" % (p.uid, p.stderr()[-3000:]), file=sys.stderr)
        if os.path.exists(p.debug_path):
            with open(p.debug_path, encoding="latin-1") as f:
                print("--- %s debug output:\n%s" % (p.uid, f.read()[-3000:]), file=sys.stderr)
    if os.path.exists(file_log):
        with open(file_log) as f:
            print("--- file server:\n%s" % f.read()[-3000:], file=sys.stderr)


def wait_for(predicate, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > end:
            raise RuntimeError("no %s within %d s" % (what, timeout))
        time.sleep(0.1)   # files written by other processes: look again


class ShopDownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vy_shop_download_")
        work = cls.tmp.name
        data, files = os.path.join(work, "data"), os.path.join(work, "files")
        lm.make_data(SOURCE_DIR, data, hangul=False, shop=files)
        damage(files)
        cls.files = files
        cls.hold = os.path.join(work, "hold")
        open(cls.hold, "w").close()
        cls.file_log = os.path.join(work, "files.log")
        cls.before, cls.after = {}, {}
        args = lm.shop_server_args(files, cls.hold, cls.file_log) + [
            "--wear", "%s:%d:%d" % (lm.ACCOUNTS[2], BAD_BALL, MISSING_DECO)]
        cls.match = lm.Match(BIN_DIR, SOURCE_DIR, data, work, os.path.join(work, "shots"), video="dummy",
                             round_seconds=60.0, log=lambda text: print(text, file=sys.stderr),
                             server_args=args, on_started=cls.fetch)
        played = False
        try:
            cls.match.run()
            played = True
        finally:
            if not played:
                dump(cls.match, cls.file_log)
            cls.match.close()
            if not played:
                cls.tmp.cleanup()

    @classmethod
    def fetch(cls, match):
        # The clients have asked for a pack; the file server holds it back: the old pictures.
        wait_for(lambda: events(cls.file_log, "held"), "held file query")
        for p in match.players:
            cls.before[p.uid] = p.screenshot(match.shots_dir, "06_held")
        os.unlink(cls.hold)
        # Each client's board of tester1 (large on tester1's screen, small on tester2's) uses the
        # ball style; each board shows the decoration.
        for p in match.players:
            size = "N" if p.uid == lm.ACCOUNTS[1] else "S"
            for name in ("ball_%04d_%s_5" % (lm.SHOP_BALL_STYLE, size), "slotdeco0_%04d_%s" % (lm.SHOP_DECO_STYLE, size)):
                wait_for(lambda: os.path.exists(os.path.join(p.cwd, "Shop", name + ".idd")), "%s for %s" % (name, p.uid))
        # The screen after the unpack: shots until the new pictures are drawn.
        for p in match.players:
            def shown(p=p):
                shot = p.screenshot(match.shots_dir, "06_fetched")
                return shot if count_colour(shot, MAGENTA) and count_colour(shot, GREEN) else None
            cls.after[p.uid] = wait_for(shown, "new pictures on %s's screen" % p.uid)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_new_pictures_replace_the_defaults_once_fetched(self):
        for uid in (lm.ACCOUNTS[1], lm.ACCOUNTS[2]):   # the two players of the match
            with self.subTest(player=uid):
                self.assertEqual(count_colour(self.before[uid], MAGENTA), 0)
                self.assertEqual(count_colour(self.before[uid], GREEN), 0)
                self.assertGreater(count_colour(self.after[uid], MAGENTA), 0)
                self.assertGreater(count_colour(self.after[uid], GREEN), 0)

    def test_fetched_packs_are_the_file_servers(self):
        for p in self.match.players:
            for pak in glob.glob(os.path.join(p.cwd, "Shop", "*_%04d_*.pak" % lm.SHOP_BALL_STYLE)):
                with self.subTest(player=p.uid, pack=os.path.basename(pak)):
                    with open(pak, "rb") as a, open(os.path.join(self.files, "Shop", os.path.basename(pak)), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_damaged_and_missing_packs_leave_nothing_and_the_match_plays_on(self):
        asked = {e["name"].lower() for kind in ("info", "request") for e in events(self.file_log, kind)}
        self.assertTrue(any(n.startswith("shop\\ball_%04d_" % BAD_BALL) for n in asked), asked)
        self.assertTrue(any(n.startswith("shop\\slotdeco0_%04d_" % MISSING_DECO) for n in asked), asked)
        for p in self.match.players:
            with self.subTest(player=p.uid):
                left = [f for f in os.listdir(os.path.join(p.cwd, "Shop"))
                        if "_%04d_" % BAD_BALL in f or "_%04d_" % MISSING_DECO in f]
                self.assertEqual(left, [])
                with open(p.debug_path, encoding="latin-1") as f:
                    debug = f.read()
                self.assertRegex(debug, r"ball_%04d_\w+\.pak not obtained" % BAD_BALL)
                self.assertRegex(debug, r"slotdeco0_%04d_\w+\.pak not obtained" % MISSING_DECO)
        self.assertEqual(sorted(self.match.results()), ["tester1", "tester2"])


if __name__ == "__main__":
    unittest.main()
