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

_counter = itertools.count()
UID = os.geteuid()
CHANNEL_OBJECTS = [("m", "xOnePipeShare"), ("l", "xOnePipeOnceMutex"), ("e", "xOnePipeAttachEvent0"),
                   ("e", "xOnePipeCommEvent0"), ("e", "xOnePipeAttachEvent1"), ("e", "xOnePipeCommEvent1")]
DEADLINE = 60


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
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.env = dict(os.environ, SDL_VIDEODRIVER=video, SDL_AUDIODRIVER="dummy", XDG_CONFIG_HOME=config,
                        VY_ONEPIPE_SUFFIX=self.suffix, VY_TEST_DRIVER=self.driver_socket,
                        LD_PRELOAD=os.path.join(bin_dir, "libvy_test_driver.so"),
                        # The driver is preloaded ahead of the sanitizer's runtime in that build.
                        ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")
        self.client = None
        self.launcher = None
        self.driver = None
        self.stderr_path = os.path.join(self.tmp.name, "client.stderr")
        # The client's debug output goes to a file of its own and joins its stderr in failure
        # messages (stderr()).
        self.debug_path = os.path.join(self.tmp.name, "client.debug")
        self.env["VY_DEBUG_OUTPUT"] = self.debug_path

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
    def start_client(self, *args, stdin_text=None):
        """Starts the client; stdin_text, when given, is what the client reads on its standard
        input (the developer login's form)."""
        self.stderr_file = open(self.stderr_path, "w")
        self.client = subprocess.Popen([os.path.join(self.bin_dir, "VyClient")] + list(args), cwd=self.cwd,
                                       env=self.env,
                                       stdin=subprocess.DEVNULL if stdin_text is None else subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        if stdin_text is not None:
            self.client.stdin.write(stdin_text.encode())
            self.client.stdin.close()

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
    def connect_driver(self, timeout=DEADLINE):
        import socket
        end = time.monotonic() + timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.driver_socket)
                break
            except OSError:
                s.close()
                if time.monotonic() > end or self.client.poll() is not None:
                    raise RuntimeError("the test driver never listened")
                # The client has not loaded the driver yet: ask again shortly.
                time.sleep(0.02)
        self.driver_sock = s
        self.driver = s.makefile("rw")
        self.do("wait-window")

    def do(self, command):
        self.driver.write(command + "\n")
        self.driver.flush()
        reply = self.driver.readline().strip()
        if reply != "ok":
            raise RuntimeError("driver %r: %r" % (command, reply))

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
            try:
                self.driver.close()
                self.driver_sock.close()
            except OSError:
                pass
        if self.client is not None and not self.stderr_file.closed:
            self.stderr_file.close()
        for proc in (self.client, self.launcher):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        if self.launcher is not None and self.launcher.stdout and not self.launcher.stdout.closed:
            self.launcher.stdout.close()
        for kind, name in CHANNEL_OBJECTS:
            try:
                os.unlink("/dev/shm/vy.%d.%s.%s%s" % (UID, kind, name, self.suffix))
            except FileNotFoundError:
                pass
        keep = os.environ.get("VY_E2E_KEEP_LOGS")
        if keep:
            # Each run's stderr and debug output are kept there, for reading after many runs.
            os.makedirs(keep, exist_ok=True)
            for path in (self.stderr_path, self.debug_path):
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
