#!/usr/bin/env python3
"""A whole match of two real game clients on the local game server.

Starts tests/peers/game_server/server.py on free ports and two VyClient processes, each in a copy
of the stand-in data with its own settings folder, launcher channel and test-driver socket, logged
in through the developer login (records 1 and 2 of selfdebug.txt). Then drives them like two
people: server select -> lobby -> one creates a room, the other quick-joins it -> start -> a few
seconds of play with the board keys -> the round ends on the server's time limit -> both see the
result -> both are back in the room. A screen shot of each client is saved at every stage and
during the match.

Everything waits for events: a line of the server's packet log (it names each connection's player
once it entered), a file, a process end, the client's keyboard reads (a board key is held until
one game step has taken it) and the sounds of what the board took. The only timed part is the
length of the play itself.

Used by the local_match_e2e test and by run.sh; as a program:
    local_match.py BIN_DIR SOURCE_DIR [--data DIR] [--shots DIR] [--video dummy|offscreen]
prints where the screen shots are and ends with 0 when the match was played through.
"""
import argparse
import os
import queue
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import client_harness as ch  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "peers"))
from fake_udp_endpoint import make_record  # noqa: E402

DEADLINE = 90
# Positions on the 800 x 600 screen (the dummy window is 1024 x 768; the client scales).
CREATE_BUTTON = (420, 32)
QUICK_BUTTON = (530, 32)
START_BUTTON = (718, 446)
ACCOUNTS = {1: "tester1", 2: "tester2", 3: "tester3"}   # selfdebug.txt records (server accounts.txt)
SHOP_BALL_STYLE, SHOP_DECO_STYLE = 100, 1  # the stand-in data's shop items (make_standin.py)

_ENTERED = re.compile(r"^ch(\d+) conn (\d+): (.+) entered$")
_PACKET = re.compile(r"^ch(\d+) conn (\d+) (<-|->) type (\d+) ")
_RESULT = re.compile(r"^room (\d+): round (\d+) result (.*)$")


def make_data(source_dir, out, hangul=True, shop=None):
    """The stand-in data, made by the data tool (with the file server's shop packs in `shop`)."""
    args = [sys.executable, os.path.join(source_dir, "tools", "standin", "make_standin.py"), out]
    if not hangul:
        args.append("--no-hangul")
    if shop:
        args += ["--shop", shop]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


class ServerLog:
    """The local server's packet log, read as it is written; waits for lines about a player."""

    def __init__(self, stream, path):
        self.lines = queue.Queue()
        self.seen = []
        self.conn_of = {}          # player id -> connection number on the game channel
        self.file = open(path, "w")
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            line = line.rstrip("\n")
            self.file.write(line + "\n")
            self.file.flush()
            self.lines.put(line)
        self.lines.put(None)

    def _take(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return False
        if line is None:
            self.lines.put(None)
            return None
        self.seen.append(line)
        m = _ENTERED.match(line)
        if m:
            for uid in m.group(3).split():
                self.conn_of[uid] = int(m.group(2))
        return line

    def wait(self, predicate, timeout=DEADLINE, what="a server log line"):
        """Waits for a line (seen before or new) that satisfies predicate."""
        for line in self.seen:
            if predicate(line):
                return line
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = self._take(end - time.monotonic())
            if line is None:
                raise RuntimeError("the server ended while waiting for %s" % what)
            if line and predicate(line):
                return line
        raise RuntimeError("no %s within %d s" % (what, timeout))

    def packets(self, uid, direction, ptype):
        """The log lines of packets of that type to or from a player, so far."""
        self.drain()
        conn = self.conn_of.get(uid)
        out = []
        for line in self.seen:
            m = _PACKET.match(line)
            if m and int(m.group(2)) == conn and m.group(3) == direction and int(m.group(4)) == ptype:
                out.append(line)
        return out

    def drain(self):
        while self._take(0) not in (False, None):
            pass

    def wait_entered(self, uid, timeout=DEADLINE):
        self.wait(lambda l: (m := _ENTERED.match(l)) is not None and uid in m.group(3).split(),
                  timeout, "entry of %s" % uid)

    def wait_packet(self, uid, direction, ptype, after=0, timeout=DEADLINE):
        """Waits until the player's connection has sent (<-) or been sent (->) more than `after`
        packets of that type; returns how many there are."""
        self.wait_entered(uid, timeout)
        end = time.monotonic() + timeout
        while True:
            n = len(self.packets(uid, direction, ptype))
            if n > after:
                return n
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("%s: no packet %d %s within %d s" % (
                    uid, ptype, "from it" if direction == "<-" else "to it", timeout))
            line = self._take(min(left, 0.5))
            if line is None:
                raise RuntimeError("the server ended")


class LocalServer:
    def __init__(self, source_dir, data_dir, log_path, round_seconds=12.0, result_seconds=4.0, extra=()):
        args = [sys.executable, os.path.join(source_dir, "tests", "peers", "game_server", "server.py"),
                "--login-port", "0", "--base-port", "0", "--channels", "1",
                "--maps-from", os.path.join(data_dir, "Kw", "Kw"), "--log", "--commands",
                "--round-seconds", str(round_seconds), "--result-seconds", str(result_seconds)] + list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        ready = self.proc.stdout.readline()
        if not ready.startswith("READY "):
            self.proc.kill()
            raise RuntimeError("the local server did not start: %r" % ready)
        fields = dict(f.split("=", 1) for f in ready.split()[1:])
        self.login_port = int(fields["login"])
        self.file_server = fields.get("files")   # the download server's address, when it runs one
        self.log = ServerLog(self.proc.stderr, log_path)

    def time_up(self):
        """Every running round ends now, as at its time limit."""
        self.proc.stdin.write("time-up\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class Player:
    """One client: its own copy of the data, settings folder, launcher channel and driver."""

    _count = 0

    def __init__(self, bin_dir, data_dir, work_dir, record, login_port, video="dummy"):
        Player._count += 1
        self.record = record
        self.uid = ACCOUNTS[record]
        self.cwd = os.path.join(work_dir, "client%d" % record)
        shutil.copytree(data_dir, self.cwd)
        with open(os.path.join(self.cwd, "selfdebug.txt")) as f:
            records = f.read()
        # The first line names the login server, the local one here.
        with open(os.path.join(self.cwd, "selfdebug.txt"), "w") as f:
            f.write("server 127.0.0.1 %d\n" % login_port + records)
        config = os.path.join(work_dir, "config%d" % record)
        os.makedirs(config)
        self.suffix = "_match%d_%d_%d" % (os.getpid(), Player._count, record)
        self.driver_socket = os.path.join(work_dir, "driver%d.sock" % record)
        self.debug_path = os.path.join(work_dir, "debug%d.txt" % record)
        self.stderr_path = os.path.join(work_dir, "client%d.stderr" % record)
        env = ch.client_env(bin_dir, config, self.suffix, self.driver_socket, self.debug_path, video)
        self.stderr_file = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "VyClient"), "127.0.0.1"], cwd=self.cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        self.driver = None
        self.shots = []

    # -- the test driver ----------------------------------------------------------------------
    def connect(self, timeout=DEADLINE):
        """Picks this player's record in the developer login's window, then waits for the game's
        window."""
        self.driver = ch.Driver(self.driver_socket, self.proc, self.uid, timeout)
        self.driver.quick_login(self.record)
        self.do("wait-window " + ch.MAIN_WINDOW)

    def do(self, command):
        self.driver.do(command)

    def click(self, x, y):
        self.do("click %d %d" % (x * 1024 // 800, y * 768 // 600))

    def press(self, key):
        """A board key pressed once; returns the effect sounds heard meanwhile. The board reads the
        keys once a game step, not once a frame, so the driver holds the key down until one of
        the client's keyboard reads has seen it and up until a later one has: exactly one step
        takes it, at any speed (a time would miss a step, or reach the auto-repeat). By the
        answer, the step that took it has played its sounds."""
        before = len(self.sounds())
        self.do("hold " + key)
        return self.sounds()[before:]

    def screenshot(self, folder, name):
        """A screen shot (F4) moved into folder as <name>.bmp."""
        path = _take_screenshot(self)
        target = os.path.join(folder, "%s_%s.bmp" % (name, self.uid))
        shutil.move(path, target)
        self.shots.append(target)
        return target

    def board_lines(self):
        try:
            with open(self.debug_path, encoding="latin-1") as f:
                return [l.split() for l in f.read().splitlines() if l.startswith("board ")]
        except FileNotFoundError:
            return []

    def debug_lines(self):
        try:
            with open(self.debug_path, encoding="latin-1") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def sounds(self):
        """The effect numbers the client's sound manager played (started or still playing)."""
        return [int(l.split()[1]) for l in self.debug_lines() if re.fullmatch(r"sound \d+", l)]

    def datagram_port(self):
        """The port of the client's datagram socket, once its debug output named it."""
        for l in self.debug_lines():
            m = re.fullmatch(r"datagram socket: port (\d+)", l)
            if m:
                return int(m.group(1))
        return None

    def datagrams_read(self):
        """(from the transport, from the peer links) as the client said when it ended."""
        for l in self.debug_lines():
            m = re.fullmatch(r"datagrams read: transport (\d+), peer links (\d+)", l)
            if m:
                return int(m.group(1)), int(m.group(2))
        return None

    def send_datagram(self, payload):
        """One record to the client's datagram socket, as a sender on this machine makes it."""
        port = self.datagram_port()
        if port is None:
            raise RuntimeError("%s: no datagram socket in the debug output" % self.uid)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(make_record(1, payload), ("127.0.0.1", port))

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        if self.driver is not None and self.proc.poll() is None:
            try:
                self.do("close")
                self.proc.wait(timeout=20)
            except (OSError, RuntimeError, subprocess.TimeoutExpired):
                pass
        if self.driver is not None:
            self.driver.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr_file.close()
        ch.remove_channel_objects(self.suffix)


def _take_screenshot(player, timeout=DEADLINE):
    """Presses F4 until a new HF*.bmp is complete in the client's folder (one shot a second)."""
    def shots():
        return set(f for f in os.listdir(player.cwd) if f.startswith("HF") and f.endswith(".bmp"))
    before = shots()
    end = time.monotonic() + timeout
    pressed = 0.0
    while time.monotonic() < end:
        if time.monotonic() - pressed > 0.5:
            player.do("key F4")
            pressed = time.monotonic()
        for f in sorted(shots() - before):
            path = os.path.join(player.cwd, f)
            with open(path, "rb") as fh:
                data = fh.read()
            if len(data) >= 14 and len(data) >= int.from_bytes(data[2:6], "little"):
                return path
        if player.proc.poll() is not None:
            break
        time.sleep(0.02)
    raise RuntimeError("%s: no screen shot appeared" % player.uid)


# Board keys of one local player: the arrows move the cell cursor, the space bar selects the
# cell under it; two neighbouring cells selected one after the other swap their balls. Up and
# Down move two half-rows (a vertical move), Right and Left one half-row down to the right or
# the left (a sideways move). What the board took shows in its sounds: 12 a cell selected (the
# second of a swap too), 13 a selection taken back; a cell it cannot select now (a ball moving,
# black, not yet in place) or a key before the count-down's end makes none.
MOVES = ["Up", "Right", "Left", "Down"]
SELECTED, UNSELECTED = 12, 13
PRESSES = 300   # a failure bound in presses (each one a game step of the client), not a pause


def select_here(player, what):
    """Presses the space bar until the cell under the cursor is selected (after the count-down, or
    once the cell's ball is in place); raises when it never is."""
    heard = []
    for _ in range(PRESSES):
        sounds = player.press("Space")
        heard += sounds
        if SELECTED in sounds:
            return
    raise RuntimeError("%s: %s never selected in %d presses; sounds %s" % (player.uid, what, PRESSES, heard))


def sideways_swap(player, log):
    """The player's first swap: the cell two rows up from the bottom left one with the cell below
    on its right, so that both balls move sideways (which sounds). Every step waits for what the
    client showed it took: a selection's sound, the server's swap report (packet 97)."""
    reports = len(log.packets(player.uid, "<-", 97))
    # The cursor starts at the bottom left cell; once that cell is selected the board takes keys.
    select_here(player, "the bottom left cell")
    for _ in range(2):
        player.press("Up")
    # Not a neighbour of the bottom left cell: the selection moves there.
    select_here(player, "the cell two rows up")
    player.press("Right")
    # The swap's second cell. Its selection sound is not always heard: a sound still playing
    # (the first cell's, on a slow machine) is not started again. The swap report below shows
    # it was taken.
    player.press("Space")
    # A swap is queued: a selection is refused until it has run, and then the cell's ball moves.
    # Had the first cell been lost in between (turned black), the second would be a selection of
    # its own: selected again, it is taken back.
    if UNSELECTED in player.press("Space"):
        raise RuntimeError("%s: the first cell was lost before the swap" % player.uid)
    log.wait_packet(player.uid, "<-", 97, after=reports)


def play(players, seconds, seed=7):
    """Both players press board keys for about `seconds`, taking turns key by key."""
    rng = random.Random(seed)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for p in players:
            p.press("Space")
            p.press(rng.choice(MOVES))


class Match:
    """The whole walk; `shots` collects the screen shots under names that say the stage."""

    def __init__(self, bin_dir, source_dir, data_dir, work_dir, shots_dir, video="dummy",
                 play_seconds=6.0, round_seconds=14.0, result_seconds=6.0, log=print, joiner=False,
                 server_args=(), on_started=None):
        self.bin_dir, self.source_dir, self.data_dir = (os.path.abspath(d) for d in (bin_dir, source_dir, data_dir))
        self.work_dir, self.shots_dir, self.video = work_dir, shots_dir, video
        self.play_seconds, self.round_seconds, self.result_seconds = play_seconds, round_seconds, result_seconds
        self.say = log
        self.server = None
        self.players = []
        self.result_line = None
        # A third client waits in the lobby and enters the room half way through the match.
        self.joiner = joiner
        self.third = None
        self.server_args = server_args   # more options of the local server
        self.on_started = on_started     # called with the match once both boards run

    def shot(self, name, who=None):
        for p in who or self.players:
            p.screenshot(self.shots_dir, name)

    def run(self):
        os.makedirs(self.shots_dir, exist_ok=True)
        # The round ends on the walk's command once its shots of the running match are taken (on
        # a slow machine they can take longer than the round); the server's own time limit is
        # only there for a walk that never gives it.
        self.server = LocalServer(self.source_dir, self.data_dir, os.path.join(self.work_dir, "server.log"),
                                  self.round_seconds + 10 * DEADLINE, self.result_seconds, self.server_args)
        log = self.server.log
        self.say("local server: login port %d" % self.server.login_port)
        host, guest = [Player(self.bin_dir, self.data_dir, self.work_dir, r, self.server.login_port, self.video)
                       for r in (1, 2)]
        self.players = [host, guest]
        if self.joiner:
            self.third = Player(self.bin_dir, self.data_dir, self.work_dir, 3, self.server.login_port, self.video)
            self.players.append(self.third)
        for p in self.players:
            p.connect()
        # Server select: the channel list has come.
        for p in self.players:
            log.wait_packet(p.uid, "->", 10)
        self.shot("01_server_select")
        # The first channel: into the lobby.
        for p in self.players:
            p.do("key Down")
            p.do("key Return")
        for p in self.players:
            log.wait_packet(p.uid, "<-", 224)
        self.say("both players are in the lobby")
        # A datagram that belongs to no peer link: the main loop reads it from the transport.
        for p in self.players:
            p.send_datagram(b"\x05probe")
        self.shot("02_lobby")
        # The host creates a room.
        host.click(*CREATE_BUTTON)
        host.do("text Match")
        host.screenshot(self.shots_dir, "03_create_room")
        host.do("key Return")
        log.wait_packet(host.uid, "<-", 77)
        log.wait_packet(host.uid, "->", 85)
        host.screenshot(self.shots_dir, "04_room")
        # The guest joins it.
        guest.click(*QUICK_BUTTON)
        log.wait_packet(guest.uid, "<-", 77)
        log.wait_packet(guest.uid, "->", 85)
        self.say("both players are in the room")
        self.shot("05_room_both")
        # The host starts.
        host.click(*START_BUTTON)
        playing = [host, guest]
        for p in playing:
            log.wait_packet(p.uid, "->", 91)
        self.say("the match has started")
        started = time.monotonic()
        self.shot("06_match_start")
        if self.on_started:
            self.on_started(self)
        for p in playing:
            sideways_swap(p, log)
        self.say("both players swapped balls")
        half = self.play_seconds / 2
        play(playing, half)
        self.shot("07_match")
        if self.third is not None:
            self.enter_running_match(playing)
        play(playing, half, seed=11)
        self.shot("08_match")
        # The round's time is up: not before it has lasted round_seconds, as with the server's
        # limit, and never before the shots above.
        time.sleep(max(0.0, started + self.round_seconds - time.monotonic()))
        self.server.time_up()
        # The result.
        for p in self.players:
            log.wait_packet(p.uid, "->", 126, timeout=self.round_seconds + DEADLINE)
        self.result_line = log.wait(lambda l: _RESULT.match(l) is not None, what="the round's result")
        self.say("result: " + _RESULT.match(self.result_line).group(3))
        self.shot("09_result")
        for p in self.players:
            log.wait_packet(p.uid, "<-", 94)
        # The panel rises in under a second; the client takes one screen shot a second, so
        # this one shows it risen.
        self.shot("09_result_panel")
        # Back in the room.
        for p in self.players:
            log.wait_packet(p.uid, "->", 127)
        for p in self.players:
            _wait_for(lambda: len(p.board_lines()) >= 2, "%s's board dump" % p.uid)
        self.shot("10_back_in_room")
        self.say("both players are back in the room")
        return self

    def enter_running_match(self, playing):
        """The third client quick-joins the room while the two play: the server asks both
        owners for their boards and sends the third their snapshots."""
        third, log = self.third, self.server.log
        third.click(*QUICK_BUTTON)
        log.wait_packet(third.uid, "<-", 77)
        for p in playing:
            log.wait_packet(p.uid, "->", 125)
            log.wait_packet(p.uid, "<-", 84)
        log.wait_packet(third.uid, "->", 93, after=1)
        self.say("the third player entered the running match")
        # Screen shots a second apart: the joiner's copies run on.
        third.screenshot(self.shots_dir, "07_joined")
        play(playing, 1.0, seed=5)
        third.screenshot(self.shots_dir, "07_joined_later")

    # -- what the test checks -----------------------------------------------------------------
    def results(self):
        """{player id: "win" | "lose"} from the server's result line."""
        return dict(kv.split("=") for kv in _RESULT.match(self.result_line).group(3).split())

    def reports(self, uid, ptype):
        return len(self.server.log.packets(uid, "<-", ptype))

    def boards(self, player):
        """{slot: (local, cells)} of the player's last dump."""
        out = {}
        for f in player.board_lines():
            # board <slot> local <l> state <s> tick <t> cells <WxH> <hex>
            out[int(f[1])] = (f[3] == "1", f[9], f[10] if len(f) > 10 else "",   # a 0x0 grid: no codes
                              "state %s tick %s" % (f[5], f[7]))
        return out

    def check_copies(self, test, owners, holders):
        """Each owner's own board against every holder's copy of it: a copy, the same grid size
        and every cell's ball code (a report the server took after the end is named on failure)."""
        boards = {p.uid: self.boards(p) for p in set(owners) | set(holders)}
        for owner in owners:
            local = [s for s, b in boards[owner.uid].items() if b[0]]
            test.assertEqual(len(local), 1)
            slot = local[0]
            mine = boards[owner.uid][slot]
            for other in holders:
                if other is owner:
                    continue
                with test.subTest(board_of=owner.uid, copy_at=other.uid):
                    copy = boards[other.uid].get(slot)
                    test.assertIsNotNone(copy)
                    test.assertFalse(copy[0])
                    test.assertEqual(copy[1], mine[1])       # grid size
                    late = [l for l in self.server.log.seen
                            if "slot %d reported after the end" % slot in l]
                    test.assertEqual(copy[2], mine[2],       # every cell's ball code
                                     "owner's board at %s, the copy at %s; late reports: %s"
                                     % (mine[3], copy[3], late))

    def close(self):
        for p in self.players:
            p.close()
        if self.server is not None:
            self.server.stop()
            self.server.log.file.close()


def _wait_for(predicate, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError("no %s within %d s" % (what, timeout))
        time.sleep(0.05)   # a file written by another process: look again



def played_match(bin_dir, source_dir, work, **options):
    """A whole match on stand-in data in the folder work, for a test's set-up: the closed Match,
    or the error after the clients' and the server's last words went to stderr."""
    data = os.path.join(work, "data")
    # The data tool's font without the whole Hangul block (half the time to make): some Korean
    # letters of the client's own messages are then missing, which only their look suffers from.
    make_data(source_dir, data, hangul=False)
    match = Match(bin_dir, source_dir, data, work, os.path.join(work, "shots"), video="dummy",
                  log=lambda text: print(text, file=sys.stderr), **options)
    try:
        match.run()
    except Exception:
        for p in match.players:
            print("--- %s stderr:\n%s" % (p.uid, p.stderr()[-3000:]), file=sys.stderr)
        print("--- server log (last lines):\n%s" % "\n".join(match.server.log.seen[-60:]),
              file=sys.stderr)
        raise
    finally:
        match.close()
    return match

def shop_server_args(files, hold=None, log=None):
    """The local server's options for a file server on `files` and tester1 in its shop items."""
    args = ["--file-server-root", files, "--wear", "%s:%d:%d" % (ACCOUNTS[1], SHOP_BALL_STYLE, SHOP_DECO_STYLE)]
    if hold:
        args += ["--file-server-hold", hold]
    if log:
        args += ["--file-server-log", log]
    return args


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bin_dir")
    ap.add_argument("source_dir")
    ap.add_argument("--data", help="stand-in data made before (else made into the work folder)")
    ap.add_argument("--shots", help="folder for the screen shots (default: a new temporary folder)")
    ap.add_argument("--video", default="offscreen")
    ap.add_argument("--play-seconds", type=float, default=6.0)
    ap.add_argument("--files", help="shop packs that only the file server has: the local server serves "
                                    "them and the first player wears them")
    args = ap.parse_args(argv)
    work = tempfile.mkdtemp(prefix="vy_match_")
    shots = os.path.abspath(args.shots or os.path.join(work, "shots"))
    data = args.data
    if data is None:
        data = os.path.join(work, "data")
        make_data(args.source_dir, data)
    match = Match(os.path.abspath(args.bin_dir), os.path.abspath(args.source_dir), os.path.abspath(data), work,
                  shots, video=args.video, play_seconds=args.play_seconds,
                  server_args=shop_server_args(os.path.abspath(args.files)) if args.files else ())
    try:
        match.run()
        print("result:", " ".join("%s %s" % kv for kv in sorted(match.results().items())))
    except Exception as e:
        print("the match did not play through: %s" % e, file=sys.stderr)
        print("server log and client output: %s" % work, file=sys.stderr)
        return 1
    finally:
        match.close()
    print("screen shots: %s" % shots)
    shutil.rmtree(os.path.join(work, "client1"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "client2"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
