#!/usr/bin/env python3
"""The real game client in the channel lobby against the fake game server: the room list drawn
from the room packets, a room joined by a click (a private one through the password dialog,
wrong password first), a room created (its request checked byte for byte), quick join, the room
details dialog and the my-info dialog. Entering a room shows as the game room's first packet
(77).

usage: test_lobby_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import os
import struct
import sys
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "peers"))
import client_harness as ch  # noqa: E402
import gamesrv_proto as gp  # noqa: E402

CHANNELS = [{"name": "Free 1", "max": 200, "kind": 0, "game": 50, "group": 1}]
ROOM_READY = 77  # the game room's first packet: the client has left the lobby for the room
# Room box 0 (its join button, 264 x 78) and its room-info button (36 x 20 at + (224, 11)).
BOX0 = (36, 106)
MB, MW = gp.C["FIELD_MASK_BYTE"], gp.C["FIELD_MASK_WORD"]


def box_pixels(path, x0, y0, w=264, h=78, colour=(255, 255, 255)):
    """Pixels of a room box in a colour (white: the room's title)."""
    _, _, pixel = ch.read_bmp(path)
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
               if max(abs(a - e) for a, e in zip(pixel(x, y), colour)) <= 12)


class Lobby(unittest.TestCase):
    def setUp(self):
        self.server, self.run_ = ch.start_at_channel_list(self, BIN_DIR, SOURCE_DIR, ["--lobby"])
        self.run_.connect_driver()
        ch.enter_first_channel(self, self.run_, self.server, CHANNELS)

    def tearDown(self):
        run = self.run_
        if run.client is not None and run.client.poll() is None and run.driver is not None:
            run.do("close")
            self.assertEqual(run.wait_client(), 0, run.stderr())

    def expect(self, ptype):
        return ch.expect_packet(self, self.run_, self.server, ptype)

    def click(self, x, y):
        """A click at a point of the 800 x 600 screen (the dummy window is 1024 x 768)."""
        self.run_.do("click %d %d" % (x * 1024 // 800, y * 768 // 600))

    def keys(self, text):
        """Typed key by key: password edits take keys, not the input method's text."""
        for c in text:
            self.run_.do("key " + c)

    def shots(self, n=2):
        """Screen shots; the client has taken its input and packets of the turns between them."""
        path = None
        for _ in range(n):
            path = self.run_.take_screenshot()
        return path

    def add_room(self, **fields):
        self.server.command(op="room_added", **fields)

    def test_room_drawn_and_private_room_joined_by_click(self):
        empty = box_pixels(self.shots(), *BOX0)
        self.add_room(id=60, key=0x0BADF00D, title="secret room", private=1, players=2, capacity=6, number=10)
        drawn = box_pixels(self.shots(), *BOX0)
        self.assertGreater(drawn, empty + 40, "the room's title is drawn in its box")
        # A click on the box asks for the password; the wrong one first.
        self.click(BOX0[0] + 100, BOX0[1] + 40)
        self.shots()
        self.keys("wrong")
        self.run_.do("key Return")
        join = self.expect(65)
        self.assertEqual((join["id"], join["key"], join["password"], join["players"], join["complete"]),
                         (60, 0x0BADF00D, "wrong", 1, True))
        self.server.command(op="room_answer", type=73, result=1)
        self.shots()
        self.click(400, 372)  # the notice's button
        self.shots()
        self.click(BOX0[0] + 100, BOX0[1] + 40)
        self.shots()
        self.keys("pw12")
        self.run_.do("key Return")
        join = self.expect(65)
        self.assertEqual((join["id"], join["password"]), (60, "pw12"))
        self.server.command(op="room_answer", type=73, result=0)
        self.expect(ROOM_READY)

    def test_create_room_request_byte_for_byte(self):
        self.click(420, 32)  # CREATE
        self.shots()
        self.run_.do("text My room")
        self.run_.do("key Return")
        create = self.expect(64)
        title = b"My room"
        # type, string title, string password (empty), item 1 (the box is checked at first), 1, 0
        expected = (struct.pack(">BH", 64 ^ MB, len(title) ^ MW) + title + struct.pack(">H", 0 ^ MW)
                    + struct.pack(">BBB", 1 ^ MB, 1 ^ MB, 0 ^ MB))
        self.assertEqual(create["hex"], expected.hex())
        self.server.command(op="room_answer", type=72, result=0, id=61, key=9, item=1, option=1, third=0)
        self.expect(ROOM_READY)

    def test_room_details_then_quick_join(self):
        self.add_room(id=60, key=5, title="open room", players=1, capacity=6, number=10)
        self.shots()
        self.run_.do("text /st 11")
        self.run_.do("key Return")
        ask = self.expect(73)
        self.assertEqual((ask["id"], ask["key"], ask["complete"]), (60, 5, True))
        self.server.command(op="room_details", result=1, master=1,
                            slots=[None, {"name": "bob1", "level": 3, "state": 0}])
        self.shots()
        # The details dialog (280 x 320, centred at (260, 140)): a click on row 1's name asks for
        # that player's details.
        self.click(260 + 100, 140 + 122 + 24 + 5)
        who = self.expect(72)
        self.assertEqual((who["text"], who["complete"]), ("bob1", True))
        self.click(260 + 94 + 20, 140 + 281 + 10)  # Close
        self.shots()
        self.click(530, 32)  # QUICK
        quick = self.expect(66)
        self.assertEqual((quick["value"], quick["complete"]), (1, True))
        self.server.command(op="room_answer", type=74, result=0, id=60)
        self.expect(ROOM_READY)

    def test_my_info_change(self):
        self.click(700, 440)  # MY INFO
        ask = self.expect(70)
        self.assertEqual(ask["value"], 0)
        self.server.command(op="my_info", player=0, name="Al", mail="al@example.net", choice=1, text1="t1",
                            text4="hello", flag=1, level=5, money=1200)
        self.shots()
        # The dialog (400 x 540, centred at (200, 30)): the name field at (157, 98).
        self.click(200 + 157 + 50, 30 + 98 + 5)
        self.run_.do("key End")
        self.run_.do("text ex")
        self.shots()
        self.click(200 + 101 + 20, 30 + 499 + 10)  # OK
        change = self.expect(71)
        self.assertEqual((change["player"], change["password"], change["name"], change["mail"], change["choice"],
                          change["text4"], change["flag"], change["text3"], change["complete"]),
                         (0, "", "Alex", "al@example.net", 1, "hello", 1, "", True))


if __name__ == "__main__":
    unittest.main()
