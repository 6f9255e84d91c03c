#!/usr/bin/env python3
"""The client's windows as a person meets them, without the launcher: the command line's
address, the developer login's "Quick Login" window (keys typed into it), and then the game's
window "Kw". One run happens on an X server of the test's own, where the windows' names and
classes are read as the window system knows them.

usage: test_windows_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import os
import subprocess
import sys
import time
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import client_harness as ch  # noqa: E402

LOCALHOST = 0x7F000001
NO_LOGIN = "! No launcher and no developer login"


def sanitizer_build():
    """Whether the client was built with AddressSanitizer."""
    with open(os.path.join(BIN_DIR, "VyClient"), "rb") as f:
        return b"__asan_init" in f.read()


class CommandLine(unittest.TestCase):
    CASES = ["localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "127.0.0.1 extra", "0x7f.0.0.1"]

    def test_an_argument_that_is_not_a_dotted_address_is_refused(self):
        for arg in self.CASES:
            with self.subTest(arg=arg):
                proc = subprocess.run([os.path.join(BIN_DIR, "VyClient")] + arg.split(), cwd=BIN_DIR,
                                      env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"),
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=ch.DEADLINE)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn('"%s" is not a dotted IPv4 address' % arg, proc.stderr)


class QuickLogin(unittest.TestCase):
    def setUp(self):
        self.server = ch.GameServer(SOURCE_DIR)
        self.addCleanup(self.server.stop)

    def new_run(self, video="dummy"):
        run = ch.ClientRun(BIN_DIR, SOURCE_DIR, ["--standalone"], video=video)
        self.addCleanup(run.close)
        with open(os.path.join(run.cwd, "selfdebug.txt"), "w") as f:
            f.write("server 127.0.0.1 %d\n1 tester01 pass1234\n2 tester02 pw2 tester03 pw3\n" % self.server.port)
        return run

    def expect(self, run, ptype):
        packet = run.wait_packet(self.server, ptype)
        self.assertIsNotNone(packet, "no packet %d; client stderr: %s; server: %s" % (
            ptype, run.stderr(), self.server.out.seen[-20:]))
        return packet

    def open_window(self, run):
        """Starts the client and waits for its Quick Login window."""
        run.start_client("127.0.0.1")
        run.connect_driver(title=ch.QUICK_LOGIN)

    def log_in(self, run):
        """The server's side of a login that the window started: the game server is this one."""
        self.server.command(op="login_answer", result=0, message="Welcome",
                            players=[{"serial": 77, "ticket": 5}] * len(self.seen_login["ids"]))
        self.expect(run, 12)
        self.server.command(op="server_answer", type=7, result=1, game=50, channel=0, address=LOCALHOST,
                            port=self.server.port)
        return self.expect(run, 7)

    def login(self, run):
        self.seen_login = self.expect(run, 3)
        return self.seen_login

    def test_a_record_key_with_alt_fills_both_players_and_return_logs_them_in(self):
        run = self.new_run()
        run.start_client("127.0.0.1", record=2)
        login = self.login(run)
        self.assertEqual((login["ids"], login["passwords"]), (["tester02", "tester03"], ["pw2", "pw3"]))
        enter = self.log_in(run)
        self.assertEqual([p["id"] for p in enter["players"]], ["tester02", "tester03"])

    def test_typed_korean_and_tab_fill_the_fields(self):
        run = self.new_run()
        self.open_window(run)
        # The 1P id has the focus; Tab goes on to the 1P password. The password edit has no
        # input method: its characters come from the keys, text from a method is not taken.
        for command in ("text 가나", "text 다1", "key Backspace", "text 2", "key Tab", "key s", "key e",
                        "key c", "key R shift", "text 가x", "key 1", "key Return"):
            run.do(command)
        login = self.login(run)
        self.assertEqual([i.encode("latin-1").decode("cp949") for i in login["ids"]], ["가나다2"])
        self.assertEqual(login["passwords"], ["secR1"])
        self.assertNotIn("secR1", run.stderr())

    def test_ok_without_a_1p_id_keeps_the_window_and_escape_cancels(self):
        run = self.new_run()
        self.open_window(run)
        run.do("key Return")
        run.do("key 3 alt")   # no third record: the fields are emptied
        run.do("key Return")
        run.do("key Escape")
        self.assertEqual(run.wait_client(), 1, run.stderr())
        err = run.stderr()
        # Without a screen the refusal's message box is written to standard error, once a try.
        self.assertEqual(err.count("아아.. 피곤하다. 그러지마라."), 2, err)
        self.assertIn(NO_LOGIN, err)
        # Only the look at the login server connected: no login was tried.
        self.server.out.drain()
        self.assertEqual(self.server.out.seen.count("ACCEPT"), 1)

    def test_under_x_the_quick_login_window_comes_first_then_the_window_kw(self):
        if sanitizer_build():
            # The sanitizer build's client waits for ever for the answer to its first GLX request
            # to this X server (SDL's window creation, inside libGLX_mesa); the default build
            # checks the windows.
            self.skipTest("no GLX answer for the sanitizer build on the test's X server")
        xvfb = ch.Xvfb()
        self.addCleanup(xvfb.stop)
        run = self.new_run(video="x11")
        # The software renderer (no GL on the test's X server); in the sanitizer build the X
        # libraries' own memory at exit is not the client's leak.
        run.env.update(DISPLAY=xvfb.display, SDL_RENDER_DRIVER="software",
                       ASAN_OPTIONS=run.env["ASAN_OPTIONS"] + ":detect_leaks=0")
        self.open_window(run)
        windows = self.wait_windows(xvfb, "Quick Login")
        self.assertNotIn("Kw", [name for _, name in windows])
        # The look at the login server came first.
        self.assertIsNotNone(self.server.out.wait_for(lambda l: l == "ACCEPT"))
        dialog = [w for w, name in windows if name == "Quick Login"][0]
        # Its picture: four white edits, then dark text (labels, buttons, the group captions).
        end = time.monotonic() + ch.DEADLINE
        while True:
            try:
                width, height, rgb = xvfb.capture(dialog)
            except subprocess.CalledProcessError:
                # The window went while it was looked at (the video layer may make a window
                # anew as it chooses its renderer): look at the window of that name now.
                if time.monotonic() > end:
                    raise
                windows = self.wait_windows(xvfb, "Quick Login")
                dialog = [w for w, name in windows if name == "Quick Login"][0]
                continue
            pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
            if pixels.count(b"\xff\xff\xff") > 4 * 60 * 12 or time.monotonic() > end:
                break
        self.assertGreater(pixels.count(b"\xff\xff\xff"), 4 * 60 * 12, "no edits drawn")
        self.assertGreater(sum(1 for p in pixels if max(p) < 64), 200, "no text drawn")
        self.assertGreater(width, 250)
        self.assertGreater(height, 100)

        run.do("key 1 alt")
        run.do("key Return")
        self.login(run)
        self.log_in(run)
        windows = self.wait_windows(xvfb, "Kw")
        self.assertNotIn("Quick Login", [name for _, name in windows])
        main = [w for w, name in windows if name == "Kw"][0]
        self.assertEqual(xvfb.property(main, "WM_NAME"), '"Kw"')
        self.assertEqual(xvfb.property(main, "WM_CLASS"), '"Kw", "Kw"')
        run.do("close")
        self.assertEqual(run.wait_client(), 0, run.stderr())

    def test_under_x_without_a_window_manager_the_full_screen_shows_the_whole_picture(self):
        if sanitizer_build():
            self.skipTest("no GLX answer for the sanitizer build on the test's X server")
        xvfb = ch.Xvfb()  # 1280 x 1024, no window manager
        self.addCleanup(xvfb.stop)
        run = self.new_run(video="x11")
        run.env.update(DISPLAY=xvfb.display, SDL_RENDER_DRIVER="software",
                       ASAN_OPTIONS=run.env["ASAN_OPTIONS"] + ":detect_leaks=0")
        # The stand-in data's default: full screen (no settings file says otherwise).
        self.assertFalse(os.path.exists(os.path.join(run.cwd, "filesetting.txt")))
        self.open_window(run)
        run.do("key 1 alt")
        run.do("key Return")
        self.login(run)
        self.log_in(run)
        main = [w for w, name in self.wait_windows(xvfb, "Kw") if name == "Kw"][0]
        screen = xvfb.geometry("root")
        # The window covers the screen ...
        self.assertEqual(xvfb.geometry(main), screen)
        # ... and shows the whole picture of the stage (the server select screen), scaled to the
        # screen and centred: the client's own screen shot of it, point for point. The picture
        # may still be fading in at the first look: look again until it has settled.
        _, _, width, height = screen
        scale = min(width / 800, height / 600)
        left, top = (width - 800 * scale) / 2, (height - 600 * scale) / 2
        end = time.monotonic() + ch.DEADLINE
        while True:
            shot_width, shot_height, shot = ch.read_bmp(run.take_screenshot())
            self.assertEqual((shot_width, shot_height), (800, 600))
            _, _, rgb = xvfb.capture("root")
            points = same = 0
            for y in range(4, 600, 12):
                for x in range(4, 800, 12):
                    sx, sy = int(left + (x + 0.5) * scale), int(top + (y + 0.5) * scale)
                    at = (sy * width + sx) * 3
                    points += 1
                    same += all(abs(a - b) <= 24 for a, b in zip(shot(x, y), rgb[at:at + 3]))
            if same >= points * 0.97 or time.monotonic() > end:
                break
        self.assertGreaterEqual(same, points * 0.97, "%d of %d points as in the screen shot" % (same, points))
        run.do("close")
        self.assertEqual(run.wait_client(), 0, run.stderr())

    def wait_windows(self, xvfb, name):
        """The screen's named windows once one of them has that name (and the other window of
        the client has gone)."""
        end = time.monotonic() + ch.DEADLINE
        while time.monotonic() < end:
            windows = xvfb.windows()
            names = [n for _, n in windows]
            if name in names and ("Kw" not in names or "Quick Login" not in names):
                return windows
            time.sleep(0.05)
        self.fail("no window %r on the screen: %s" % (name, xvfb.windows()))


if __name__ == "__main__":
    unittest.main()
