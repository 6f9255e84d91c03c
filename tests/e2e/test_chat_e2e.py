#!/usr/bin/env python3
"""The real game client in the channel lobby against the fake game server: chat lines typed and
received with their colours (the chat log's lines as the client writes them to its debug output),
whispers from the command and from the whisper button's dialog, whispers in, operator events, and
the user-info and where lookups.

The flood guard lets a player type about 18 bytes a second; a second quick line only warns,
a third is dropped. Each test therefore types at most two lines through the chat line.

usage: test_chat_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import os
import sys
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "peers"))
import client_harness as ch  # noqa: E402

CHANNELS = [{"name": "Free 1", "max": 200, "kind": 0, "game": 50, "group": 1}]
CHAT_VIEW = (42, 414, 500, 129)  # the lobby's chat log
YELLOW = (255, 255, 0)           # own lines and whisper echoes
SYSTEM = (255, 140, 140)         # the client's own lines
WHITE = (255, 255, 255)          # other players' lines


def string_field(text):
    return ["string", text.encode("cp949").hex()]


def count_colour(path, colour, rect=CHAT_VIEW):
    _, _, pixel = ch.read_bmp(path)
    x0, y0, w, h = rect
    n = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            if max(abs(a - e) for a, e in zip(pixel(x, y), colour)) <= 12:
                n += 1
    return n


class LobbyChat(unittest.TestCase):
    def setUp(self):
        self.server, self.run_ = ch.start_at_channel_list(self, BIN_DIR, SOURCE_DIR)
        self.run_.connect_driver()
        ch.enter_first_channel(self, self.run_, self.server, CHANNELS)

    def expect(self, ptype):
        return ch.expect_packet(self, self.run_, self.server, ptype)

    @staticmethod
    def click_at(x, y):
        """A click at a point of the 800 x 600 screen. The dummy display's window is 1024 x 768
        and the client scales the mouse to its screen."""
        return "click %d %d" % (x * 1024 // 800, y * 768 // 600)

    def type_line(self, text):
        self.run_.do("text " + text)
        self.run_.do("key Return")

    def shot_until(self, colour, at_least):
        """Screen shots until the chat log holds that many pixels of the colour (or the last
        one at the deadline); the count."""
        n = 0
        for _ in range(8):
            n = count_colour(self.run_.take_screenshot(), colour)
            if n >= at_least:
                break
        return n

    def chat_line(self, colour, text):
        """Waits until the chat log shows that text in that colour; the line or None."""
        return ch.wait_chat_line(self.run_, lambda c, t: ch.colour_near(c, colour) and t == text)

    def tearDown(self):
        run = self.run_
        if run.client is not None and run.client.poll() is None and run.driver is not None:
            run.do("close")
            self.assertEqual(run.wait_client(), 0, run.stderr())

    def test_chat_line_out_and_own_line_back_in_yellow(self):
        before = count_colour(self.run_.take_screenshot(), YELLOW)
        self.type_line("hello all")
        line = self.expect(24)
        self.assertEqual((line["text"], line["complete"]), ("hello all", True))
        self.server.command(op="send", fields=[["byte", 25], string_field("alpha: hello all")])
        self.assertIsNotNone(self.chat_line(YELLOW, "alpha: hello all\n"), self.run_.stderr())
        self.assertGreater(self.shot_until(YELLOW, before + 20), before + 20)
        # Another player's line is word-filtered and white.
        self.server.command(op="send", fields=[["byte", 25], string_field("bob1: idiot")])
        self.server.command(op="send", fields=[["byte", 30], string_field(" system text")])
        self.assertIsNotNone(self.chat_line(SYSTEM, " system text"), self.run_.stderr())
        others = [t for c, t in ch.chat_view_lines(self.run_) if t.startswith("bob1: ")]
        self.assertEqual(len(others), 1, others)
        self.assertNotIn("idiot", others[0])
        self.assertTrue(ch.colour_near([c for c, t in ch.chat_view_lines(self.run_) if t.startswith("bob1: ")][0],
                                       WHITE))

    def test_whisper_from_the_button_dialog(self):
        # The whisper button at (496, 558): its dialog asks for the id.
        self.run_.do(self.click_at(520, 566))
        self.run_.take_screenshot()
        self.run_.do("text friend1")
        self.run_.do("key Return")
        self.run_.take_screenshot()
        self.type_line("psst")
        whisper = self.expect(28)
        self.assertEqual((whisper["target"], whisper["text"], whisper["complete"]), ("friend1", "psst", True))
        self.assertIsNotNone(self.chat_line(YELLOW, "  alpha -> friend1 : psst\n"), "the whisper is echoed in yellow")
        # A whisper in: the sender's line in white, and the button's dialog starts from the sender.
        self.server.command(op="send", fields=[["byte", 27], string_field("bob1: psst back")])
        self.assertIsNotNone(self.chat_line(WHITE, "bob1: psst back"), self.run_.stderr())

    def test_whisper_command_and_operator_event(self):
        self.type_line("/all off")
        event = self.expect(33)
        self.assertEqual((event["kind"], event["target_kind"], event["value"], event["complete"]), (5, 5, 0, True))
        self.type_line("/w friend1")  # warned as quick, still taken
        self.server.command(op="send", fields=[["byte", 33], ["word", 1], ["byte", 5], ["byte", 5], ["dword", 0]])
        self.assertIsNotNone(self.chat_line(SYSTEM, "    /all off\n"), self.run_.stderr())
        self.assertIsNotNone(self.chat_line(SYSTEM, "    --- end of events ---\n"), self.run_.stderr())

    def test_user_info_then_where(self):
        self.type_line("/userinfo bob1")
        request = self.expect(72)
        self.assertEqual((request["text"], request["complete"]), ("bob1", True))
        # Not registered: a notice box, closed with its button (the chat line keeps the keyboard
        # focus while the box is up, so Enter would not reach the box).
        self.server.command(op="send", fields=[["byte", 68], ["byte", 0]])
        self.run_.take_screenshot()
        self.run_.do(self.click_at(400, 372))
        self.run_.take_screenshot()
        self.type_line("/where bob1")
        where = self.expect(74)
        self.assertEqual(where["text"], "bob1")
        self.server.command(op="send", fields=[["byte", 69], ["byte", 1], string_field("bob1"), ["byte", 1],
                                               ["dword", 0], ["word", 0xFFFF], string_field("")])
        line = "'bob1'님은 로그인 서버에 접속 중입니다.\n"
        self.assertIsNotNone(self.chat_line(SYSTEM, line), self.run_.stderr())

    def test_room_packets_out_of_range_leave_the_lobby_running(self):
        # A room id beyond the table and a room packet cut short are refused; the lobby goes on.
        room = [["dword", 100], string_field("room"), ["byte", 0], ["byte", 1], ["byte", 0], ["byte", 0],
                ["dword", 7], ["byte", 1], ["byte", 4], ["word", 10]]
        self.server.command(op="send", fields=[["byte", 75], ["word", 900]] + room)
        self.server.command(op="send", fields=[["byte", 78], ["word", 60]])
        self.server.command(op="send", fields=[["byte", 75], ["word", 60]] + room)
        self.run_.take_screenshot()
        self.type_line("still here")
        self.assertEqual(self.expect(24)["text"], "still here")


if __name__ == "__main__":
    unittest.main()
