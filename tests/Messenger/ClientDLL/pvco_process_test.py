#!/usr/bin/env python3
"""Process tests of the messenger client library and core: real hosts (pvco_host) load
libpvco.so, which starts or finds PVCOSrv. The shared block is read from outside with mmap and
struct, as an independent check of its layout:
  0 size | 4 ready | 8 core pid | 12 attached clients   (little-endian u32)
Usage: pvco_process_test.py <bin dir> [unittest names...]"""
import glob
import mmap
import os
import queue
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = None
BLOCK_SIZE = 2097192
_counter = [0]


def unique_domain():
    _counter[0] += 1
    return "t%d-%d" % (os.getpid(), _counter[0])


def shm_path(kind, name):
    return "/dev/shm/vy.%d.%s.%s" % (os.geteuid(), kind, name)


def read_block(domain):
    path = shm_path("m", "_TalveraMessengerSI_%s_" % domain)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size < BLOCK_SIZE:
            return None
        m = mmap.mmap(f.fileno(), BLOCK_SIZE, prot=mmap.PROT_READ)
        try:
            size, ready, pid, attached = struct.unpack_from("<IIII", m, 0)
        finally:
            m.close()
    return {"size": size, "ready": ready, "pid": pid, "attached": attached}


def read_callback_words(domain):
    """The callback half of the block: priority left, pending, sequence, consumers left."""
    path = shm_path("m", "_TalveraMessengerSI_%s_" % domain)
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), BLOCK_SIZE, prot=mmap.PROT_READ)
        try:
            priority, pending, sequence, consumers = struct.unpack_from("<IIII", m, 0x100014)
        finally:
            m.close()
    return {"priority": priority, "pending": pending, "sequence": sequence, "consumers": consumers}


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] not in "ZX"
    except (OSError, IndexError):
        return False


def wait_for(pred, timeout=30.0, step=0.05):
    """Waits for something that will happen: ends as soon as PRED holds; the bound is generous
    because a busy machine may be slow."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def stop(pid):
    """Stops a process and returns once every one of its threads has stopped: kill() only sends
    the signal, and on a busy machine a thread can go on (take a callback, hold a lock) for a while
    before it gets to it."""
    os.kill(pid, signal.SIGSTOP)

    def stopped():
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    if f.read().split(") ")[1][0] not in "tT":
                        return False
            except (OSError, IndexError):
                pass
        return True
    if not wait_for(stopped):
        raise AssertionError("process %d did not stop" % pid)


class Proc:
    """A line-driven child: commands on stdin, answers and messages on stdout."""

    def __init__(self, argv, cwd):
        self.cwd = cwd
        self.err = open(os.path.join(cwd, "stderr-%d.txt" % time.monotonic_ns()), "w+")
        self.p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.err, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            if line.startswith("MSG "):
                w, l = line.split()[1:3]
                with self.lock:
                    self.messages.append((int(w), int(l)))
            else:
                self.lines.put(line)
        self.p.stdout.close()
        self.lines.put(None)

    def expect(self, prefix, timeout=30.0):
        end = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            if line is None:
                raise AssertionError("process ended while waiting for %r" % prefix)
            if line.startswith(prefix):
                return line

    def cmd(self, text, timeout=30.0):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()
        return self.expect("OK " + text.split()[0], timeout)[len("OK " + text.split()[0]):].strip()

    def msgs(self, wparam=None):
        with self.lock:
            return [m for m in self.messages if wparam is None or m[0] == wparam]

    def stderr_text(self):
        with open(self.err.name) as f:
            return f.read()

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        for f in (self.p.stdin, self.err):
            try:
                f.close()
            except (OSError, ValueError):
                pass


class FakeCore:
    """A stand-in core written from the block layout alone: it makes the block and the three
    events the way the platform layer does (file in /dev/shm, mode 0600, shared flock held,
    event words {state, waiters, manual, 0}) and serves requests by polling the request state:
    1 posted, 2 taken, 3 answered."""

    RECORD = 0x18

    def __init__(self, domain, answer):
        self.domain = domain
        self.answer = answer  # function(code, record bytes) -> (delay seconds, bytes to write) or None
        self.files = []
        self.requests = []
        self.block = self._make("m", "_TalveraMessengerSI_%s_" % domain, BLOCK_SIZE)
        self.events = {}
        for name, manual in (("Callback", 1), ("Reply", 0), ("Request", 0)):
            m = self._make("e", "_PVCO_%s_Event_%s_" % (name, domain), 16)
            struct.pack_into("<IIII", m, 0, 0, 0, manual, 0)
            self.events[name] = m
        struct.pack_into("<III", self.block, 0, BLOCK_SIZE, 1, os.getpid())
        self.stop = False
        self.withdrawn = 0
        self.late = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _make(self, kind, name, size):
        import fcntl
        fd = os.open(shm_path(kind, name), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.ftruncate(fd, 0)
        os.ftruncate(fd, size)
        fcntl.flock(fd, fcntl.LOCK_SH)
        self.files.append(fd)
        return mmap.mmap(fd, size)

    def _serve(self):
        # The request word: state in the low byte (0 idle, 1 posted, 2 taken, 3 answered,
        # 4 abandoned by its client), the request's sequence number above it.
        while not self.stop:
            word, code = struct.unpack_from("<II", self.block, 0x10)
            state, seq = word & 0xFF, word >> 8
            if state == 1:
                record = bytes(self.block[self.RECORD:self.RECORD + 1024])
                self.requests.append((code, record))
                reply = self.answer(code, record)
                if reply is not None:
                    struct.pack_into("<I", self.block, 0x10, (seq << 8) | 2)
                    delay, data = reply
                    time.sleep(delay)
                    self.block[self.RECORD:self.RECORD + len(data)] = data
                    if struct.unpack_from("<I", self.block, 0x10)[0] == (seq << 8) | 2:
                        struct.pack_into("<I", self.block, 0x10, (seq << 8) | 3)
                    else:
                        # Its client gave up: the answer is dropped and the word freed.
                        self.late += 1
                        struct.pack_into("<I", self.block, 0x10, seq << 8)
                    struct.pack_into("<I", self.events["Reply"], 0, 1)
                else:
                    # Left alone until the client withdraws it (or posts another one).
                    while struct.unpack_from("<II", self.block, 0x10) == (word, code) and not self.stop:
                        time.sleep(0.002)
                    self.withdrawn += 1
            time.sleep(0.002)

    def close(self):
        self.stop = True
        self.thread.join()
        for fd in self.files:
            os.close(fd)


class PvcoTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvco-")
        self.procs = []
        self.domains = []
        self.cores = set()

    def tearDown(self):
        for p in self.procs:
            p.kill()
        reports = [p.stderr_text() for p in self.procs]
        for d in self.domains:
            b = read_block(d)
            if b and b["pid"] and b["pid"] != os.getpid() and alive(b["pid"]):
                self.cores.add(b["pid"])
        for pid in self.cores:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for d in self.domains:
            for f in glob.glob("/dev/shm/vy.%d.*_%s_" % (os.geteuid(), d)):
                os.unlink(f)
        shutil.rmtree(self.dir, ignore_errors=True)
        for text in reports:
            self.assertNotIn("AddressSanitizer", text)
            self.assertNotIn("runtime error:", text)

    def domain(self):
        d = unique_domain()
        self.domains.append(d)
        return d

    def host(self, mode=None, domain=None, register=True):
        h = Proc([os.path.join(BIN, "pvco_host")], self.dir)
        self.procs.append(h)
        h.expect("READY")
        if register:
            h.cmd("register")
        if mode is not None:
            h.cmd("init %d %s" % (mode, domain))
        return h

    def driver_core(self, domain):
        c = Proc([os.path.join(BIN, "pvcore_driver"), domain], self.dir)
        self.procs.append(c)
        pid = int(c.expect("READY").split()[1])
        self.cores.add(pid)
        return c

    # -----------------------------------------------------------------------------------------
    def test_first_host_starts_the_core_and_others_attach(self):
        d = self.domain()
        h1 = self.host(1, d)
        b = read_block(d)
        self.assertEqual((b["size"], b["ready"], b["attached"]), (BLOCK_SIZE, 1, 1))
        core = b["pid"]
        self.assertTrue(alive(core))
        # Started from the library's folder with an argv, never from the current directory.
        self.assertEqual(os.path.realpath("/proc/%d/exe" % core), os.path.realpath(os.path.join(BIN, "PVCOSrv")))
        with open("/proc/%d/cmdline" % core, "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(argv[1:], [("-domain:" + d).encode()])
        for f in glob.glob("/dev/shm/vy.%d.*_%s_" % (os.geteuid(), d)):
            self.assertEqual(stat.S_IMODE(os.stat(f).st_mode), 0o600, f)

        h2 = self.host(2, d)
        h3 = self.host(1, d.upper())  # the domain is lower-cased: same core
        b = read_block(d)
        self.assertEqual((b["pid"], b["attached"]), (core, 3))

        # Requests are answered in place, by the one core the hosts share.
        sub = os.path.join(self.dir, "sub")
        os.mkdir(sub)
        self.assertEqual(h1.cmd("getdir"), "1 [%s]" % os.path.realpath(self.dir))
        self.assertEqual(h2.cmd("setdir " + sub), "1")
        self.assertEqual(h3.cmd("getdir"), "1 [%s]" % sub)
        self.assertEqual(h1.cmd("setdir " + os.path.join(self.dir, "missing")), "0")
        self.assertEqual(h1.cmd("getdir"), "1 [%s]" % sub)
        # Offline: nothing that needs the messenger server succeeds.
        table = [("status", "5"), ("idcode", "0"), ("login a b c 9 0", "0"), ("logout", "0"),
                 ("category friends", "0"), ("friendlist", "1 00000000"), ("friendinfo 7", "0"),
                 ("notebox 0 3", "0 0"), ("servermsg", "0"), ("chat 5", "0"), ("wb 5", "0"),
                 ("session 77", "0 0 0 0"), ("screenname", "1 []")]
        for command, answer in table:
            self.assertEqual(h2.cmd(command), answer, command)

    def test_before_init_the_exports_answer_for_a_detached_library(self):
        h = self.host()
        for command, answer in [("status", "5"), ("idcode", "0"), ("idx 1024", "0"), ("getdir", "0 []"),
                                ("login a b c 1 0", "0"), ("screenname", "0 []"), ("friendlist", "0 00000000")]:
            self.assertEqual(h.cmd(command), answer, command)

    def test_callbacks_reach_every_client_in_order_once(self):
        d = self.domain()
        core = self.driver_core(d)
        hosts = [self.host(1, d), self.host(1, d), self.host(2, d)]
        self.assertEqual(read_block(d)["attached"], 3)
        ids = list(range(5001, 5021))
        for i in ids:
            core.cmd("friend %d" % i)
        for h in hosts:
            wait_for(lambda: len(h.msgs(2)) >= len(ids))
        time.sleep(0.3)
        for h in hosts:
            self.assertEqual(h.msgs(2), [(2, n) for n in range(len(ids))])
            self.assertEqual(h.cmd("idx 0"), "5001")
            self.assertEqual(h.cmd("idx %d" % (len(ids) - 1)), str(ids[-1]))

        # The login outcome reaches every client; an add-friend request is shown by one only.
        core.cmd("value 200 %d %d" % (0xFFFFFFFC, 0xFFFFFFFF))
        core.cmd("value 205 0 0")
        core.cmd("value 201 2 0")
        for h in hosts:
            self.assertTrue(wait_for(lambda: h.msgs(99)))
        time.sleep(0.3)
        for h in hosts:
            self.assertEqual(h.msgs(0), [(0, 0xFFFFFFFC)])
        self.assertEqual(sum(len(h.msgs(4)) for h in hosts), 1)

    def test_a_host_attaching_while_a_callback_is_out_takes_nothing_from_the_others(self):
        # A mode-2 and a mode-1 host; a third host attaches 0-100 ms after each callback went
        # out, often while the mode-1 host still waits its turn, and leaves again. A callback
        # written before the third host was counted stays the first two hosts': each of them
        # gets every callback once, in order.
        import random
        rng = random.Random(49)
        d = self.domain()
        core = self.driver_core(d)
        a, b = self.host(2, d), self.host(1, d)
        c = self.host()
        rounds = 40
        values = [1000 + i for i in range(rounds)]
        for i, v in enumerate(values):
            core.cmd("value 200 %d 0" % v)
            # Out once the mode-2 host has it; the mode-1 host may still wait its turn.
            self.assertTrue(wait_for(lambda: len(a.msgs(0)) > i, step=0.001))
            time.sleep(rng.uniform(0, 0.1))
            c.cmd("init 1 " + d)
            if not wait_for(lambda: len(a.msgs(0)) > i and len(b.msgs(0)) > i, timeout=10):
                break
            c.cmd("terminate")
        self.assertEqual(a.msgs(0), [(0, v) for v in values])
        self.assertEqual(b.msgs(0), [(0, v) for v in values])
        # The third host took a callback only when its attach came before the callback was
        # written: each at most once, in order.
        got = [l for _, l in c.msgs(0)]
        self.assertEqual(got, sorted(set(got)))

    def test_a_host_detaching_while_a_callback_is_out_counts_itself_off(self):
        # The mode-2 host is stopped, so the callback stays out while the mode-1 host waits for
        # it; the mode-1 host leaves. Once the mode-2 host has taken it, the callback is done
        # (nobody left to count): no consumer remains and the core did not have to give up on it.
        d = self.domain()
        core = self.driver_core(d)
        a, c = self.host(2, d), self.host(1, d)
        stop(a.p.pid)
        try:
            core.cmd("value 200 777 0")
            self.assertTrue(wait_for(lambda: read_callback_words(d)["pending"] == 1))
            self.assertEqual(read_callback_words(d)["consumers"], 2)
            c.cmd("terminate")
            self.assertEqual(read_block(d)["attached"], 1)
            self.assertEqual(read_callback_words(d)["consumers"], 1)
        finally:
            os.kill(a.p.pid, signal.SIGCONT)
        self.assertTrue(wait_for(lambda: a.msgs(0)))
        self.assertEqual(a.msgs(0), [(0, 777)])
        self.assertTrue(wait_for(lambda: read_callback_words(d)["pending"] == 0))
        self.assertEqual(read_callback_words(d)["consumers"], 0)
        self.assertEqual(c.msgs(0), [])

    def test_a_logged_in_result_waits_for_own_information(self):
        d = self.domain()
        core = self.driver_core(d)
        h = self.host(1, d)
        # The host's copy of its own information says online (0), the core's says offline (5).
        core.p.stdin.write("size 203 336\n")
        core.p.stdin.flush()
        self.assertEqual(core.expect("QUEUED"), "QUEUED 1")
        self.assertTrue(wait_for(lambda: h.msgs(5)))
        self.assertEqual(h.cmd("status"), "0")
        core.cmd("value 200 1 0")
        self.assertTrue(wait_for(lambda: h.msgs(0)))
        self.assertEqual(h.msgs(0), [(0, 1)])
        # The result came once the library had asked the core for its own information again.
        self.assertEqual(h.cmd("status"), "5")
        core.cmd("value 201 1 0")
        self.assertTrue(wait_for(lambda: h.msgs(100)))

    def test_the_changed_friend_ring_wraps_at_1024(self):
        d = self.domain()
        core = self.driver_core(d)
        h = self.host(1, d)
        for i in range(1025):
            core.p.stdin.write("friend %d\n" % (100000 + i))
        core.p.stdin.flush()
        self.assertTrue(wait_for(lambda: len(h.msgs(2)) >= 1025, timeout=60))
        self.assertEqual(h.msgs(2)[-1], (2, 1024))
        self.assertEqual(h.cmd("idx 1024"), str(100000 + 1024))
        self.assertEqual(h.cmd("idx 0"), str(100000 + 1024))
        self.assertEqual(h.cmd("idx 1"), str(100001))

    def test_callback_size_limits(self):
        d = self.domain()
        core = self.driver_core(d)
        self.host(1, d)
        core.p.stdin.write("size 999 1048575\nsize 999 1048576\n")
        core.p.stdin.flush()
        self.assertEqual(core.expect("QUEUED"), "QUEUED 1")
        self.assertEqual(core.expect("QUEUED"), "QUEUED 0")

    def test_core_logs_out_and_ends_when_the_last_client_leaves(self):
        d = self.domain()
        h = self.host(1, d)
        core = read_block(d)["pid"]
        h.cmd("exit")
        self.assertTrue(wait_for(lambda: not alive(core)))
        self.assertEqual(read_block(d)["ready"], 0)

    def test_core_never_attached_keeps_running_and_a_second_core_leaves(self):
        d = self.domain()
        first = subprocess.Popen([os.path.join(BIN, "PVCOSrv"), "-domain:" + d], cwd=self.dir)
        self.cores.add(first.pid)
        self.assertTrue(wait_for(lambda: (read_block(d) or {}).get("ready") == 1))
        second = subprocess.Popen([os.path.join(BIN, "PVCOSrv"), "-DOMAIN:" + d.upper()], cwd=self.dir)
        self.assertEqual(second.wait(timeout=30), 0)
        time.sleep(2.2)
        self.assertIsNone(first.poll())
        b = read_block(d)
        self.assertEqual((b["pid"], b["ready"]), (first.pid, 1))
        first.kill()
        first.wait()

    def test_a_client_killed_holding_the_global_lock_blocks_no_one(self):
        d = self.domain()
        core = self.driver_core(d)
        h1 = self.host(1, d)
        h2 = self.host(1, d)
        self.assertEqual(h1.cmd("holdlock"), "1")
        h1.kill()
        # Callbacks still flow, with no request from anyone to take the lock back first.
        core.cmd("value 201 2 0")
        # (Well before the lock watch would force a starving waiter through, after 5 s.)
        self.assertTrue(wait_for(lambda: h2.msgs(99), timeout=4.5))
        # The dead client is dropped (at the latest when the callback it never took times out).
        self.assertTrue(wait_for(lambda: read_block(d)["attached"] == 1))
        # Answered, and well before a request nobody takes is withdrawn (5 s).
        t0 = time.monotonic()
        self.assertTrue(h2.cmd("getdir").startswith("1 ["))
        self.assertLess(time.monotonic() - t0, 4.5)

    def test_a_stopped_client_holds_up_neither_requests_nor_the_other_clients(self):
        d = self.domain()
        core = self.driver_core(d)
        stopped = self.host(1, d)
        h = self.host(1, d)
        stop(stopped.p.pid)
        try:
            ids = list(range(6001, 6009))
            for i in ids:
                core.cmd("friend %d" % i)
            self.assertTrue(wait_for(lambda: h.msgs(2)))
            # The running host's requests are answered while the first callback still waits for
            # the stopped client (5 s); a delivery that held the global lock meanwhile made them
            # wait for every queued callback in turn.
            t0 = time.monotonic()
            for _ in range(3):
                self.assertTrue(h.cmd("getdir").startswith("1 ["))
            self.assertLess(len(h.msgs(2)), len(ids))
            self.assertLess(time.monotonic() - t0, 4.0)  # hang guard
            # Once a callback has timed out the stopped client is no longer waited for 5 s a time:
            # the others get every callback, in order (eight full waits would take 40 s).
            self.assertTrue(wait_for(lambda: len(h.msgs(2)) == len(ids), timeout=25))
            self.assertEqual(h.msgs(2), [(2, n) for n in range(len(ids))])
            self.assertEqual(read_block(d)["attached"], 2)
        finally:
            os.kill(stopped.p.pid, signal.SIGCONT)
        # Running again, the client answers and takes part in the next callbacks.
        self.assertTrue(stopped.cmd("getdir").startswith("1 ["))
        core.cmd("value 201 2 0")
        self.assertTrue(wait_for(lambda: stopped.msgs(99) and h.msgs(99)))
        before = len(stopped.msgs(2))
        core.cmd("friend 6100")
        self.assertTrue(wait_for(lambda: len(h.msgs(2)) == len(ids) + 1))
        self.assertTrue(wait_for(lambda: len(stopped.msgs(2)) == before + 1))

    def test_a_session_refreshes_its_members_from_the_core(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
        import pvsrv_proto as pv
        d = self.domain()

        def member(login, status):
            f = bytearray(480)
            f[8:8 + len(login)] = login.encode()
            struct.pack_into("<I", f, 428, status)
            return bytes(f)

        def answer(code, record):
            if code == 29:    # own information: offline
                return (0, struct.pack("<QI", 0, 5) + bytes(320) + struct.pack("<i", 1))
            if code != 103:
                return (0, record[:8]) if code == 0 else None
            sid = struct.unpack_from("<I", record, 0)[0]
            if sid == 9:      # refused: the members stay as they were
                return (0, struct.pack("<I", sid) + bytes(65000) + struct.pack("<i", 0))
            image = pv.Writer().word(2).blob(member("carol", 2)).blob(member("dave", 3)).image(scramble=False)
            return (0, struct.pack("<I", sid) + image.ljust(65000, b"\0") + struct.pack("<i", 1))

        core = FakeCore(d, answer)
        try:
            probe = Proc([os.path.join(BIN, "pvsession_probe"), d], self.dir)
            self.procs.append(probe)
            probe.expect("READY")
            probe.p.stdin.write("refresh 7\nrefresh 9\n")
            probe.p.stdin.flush()
            self.assertEqual(probe.expect("MEMBERS"), "MEMBERS 2 carol:2 dave:3")
            self.assertEqual(probe.expect("MEMBERS"), "MEMBERS 1 old:0")
            self.assertEqual([struct.unpack_from("<I", r, 0)[0] for c, r in core.requests if c == 103], [7, 9])
        finally:
            core.close()

    def test_a_killed_core_is_reported_and_a_new_host_starts_another(self):
        d = self.domain()
        h1 = self.host(1, d)
        old = read_block(d)["pid"]
        os.kill(old, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: not alive(old)))
        self.assertEqual(h1.cmd("getdir"), "0 []")
        self.assertTrue(wait_for(lambda: h1.msgs(100)))
        h2 = self.host(1, d)
        new = read_block(d)["pid"]
        self.assertNotEqual(new, old)
        self.assertTrue(alive(new))
        self.assertTrue(h2.cmd("getdir").startswith("1 ["))

    def test_a_domain_that_cannot_name_objects_is_refused(self):
        for bad in ["../x", "a/b", "a;b"]:
            h = self.host(1, bad)
            self.assertEqual(h.cmd("status"), "5")
            self.assertEqual(h.cmd("getdir"), "0 []")
            self.assertIn("PVCO Server Attach Error!", h.stderr_text())

    def test_requests_as_a_core_sees_them_and_the_time_out_rules(self):
        d = self.domain()
        dirs = {"taken late": b"late", "prompt": b"next"}

        def answer(code, record):
            if code == 0:                     # attach: answered at once, record unchanged
                return (0, record[:8])
            if code == 10:                    # login: result 1 at 200, masked like the rest
                return (0, record[:200] + bytes(b ^ ((0x5A + 200 + i) & 0xFF) for i, b in enumerate(struct.pack("<i", 1))))
            if code == 31 and self.mode == "taken late":
                return (6.0, dirs["taken late"].ljust(256, b"\0") + struct.pack("<i", 1))
            if code == 31 and self.mode == "prompt":
                return (0, dirs["prompt"].ljust(256, b"\0") + struct.pack("<i", 1))
            if code == 23:                    # an upload: answered at once, record unchanged
                return (0, b"")
            return None                       # never taken

        core = FakeCore(d, answer)
        try:
            self.mode = "ignore"
            h = self.host(2, d)
            code, record = core.requests[0]
            self.assertEqual(code, 0)
            self.assertEqual(struct.unpack_from("<II", record, 0), (h.p.pid, 2))

            # The login record: the fields at their offsets, masked byte by byte with 0x5A + i.
            self.assertEqual(h.cmd("login acc1 id1 pw1 3 7"), "1")
            code, record = [r for r in core.requests if r[0] == 10][0]
            plain = bytes(b ^ ((0x5A + i) & 0xFF) for i, b in enumerate(record[:204]))
            self.assertEqual(plain[0:5], b"acc1\0")
            self.assertEqual(plain[64:68], b"id1\0")
            self.assertEqual(plain[128:132], b"pw1\0")
            self.assertEqual(struct.unpack_from("<Ii", plain, 192), (3, 7))
            # The client leaves no trace of the password in the block once it has its answer.
            self.assertEqual(bytes(core.block[FakeCore.RECORD:FakeCore.RECORD + 204]), bytes(204))

            # A request the core never takes is withdrawn after 5 s: result 0, state back to idle.
            t0 = time.monotonic()
            self.assertEqual(h.cmd("getdir"), "0 []")
            self.assertGreater(time.monotonic() - t0, 4.5)
            self.assertEqual(struct.unpack_from("<I", core.block, 0x10)[0] & 0xFF, 0)
            self.assertFalse(h.msgs(100))  # the core lives
            self.assertTrue(wait_for(lambda: core.withdrawn == 2))

            # A request the core has taken is also given up after 5 s, so a hung core cannot
            # hang its host; the core's late answer is dropped, never read as the next answer.
            self.mode = "taken late"
            t0 = time.monotonic()
            self.assertEqual(h.cmd("getdir"), "0 []")
            self.assertLess(time.monotonic() - t0, 5.9)
            self.mode = "prompt"
            self.assertEqual(h.cmd("getdir"), "1 [next]")
            self.assertEqual(core.late, 1)
            seqs = [w >> 8 for w in [struct.unpack_from("<I", core.block, 0x10)[0]]]
            self.assertGreater(seqs[0], 0)

            # An upload of 130 files asks the core for the 128 a record holds, in order.
            h.cmd("uploadn 77 130 /nowhere/f")
            self.assertTrue(wait_for(lambda: any(c == 23 for c, _ in core.requests)))
            record = [r for c, r in core.requests if c == 23][0]
            self.assertEqual(struct.unpack_from("<QI", record, 0), (77, 128))
            self.assertEqual(record[12:25], b"/nowhere/f000")
            self.assertEqual(record[12 + 256:12 + 256 + 14], b"/nowhere/f001\0")
        finally:
            core.close()

    def test_a_whiteboard_block_longer_than_32768_bytes_never_leaves_the_library(self):
        d = self.domain()
        sid = 5001

        def answer(code, record):
            if code == 0:
                return (0, record[:8])
            if code == 29:                    # own information: offline, so no friend list is asked for
                return (0, bytes(8) + struct.pack("<I", 5))
            if code == 105:                   # the session: a whiteboard (a chat for sid + 1), result 1
                kind = 1 if struct.unpack_from("<I", record, 0)[0] == sid + 1 else 4
                data = struct.pack("<IIIIQII", kind, 77, 0, 0, 0, 3, 0)
                return (0, record[:8] + data + bytes(9640 - 8 - len(data)) + struct.pack("<I", 1))
            if code in (100, 140):
                return (0, b"")
            return None

        core = FakeCore(d, answer)
        try:
            h = self.host(2, d)
            self.assertTrue(wait_for(lambda: any(c == 29 for c, _ in core.requests)))
            h.cmd("wbsend %d 32769" % sid)
            h.cmd("wbsend %d 32768" % sid)
            h.cmd("wbsend %d 32769" % sid)
            h.cmd("wbsend %d 3" % sid)
            # The last block's request comes after any the others made.
            self.assertTrue(wait_for(lambda: any(c == 140 and r[4:8] == bytes([0, 7, 14, 0]) for c, r in core.requests)))
            sent = [r for r in core.requests if r[0] == 140]
            # The block of 32768 bytes and the one of 3 went out, both whole; neither 32769 did.
            self.assertEqual([struct.unpack_from("<I", r, 0)[0] for _, r in sent], [sid, sid])
            self.assertEqual(sent[0][1][4:1024], bytes(i * 7 & 0xFF for i in range(1020)))
            self.assertEqual(sent[1][1][4:7], bytes([0, 7, 14]))
            self.assertEqual(sent[1][1][7:1024], bytes(1017))
            # Closing asks the core with 1 as the second word for a whiteboard, 0 for a chat.
            self.assertEqual(h.cmd("sessioninfo %d" % (sid + 1)).split()[:2], ["1", "1"])
            h.cmd("closesession %d" % sid)
            h.cmd("closesession %d" % (sid + 1))
            self.assertTrue(wait_for(lambda: len([c for c, _ in core.requests if c == 100]) == 2))
            self.assertEqual([struct.unpack_from("<II", r, 0) for c, r in core.requests if c == 100],
                             [(sid, 1), (sid + 1, 0)])
        finally:
            core.close()

    def test_a_long_friend_list_is_cut_to_the_hosts_buffer(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Shared"))
        import ssi2_model
        d = self.domain()
        friend = lambda idcode: struct.pack("<Q", idcode).ljust(480, b"\0").hex()
        categories = 20000
        fields = ["w=%d" % categories, "s=" + "Best".encode("utf-16-le").hex(), "w=2", "x=" + friend(77), "x=" + friend(78)]
        fields += ["s=" + "c".encode("utf-16-le").hex(), "w=0"] * (categories - 1)
        image = ssi2_model.image(False, False, False, 0, fields)
        self.assertLessEqual(len(image), 524279)

        def answer(code, record):
            if code == 0:
                return (0, record[:8])
            if code == 29:  # own information: online, so the library fetches the friend list
                return (0, struct.pack("<QI", 4242, 0) + b"Me".ljust(64, b"\0") + bytes(256) + struct.pack("<i", 1))
            if code == 27:
                return (0, image.ljust(524288, b"\0") + struct.pack("<i", 1))
            return None

        core = FakeCore(d, answer)
        try:
            h = self.host(1, d)
            self.assertEqual(h.cmd("status"), "0")
            self.assertEqual(h.cmd("idcode"), "4242")
            self.assertEqual(h.cmd("screenname"), "1 [Me]")
            self.assertEqual(h.cmd("friendinfo 78"), "1")
            self.assertEqual(h.cmd("friendinfo 79"), "0")
            result, head = h.cmd("friendlist").split()
            kept = struct.unpack("<I", bytes.fromhex(head))[0]
            # The host's buffer is exactly PVCO_FRIEND_LIST_BUFFER_SIZE bytes (the sanitizer build
            # would catch a write past it); every category that fits is kept.
            size = 4 + kept * 36 + 2 * 480
            self.assertEqual(result, "1")
            self.assertLessEqual(size, 524288)
            self.assertGreater(size + 36, 524288)
        finally:
            core.close()

    def test_init_twice_does_nothing_and_after_terminate_attaches_anew(self):
        d = self.domain()
        h = self.host(1, d)
        h.cmd("init 1 " + d)
        self.assertEqual(read_block(d)["attached"], 1)
        h.cmd("terminate")
        self.assertEqual(read_block(d)["attached"], 0)   # the detach is answered at once
        self.assertEqual(h.cmd("getdir"), "0 []")
        h.cmd("init 2 " + d)
        self.assertEqual(read_block(d)["attached"], 1)
        self.assertTrue(h.cmd("getdir").startswith("1 ["))

    def test_library_exports_exactly_its_52_functions(self):
        # Each export under its decorated (C++) name, which carries the parameter types; a window
        # handle is a u32 and an IdCode a u64 here. No plain name is exported.
        u64, hwnd = "unsigned long", "unsigned int"
        expected = sorted([
            "PVCOInit(unsigned int, char*)", "PVCOTerminate()",
            "PVCORegisterCallbackMessage(%s, unsigned int)" % hwnd,
            "PVCOLogin(char const*, char const*, char const*, unsigned int, int)", "PVCOLogout()",
            "PVCOAddNewFriend(char const*, char const*, char const*)",
            "PVCOConfirmAddFriend(char const*, int, char const*)",
            "PVCOChangeMyInfo(char const*, char const*, unsigned int)",
            "PVCOAddNewCategory(char const*)", "PVCOChangeCategoryName(char const*, char const*)",
            "PVCODeleteCategory(char const*)", "PVCOMoveUserCategory(%s, char const*, char const*)" % u64,
            "PVCOBlockUser(%s, int)" % u64, "PVCODeleteUser(%s, int)" % u64,
            "PVCOChangeUserAlias(%s, char const*)" % u64, "PVCOCreateChatSession(%s)" % u64,
            "PVCOCreateFileUploadSession(%s, unsigned int, char const*)" % u64, "PVCOCreateWBSession(%s)" % u64,
            "PVCOGetServerMessage(CustomMessageData*)", "PVCOGetAddFriendConfirmMessage(CustomAddFriendConfirmData*)",
            "PVCOGetIdCodeFromIdx(unsigned int)", "PVCOGetFriendInfo(%s, FriendInfo&)" % u64,
            "PVCOGetMyScreenName(char*)", "PVCOGetMyPosition(char*)", "PVCOGetMyStatus()", "PVCOGetMyIdCode()",
            "PVCOGetDownloadDir(char*)", "PVCOSetDownloadDir(char const*)", "PVCOSendNoteMsg(NoteInfo&)",
            "PVCOGetNoteBox(unsigned int, NoteInfo*, unsigned int&, unsigned int)", "PVCOGetFriendList(unsigned char*)",
            "PVGSGetSessionInfo(unsigned int, unsigned int&, unsigned int&, %s&)" % u64,
            "PVGSRegisterCallbackMsg(unsigned int, %s, unsigned int)" % hwnd, "PVGSResetCallbackAndWantClose(unsigned int)",
            "PVGSInviteUser(unsigned int, %s)" % u64, "PVGSGetInviteCandidateList(unsigned int, unsigned char*)",
            "PVGSGetMemberList(unsigned int, unsigned char*)", "PVCSSendChatMessage(unsigned int, ChatMessage*)",
            "PVCSGetChatMessage(unsigned int, ChatMessage*)", "PVFSSendFile(unsigned int, char const*)",
            "PVFSSendFileAgain(unsigned int, unsigned int)", "PVFSCancelUploadFile(unsigned int, unsigned int)",
            "PVFSRemoveUploadFile(unsigned int, unsigned int)", "PVFSGetUploadFileEvents(unsigned int, FileEvent*, int&)",
            "PVFSGetFile(unsigned int, unsigned int)", "PVFSCancelDownloadFile(unsigned int, unsigned int)",
            "PVFSRemoveDownloadFile(unsigned int, unsigned int)", "PVFSGetDownloadFileEvents(unsigned int, FileEvent*, int&)",
            "PVFSSetDownloadDir(unsigned int, char const*)", "PVFSGetDownloadDir(unsigned int, char*)",
            "PVWSSendWhiteBoardMsg(unsigned int, unsigned char*, int)", "PVWSGetWhiteBoardMsg(unsigned int, unsigned char*, int&)",
        ])
        self.assertEqual(len(expected), 52)

        def exported(demangle):
            out = subprocess.run(["nm", "-D", "--defined-only"] + (["-C"] if demangle else []) +
                                 [os.path.join(BIN, "libpvco.so")], capture_output=True, text=True, check=True).stdout
            return sorted(l.split(None, 2)[2] for l in out.splitlines()
                          if len(l.split(None, 2)) == 3 and l.split()[1] in "TtDdBbRrVvWwiu")
        self.assertEqual(exported(True), expected)
        raw = exported(False)
        self.assertTrue(all(n.startswith("_Z") for n in raw), raw)
        # A C++ host links to them by those names: the link of pvco_host against the header did.
        out = subprocess.run(["nm", "-D", "--undefined-only", os.path.join(BIN, "pvco_host")],
                             capture_output=True, text=True, check=True).stdout
        wanted = [l.split()[-1] for l in out.splitlines() if "PV" in l]
        self.assertTrue(wanted and all(n.startswith("_Z") for n in wanted) and set(wanted) <= set(raw), wanted)

if __name__ == "__main__":
    BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
