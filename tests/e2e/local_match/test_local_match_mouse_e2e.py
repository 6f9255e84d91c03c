#!/usr/bin/env python3
"""The board played with the mouse at full screen: two clients of a local match on an X server of
the test's own (1920 x 1080, no window manager, so each window covers the screen and the 800 x 600
picture is scaled 1.8 times, 240 pixels in from the left). Once the match runs, the real pointer
(XTest) presses the middle of a cell of the board under it, as the cell is drawn on the screen:
the ball there is selected as the key path's Space selects one (the selection sound); dragged on
to a neighbouring cell, the two balls swap (the board's report to the server).

Everything waits for what the client shows it took: a ball selected is heard (sound 12), a swap
is reported (packet 97). The board reads the buttons' states once a game step, so a press and a
release both made between two reads would be one long hold; the walk therefore presses once and
drags, and presses only when the board is known to take its input (a selection with the keys was heard).

usage: test_local_match_mouse_e2e.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import ctypes
import os
import sys
import tempfile
import time
import unittest

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import client_harness as ch  # noqa: E402
import local_match as lm  # noqa: E402

SCREEN = (1920, 1080)
SCALE = min(SCREEN[0] / 800, SCREEN[1] / 600)
LEFT, TOP = (SCREEN[0] - int(800 * SCALE)) // 2, (SCREEN[1] - int(600 * SCALE)) // 2
SELECT_SOUND = 12
START_SOUND = 11
SWAP_REPORT = 97


def on_screen(x, y):
    """The screen pixel at the middle of picture pixel (x, y)'s scaled block."""
    return LEFT + int((x + 0.5) * SCALE), TOP + int((y + 0.5) * SCALE)


def cell_middle(x, y):
    """The middle of cell (x, y) of a one-player screen's own board, in picture pixels: the
    stand-in maps are 5 wide; rows count upwards, odd rows shifted right by half a cell."""
    return 393 + 17 + (2 * x + (y & 1)) * 19, 54 + 427 - y * 11


def sanitizer_build():
    with open(os.path.join(BIN_DIR, "VyClient"), "rb") as f:
        return b"__asan_init" in f.read()


class Pointer:
    """The X server's pointer, moved and pressed through XTest."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in (self.x11.XCloseDisplay, self.x11.XDefaultRootWindow):
            f.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        u, i = ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)
        self.x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, u, u, i, i, i, i,
                                           ctypes.POINTER(ctypes.c_uint)]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open " + display)

    def _sync(self):
        # The server has made the events once it answered: the client's next read finds them.
        self.x11.XSync(self.d, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self._sync()

    def press(self):
        self.xtst.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self._sync()

    def release(self):
        self.xtst.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self._sync()

    def window_under(self):
        """The top-level window under the pointer (the one that gets its events), as an id."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.d, self.x11.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(child),
                               ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy),
                               ctypes.byref(mask))
        return child.value

    def close(self):
        self.x11.XCloseDisplay(self.d)


class Done(Exception):
    """Ends the walk once the mouse is checked: the rest of the match is not this test's."""


def wait_for(predicate, what):
    """Waits until `predicate` (a look at the client's debug file or the server's log) holds."""
    end = time.monotonic() + lm.DEADLINE
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError("no %s within %d s" % (what, lm.DEADLINE))
        time.sleep(0.02)   # a file written by another process: look again


class MouseOnTheBoard(unittest.TestCase):
    def test_a_ball_pressed_with_the_pointer_is_selected_and_dragged_onto_a_neighbour_swaps(self):
        if sanitizer_build():
            self.skipTest("no GLX answer for the sanitizer build on the test's X server")
        xvfb = ch.Xvfb("%dx%d" % SCREEN)
        self.addCleanup(xvfb.stop)
        pointer = Pointer(xvfb.display)
        self.addCleanup(pointer.close)
        saved = {k: os.environ.get(k) for k in ("DISPLAY", "SDL_RENDER_DRIVER")}

        def restore():
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.addCleanup(restore)
        # Both clients on this X server, full screen (the stand-in data's default), drawn by
        # SDL's software renderer (no GL here).
        os.environ.update(DISPLAY=xvfb.display, SDL_RENDER_DRIVER="software")
        self.patch_click()
        tmp = tempfile.TemporaryDirectory(prefix="vy_local_match_mouse_")
        self.addCleanup(tmp.cleanup)
        data = os.path.join(tmp.name, "data")
        lm.make_data(SOURCE_DIR, data, hangul=False)
        seen = {}

        def mouse(match):
            # The clients' windows lie one over the other: the pointer's events go to the one
            # under it.
            pointer.move(*on_screen(*cell_middle(2, 4)))
            pid = int(xvfb.property("0x%x" % pointer.window_under(), "_NET_WM_PID"))
            player = [p for p in match.players if p.proc.pid == pid][0]
            log = match.server.log
            selections = lambda: player.sounds().count(SELECT_SOUND)  # noqa: E731
            # The board takes its input once the count-down is over (the start's sound 11 ends
            # it): the key path selects a ball of the left column (Space on the cursor's cell,
            # then up a row pair, until a selection is heard).
            wait_for(lambda: START_SOUND in player.sounds(), "end of the count-down")
            end = time.monotonic() + lm.DEADLINE
            while selections() == 0:
                self.assertLess(time.monotonic(), end, "no key selection: %s" % player.sounds())
                player.press("Space")
                if selections() == 0:
                    player.press("Up")
            # The pointer presses the ball at (2, 4), no neighbour of a cell of the left column:
            # the selection moves there, heard as the key's was.
            before = selections()
            pointer.press()
            wait_for(lambda: selections() > before, "selection of the pressed ball: %s" % player.sounds())
            seen["selected"] = True
            # Dragged on to its lower right neighbour (2, 3) with the button down: the two balls
            # swap, reported.
            swaps = len(log.packets(player.uid, "<-", SWAP_REPORT))
            pointer.move(*on_screen(*cell_middle(2, 3)))
            seen["swaps"] = log.wait_packet(player.uid, "<-", SWAP_REPORT, after=swaps) - swaps
            seen["sounds"] = player.sounds()
            pointer.release()
            raise Done()

        match = lm.Match(BIN_DIR, SOURCE_DIR, data, tmp.name, os.path.join(tmp.name, "shots"), video="x11",
                         log=lambda text: print(text, file=sys.stderr), on_started=mouse)
        try:
            match.run()
        except Done:
            pass
        except Exception:
            for p in match.players:
                print("--- %s stderr:\n%s" % (p.uid, p.stderr()[-3000:]), file=sys.stderr)
            raise
        finally:
            match.close()
        self.assertTrue(seen.get("selected"))
        self.assertGreaterEqual(seen.get("swaps", 0), 1)

    def patch_click(self):
        """The walk's own clicks (through the test driver) in window pixels of this screen."""
        original = lm.Player.click

        def click(player, x, y):
            player.do("click %d %d" % on_screen(x, y))
        lm.Player.click = click
        self.addCleanup(setattr, lm.Player, "click", original)


if __name__ == "__main__":
    unittest.main()
