#!/usr/bin/env python3
"""The real game client, started as the portal starts it, against the fake launcher and the
fake game server.

usage: test_client_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import ctypes
import os
import signal
import sys
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import client_harness as ch  # noqa: E402

BACKGROUND = (40, 120, 200)
NOTICE_GREY = (200, 200, 200)  # make_game_data.py's notice picture
HAS_CONVERT = os.path.exists("/usr/bin/convert")


def launcher_block(port, channel=3):
    """Two local players."""
    return ch.launcher_block(port, channel, players=(ch.ALPHA, ("Beta2", 1000002, 0xA0B0C0D1)))


class Run(unittest.TestCase):
    def new_run(self, data_args=()):
        run = ch.ClientRun(BIN_DIR, SOURCE_DIR, data_args)
        self.addCleanup(run.close)
        return run

    def new_server(self, **kwargs):
        server = ch.GameServer(SOURCE_DIR, **kwargs)
        self.addCleanup(server.stop)
        return server

    def replies(self, run):
        return [l for l in run.launcher_log() if l.startswith("recv-")]


class WithLauncher(Run):
    def start(self, data_args=()):
        server = self.new_server()
        run = self.new_run(data_args)
        run.start_launcher(launcher_block(server.port))
        run.start_client()
        return server, run

    def test_reaches_the_first_stage_and_ends_when_its_window_closes(self):
        server, run = self.start()
        enter = run.wait_packet(server, 7)
        self.assertIsNotNone(enter, "no entry request; client stderr: %s" % run.stderr())
        self.assertEqual([p["id"] for p in enter["players"]], ["alpha", "Beta2"])
        self.assertEqual([p["ticket"] for p in enter["players"]], [0xA0B0C0D0, 0xA0B0C0D1])
        self.assertTrue(enter["complete"])
        # The first ping leaves in the first turns of the main loop, with the first stage shown.
        self.assertIsNotNone(run.wait_packet(server, 20), run.stderr())

        run.connect_driver()
        shot = run.take_screenshot()
        width, height, pixel = ch.read_bmp(shot)
        self.assertEqual((width, height), (800, 600))
        if HAS_CONVERT:
            # The server select stage's background, once it has faded in.
            for _ in range(50):
                r, g, b = pixel(400, 300)
                if max(abs(r - BACKGROUND[0]), abs(g - BACKGROUND[1]), abs(b - BACKGROUND[2])) <= 12:
                    break
                os.unlink(shot)
                shot = run.take_screenshot()
                width, height, pixel = ch.read_bmp(shot)
            self.assertLessEqual(max(abs(a - e) for a, e in zip(pixel(400, 300), BACKGROUND)), 12, pixel(400, 300))

        # Mouse and text reach the client as a person's would; the stage has nothing to do with
        # them yet, and the client goes on.
        for command in ("move 100 120", "click 100 120", "click 300 200 right", "text 가a"):
            run.do(command)
        run.take_screenshot()
        self.assertIsNone(run.client.poll())

        run.do("close")
        self.assertEqual(run.wait_client(), 0, run.stderr())
        replies = self.replies(run)
        self.assertEqual(replies[0], "recv-code 102")
        self.assertEqual(replies[1], "recv-pid %d" % run.client.pid)
        self.assertEqual(replies[2:], ["recv-code 255"])
        self.assertIn("client-detached", run.launcher_log())

    def test_a_server_that_closes_the_connection_ends_the_run_after_one_notice(self):
        server, run = self.start()
        self.assertIsNotNone(run.wait_packet(server, 20), run.stderr())
        run.connect_driver()
        server.command(op="close")
        # The notice stays up until the player closes it (a grey box in the middle of the screen).
        for _ in range(100):
            _, _, pixel = ch.read_bmp(run.take_screenshot())
            if max(abs(a - e) for a, e in zip(pixel(250, 210), NOTICE_GREY)) <= 12:
                break
        self.assertLessEqual(max(abs(a - e) for a, e in zip(pixel(250, 210), NOTICE_GREY)), 12)
        self.assertIsNone(run.client.poll())
        # Enter closes it and the client ends.
        run.do("key Return")
        self.assertEqual(run.wait_client(), 0, run.stderr())
        self.assertEqual(self.replies(run)[-1], "recv-code 255")

    def test_a_fault_of_the_main_thread_leaves_the_crash_report_and_ends_with_a_failure(self):
        server, run = self.start()
        self.assertIsNotNone(run.wait_packet(server, 20), run.stderr())
        # An access violation delivered to the main thread itself (its thread id is the process
        # id), while the main loop runs.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.tgkill(run.client.pid, run.client.pid, signal.SIGSEGV), 0,
                         os.strerror(ctypes.get_errno()))
        self.assertEqual(run.wait_client(), 1, run.stderr())
        self.assertIn("! Process crashed.", run.stderr())
        report = os.path.join(run.env["XDG_CONFIG_HOME"], "HollowFair", "HF_Crash_info.nfo")
        with open(report, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("EC : C0000005 ", text)
        # The stack walk names the client's own program among the modules.
        self.assertIn("VyClient", text)


class StartFailures(Run):
    def test_a_game_server_that_cannot_be_reached_ends_the_run_with_its_text(self):
        server = self.new_server()
        port = server.port
        server.stop()  # nothing listens there any more
        run = self.new_run()
        run.start_launcher(launcher_block(port))
        run.start_client()
        self.assertEqual(run.wait_client(), 1)
        err = run.stderr()
        # Shown in a message box (standard error without a screen): no channel is known yet.
        self.assertRegex(err, r"로그인 서버 접속에 실패했습니다\. \(\d+\) DEF1")
        self.assertIn("! Failed to connect to the game server", err)
        # The start goes on to its end; the main loop then ends at once.
        self.assertEqual(self.replies(run)[0], "recv-code 102")
        self.assertEqual(self.replies(run)[-1], "recv-code 255")

    # (what is missing, the text on standard error)
    CASES = [
        ("font", "! Failed in loading font files"),
        ("ry", "! Failed to open the pack ../Ry"),
        ("kw", "! Failed to open the pack Kw"),
        ("strings", "! Failed to load the string table Etc/RyLang"),
        ("objects", "! Cannot load object description table"),
    ]

    def test_each_failing_step_ends_with_its_text_a_failure_code_and_the_launcher_told(self):
        for omit, text in self.CASES:
            with self.subTest(missing=omit):
                server = self.new_server()
                run = self.new_run(["--launcher", "--omit", omit])
                run.start_launcher(launcher_block(server.port))
                run.start_client()
                self.assertEqual(run.wait_client(), 1)
                self.assertIn(text, run.stderr())
                log = run.launcher_log()
                self.assertEqual([l for l in log if l.startswith("recv-")], ["recv-code 255"], log)
                self.assertIn("client-detached", log)

    def test_without_launcher_and_developer_login_the_client_ends_before_any_window(self):
        run = self.new_run(["--standalone"])
        run.start_client("127.0.0.1")
        self.assertEqual(run.wait_client(), 1)
        self.assertIn("! No launcher and no developer login", run.stderr())
        self.assertEqual(run.screenshots(), [])


if __name__ == "__main__":
    unittest.main()
