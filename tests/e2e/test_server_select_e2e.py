#!/usr/bin/env python3
"""The real game client from its start through the server select screen into the lobby, against
the fake game server: with the launcher's hand-off and with the developer login, entering the
channel of the server the client is on and moving to another game server.

usage: test_server_select_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import http.server
import json
import os
import sys
import threading
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import client_harness as ch  # noqa: E402

NOTICE_GREY = (200, 200, 200)  # make_game_data.py's notice picture
LOCALHOST = 0x7F000001

# Three ordinary channels of this game (kind 0: shown in tab 1) around one of another game.
CHANNELS = [
    {"name": "Free 1", "max": 200, "kind": 0, "game": 50, "group": 1},
    {"name": "Other", "max": 200, "kind": 0, "game": 10, "group": 1},
    {"name": "Free 2", "max": 200, "kind": 0, "game": 50, "group": 1},
    {"name": "Free 3", "max": 200, "kind": 0, "game": 50, "group": 1},
]


class MemberPages:
    """The member service's check page on this machine: answers every request with one text and
    keeps the request paths."""

    def __init__(self, answer):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = answer.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class ServerSelect(unittest.TestCase):
    def setUp(self):
        self.server = ch.GameServer(SOURCE_DIR, second=True)
        self.addCleanup(self.server.stop)

    def new_run(self, data_args=()):
        run = ch.ClientRun(BIN_DIR, SOURCE_DIR, data_args)
        self.addCleanup(run.close)
        return run

    def seen(self, ptype):
        return [json.loads(l[5:]) for l in self.server.out.seen
                if l.startswith("RECV ") and json.loads(l[5:])["type"] == ptype]

    def expect(self, run, ptype):
        """The next packet of that type from the client (also one that came while a command to
        the fake server waited for its reply)."""
        return ch.expect_packet(self, run, self.server, ptype)

    def offer_channels(self, run, counts, channels=CHANNELS):
        """The server's side of the first stay: the list is wanted (71), the client names its
        cached copy (9), the list (10) and the user counts (13) follow."""
        self.server.command(op="send", fields=[["byte", 71]])
        self.assertEqual(self.expect(run, 9)["checksum"], 0)
        self.server.command(op="channel_list", channels=channels)
        self.server.command(op="user_counts", counts=counts)
        run.connect_driver()
        # Two screen shots: the client has then taken its input and its packets for a few turns,
        # with the list and the counts on screen.
        run.take_screenshot()
        run.take_screenshot()

    def pick_first_channel(self, run):
        run.do("key Down")
        run.do("key Return")

    def finish_in_lobby(self, run, move_to_channel):
        if move_to_channel is None:
            # The channel of the server the client is on: straight to the lobby, no packet 6.
            self.expect(run, 67)
            self.expect(run, 224)
            self.assertEqual(self.seen(6), [])
        else:
            entry = self.expect(run, 6)
            self.assertEqual((entry["game"], entry["channel"], entry["complete"]), (50, move_to_channel, True))
            self.server.command(op="server_answer", type=6, result=1, game=50, channel=move_to_channel,
                                address=LOCALHOST, port=self.server.port2)
            enter = self.expect(run, 7)
            self.assertIn("ACCEPT 2", self.server.out.seen)
            self.assertTrue(enter["complete"])
            self.server.command(op="send", fields=[["byte", 64]])
            self.expect(run, 224)
        self.assertIsNone(run.client.poll(), run.stderr())
        run.do("close")
        self.assertEqual(run.wait_client(), 0, run.stderr())

    # -- with the launcher -------------------------------------------------------------------
    def launcher_run(self, channel, **block):
        run = self.new_run()
        run.start_launcher(ch.launcher_block(self.server.port, channel, **block))
        run.start_client()
        self.expect(run, 7)
        return run

    def test_launcher_entering_the_channel_it_is_on_goes_to_the_lobby(self):
        run = self.launcher_run(channel=0)
        self.offer_channels(run, [10, 20, 30, 40])
        self.pick_first_channel(run)
        self.finish_in_lobby(run, None)

    def test_launcher_entering_another_channel_moves_to_its_server(self):
        run = self.launcher_run(channel=2)
        self.offer_channels(run, [10, 20, 30, 40])
        self.pick_first_channel(run)
        self.finish_in_lobby(run, 0)
        self.assertEqual([l for l in run.launcher_log() if l.startswith("recv-")][-1], "recv-code 255", run.launcher_log())

    def test_a_full_channel_is_refused_with_a_notice_and_no_request(self):
        run = self.launcher_run(channel=2)
        self.offer_channels(run, [201, 20, 30, 40])  # "Free 1" holds at most 200
        self.pick_first_channel(run)
        for _ in range(100):
            _, _, pixel = ch.read_bmp(run.take_screenshot())
            if max(abs(a - e) for a, e in zip(pixel(250, 210), NOTICE_GREY)) <= 12:
                break
        self.assertLessEqual(max(abs(a - e) for a, e in zip(pixel(250, 210), NOTICE_GREY)), 12)
        # The notice closes with Enter; the next channel ("Free 2", 30 users) is then entered.
        run.do("key Return")
        run.take_screenshot()
        run.do("key Down")
        run.do("key Return")
        entry = self.expect(run, 6)
        self.assertEqual(entry["channel"], 1)
        self.assertEqual([p["channel"] for p in self.seen(6)], [1])

    def test_an_adults_only_channel_asks_the_member_service_and_enters_once_confirmed(self):
        pages = MemberPages("ok|123456ABCDEFG")
        self.addCleanup(pages.stop)
        run = self.launcher_run(channel=2, member="kim01@hollowfair.net",
                                check_url="http://127.0.0.1:%d/check" % pages.port)
        self.offer_channels(run, [10, 20, 30, 40], [dict(CHANNELS[0], flags=1)] + CHANNELS[1:])
        self.pick_first_channel(run)
        codes = self.expect(run, 39)
        self.assertEqual(pages.paths, ["/check?id=%6b%69%6d%30%31"])
        self.assertEqual((codes["player"], codes["id"], codes["code1"], codes["code2"], codes["complete"]),
                         (0, "alpha", "123456", "ABCDEFG", True))
        self.assertEqual(self.seen(6), [])
        # The server confirms the player as an adult; the client then asks for the channel.
        self.server.command(op="send", fields=[["byte", 32], ["byte", 0], ["byte", 0], ["byte", 1]])
        entry = self.expect(run, 6)
        self.assertEqual(entry["channel"], 0)

    # -- with the developer login ------------------------------------------------------------
    def developer_run(self, channel):
        run = self.new_run(["--standalone"])
        with open(os.path.join(run.cwd, "selfdebug.txt"), "w") as f:
            f.write("server 127.0.0.1 %d\n1 tester01 pass1234\n2 tester02 pw2 tester03 pw3\n" % self.server.port)
        run.start_client("127.0.0.1", record=1)
        # First a look at the login server, then the login itself.
        login = self.expect(run, 3)
        self.assertEqual(self.server.out.seen.count("ACCEPT"), 2)
        self.assertEqual((login["ids"], login["passwords"]), (["tester01"], ["pass1234"]))
        self.server.command(op="login_answer", result=0, message="Welcome",
                            players=[{"serial": 77, "ticket": 5, "adult": 1, "female": 1}])
        request = self.expect(run, 12)
        self.assertEqual((request["game"], request["complete"]), (50, True))
        self.server.command(op="server_answer", type=7, result=1, game=50, channel=channel, address=LOCALHOST,
                            port=self.server.port)
        enter = self.expect(run, 7)
        self.assertEqual(self.server.out.seen.count("ACCEPT"), 3)
        self.assertEqual([p["id"] for p in enter["players"]], ["tester01"])
        self.assertEqual([p["serial"] for p in enter["players"]], [77])
        return run

    def test_developer_login_entering_the_channel_it_is_on_goes_to_the_lobby(self):
        run = self.developer_run(channel=0)
        self.offer_channels(run, [10, 20, 30, 40])
        self.pick_first_channel(run)
        self.finish_in_lobby(run, None)
        # The password went only into the login packet: never to the client's output.
        self.assertNotIn("pass1234", run.stderr())

    def test_developer_login_entering_another_channel_moves_to_its_server(self):
        run = self.developer_run(channel=2)
        self.offer_channels(run, [10, 20, 30, 40])
        self.pick_first_channel(run)
        self.finish_in_lobby(run, 0)

    def test_developer_login_refused_ends_the_client_with_its_message(self):
        run = self.new_run(["--standalone"])
        with open(os.path.join(run.cwd, "selfdebug.txt"), "w") as f:
            f.write("server 127.0.0.1 %d\n1 tester01 pass1234\n" % self.server.port)
        run.start_client("127.0.0.1", record=1)
        self.expect(run, 3)
        self.server.command(op="login_answer", result=1)
        self.assertEqual(run.wait_client(), 1)
        err = run.stderr()
        self.assertIn("wrong id | password", err)
        self.assertIn("Stub Login", err)
        self.assertNotIn("pass1234", err)
        self.assertEqual(run.screenshots(), [])


if __name__ == "__main__":
    unittest.main()
