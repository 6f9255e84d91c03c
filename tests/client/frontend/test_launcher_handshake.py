#!/usr/bin/env python3
"""The launcher hand-shake between two processes: the fake launcher (side 1) and the game
client's hand-off code run on its own (docking_client, side 0).

usage: test_launcher_handshake.py BIN_DIR INSTALL_DIR SOURCE_DIR
  INSTALL_DIR holds Kw/Kw.exe (file version 1.2.3.4) and Nr/Nr.exe (no version resource); the
  client runs in INSTALL_DIR/Vy, so it probes "..\\Kw\\Kw.exe" there.
"""
import itertools
import os
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR, INSTALL_DIR, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "peers", "launcher"))
import handoff_block as hb  # noqa: E402

_counter = itertools.count()
UID = os.geteuid()
OBJECT_NAMES = [("m", "xOnePipeShare"), ("l", "xOnePipeOnceMutex"), ("e", "xOnePipeAttachEvent0"),
                ("e", "xOnePipeCommEvent0"), ("e", "xOnePipeAttachEvent1"), ("e", "xOnePipeCommEvent1")]


def launcher_block():
    """A block as a launcher would send it: two players, three games, a game server."""
    b = hb.new_block()
    hb.put(b, "player_count", 2)
    for i, (pid, mail) in enumerate([("alpha", "alpha@hollowfair.net"), ("Beta2", "")]):
        hb.put_text(b, "player_id", pid, i)
        hb.put_text(b, "member_mail", mail, i)
        hb.put(b, "account", 3 + i, i)
        hb.put(b, "serial", 1000001 + i, i)
        hb.put(b, "ticket", 0xA0B0C0D0 + i, i)
        hb.put(b, "community", 7, i)
        hb.put(b, "premium_all", i, i)
        hb.put(b, "premium_games", 16 >> i, i)
        hb.put(b, "adult", i, i)
        hb.put(b, "female", 2 - i, i)
        hb.put(b, "myinfo1", 11 + i, i)
        hb.put(b, "myinfo2", 21 + i, i)
        hb.put(b, "myinfo3", 31 + i, i)
        hb.put(b, "myinfo4", 41 + i, i)
        hb.put(b, "rights", 0x8FF if i == 0 else 0, i)
    hb.put(b, "all_tickets_valid", 1)
    hb.put(b, "game_count", 3)
    for j, (gid, name, folder) in enumerate([(50, "Kestrin", "Kw"), (10, "Zimble", "Nr"), (40, "Lopsel", "Lp")]):
        hb.put(b, "game_id", gid, j)
        hb.put_text(b, "game_name", name, j)
        hb.put_text(b, "game_folder", folder, j)
        hb.put_text(b, "game_description", "about " + name, j)
        hb.put(b, "installed", 100 + j, j)
        hb.put(b, "game_launcher_word", 0xBEE0 + j, j)
        hb.put(b, "game_word1", 200 + j, j)
        hb.put(b, "game_state", 3 + j, j)
    hb.put(b, "share_value", 9)
    hb.put(b, "game_id_self", 50)
    hb.put(b, "server_game", 50)
    hb.put(b, "server_channel", 3)
    hb.put(b, "server_address", 0x7F000001)
    hb.put(b, "server_port", 3838)
    hb.put(b, "fullscreen", 0)
    for k, v in enumerate([1, 2, 3, 4]):
        hb.put(b, "window", v, k)
    hb.put(b, "login_number", 5)
    hb.put_text(b, "server_message", "welcome")
    hb.put_text(b, "member_login_url", "https://member.example/login")
    hb.put(b, "login_byte1", 7)
    hb.put(b, "login_byte2", 2)
    hb.put(b, "server_number", 12)
    hb.put(b, "player_index", 1)
    off, size = hb.LAUNCHER_AREA
    b[off:off + size] = bytes((i * 7 + 3) & 0xFF for i in range(size))
    return b


def parse_state(stdout):
    state = {}
    for line in stdout.splitlines():
        key, _, value = line.partition(" ")
        state[key] = value
    return state


class Handshake(unittest.TestCase):
    def setUp(self):
        self.suffixes = []
        self.new_channel()
        self.tmp = tempfile.TemporaryDirectory()
        self.out = self.tmp.name
        self.cwd = os.path.join(INSTALL_DIR, "Vy")
        os.makedirs(self.cwd, exist_ok=True)

    def new_channel(self):
        """A channel of its own: a client that ended without detaching leaves its half marked
        attached, which a later launcher on the same channel would take for a waiting client."""
        self.suffix = "_t%d_%d" % (os.getpid(), next(_counter))
        self.suffixes.append(self.suffix)
        self.env = dict(os.environ, VY_ONEPIPE_SUFFIX=self.suffix)

    def tearDown(self):
        for suffix in self.suffixes:
            for kind, name in OBJECT_NAMES:
                try:
                    os.unlink("/dev/shm/vy.%d.%s.%s%s" % (UID, kind, name, suffix))
                except FileNotFoundError:
                    pass
        self.tmp.cleanup()

    def start_launcher(self, block=None, codes="17,18,19", extra=()):
        args = [os.path.join(BIN_DIR, "fake_launcher"), self.suffix, self.out, "--codes", codes]
        if block is not None:
            path = os.path.join(self.out, "block.bin")
            with open(path, "wb") as f:
                f.write(block)
            args += ["--block", path]
        proc = subprocess.Popen(list(args) + list(extra), stdout=subprocess.PIPE, text=True)
        # Whatever the test's outcome, no launcher outlives it.
        self.addCleanup(self.stop_process, proc)
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        return proc

    @staticmethod
    def stop_process(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe:
                pipe.close()

    def run_client(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "docking_client")] + list(args), env=self.env,
                              cwd=self.cwd, capture_output=True, text=True, timeout=60)

    def wait_for_log_line(self, line, timeout=60):
        """Waits until the launcher has logged LINE; fails when it gave up or TIMEOUT seconds passed."""
        path = os.path.join(self.out, "launcher.log")
        end = time.monotonic() + timeout
        log = []
        while time.monotonic() < end:
            with open(path) as f:
                log = f.read().split("\n")
            if line in log:
                return
            if "no-client" in log or "done" in log:
                break
            time.sleep(0.02)
        self.fail("the launcher never logged %r: %r" % (line, log))

    def launcher_log(self, proc):
        proc.wait(timeout=60)
        proc.stdout.close()
        with open(os.path.join(self.out, "launcher.log")) as f:
            return f.read().split("\n")

    # -- start-up with the launcher first -------------------------------------------------------
    def test_launcher_first_hands_block_and_codes_and_hears_start_and_end(self):
        launcher = self.start_launcher(launcher_block())
        client = self.run_client()
        self.assertEqual(client.returncode, 0, client.stderr)
        s = parse_state(client.stdout)
        self.assertEqual(s["attached"], "1")
        self.assertEqual(s["players"], "2")
        self.assertEqual(s["player0.id"], "alpha")
        self.assertEqual(s["player1.id"], "Beta2")
        self.assertEqual(s["player0.serial"], "1000001")
        self.assertEqual(s["player1.ticket"], str(0xA0B0C0D1))
        self.assertEqual(s["player0.premiumGames"], "16")
        self.assertEqual(s["player0.mail"], "alpha@hollowfair.net")
        self.assertEqual(s["player1.myinfo"], "12,22,32,42")
        self.assertEqual(s["player0.rights"], str(0x8FF))
        self.assertEqual(s["allTicketsValid"], "1")
        self.assertEqual(s["share.gameIds"], "50,10,40")
        self.assertEqual(s["game50.name"], "Kestrin")
        self.assertEqual(s["game10.installed"], "101")
        self.assertEqual(s["game40.state"], "5")
        self.assertEqual(s["share.serverNumber"], "12")
        self.assertEqual(s["share.playerIndex"], "1")
        self.assertEqual(s["share.loginNumber"], "5")
        self.assertEqual(s["share.serverMessage"], "welcome")
        self.assertEqual(s["share.shareValue"], "9")
        self.assertEqual(s["server"], "50,3,%d,3838" % 0x7F000001)

        log = self.launcher_log(launcher)
        replies = [l for l in log if l.startswith("recv-")]
        self.assertEqual(len(replies), 3, log)
        self.assertEqual(replies[0], "recv-code 102")
        self.assertTrue(replies[1].startswith("recv-pid "))
        self.assertGreater(int(replies[1].split()[1]), 1)
        self.assertEqual(replies[2], "recv-code 255")
        self.assertIn("client-detached", log)

    # -- start-up with the client first: it runs without a launcher -----------------------------
    def test_client_first_runs_with_defaults_and_reports_nothing(self):
        # The client stays until its standard input closes, which happens only once the launcher
        # has seen it: no guess at how long a (busy) machine takes to start the launcher.
        client = subprocess.Popen([os.path.join(BIN_DIR, "docking_client"), "--hold"], env=self.env, cwd=self.cwd,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_process, client)
        first = client.stdout.readline().strip()
        self.assertEqual(first, "attached 0")
        launcher = self.start_launcher(launcher_block())
        self.wait_for_log_line("client-attached")
        client.stdin.close()
        # Read through the same buffered pipe as the first line (communicate would bypass it).
        out = client.stdout.read()
        err = client.stderr.read()
        client.wait(timeout=60)
        client.stdout.close()
        client.stderr.close()
        self.assertEqual(client.returncode, 0, err)
        s = parse_state(first + "\n" + out)
        self.assertEqual(s["players"], "0")
        self.assertEqual(s["share.gameId"], "50")
        self.assertEqual(s["share.gameIds"], "10,30,40,50")
        self.assertEqual(s["game50.folder"], "Kw")
        self.assertEqual(s["game50.name"], "")
        self.assertEqual(s["game50.installed"], "7")  # 1.2.3.4: 3 XOR 4
        self.assertEqual(s["game10.installed"], "0")  # a client without a version resource
        self.assertEqual(s["game30.installed"], "0")  # no client at all
        self.assertNotIn("server", s)

        log = self.launcher_log(launcher)
        self.assertIn("client-attached", log)
        self.assertEqual([l for l in log if l.startswith("recv-")], [], log)
        self.assertIn("client-detached", log)

    # -- a launcher that hands over something wrong ---------------------------------------------
    def test_wrong_blocks_and_codes_end_the_start_up(self):
        good = launcher_block()
        bad_marker = bytearray(good)
        bad_marker[0] = ord("X")
        three_players = bytearray(good)
        hb.put(three_players, "player_count", 3)
        seventeen_games = bytearray(good)
        hb.put(seventeen_games, "game_count", 17)
        bad_index = bytearray(good)
        hb.put(bad_index, "player_index", 2)
        cases = [
            ("wrong marker, right codes", bad_marker, "17,18,19", "! Failed in OnePipe -1.1"),
            ("short block", good[:-1], "17,18,19", "! Failed in OnePipe -1.1"),
            ("three players", three_players, "17,18,19", "! Failed in OnePipe -1.1"),
            ("seventeen games", seventeen_games, "17,18,19", "! Failed in OnePipe -1.1"),
            ("player index 2", bad_index, "17,18,19", "! Failed in OnePipe -1.1"),
            ("first code not 17", good, "18,18,19", "! Failed in OnePipe -1.2"),
            ("17, 19, 18", good, "17,19,18", "! Failed in OnePipe -2"),
            ("no 19 before the launcher leaves", good, "17,18", "! Failed in OnePipe -3"),
        ]
        for name, block, codes, message in cases:
            with self.subTest(name):
                self.new_channel()
                launcher = self.start_launcher(block, codes, extra=["--no-replies"])
                client = self.run_client()
                # A client that stops its start-up ends at once, still marked attached; the
                # launcher would wait for it in vain.
                launcher.terminate()
                launcher.wait(timeout=60)
                launcher.stdout.close()
                self.assertEqual(client.returncode, 1)
                self.assertEqual(client.stderr.strip(), message)
                self.assertNotIn("attached", client.stdout)

    # -- a channel that cannot be opened ends the process before it starts ---------------------
    def test_unusable_channel_ends_the_process_with_0xFF11(self):
        # Someone else's (group-readable) object under the channel's name is refused.
        path = "/dev/shm/vy.%d.m.xOnePipeShare%s" % (UID, self.suffix)
        fd = os.open(path, os.O_CREAT | os.O_WRONLY, 0o644)
        os.fchmod(fd, 0o644)
        os.close(fd)
        client = self.run_client()
        self.assertEqual(client.returncode, 0xFF11 & 0xFF)
        self.assertEqual(client.stdout, "")
        self.assertEqual(client.stderr, "")

    # -- redirect: the block goes back to the launcher ------------------------------------------
    def handback(self, block, *client_args):
        launcher = self.start_launcher(block)
        client = self.run_client(*client_args)
        self.assertEqual(client.returncode, 0, client.stderr)
        log = self.launcher_log(launcher)
        replies = [l for l in log if l.startswith("recv-")]
        self.assertEqual([replies[0], replies[2], replies[3], replies[4]],
                         ["recv-code 102", "recv-code 20", "recv-block 43924", "recv-code 254"], log)
        with open(os.path.join(self.out, "handback.bin"), "rb") as f:
            return f.read()

    def test_redirect_hands_back_block_with_new_server_players_and_window(self):
        sent = launcher_block()
        message = "m" * 600
        back = self.handback(sent, "--redirect", "40,9,%d,4000" % 0x0A000002, "--window", "10,20,810,620",
                             "--myinfo1", "777", "--server-message", message)
        self.assertEqual(len(back), hb.SIZE)
        self.assertEqual(hb.get(back, "marker"), 0x55)
        # The redirect's game server.
        self.assertEqual([hb.get(back, n) for n in ("server_game", "server_channel", "server_address", "server_port")],
                         [40, 9, 0x0A000002, 4000])
        # Windowed (the launcher's fullscreen flag is 0): the main window's rectangle.
        self.assertEqual([hb.get(back, "window", k) for k in range(4)], [10, 20, 810, 620])
        # Players as the client holds them now.
        self.assertEqual(hb.get(back, "player_count"), 2)
        self.assertEqual(hb.get_text(back, "player_id", 1), b"Beta2")
        self.assertEqual(hb.get(back, "myinfo1", 0), 777)
        self.assertEqual(hb.get(back, "myinfo1", 1), 12)
        self.assertEqual(hb.get(back, "rights", 0), 0x8FF)
        # Login bytes 7 and 2 -> 0x0207 at 204; the long server message cut to 511 and a NUL.
        self.assertEqual(hb.get(back, "login_byte1"), 7)
        self.assertEqual(hb.get(back, "login_bytes"), 0x0207)
        off = hb.TEXTS["server_message"][0]
        self.assertEqual(back[off:off + 512], b"m" * 511 + b"\0")
        self.assertEqual(hb.get(back, "myinfo1", 1), 12)  # right after the message: intact
        # The game table and the launcher's own bytes travel back unchanged.
        self.assertEqual(hb.get(back, "game_count"), 3)
        self.assertEqual([hb.get(back, "game_id", j) for j in range(3)], [50, 10, 40])
        self.assertEqual(hb.get_text(back, "game_description", 2), b"about Lopsel")
        self.assertEqual([hb.get(back, "game_launcher_word", j) for j in range(3)], [0xBEE0, 0xBEE1, 0xBEE2])
        off, size = hb.LAUNCHER_AREA
        self.assertEqual(back[off:off + size], sent[off:off + size])
        self.assertEqual(hb.get(back, "share_value"), 9)
        self.assertEqual(hb.get(back, "server_number"), 12)
        self.assertEqual(hb.get(back, "player_index"), 1)

    def test_fullscreen_client_hands_back_the_rectangle_it_received(self):
        sent = launcher_block()
        hb.put(sent, "fullscreen", 1)
        back = self.handback(sent, "--redirect", "50,1,1,1", "--window", "10,20,810,620")
        self.assertEqual([hb.get(back, "window", k) for k in range(4)], [1, 2, 3, 4])


if __name__ == "__main__":
    unittest.main(verbosity=2)
