"""Runs the real game client for a test: a small installation made by make_game_data.py, the fake
game server, the fake launcher, and the client itself under SDL's dummy drivers with the test
driver preloaded, so that the test can press keys, click and take screen shots.

Everything waits for events (a line from a peer, a file, a process end) with a deadline; nothing
sleeps to let something happen.
"""
import itertools
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "launcher"))
import handoff_block as hb  # noqa: E402

_counter = itertools.count()
UID = os.geteuid()
CHANNEL_OBJECTS = [("m", "xOnePipeShare"), ("l", "xOnePipeOnceMutex"), ("e", "xOnePipeAttachEvent0"),
                   ("e", "xOnePipeCommEvent0"), ("e", "xOnePipeAttachEvent1"), ("e", "xOnePipeCommEvent1")]
DEADLINE = 60
MAIN_WINDOW = "Kw"
QUICK_LOGIN = "Quick Login"


def client_env(bin_dir, config, suffix, driver_socket, debug_path, video="dummy"):
    """The environment of one client run: SDL's drivers, its own settings folder and launcher
    channel, the test driver preloaded on its own socket, the debug output into a file."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, SDL_VIDEODRIVER=video, SDL_AUDIODRIVER="dummy", XDG_CONFIG_HOME=config,
                VY_ONEPIPE_SUFFIX=suffix, VY_TEST_DRIVER=driver_socket, VY_DEBUG_OUTPUT=debug_path,
                # the download agent's neighbour queries stay on this machine
                LUM_MULTICAST_INTERFACE=os.environ.get("LUM_MULTICAST_INTERFACE", "127.0.0.1"),
                LD_PRELOAD=os.path.join(bin_dir, "libvy_test_driver.so"),
                # The driver is preloaded ahead of the sanitizer's runtime in that build.
                ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")


def remove_channel_objects(suffix):
    """The launcher channel's named objects of a run, once nothing uses them."""
    for kind, name in CHANNEL_OBJECTS:
        try:
            os.unlink("/dev/shm/vy.%d.%s.%s%s" % (UID, kind, name, suffix))
        except FileNotFoundError:
            pass


class Driver:
    """The connection to the test driver inside one client (see driver/test_driver.cpp)."""

    def __init__(self, path, proc, who="client", timeout=DEADLINE):
        import socket
        self.who = who
        end = time.monotonic() + timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                break
            except OSError:
                s.close()
                if time.monotonic() > end or proc.poll() is not None:
                    raise RuntimeError("%s: the test driver never listened" % who)
                # The client has not loaded the driver yet: ask again shortly.
                time.sleep(0.02)
        self.sock = s
        self.file = s.makefile("rw")

    def do(self, command):
        self.file.write(command + "\n")
        self.file.flush()
        reply = self.file.readline().strip()
        if reply != "ok":
            raise RuntimeError("%s: driver %r: %r" % (self.who, command, reply))

    def quick_login(self, record):
        """The developer login's window as a person uses it: Alt and the record's digit fill the
        fields, Return presses OK."""
        self.do("wait-window " + QUICK_LOGIN)
        self.do("key %d alt" % record)
        self.do("key Return")

    def close(self):
        try:
            self.file.close()
            self.sock.close()
        except OSError:
            pass


class LineReader:
    """Collects the lines a process writes to its stdout, for waiting on them."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def drain(self):
        """Takes in every line that has come so far, without waiting."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return
            if line is None:
                self.lines.put(None)
                return
            self.seen.append(line)

    def wait_for(self, predicate, timeout=DEADLINE):
        """The first new line that satisfies predicate; None at the deadline or the stream's end."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self.lines.put(None)
                return None
            self.seen.append(line)
            if predicate(line):
                return line


LOCALHOST = 0x7F000001
ALPHA = ("alpha", 1000001, 0xA0B0C0D0)


def launcher_block(port, channel=0, players=(ALPHA,), member=None, check_url=None):
    """The launcher's hand-off: the players (id, serial, ticket) logged in, the game server on
    this machine, windowed; member and check_url make the first player's adult state wait for
    the member service."""
    b = hb.new_block()
    if member is not None:
        hb.put_text(b, "member_mail", member, 0)
        hb.put(b, "adult", 2, 0)  # not yet confirmed
        hb.put_text(b, "member_check_url", check_url)
    hb.put(b, "player_count", len(players))
    for i, (pid, serial, ticket) in enumerate(players):
        hb.put_text(b, "player_id", pid, i)
        hb.put(b, "serial", serial, i)
        hb.put(b, "ticket", ticket, i)
    hb.put(b, "all_tickets_valid", 1)
    hb.put(b, "game_id_self", 50)
    hb.put(b, "server_game", 50)
    hb.put(b, "server_channel", channel)
    hb.put(b, "server_address", LOCALHOST)
    hb.put(b, "server_port", port)
    hb.put(b, "fullscreen", 0)
    hb.put(b, "server_number", 1)
    return bytes(b)


def expect_packet(test, run, server, ptype):
    """The next packet of that type from the client; the test fails with the client's and the
    server's last words when none comes."""
    packet = run.wait_packet(server, ptype)
    test.assertIsNotNone(packet, "no packet %d; client exit %s; client stderr: %s; server: %s" % (
        ptype, run.client.poll(), run.stderr(), server.out.seen[-20:]))
    return packet


def screen_pixels(run):
    """The pixels of a screen shot taken now, without the file's headers."""
    with open(run.take_screenshot(), "rb") as f:
        return f.read()[54:]


def enter_first_channel(test, run, server, channels):
    """From the server select stage: sends the channel list and its user counts, and once the list
    is on the screen (the picture has changed and holds still: the stage's fade-in is over) picks
    the first channel with the keys; returns when the client asks to enter the lobby (224)."""
    before = screen_pixels(run)
    server.command(op="channel_list", channels=channels)
    server.command(op="user_counts", counts=[10])
    last = before
    for _ in range(20):
        now = screen_pixels(run)
        if now != before and now == last:
            break
        last = now
    run.do("key Down")
    run.do("key Return")
    test.expect(224)


def start_at_channel_list(test, bin_dir, source_dir, data_args=()):
    """A client started by the launcher on the fake game server, up to the server select
    stage's request of the channel list (packet 9); returns (server, run), both ended by the
    test's clean-up."""
    server = GameServer(source_dir)
    test.addCleanup(server.stop)
    run = ClientRun(bin_dir, source_dir, data_args=data_args)
    test.addCleanup(run.close)
    run.start_launcher(launcher_block(server.port))
    run.start_client()
    expect_packet(test, run, server, 7)
    server.command(op="send", fields=[["byte", 71]])
    expect_packet(test, run, server, 9)
    return server, run


class GameServer:
    def __init__(self, source_dir, hello_key=5, answer_ping=True, second=False):
        args = [sys.executable, os.path.join(source_dir, "tests", "peers", "fake_game_server.py"),
                "--hello", str(hello_key)]
        if answer_ping:
            args.append("--answer-ping")
        if second:
            args.append("--second")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.out = LineReader(self.proc.stdout)
        # Packets that came in while a command waited for its "OK": the client may answer a
        # packet before the server has written that line. wait_packet looks here first.
        self.backlog = []
        line = self.out.wait_for(lambda l: l.startswith("PORT "))
        if line is None:
            raise RuntimeError("the fake game server did not start")
        self.port = int(line.split()[1])
        self.port2 = None
        if second:
            line = self.out.wait_for(lambda l: l.startswith("PORT2 "))
            if line is None:
                raise RuntimeError("the fake game server did not open its second listener")
            self.port2 = int(line.split()[1])

    def wait_packet(self, ptype, timeout=DEADLINE):
        """The next packet of that type from the client, decoded; None when none came."""
        for i, packet in enumerate(self.backlog):
            if packet["type"] == ptype:
                del self.backlog[i]
                return packet

        def match(line):
            return line.startswith("RECV ") and json.loads(line[5:])["type"] == ptype
        line = self.out.wait_for(match, timeout)
        return None if line is None else json.loads(line[5:])

    def command(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()

        def reply(line):
            if line.startswith("RECV "):
                self.backlog.append(json.loads(line[5:]))
            return line == "OK" or line.startswith("ERROR")
        line = self.out.wait_for(reply)
        if line != "OK":
            raise RuntimeError("fake game server: %r" % line)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write('{"op":"quit"}\n')
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class ClientRun:
    """One run of the client with its own folder, settings folder and launcher channel."""

    def __init__(self, bin_dir, source_dir, data_args=(), video="dummy"):
        self.bin_dir = bin_dir
        self.source_dir = source_dir
        self.tmp = tempfile.TemporaryDirectory(prefix="vy_e2e_")
        self.root = os.path.join(self.tmp.name, "install")
        made = subprocess.run([sys.executable, os.path.join(source_dir, "tests", "e2e", "make_game_data.py"),
                               self.root] + list(data_args), capture_output=True, text=True, check=True)
        self.cwd = made.stdout.strip().splitlines()[-1]
        self.suffix = "_e2e%d_%d" % (os.getpid(), next(_counter))
        self.driver_socket = os.path.join(self.tmp.name, "driver.sock")
        self.launcher_dir = os.path.join(self.tmp.name, "launcher")
        os.makedirs(self.launcher_dir)
        config = os.path.join(self.tmp.name, "config")
        os.makedirs(config)
        self.client = None
        self.launcher = None
        self.driver = None
        self.stderr_path = os.path.join(self.tmp.name, "client.stderr")
        # The client's debug output goes to a file of its own and joins its stderr in failure
        # messages (stderr()).
        self.debug_path = os.path.join(self.tmp.name, "client.debug")
        self.env = client_env(bin_dir, config, self.suffix, self.driver_socket, self.debug_path, video)

    # -- the launcher -------------------------------------------------------------------------
    def start_launcher(self, block, codes="17,18,19"):
        path = os.path.join(self.launcher_dir, "block.bin")
        with open(path, "wb") as f:
            f.write(block)
        self.launcher = subprocess.Popen([os.path.join(self.bin_dir, "fake_launcher"), self.suffix,
                                          self.launcher_dir, "--block", path, "--codes", codes],
                                         stdout=subprocess.PIPE, text=True)
        if self.launcher.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake launcher did not start")

    def launcher_log(self):
        self.launcher.wait(timeout=DEADLINE)
        self.launcher.stdout.close()
        with open(os.path.join(self.launcher_dir, "launcher.log")) as f:
            return [l for l in f.read().split("\n") if l]

    # -- the client ---------------------------------------------------------------------------
    def start_client(self, *args, record=None):
        """Starts the client; with record, picks that record of selfdebug.txt in the developer
        login's window and presses OK."""
        self.stderr_file = open(self.stderr_path, "w")
        self.client = subprocess.Popen([os.path.join(self.bin_dir, "VyClient")] + list(args), cwd=self.cwd,
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        if record is not None:
            self.link_driver()
            self.driver.quick_login(record)

    def wait_packet(self, server, ptype, timeout=DEADLINE):
        """The next packet of that type that the client sends; None when the client ended or the
        deadline passed first."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            packet = server.wait_packet(ptype, timeout=0.5)
            if packet is not None:
                return packet
            if self.client.poll() is not None:
                return None
        return None

    def wait_client(self, timeout=DEADLINE):
        code = self.client.wait(timeout=timeout)
        self.stderr_file.close()
        return code

    def stderr(self):
        """The client's stderr, and the end of its debug output when it wrote any."""
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        try:
            with open(self.debug_path, encoding="utf-8", errors="replace") as f:
                debug = f.read()
        except FileNotFoundError:
            debug = ""
        if debug:
            text += "\n--- debug output (end) ---\n" + debug[-4000:]
        return text

    # -- the test driver ----------------------------------------------------------------------
    def link_driver(self, timeout=DEADLINE):
        if self.driver is None:
            self.driver = Driver(self.driver_socket, self.client, timeout=timeout)

    def connect_driver(self, timeout=DEADLINE, title=MAIN_WINDOW):
        """The test driver, once the client's window of that title is there."""
        self.link_driver(timeout)
        self.do("wait-window " + title)

    def do(self, command):
        self.driver.do(command)

    def screenshots(self):
        return sorted(f for f in os.listdir(self.cwd) if f.startswith("HF") and f.endswith(".bmp"))

    def take_screenshot(self, timeout=DEADLINE):
        """Presses the screen shot key and returns the new file's path. The client takes at most
        one shot a second, so the key is pressed again until a new file appears."""
        before = set(self.screenshots())
        end = time.monotonic() + timeout
        pressed = 0.0
        while time.monotonic() < end:
            if time.monotonic() - pressed > 0.5:
                self.do("key F4")
                pressed = time.monotonic()
            new = [f for f in self.screenshots() if f not in before]
            if new:
                path = os.path.join(self.cwd, new[0])
                # The file is written in one piece; wait until its header's size is all there.
                with open(path, "rb") as f:
                    data = f.read()
                if len(data) >= 14 and len(data) >= struct.unpack_from("<I", data, 2)[0]:
                    return path
            if self.client.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("no screen shot appeared")

    # -- the end ------------------------------------------------------------------------------
    def close(self):
        if self.driver is not None:
            self.driver.close()
        if self.client is not None and not self.stderr_file.closed:
            self.stderr_file.close()
        for proc in (self.client, self.launcher):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        if self.launcher is not None and self.launcher.stdout and not self.launcher.stdout.closed:
            self.launcher.stdout.close()
        remove_channel_objects(self.suffix)
        keep = os.environ.get("VY_E2E_KEEP_LOGS")
        if keep:
            # Each run's stderr, debug output and launcher log are kept there, for reading after many runs.
            os.makedirs(keep, exist_ok=True)
            for path in (self.stderr_path, self.debug_path, os.path.join(self.launcher_dir, "launcher.log")):
                if os.path.exists(path):
                    with open(path, "rb") as src, open(os.path.join(keep, "%s.%s" % (
                            self.suffix.lstrip("_"), os.path.basename(path))), "wb") as dst:
                        dst.write(src.read())
        self.tmp.cleanup()


def read_bmp(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of a 16-bit or 24-bit BMP, read with struct."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bpp = struct.unpack_from("<H", data, 28)[0]
    compression = struct.unpack_from("<I", data, 30)[0]
    bottom_up = height > 0
    height = abs(height)
    stride = (width * bpp // 8 + 3) & ~3
    masks = (0x7C00, 0x03E0, 0x001F)
    if compression == 3:
        masks = struct.unpack_from("<III", data, 54)

    def channel(v, mask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        return ((v & mask) >> shift) * 255 // top

    def pixel(x, y):
        row = height - 1 - y if bottom_up else y
        at = offset + row * stride
        if bpp == 16:
            v = struct.unpack_from("<H", data, at + 2 * x)[0]
            return tuple(channel(v, m) for m in masks)
        b, g, r = data[at + 3 * x: at + 3 * x + 3]
        return (r, g, b)

    return width, height, pixel


class Xvfb:
    """An X server of the test's own (no window manager), for runs that need real windows."""

    def __init__(self, size="1280x1024"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def windows(self):
        """(id, name) of every named window on the screen."""
        end = time.monotonic() + DEADLINE
        while True:
            done = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=self.display),
                                  capture_output=True, text=True)
            if done.returncode == 0:
                break
            # A window went while the tree was walked (xwininfo then ends on an X error about
            # that window, "Bad Window" or "Bad Drawable"): look again.
            vanished = "X Error" in done.stderr or "No such window" in done.stderr
            if not vanished or time.monotonic() > end:
                done.check_returncode()
        out = done.stdout
        found = []
        for line in out.splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith('"'):
                found.append((parts[0], parts[1][1:parts[1].index('"', 1)]))
        return found

    def property(self, window, name):
        """The value of a window's property as xprop prints it."""
        out = subprocess.run(["xprop", "-id", window, name], env=dict(os.environ, DISPLAY=self.display),
                             capture_output=True, text=True, check=True).stdout.strip()
        return out.split(" = ", 1)[1] if " = " in out else out

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen ("root": the screen), as xwininfo
        reads it."""
        which = ["-root"] if window == "root" else ["-id", window]
        out = subprocess.run(["xwininfo"] + which, env=dict(os.environ, DISPLAY=self.display),
                             capture_output=True, text=True, check=True).stdout
        return tuple(int(out.split(key)[1].split()[0]) for key in
                     ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"))

    def capture(self, window):
        """(width, height, rgb bytes) of a window's content ("root": the whole screen): the
        screen's picture at the window's place, read by ImageMagick. (Given a window's id,
        `import` looks the window up, and when it has gone meanwhile it asks for a click on the
        window to take instead, holding the server: the client's next request then waits for
        ever. The screen is always there; a window that has gone fails the geometry.)"""
        env = dict(os.environ, DISPLAY=self.display)
        x, y, width, height = self.geometry(window)
        rgb = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "+repage", "-depth", "8", "rgb:-"], env=env,
                             capture_output=True, check=True).stdout
        return width, height, rgb

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def chat_view_lines(run):
    """The lines the client put into its chat log so far, as (colour, text): the client writes
    each to its debug output as "chat view RRRR: text" (the colour in the display's 16-bit form,
    line breaks as "\\n", the text in CP949)."""
    try:
        with open(run.debug_path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    lines = []
    for raw in data.split(b"\n"):
        if raw.startswith(b"chat view ") and raw[14:16] == b": ":
            text = raw[16:].decode("cp949", errors="replace").replace("\\n", "\n")
            lines.append((int(raw[10:14], 16), text))
    return lines


def wait_chat_line(run, predicate, shots=8):
    """Screen shots (each one a few turns of the client) until a chat log line satisfies the
    predicate (colour, text); that line, or None."""
    for _ in range(shots):
        for line in chat_view_lines(run):
            if predicate(*line):
                return line
        run.take_screenshot()
    return None


def colour_near(c565, rgb, tolerance=12):
    """Whether a 16-bit (5-6-5) colour of the chat log is the colour rgb, give or take rounding."""
    got = ((c565 >> 11) * 255 // 31, (c565 >> 5 & 63) * 255 // 63, (c565 & 31) * 255 // 31)
    return max(abs(a - e) for a, e in zip(got, rgb)) <= tolerance
