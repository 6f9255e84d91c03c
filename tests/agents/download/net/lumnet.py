"""Network namespaces for download-agent tests: a LAN of agents on one bridge (multicast
floods it), a file server that also routes to one "remote" agent the LAN's multicast cannot
reach. Everything lives in namespaces made here and removed again; nothing is sent outside.

    hub:  bridge br0 (no multicast snooping)
    srv:  10.201.0.1 on the bridge, 10.202.0.1 towards a3, forwards between them
    a1, a2, a4: 10.201.0.11/.12/.14 on the bridge, route to 224.0.0.0/4 on it
    a3:   10.202.0.13 behind srv (the server names it in its RemoteList)
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
PEERS = os.path.join(ROOT, "tests", "peers")
PYTHON = os.environ.get("VY_PYTHON", "/usr/bin/python3")

LAN = {"srv": "10.201.0.1", "a1": "10.201.0.11", "a2": "10.201.0.12", "a4": "10.201.0.14"}
REMOTE = {"a3": "10.202.0.13"}
ADDRESS = dict(LAN, **REMOTE)
SKIP = 77  # the exit status ctest reads as "skipped"


def why_not_runnable():
    if os.geteuid() != 0:
        return "needs root: it creates network namespaces, veth pairs and a bridge (ip netns)"
    if shutil.which("ip") is None:
        return "needs the ip tool (iproute2)"
    return None


def run(*cmd, check=True):
    r = subprocess.run(list(cmd), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), r.stderr.strip()))
    return r


class Net:
    def __init__(self):
        self.tag = "lum%d" % (os.getpid() % 100000)
        self.ns = {n: "%s-%s" % (self.tag, n) for n in ["hub"] + list(ADDRESS)}
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="lumnet-")

    def __enter__(self):
        try:
            self._build()
        except Exception:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _ip(self, ns, *args):
        return run("ip", "-n", self.ns[ns], *args)

    def _build(self):
        for n in self.ns.values():
            run("ip", "netns", "add", n)
        for n in self.ns:
            self._ip(n, "link", "set", "lo", "up")
        self._ip("hub", "link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
        self._ip("hub", "link", "set", "br0", "up")
        for i, (host, addr) in enumerate(LAN.items()):
            port = "p%d" % i
            self._ip("hub", "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", self.ns[host])
            self._ip("hub", "link", "set", port, "master", "br0", "up")
            self._ip(host, "addr", "add", addr + "/24", "dev", "eth0")
            self._ip(host, "link", "set", "eth0", "up")
            if host != "srv":
                self._ip(host, "route", "add", "224.0.0.0/4", "dev", "eth0")
                self._ip(host, "route", "add", "10.202.0.0/24", "via", LAN["srv"])
        self._ip("srv", "link", "add", "r3", "type", "veth", "peer", "name", "eth0", "netns", self.ns["a3"])
        self._ip("srv", "addr", "add", "10.202.0.1/24", "dev", "r3")
        self._ip("srv", "link", "set", "r3", "up")
        self._ip("a3", "addr", "add", REMOTE["a3"] + "/24", "dev", "eth0")
        self._ip("a3", "link", "set", "eth0", "up")
        self._ip("a3", "route", "add", "224.0.0.0/4", "dev", "eth0")
        self._ip("a3", "route", "add", "default", "via", "10.202.0.1")
        run("ip", "netns", "exec", self.ns["srv"], "sysctl", "-qw", "net.ipv4.ip_forward=1")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        for n in self.ns.values():
            run("ip", "netns", "del", n, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        return path

    def spawn(self, host, argv, cwd, **kw):
        p = subprocess.Popen(["ip", "netns", "exec", self.ns[host]] + argv, cwd=cwd, **kw)
        self.procs.append(p)
        return p

    def server(self, root, faults=(), remotes=(), name="server"):
        log = os.path.join(self.tmp, name + ".log")
        argv = [PYTHON, os.path.join(PEERS, "fake_file_server.py"), "--root", root, "--log", log]
        for f in faults:
            argv += ["--fault", f]
        for r in remotes:
            argv += ["--remote", r]
        p = self.spawn("srv", argv, root)
        wait_for(lambda: any(e["ev"] == "listening" for e in read_log(log)), 30, "the file server to listen")
        return FakeLog(log, p)

    def agent(self, host, install, host_program, *options):
        argv = [host_program, "--server", LAN["srv"], "--answer-ms", "400", "--silence-ms", "1500",
                "--register-ms", "3000", "--retry-ms", "50", "--retry-max-ms", "400"] + list(options)
        p = self.spawn(host, argv, install, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        return Agent(p, install)


def read_log(path):
    if not os.path.exists(path):
        return []
    out = []
    with open(path) as f:
        for line in f:
            if line.endswith("\n"):
                out.append(json.loads(line))
    return out


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class FakeLog:
    def __init__(self, path, proc):
        self.path, self.proc = path, proc

    def events(self, ev=None):
        return [e for e in read_log(self.path) if ev is None or e["ev"] == ev]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Agent:
    def __init__(self, proc, install):
        self.proc, self.install = proc, install
        self.lines = queue.Queue()
        self.results = {}
        self.order = []
        threading.Thread(target=self._read, daemon=True).start()
        self._expect("ready", 30)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def _expect(self, prefix, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("agent: no '%s' line" % prefix)
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("agent ended before '%s'" % prefix)
            if line.startswith("result "):
                _, i, r = line.split()
                self.results[int(i)] = int(r)
                self.order.append(int(i))
            if line.startswith(prefix):
                return line

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def request(self, name, priority, kind=0):
        self.send("request %s %d %d" % (name, priority, kind))
        return int(self._expect("queued ", 30).split()[1])

    def result(self, job, timeout=60):
        end = time.monotonic() + timeout
        while job not in self.results:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no result for job %d (have %s)" % (job, self.results))
            try:
                self._expect("result ", left)
            except AssertionError:
                pass
        return self.results[job]

    def path(self, name):
        return os.path.join(self.install, *name.split("\\"))

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def quit(self):
        """Stops the agent; it must end cleanly (a sanitizer report fails it)."""
        if self.proc.poll() is None:
            self.send("quit")
            self.proc.wait(15)
        assert self.proc.returncode == 0, "agent exit status %d" % self.proc.returncode

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
