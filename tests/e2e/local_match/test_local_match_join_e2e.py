#!/usr/bin/env python3
"""A third real client enters the room of a running match on the local game server
(local_match.py with a joiner): the server asks both owners for their boards, the third client
builds its copies from the answers and follows them to the round's end, where every client's copy
of each board equals its owner's board; the third client's screen shows the running boards.

usage: test_local_match_join_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import os
import sys
import tempfile
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import client_harness as ch  # noqa: E402
import local_match as lm  # noqa: E402


class JoinRunningMatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vy_local_join_")
        work = cls.tmp.name
        try:
            cls.match = lm.played_match(BIN_DIR, SOURCE_DIR, work, joiner=True)
        except Exception:
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_owners_answered_and_the_other_player_got_each_answers_tick(self):
        log = self.match.server.log
        host, guest, third = self.match.players
        self.assertEqual(len(log.packets(third.uid, "->", 93)), 2)
        for owner, other in ((host, guest), (guest, host)):
            with self.subTest(owner=owner.uid):
                self.assertEqual(len(log.packets(owner.uid, "<-", 84)), 1)
                self.assertEqual(len(log.packets(other.uid, "->", 94)), 1)
        self.assertEqual(log.packets(third.uid, "->", 94), [])

    def test_every_copy_of_a_board_equals_its_owners_board(self):
        players = self.match.players
        self.match.check_copies(self, players[:2], players)

    def test_the_joiner_saw_the_running_boards(self):
        third = self.match.players[2]
        shots = {os.path.basename(s): s for s in third.shots}
        # The third client is the developer login's two-player record: the room's two-player
        # layout, whose small boards of slots 0 and 1 stand at these places (800 x 600). An empty
        # board is a smooth panel (under 20 colours here); a board of balls shows many more.
        boards = ((225, 125, 310, 240), (327, 125, 410, 240))
        pictures = []
        for name in ("07_joined_later", "08_match"):
            w, h, pixel = ch.read_bmp(shots["%s_%s.bmp" % (name, third.uid)])
            sx, sy = w / 800, h / 600
            pictures.append([pixel(x, y) for x in range(0, w, 4) for y in range(0, h, 4)])
            if name != "08_match":
                continue
            for slot, (x0, y0, x1, y1) in enumerate(boards):
                colours = {pixel(x, y) for x in range(int(x0 * sx), int(x1 * sx), 3)
                           for y in range(int(y0 * sy), int(y1 * sy), 3)}
                self.assertGreater(len(colours), 25, "board of slot %d in %s" % (slot, name))
        # The boards move on between the two shots.
        self.assertNotEqual(pictures[0], pictures[1])

    def test_every_client_ended_cleanly_when_closed(self):
        for p in self.match.players:
            with self.subTest(player=p.uid):
                self.assertEqual(p.proc.returncode, 0)
                self.assertNotRegex(p.stderr(), r"ERROR: \w+Sanitizer|runtime error")


if __name__ == "__main__":
    unittest.main()
