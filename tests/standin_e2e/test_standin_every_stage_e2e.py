#!/usr/bin/env python3
"""Three real game clients on the stand-in data (tools/standin) against the local game server
(tests/peers/game_server): the developer login, the server select stage, the lobby with its
quick-join settings, help, whisper and create-room dialogs, the game room with its help, macro,
map-select and notice dialogs, a second client joining by quick join, a match, its result, a
third client voting on a kick (the yes/no dialog) and the way back to the lobby. Every pack
entry the clients ask for and do not find, and every string key they look up and do not find,
is written to their debug output; the test fails on any of them.

Each step waits for an event: a packet line in the server's log, or a change of the screen (a
button's command runs a turn after its click, so a dialog counts as open once screen shots show
a large area changed, and as closed once the screen is back to what it was before).

usage: test_standin_every_stage_e2e.py BIN_DIR SOURCE_DIR [--data DIR] [--shots DIR] [unittest args]
  --data DIR   use stand-in data already made in DIR (else it is made in a temporary folder)
  --shots DIR  keep every screen shot there as PNG (named after the step)
"""
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import time
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]


def _option(name):
    if name in sys.argv:
        i = sys.argv.index(name)
        value = sys.argv[i + 1]
        del sys.argv[i:i + 2]
        return value
    return None


DATA_DIR = _option("--data")
SHOTS_DIR = _option("--shots")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import client_harness as ch  # noqa: E402
import packbuilder as pb  # noqa: E402

# The dummy window is 1024 x 768; the client scales the mouse to its 800 x 600 screen.
SCALE_X, SCALE_Y = 1024 / 800, 768 / 600
MISSING = re.compile(r"(pack entry not found|string key not found): (.*?)\s*$")
STEP = 60
OPENED = 15000   # pixels: the smallest dialog covers 280 x 110
CLOSED = 8000    # pixels: what may still differ after a close (a hovered button, the cursor)


def at(x, y):
    return "%d %d" % (round(x * SCALE_X), round(y * SCALE_Y))


def differing(a, b):
    """Pixels that differ between two screen shots of the same size and depth."""
    (size, x), (_, y) = a, b
    if len(x) != len(y):
        return len(x) // size
    mx, my = memoryview(x), memoryview(y)
    step = 4096 * size
    n = 0
    for i in range(0, len(x), step):
        if mx[i:i + step] != my[i:i + step]:
            n += sum(1 for j in range(i, min(i + step, len(x)), size) if x[j:j + size] != y[j:j + size])
    return n


class Server:
    """The local game server on system-chosen ports, logging one line per packet."""

    def __init__(self, maps_from, extra=()):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE_DIR, "tests", "peers", "game_server", "server.py"),
             "--login-port", "0", "--base-port", "0", "--channels", "1", "--result-seconds", "2",
             "--round-seconds", "3",
             "--maps-from", maps_from, "--log", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out = ch.LineReader(self.proc.stdout)
        self.log = ch.LineReader(self.proc.stderr)
        line = self.out.wait_for(lambda l: l.startswith("READY "))
        if line is None:
            raise RuntimeError("the local game server did not start")
        self.login_port = int(re.search(r"login=(\d+)", line).group(1))

    def wait(self, direction, ptype, timeout=STEP):
        """The next log line of a packet of that type in that direction ("<-" from a client)."""
        pattern = re.compile(r"^ch\d+ conn \d+ %s type %d \(" % (re.escape(direction), ptype))
        line = self.log.wait_for(lambda l: pattern.search(l) is not None, timeout)
        if line is None:
            raise AssertionError("no packet %s %d in the server's log; last lines:\n%s"
                                 % (direction, ptype, "\n".join(self.log.seen[-15:])))
        return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def without_entry(data_dir, out_dir, name):
    """A copy of the data whose game pack lacks the entry name (the other files linked)."""
    os.makedirs(os.path.join(out_dir, "Kw"))
    for entry in os.listdir(data_dir):
        if entry != "Kw":
            os.symlink(os.path.join(data_dir, entry), os.path.join(out_dir, entry))
    base = os.path.join(data_dir, "Kw", "Kw")
    with open(base + ".idx", "rb") as f:
        _, records = pb.decode_index(pb.unscramble_index(f.read(), pb.MOUNT_KEYS["game"]))
    with open(base + ".idd", "rb") as f:
        idd = f.read()
    kept = [r for r in records if r["name"].lower() != name.lower().encode()]
    assert len(kept) == len(records) - 1, "no entry %s to leave out" % name
    entries = [pb.Entry(r["name"], pb.unscramble_entry(idd[r["offset"]:r["offset"] + r["size"]], r["key"])
                        if r["key"] else idd[r["offset"]:r["offset"] + r["size"]], r["key"])
               for r in kept]
    pb.write_pack(os.path.join(out_dir, "Kw", "Kw"), entries, pb.MOUNT_KEYS["game"])


class Client(ch.ClientRun):
    """One client in its own folder: links to the data, selfdebug.txt naming the server."""

    def __init__(self, data_dir, login_port, record, name):
        # ClientRun's own set-up makes the fixture installation; only its run and driver
        # methods are used here, with a folder of our own.
        self.bin_dir, self.source_dir, self.name = BIN_DIR, SOURCE_DIR, name
        self.tmp = tempfile.TemporaryDirectory(prefix="vy_standin_")
        self.cwd = os.path.join(self.tmp.name, "game")
        os.makedirs(self.cwd)
        for entry in os.listdir(data_dir):
            if entry != "selfdebug.txt":
                os.symlink(os.path.join(data_dir, entry), os.path.join(self.cwd, entry))
        with open(os.path.join(data_dir, "selfdebug.txt")) as f:
            accounts = f.read()
        with open(os.path.join(self.cwd, "selfdebug.txt"), "w") as f:
            # Record 4, a third player of the local server's accounts, votes on a kick.
            f.write("server 127.0.0.1 %d\n%s1 tester5 vytest5\n" % (login_port, accounts))
        self.record = record
        self.suffix = "_sd%d_%s" % (os.getpid(), name)
        self.driver_socket = os.path.join(self.tmp.name, "driver.sock")
        self.debug_path = os.path.join(self.tmp.name, "debug.txt")
        config = os.path.join(self.tmp.name, "config")
        os.makedirs(config)
        self.env = ch.client_env(BIN_DIR, config, self.suffix, self.driver_socket, self.debug_path)
        self.client = self.launcher = self.driver = None
        self.stderr_path = os.path.join(self.tmp.name, "client.stderr")
        self.shots = 0

    def start(self):
        self.start_client(record=self.record)
        self.connect_driver()

    def shot(self, step=None):
        """The pixel rows of a screen shot taken after everything sent so far; kept as PNG under
        --shots when the step is named."""
        path = self.take_screenshot()
        if step and SHOTS_DIR:
            self.shots += 1
            os.makedirs(SHOTS_DIR, exist_ok=True)
            out = os.path.join(SHOTS_DIR, "%s_%02d_%s.png" % (self.name, self.shots, step))
            subprocess.run(["convert", path, out], check=False)
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        offset = struct.unpack_from("<I", data, 10)[0]
        bpp = struct.unpack_from("<H", data, 28)[0]
        return bpp // 8, data[offset:]

    def settled_shot(self, step=None):
        """A screen shot once the screen has stopped changing (a stage fades in from black after
        it is entered; a slow build is still fading when the next step begins)."""
        last = self.shot()
        end = time.monotonic() + STEP
        while time.monotonic() < end:
            now = self.shot(step)
            if differing(last, now) < CLOSED:
                return now
            last = now
        raise AssertionError("%s: the screen never settled" % self.name)

    def wait_screen(self, baseline, changed, what):
        """Shoots until the screen differs from baseline in more than OPENED pixels (changed)
        or in fewer than CLOSED (not changed)."""
        end = time.monotonic() + STEP
        while time.monotonic() < end:
            n = differing(baseline, self.shot())
            if (n > OPENED) if changed else (n < CLOSED):
                return
        raise AssertionError("%s: %s never %s" % (self.name, what, "opened" if changed else "closed"))

    def has_colour(self, rect, colour):
        """Whether a pixel of the rectangle (x, y, width, height) has the colour now."""
        x0, y0, w, h = rect
        path = self.take_screenshot()
        _, _, pixel = ch.read_bmp(path)
        os.unlink(path)
        return any(max(abs(a - b) for a, b in zip(pixel(x, y), colour)) <= 8
                   for y in range(y0, y0 + h) for x in range(x0, x0 + w))

    def wait_colour(self, rect, colour, what):
        """Shoots until a pixel of the rectangle (x, y, width, height) has the colour."""
        end = time.monotonic() + STEP
        while time.monotonic() < end:
            if self.has_colour(rect, colour):
                return
        raise AssertionError("%s: %s never showed" % (self.name, what))

    def click(self, x, y):
        self.do("click " + at(x, y))

    def missing(self):
        """(kind, name) of every failed lookup in the debug output, in order, without repeats."""
        found = []
        if os.path.exists(self.debug_path):
            with open(self.debug_path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = MISSING.search(line)
                    if m and (m.group(1), m.group(2)) not in found:
                        found.append((m.group(1), m.group(2)))
        return found

    def quit(self):
        """Closes the window and waits for the end; the exit code is returned."""
        if self.client.poll() is None:
            self.do("close")
        return self.wait_client(timeout=STEP)


class EveryStageTest(unittest.TestCase):
    def setUp(self):
        self.made = None
        data = DATA_DIR
        if data is None:
            self.made = tempfile.TemporaryDirectory(prefix="vy_standin_data_")
            data = self.made.name
            subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "standin", "make_standin.py"),
                            data, "--no-hangul"], check=True, capture_output=True)
        self.data = data
        # The two-player match is played without moves, and the server passes on nothing of the
        # boards: their copies can only follow their owners on the players' datagrams.
        quiet = ["--no-board-relay"] if self._testMethodName == "test_two_local_players" else []
        self.server = Server(os.path.join(data, "Kw", "Kw"), quiet)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.server.stop()
        if self.made:
            self.made.cleanup()

    def client(self, record, name):
        c = Client(self.data, self.server.login_port, record, name)
        self.clients.append(c)
        c.start()
        return c

    def enter_lobby(self, c):
        # Stage 10 asks for the channel list (9); the list and the user counts come back.
        self.server.wait("<-", 9)
        self.server.wait("->", 13)
        # The first row's channel name is drawn in yellow at (590, 85).
        c.wait_colour((588, 84, 60, 12), (255, 255, 0), "the channel list")
        c.do("key Down")
        c.shot()
        c.shot("server_select")
        c.do("key Return")
        self.server.wait("<-", 224)
        c.shot("lobby")

    def dialog(self, c, step, inputs, close=True):
        """Runs the inputs (the pointer first moved where a click goes, so that the baseline has
        the cursor and the hovered button in place), waits for the dialog, shoots it, closes it
        with Escape and waits for the screen of before."""
        for i in inputs:
            if i.startswith("click "):
                c.do("move " + i[6:])
        baseline = c.settled_shot()
        for i in inputs:
            c.do(i)
        c.wait_screen(baseline, True, step)
        c.shot(step)
        if close:
            c.do("key Escape")
            c.wait_screen(baseline, False, step)

    def test_a_missing_entry_is_reported(self):
        """The check itself: a game pack without the quick-join button's picture."""
        with tempfile.TemporaryDirectory(prefix="vy_standin_cut_") as cut:
            without_entry(self.data, cut, "Lobby/BtQuickJoin")
            c = Client(cut, self.server.login_port, 1, "cut")
            self.clients.append(c)
            c.start()
            self.enter_lobby(c)
            c.quit()
            self.assertIn(("pack entry not found", "Lobby/BtQuickJoin"), c.missing())

    def run_walk(self, walk):
        try:
            walk()
        except Exception:
            for c in self.clients:
                sys.stderr.write("--- %s stderr:\n%s\n" % (c.name, c.stderr()[-3000:]))
                if os.path.exists(c.debug_path):
                    with open(c.debug_path, errors="replace") as f:
                        sys.stderr.write("--- %s debug output:\n%s\n" % (c.name, f.read()[-3000:]))
            raise

    def end_and_check(self):
        """Every client ends cleanly, and none asked for an entry or a key the data lacks."""
        for c in self.clients:
            self.assertEqual(c.quit(), 0, "%s ended with an error:\n%s" % (c.name, c.stderr()[-3000:]))
            if SHOTS_DIR and os.path.exists(c.debug_path):
                shutil.copy(c.debug_path, os.path.join(SHOTS_DIR, "%s_debug.txt" % c.name))
        report = []
        for c in self.clients:
            for kind, name in c.missing():
                report.append("%s: %s: %s" % (c.name, kind, name))
        self.assertEqual(report, [], "lookups that found nothing:\n" + "\n".join(report))

    def test_every_stage_and_dialog(self):
        self.run_walk(self.walk)

    def test_two_local_players(self):
        self.run_walk(self.walk_two_players)

    def walk_two_players(self):
        """The developer login's two-player record: both players on one client, the lobby's
        question which of them MY INFO is for, the room in the layout of two local players (its
        own background, map button and chat places), a match with a third player."""
        pair = self.client(3, "pair")
        self.enter_lobby(pair)
        self.dialog(pair, "help_lobby", ["key F1"])
        # MY INFO asks which of the two players it is for (the select-user dialog).
        self.dialog(pair, "select_user", ["click " + at(627 + 75, 421 + 19)])
        self.dialog(pair, "create_room", ["click " + at(367 + 52, 14 + 18)], close=False)
        pair.do("text two players")
        pair.do("key Return")
        self.server.wait("<-", 64)
        self.server.wait("<-", 77)
        pair.shot("room")
        self.dialog(pair, "help_room", ["key F1"])
        self.dialog(pair, "macro_edit", ["key F9"])
        self.dialog(pair, "map_select", ["click " + at(703 + 35, 390 + 10)])
        # The room's chat: the line comes back from the server into the chat view.
        pair.do("text hello from two")
        pair.do("key Return")
        self.server.wait("<-", 24)
        self.server.wait("->", 25)
        # The line shows in the two-player layout's chat view (from x 232), not in the
        # one-player one (from x 65), where the second local board stands now.
        pair.wait_colour((232, 452, 8, 14), (255, 255, 0), "the chat line at the two-player place")
        self.assertFalse(pair.has_colour((66, 452, 60, 14), (255, 255, 0)))
        pair.shot("room_chat")

        # A one-player client joins; the three play a match in the two-player layout.
        guest = self.client(1, "guest")
        self.enter_lobby(guest)
        guest.click(476 + 52, 14 + 18)                # QUICK
        self.server.wait("<-", 66)
        self.server.wait("<-", 77)
        guest.shot("room_guest")
        pair.shot("room_with_guest")
        pair.click(654 + 75, 427 + 20)                # START
        self.server.wait("->", 91)
        pair.shot("match")
        self.server.wait("->", 126)
        pair.shot("result")
        self.server.wait("->", 127)
        pair.shot("room_after_match")
        self.check_copies_followed_their_owners([pair, guest])

        pair.click(652 + 75, 529 + 20)                # EXIT: back to the lobby
        self.server.wait("<-", 224)
        pair.shot("lobby_again")
        self.end_and_check()

    def check_copies_followed_their_owners(self, clients):
        """Each client's copy of a board reached, by the end of the round, at least half the tick
        its owner reached (the owner's datagrams release the ticks of its quiet runs; a copy
        that hears none stays at its start). Read from the board lines the clients write when
        the room comes back."""
        def boards(c):
            """{slot: (local, tick)} of the client's last three board lines."""
            lines = []
            if os.path.exists(c.debug_path):
                with open(c.debug_path, encoding="latin-1") as f:
                    # board <slot> local <0|1> state <n> tick <n> cells ...
                    lines = [l.split() for l in f if l.startswith("board ")]
            return {int(f[1]): (f[3] == "1", int(f[7])) for f in lines[len(lines) - 3:] if len(f) > 7}
        end = time.monotonic() + STEP
        while not all(len(boards(c)) == 3 and max(t for _, t in boards(c).values()) > 0 for c in clients):
            self.assertLess(time.monotonic(), end, "the clients wrote no board lines of the round")
            time.sleep(0.05)   # a file another process writes: look again
        dumps = {c.name: boards(c) for c in clients}
        owners = {slot: (c, tick) for c, b in dumps.items() for slot, (local, tick) in b.items() if local}
        self.assertEqual(len(owners), 3, dumps)
        for c, b in dumps.items():
            for slot, (local, tick) in b.items():
                if local:
                    continue
                owner, owner_tick = owners[slot]
                with self.subTest(copy_in=c, board_of_slot=slot, owner=owner):
                    self.assertGreater(owner_tick, 20)
                    self.assertGreaterEqual(2 * tick, owner_tick, dumps)

    def walk(self):
        host = self.client(1, "host")
        self.enter_lobby(host)
        self.dialog(host, "quick_join_settings", ["click " + at(494 + 31, 53 + 9)])
        self.dialog(host, "help_lobby", ["key F1"])
        self.dialog(host, "whisper", ["click " + at(496 + 30, 558 + 9)])
        # CREATE: the create-room dialog; a title, then Enter.
        self.dialog(host, "create_room", ["click " + at(367 + 52, 14 + 18)], close=False)
        host.do("text standin room")
        host.do("key Return")
        self.server.wait("<-", 64)
        self.server.wait("<-", 77)                    # the game stage has entered
        host.shot("room")
        self.dialog(host, "help_room", ["key F1"])
        self.dialog(host, "macro_edit", ["key F9"])
        self.dialog(host, "map_select", ["click " + at(689 + 40, 390 + 10)])
        # START alone: the server refuses (too few players) and the client shows a notice.
        self.dialog(host, "notice", ["click " + at(640 + 75, 427 + 20)])

        # A second client joins by quick join.
        guest = self.client(2, "guest")
        self.enter_lobby(guest)
        guest.click(476 + 52, 14 + 18)                # QUICK
        self.server.wait("<-", 66)
        self.server.wait("<-", 77)
        guest.shot("room_guest")
        host.shot("room_with_guest")

        host.click(640 + 75, 427 + 20)                # START
        self.server.wait("->", 91)
        host.shot("match")
        guest.shot("match")
        self.server.wait("->", 126)                   # the round's result
        host.shot("result")
        guest.shot("result")
        self.server.wait("->", 127)                   # back in the waiting room
        host.shot("room_after_match")

        # A third player joins; the room master's "/ban" of the guest asks the third player to
        # vote (the yes/no dialog), who says no.
        voter = self.client(4, "voter")
        self.enter_lobby(voter)
        voter.click(476 + 52, 14 + 18)                # QUICK
        self.server.wait("<-", 66)
        self.server.wait("<-", 77)
        baseline = voter.settled_shot("room_voter")
        host.do("text /ban tester2")
        host.do("key Return")
        self.server.wait("<-", 79)
        self.server.wait("->", 88)
        voter.wait_screen(baseline, True, "kick_vote")
        voter.shot("kick_vote")
        voter.do("key Escape")
        self.server.wait("<-", 80)
        voter.wait_screen(baseline, False, "kick_vote")

        host.click(638 + 75, 529 + 20)                # EXIT: back to the lobby
        self.server.wait("<-", 224)
        host.shot("lobby_again")

        self.end_and_check()


if __name__ == "__main__":
    unittest.main()
