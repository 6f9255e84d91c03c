#!/usr/bin/env python3
"""The real game client in the waiting room against the fake game server: entering the room
from the lobby, team changes, the map dialog, the start request and its refusal, the kick vote
question and the master's kick, and leaving by the exit button and by the server's word.

The client's packets are checked field by field as the fake server decodes them (written from
the packet tables, not from the client's code).

usage: test_game_room_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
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
ALPHA, BOB = 1000001, 2000002
ROOM, KEY = 5, 0x11223344
# One local player: the team window at (635, 307), its icons 25 x 24 at x 4, 33, 62, 103 and y 23.
TEAM_X = [4, 33, 62, 103]
MAP_BUTTON = (729, 399)    # (689, 390), 80 x 18 in the test pictures
START_BUTTON = (680, 442)  # (640, 427), 80 x 30
EXIT_BUTTON = (678, 544)   # (638, 529), 80 x 30
# The map dialog (300 x 370) is centred and moved 190 pixels left with one local player: its
# origin is (60, 115); rows at (42, 84 + 14 r), 220 x 14; OK at (54, 331), 80 x 24.
MAP_ROW = lambda r: (60 + 42 + 110, 115 + 84 + 14 * r + 7)  # noqa: E731
MAP_OK = (60 + 54 + 40, 115 + 331 + 12)
# The question box (320 x 200, centred at (240, 200)): yes at (76, 160), no at (184, 160), 64 x 24;
# the notice box's close button at (128, 160).
QUESTION_YES = (240 + 76 + 32, 200 + 160 + 12)
QUESTION_NO = (240 + 184 + 32, 200 + 160 + 12)
NOTICE_CLOSE = (240 + 128 + 32, 200 + 160 + 12)
QUESTION_BOX = (240, 200, 320, 200)
# One local player: the other slots' small boards, frames (59, 122)-(149, 246) for slot 1 and
# (167, 122)-(257, 246) for slot 2.
SLOT_BOARD = {1: (104, 184), 2: (212, 184)}
# The one-player room's chat log.
CHAT_VIEW = (65, 451, 284, 72)
CHAT_EDIT = (200, 547)  # the one-player room's chat line, (57, 538), 311 x 18
# The user detail dialog (400 x 540) centred: origin (200, 30); its whisper button at (279, 240)
# and its close button at (156, 515), 64 x 24 in the test pictures.
DETAIL_BOX = (200, 30, 400, 540)
DETAIL_WHISPER = (200 + 279 + 32, 30 + 240 + 12)


def string_field(text):
    return ["string", text.encode("cp949").hex()]


def user_info(user_id, channel=0, location=50):
    """Packet 68 of a found user: the fields of the user-info reply, in order."""
    f = [["byte", 68], ["byte", 1], string_field(user_id), string_field("Bobby"), ["byte", 1]]
    f += [["dword", v] for v in (3, 1, 5, 0x7FFFFFFF)] + [["word", 30], ["dword", 0]]
    f += [["byte", location], ["dword", channel], string_field(""), ["word", ROOM], string_field("6")]
    f += [["byte", 1], string_field("profile"), string_field(""), string_field("hello"), ["byte", 0]]
    f += [["dword", v] for v in (5000, 600, 1200, 4, 2, 1, 1, 2, 3, 4, 5)]
    return f


def region(path, rect):
    """The pixels of a rectangle of a screen shot."""
    _, _, pixel = ch.read_bmp(path)
    x0, y0, w, h = rect
    return [pixel(x, y) for y in range(y0, y0 + h, 4) for x in range(x0, x0 + w, 4)]


def click_at(x, y):
    """A click at a point of the 800 x 600 screen (the dummy window is 1024 x 768)."""
    return "click %d %d" % (x * 1024 // 800, y * 768 // 600)


class WaitingRoom(unittest.TestCase):
    def setUp(self):
        self.server, self.run_ = ch.start_at_channel_list(self, BIN_DIR, SOURCE_DIR, ["--room"])
        run = self.run_
        run.connect_driver()
        ch.enter_first_channel(self, run, self.server, CHANNELS)
        # The server puts the player into a new room: the game stage says it is ready.
        self.server.command(op="room_created", room=ROOM, key=KEY, item=1)
        self.assertTrue(self.expect(77)["complete"])
        self.server.command(op="player_in", slot=0, serial=ALPHA, team=0, name="alpha", level=12)
        self.server.command(op="player_in", slot=1, serial=BOB, team=1, name="bob1", level=30, announce=1)
        self.server.command(op="master", slot=0)
        self.server.command(op="room_maps", kind=1, map=0, in_play=0, item=1, second=0)
        # Two screen shots: the packets above have been taken and the room drawn.
        run.take_screenshot()
        run.take_screenshot()

    def tearDown(self):
        run = self.run_
        if run.client is not None and run.client.poll() is None and run.driver is not None:
            run.do("close")
            self.assertEqual(run.wait_client(), 0, run.stderr())

    def expect(self, ptype):
        return ch.expect_packet(self, self.run_, self.server, ptype)

    def click(self, point):
        self.run_.do(click_at(*point))

    def team_icon(self, team):
        return (635 + TEAM_X[team] + 12, 307 + 23 + 12)

    def test_team_change_is_asked_for_and_the_held_team_is_not_asked_again(self):
        self.click(self.team_icon(2))
        ask = self.expect(76)
        self.assertEqual((ask["command"], ask["slot"], ask["team"], ask["complete"]), (0, 0, 2, True))
        # The server grants it; a click on the team the player now has asks nothing, the next
        # team is asked for.
        self.server.command(op="team", slot=0, team=2)
        self.run_.take_screenshot()
        self.click(self.team_icon(2))
        self.click(self.team_icon(3))
        ask = self.expect(76)
        self.assertEqual((ask["command"], ask["slot"], ask["team"]), (0, 0, 3))

    def test_map_dialog_browses_then_chooses(self):
        self.click(MAP_BUTTON)
        self.run_.take_screenshot()
        self.click(MAP_ROW(1))
        browse = self.expect(78)
        self.assertEqual((browse["kind"], browse["complete"]), (0, True))
        self.assertNotEqual(browse["map"], 0)
        self.click(MAP_OK)
        chosen = self.expect(78)
        self.assertEqual((chosen["kind"], chosen["map"], chosen["item"], chosen["last"], chosen["complete"]),
                         (1, browse["map"], 1, 1, True))

    def test_start_request_refused_then_asked_again_by_f5(self):
        self.click(START_BUTTON)
        start = self.expect(82)
        self.assertEqual((start["room"], start["complete"]), (ROOM, True))
        # Not everybody is ready: a notice, and the start button works again afterwards.
        self.server.command(op="start_result", result=5)
        self.run_.take_screenshot()
        self.click(NOTICE_CLOSE)
        self.run_.take_screenshot()
        self.run_.do("key F5")
        self.assertEqual(self.expect(82)["room"], ROOM)

    def test_kick_vote_answered_by_the_buttons_and_closed_by_the_result(self):
        # A question about a player of the room, answered by its buttons.
        self.server.command(op="kick_question", serial=BOB, name="bob1")
        self.run_.take_screenshot()
        self.click(QUESTION_NO)
        vote = self.expect(80)
        self.assertEqual((vote["serial"], vote["vote"], vote["complete"]), (BOB, 0, True))
        self.server.command(op="kick_question", serial=BOB, name="bob1")
        self.run_.take_screenshot()
        self.click(QUESTION_YES)
        self.assertEqual(self.expect(80)["vote"], 1)
        # A question left open is closed by the vote's result and counts as no.
        self.server.command(op="kick_question", serial=BOB, name="bob1")
        self.run_.take_screenshot()
        self.server.command(op="kick_result", result=3, name="bob1")
        self.assertEqual(self.expect(80)["vote"], 0)
        # A question about somebody who is not in the room is answered no without asking.
        self.server.command(op="kick_question", serial=4242, name="ghost")
        vote = self.expect(80)
        self.assertEqual((vote["serial"], vote["vote"]), (4242, 0))

    def test_master_kicks_by_command(self):
        self.run_.do("text /ban bob1")
        self.run_.do("key Return")
        kick = self.expect(79)
        self.assertEqual((kick["slot"], kick["serial"], kick["complete"]), (1, BOB, True))

    def test_master_kicks_by_clicking_a_players_board_and_opens_an_empty_slot(self):
        # An empty slot's board: the slot command that opens or closes it, no question.
        self.click(SLOT_BOARD[2])
        slot = self.expect(76)
        self.assertEqual((slot["command"], slot["slot"], slot["complete"]), (1, 2, True))
        # A player's board: the question, answered yes, then the kick request.
        before = self.run_.take_screenshot()
        self.click(SLOT_BOARD[1])
        asked = self.run_.take_screenshot()
        self.assertTrue(region(asked, QUESTION_BOX) != region(before, QUESTION_BOX), "the question is not up")
        self.click(QUESTION_YES)
        kick = self.expect(79)
        self.assertEqual((kick["slot"], kick["serial"], kick["complete"]), (1, BOB, True))
        # The yes button lies over another slot's board: the click that answered the question
        # is not a click on that board too. The next slot command is the one of the next click.
        self.click(SLOT_BOARD[2])
        slot = self.expect(76)
        self.assertEqual((slot["command"], slot["slot"]), (1, 2))

    def test_whisper_in_is_shown_in_the_rooms_chat_log(self):
        before = self.run_.take_screenshot()
        self.server.command(op="send", fields=[["byte", 27], string_field("bob1: psst")])
        line = ch.wait_chat_line(self.run_, lambda c, t: t == "bob1: psst")
        self.assertIsNotNone(line, self.run_.stderr())
        self.assertTrue(ch.colour_near(line[0], (255, 255, 255)), line)
        self.assertTrue(region(self.run_.take_screenshot(), CHAT_VIEW) != region(before, CHAT_VIEW),
                        "the chat log did not change")

    def test_right_click_on_a_board_opens_the_found_users_detail_and_its_whisper_button(self):
        before = self.run_.take_screenshot()
        self.run_.do("click %d %d right" % (SLOT_BOARD[1][0] * 1024 // 800, SLOT_BOARD[1][1] * 768 // 600))
        request = self.expect(72)
        self.assertEqual((request["text"], request["complete"]), ("bob1", True))
        self.server.command(op="send", fields=user_info("bob1"))
        shown = self.run_.take_screenshot()
        self.assertTrue(region(shown, DETAIL_BOX) != region(before, DETAIL_BOX), "the detail dialog is not up")
        # Its whisper button ends it and starts whispering to the user.
        self.click(DETAIL_WHISPER)
        self.assertIsNotNone(ch.wait_chat_line(self.run_, lambda c, t: t.startswith(" bob1")), self.run_.stderr())
        self.click(CHAT_EDIT)
        self.run_.take_screenshot()
        self.run_.do("text hi")
        self.run_.do("key Return")
        whisper = self.expect(28)
        self.assertEqual((whisper["target"], whisper["text"], whisper["complete"]), ("bob1", "hi", True))

    def test_leave_by_the_exit_button_then_by_the_server(self):
        self.click(EXIT_BUTTON)
        self.assertTrue(self.expect(67)["complete"])
        self.expect(224)  # the lobby again
        self.server.command(op="room_created", room=ROOM + 1, key=KEY, item=0)
        self.expect(77)
        self.server.command(op="player_in", slot=3, serial=ALPHA, team=3, name="alpha")
        self.server.command(op="player_out", slot=3, serial=BOB, mark=11, quiet=1)  # not ours: ignored
        self.server.command(op="to_lobby")
        self.expect(67)
        self.expect(224)


if __name__ == "__main__":
    unittest.main()
