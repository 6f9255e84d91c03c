#!/usr/bin/env python3
"""Two real game clients play a whole match on the local game server (local_match.py): both reach
the match and play, both are given one result and acknowledge it, each client's copy of the other
player's board equals that player's own board at the end, and every stage left a screen shot.

usage: test_local_match_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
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

STAGES = ["01_server_select", "02_lobby", "05_room_both", "06_match_start", "07_match", "08_match",
          "09_result", "09_result_panel", "10_back_in_room"]


class LocalMatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vy_local_match_")
        work = cls.tmp.name
        try:
            cls.match = lm.played_match(BIN_DIR, SOURCE_DIR, work)
        except Exception:
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_both_players_swapped_balls_in_the_match(self):
        for p in self.match.players:
            with self.subTest(player=p.uid):
                self.assertGreater(self.match.reports(p.uid, 97), 0)

    def test_both_were_given_one_result_and_acknowledged_it(self):
        results = self.match.results()
        self.assertEqual(sorted(results), ["tester1", "tester2"])
        self.assertTrue(set(results.values()) <= {"win", "lose"})
        log = self.match.server.log
        for p in self.match.players:
            with self.subTest(player=p.uid):
                self.assertEqual(len(log.packets(p.uid, "->", 126)), 1)
                self.assertEqual(len(log.packets(p.uid, "<-", 94)), 1)
                self.assertEqual(len(log.packets(p.uid, "->", 127)), 1)
        # After the result no board report came any more: the result ended the play.
        for line in log.seen[log.seen.index(self.match.result_line):]:
            self.assertNotRegex(line, r"<- type 97 ")

    def test_each_copy_of_a_board_equals_its_owners_board(self):
        self.match.check_copies(self, self.match.players, self.match.players)

    def test_the_match_was_heard(self):
        # Selection 12, a ball moving in a swap 16 or 17, the count-down's start 11, and the
        # round's end: win 9 or lose 10.
        for p in self.match.players:
            with self.subTest(player=p.uid):
                sounds = set(p.sounds())
                self.assertIn(12, sounds)
                self.assertTrue(sounds & {16, 17}, sorted(sounds))
                self.assertIn(11, sounds)
                self.assertTrue(sounds & {9, 10}, sorted(sounds))

    def test_datagrams_reached_the_main_loop_from_the_transport_and_the_peer_links(self):
        for p in self.match.players:
            with self.subTest(player=p.uid):
                read = p.datagrams_read()
                self.assertIsNotNone(read)
                transport, peers = read
                self.assertGreaterEqual(transport, 1)
                self.assertGreater(peers, 0)
                # At the end the transport closes before the main system goes.
                lines = p.debug_lines()
                closed = [i for i, l in enumerate(lines) if l.endswith("MTUDP cleaning up.")]
                gone = [i for i, l in enumerate(lines) if l.endswith("[Main System Destructor Log]")]
                self.assertEqual(len(closed), 1)
                self.assertEqual(len(gone), 1)
                self.assertLess(closed[0], gone[0])

    def test_the_sound_service_was_made_before_the_datagram_transport(self):
        for p in self.match.players:
            with self.subTest(player=p.uid):
                lines = p.debug_lines()
                sound = [i for i, l in enumerate(lines) if l.startswith("sound service: ")]
                udp = [i for i, l in enumerate(lines) if l.startswith("datagram socket: port ")]
                self.assertEqual(len(sound), 1, lines[:40])
                self.assertEqual(len(udp), 1, lines[:40])
                self.assertLess(sound[0], udp[0])

    def test_both_clients_ended_cleanly_when_closed(self):
        for p in self.match.players:
            with self.subTest(player=p.uid):
                self.assertEqual(p.proc.returncode, 0)
                self.assertNotRegex(p.stderr(), r"ERROR: \w+Sanitizer|runtime error")

    def test_every_stage_left_a_screen_shot(self):
        shots = {os.path.basename(s) for p in self.match.players for s in p.shots}
        for stage in STAGES:
            for p in self.match.players:
                with self.subTest(stage=stage, player=p.uid):
                    self.assertIn("%s_%s.bmp" % (stage, p.uid), shots)
        # The match screen shots show a picture, not an empty screen.
        for p in self.match.players:
            path = [s for s in p.shots if "07_match" in s][0]
            w, h, pixel = ch.read_bmp(path)
            colours = {pixel(x, y) for x in range(0, w, 16) for y in range(0, h, 16)}
            self.assertGreater(len(colours), 20)


if __name__ == "__main__":
    unittest.main()
