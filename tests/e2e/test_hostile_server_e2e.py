#!/usr/bin/env python3
"""The real game client against a hostile game server: in each stage (server select, lobby, game
room, match) the fake game server sends well-framed packets of every type that stage reads,
with random bodies, bodies cut short and counts that lie. The client must not crash, report a
sanitizer fault or hang: afterwards it still answers (a screen shot) and ends with exit code 0
when closed, or it has already ended on its own with exit code 0 (the broken-connection notice).

Each stage runs in a client of its own, reached the way a player reaches it. The packets are
drawn from a seeded generator; the number per stage and the seed come from the environment:
VY_HOSTILE_PACKETS (default 400) and VY_HOSTILE_SEED (default 1). The packets each stage took
are printed at the end.

usage: test_hostile_server_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import os
import random
import sys
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "peers"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "peers", "launcher"))
import client_harness as ch  # noqa: E402
import handoff_block as hb  # noqa: E402

LOCALHOST = 0x7F000001
CHANNELS = [{"name": "Free 1", "max": 200, "kind": 0, "game": 50, "group": 1}]
ALPHA, BOB = 1000001, 2000002
PACKETS = int(os.environ.get("VY_HOSTILE_PACKETS", "400"))
SEED = int(os.environ.get("VY_HOSTILE_SEED", "1"))

# What every stage reads: channel list, user counts, ping, level record, operator message, the
# move to the lobby, user list, the channel list offer.
COMMON = [10, 13, 20, 21, 26, 64, 67, 71]
# The chat stages (lobby and room): chat, whisper, whisper failed, system text, operator events,
# user info, where, experience event.
CHAT = [25, 27, 28, 30, 33, 68, 69, 80]
# Types that would send the client to another address (server connect and redirect, channel
# move, download servers) are left out: a random address must never be dialled from a test.
# In server select, the guild-only answer (17) and user counts that do not fit the channel list
# (13) end the session by design: they come after the barrage, so that the rest is exercised.
STAGE_TYPES = {
    "select": [t for t in COMMON if t != 13] + [14, 32, 39],
    "lobby": COMMON + CHAT + [29, 65, 66, 70, 72, 73, 74, 75, 76, 77, 78, 79, 224],
    "room": COMMON + CHAT + [81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 95, 96, 98, 126, 127, 129, 134],
    "match": COMMON + CHAT + [81, 82, 83, 85, 86, 88, 89, 90, 93, 94, 97, 100, 101, 102, 103, 104, 106, 107, 108,
                              111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127],
}
LAST_TYPES = {"select": [13, 17]}
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:")

taken = {}
closed = {}


def launcher_block(port):
    b = hb.new_block()
    hb.put(b, "player_count", 1)
    hb.put_text(b, "player_id", "alpha", 0)
    hb.put(b, "serial", ALPHA, 0)
    hb.put(b, "ticket", 0xA0B0C0D0, 0)
    hb.put(b, "all_tickets_valid", 1)
    hb.put(b, "game_id_self", 50)
    hb.put(b, "server_game", 50)
    hb.put(b, "server_channel", 0)
    hb.put(b, "server_address", LOCALHOST)
    hb.put(b, "server_port", port)
    hb.put(b, "fullscreen", 0)
    hb.put(b, "server_number", 1)
    return bytes(b)


def hostile_fields(rng, ptype):
    """One packet of a type: a random body, a body cut short, or counts that lie."""
    kind = rng.randrange(3)
    fields = [["byte", ptype]]
    if kind == 0:
        fields.append(["bytes", rng.randbytes(rng.randrange(0, 48)).hex()])
    elif kind == 1:
        fields.append(["bytes", rng.randbytes(rng.randrange(0, 4)).hex()])
    else:
        # A small leading value (a result or slot), then counts and lengths at their largest,
        # then too little to back them.
        if rng.randrange(2):
            fields.append(["byte", rng.randrange(0, 3)])
        fields += [["byte", 0xFF], ["word", 0xFFFF], ["dword", 0xFFFFFFFF]][:rng.randrange(1, 4)]
        fields.append(["bytes", rng.randbytes(rng.randrange(0, 8)).hex()])
    return fields


class HostileServer(unittest.TestCase):
    def setUp(self):
        self.server = ch.GameServer(SOURCE_DIR)
        self.addCleanup(self.server.stop)
        self.run_ = ch.ClientRun(BIN_DIR, SOURCE_DIR, data_args=["--room"])
        self.addCleanup(self.run_.close)
        run = self.run_
        run.start_launcher(launcher_block(self.server.port))
        run.start_client()
        self.expect(7)
        self.server.command(op="send", fields=[["byte", 71]])
        self.expect(9)
        run.connect_driver()

    def expect(self, ptype):
        packet = self.run_.wait_packet(self.server, ptype)
        self.assertIsNotNone(packet, "no packet %d; client exit %s; client stderr: %s" % (
            ptype, self.run_.client.poll(), self.run_.stderr()))
        return packet

    def to_lobby(self):
        ch.enter_first_channel(self, self.run_, self.server, CHANNELS)

    def to_room(self):
        self.to_lobby()
        self.server.command(op="room_created", room=5, key=0x11223344, item=1)
        self.expect(77)
        self.server.command(op="player_in", slot=0, serial=ALPHA, team=3, name="alpha", level=12)
        self.server.command(op="player_in", slot=1, serial=BOB, team=3, name="bob1", level=30)
        self.server.command(op="master", slot=0)
        self.server.command(op="room_maps", kind=1, map=0, in_play=0, item=1, second=0)
        self.run_.take_screenshot()

    def barrage(self, stage):
        """Sends the stage's hostile packets; stops early when the client has ended. Then the
        client must answer and close cleanly, or have ended cleanly."""
        rng = random.Random("%d/%s" % (SEED, stage))
        types = STAGE_TYPES[stage]
        run = self.run_
        sent = 0
        last = None
        for i in range(PACKETS):
            if i % 25 == 0:
                if run.client.poll() is not None:
                    break
                # A screen shot now and then: the client is taking its turns.
                run.take_screenshot()
            ptype = rng.choice(types)
            try:
                self.server.command(op="send", fields=hostile_fields(rng, ptype))
            except RuntimeError as e:
                # The client closed the connection (a packet it refuses ends the session).
                if "Broken pipe" not in str(e) and "reset" not in str(e):
                    raise
                closed[stage] = "after %d packets, the last of type %d" % (sent, last)
                break
            last = ptype
            sent += 1
        for ptype in LAST_TYPES.get(stage, []) if stage not in closed else []:
            try:
                self.server.command(op="send", fields=hostile_fields(rng, ptype))
                sent += 1
            except RuntimeError:
                break
        taken[stage] = sent
        if run.client.poll() is None:
            run.take_screenshot()  # still answering: not hung
            run.do("close")
        code = run.wait_client()
        report = run.stderr()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, report, "stage %s, after %d packets" % (stage, sent))
        self.assertEqual(code, 0, "stage %s, after %d packets: %s" % (stage, sent, report[-3000:]))

    def test_server_select(self):
        self.barrage("select")

    def test_lobby(self):
        self.to_lobby()
        self.barrage("lobby")

    def test_game_room(self):
        self.to_room()
        self.barrage("room")

    def test_match(self):
        self.to_room()
        self.server.command(op="start_result", result=0, map=0, map_seed=1, ball_seed=1)
        self.run_.take_screenshot()
        self.barrage("match")


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    print("packets taken per stage (seed %d): %s" % (SEED, ", ".join(
        "%s %d%s" % (s, taken[s], " (then the client closed the connection %s)" % closed[s] if s in closed else "")
        for s in ("select", "lobby", "room", "match") if s in taken)))
    sys.exit(0 if result.wasSuccessful() else 1)
