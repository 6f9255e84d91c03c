#!/usr/bin/env python3
"""File transfer between two messenger cores on loopback, beside a plain TCP copy of the same file.

Two hosts (pvco_host) in their own folders log in to the fake messenger server with direct routes
(the cores reach each other's session hosts), alice offers a file, bob takes it; the time runs
from bob's get-file request until his download reports the file complete. The yardstick copies
the same bytes over one loopback TCP connection into a file.
Usage: file_transfer_bench.py <bin dir> [megabytes]"""
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "Messenger", "ClientDLL"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402
from fake_messenger_server import FakeMessengerServer, User  # noqa: E402

os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"


def tcp_copy(source, target):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def receive():
        conn, _ = listener.accept()
        with open(target, "wb") as out:
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                out.write(chunk)
        conn.close()

    t = threading.Thread(target=receive)
    t.start()
    start = time.monotonic()
    with socket.create_connection(listener.getsockname()) as s, open(source, "rb") as f:
        s.sendfile(f)
    t.join()
    listener.close()
    return time.monotonic() - start


def main(argv):
    base.BIN = argv[0]
    megabytes = int(argv[1]) if len(argv) > 1 else 100
    work = tempfile.mkdtemp(prefix="pvco-bench-")
    srv = FakeMessengerServer([User("alice", "pw", "Alice", [("Friends", ["bob"])]),
                               User("bob", "pw", "Bob", [("Friends", ["alice"])])], direct=True)
    procs, domains = [], []
    try:
        hosts = {}
        for i, login in enumerate(("alice", "bob")):
            folder = os.path.join(work, login)
            os.makedirs(os.path.join(folder, "PVDATA"))
            with open(os.path.join(folder, "PVDATA", "Server.cfg"), "wb") as f:
                f.write(pv.server_list_file([(0, "127.0.0.1", srv.port)]))
            h = base.Proc([os.path.join(base.BIN, "pvco_host")], folder)
            procs.append(h)
            h.expect("READY")
            h.cmd("register")
            domains.append("bench%d-%d" % (os.getpid(), i))
            h.cmd("init 1 " + domains[-1])
            h.cmd("login acc-%s %s pw 1 0" % (login, login))
            hosts[login] = h
        alice, bob = hosts["alice"], hosts["bob"]
        bob_code = pv.idcode("bob")
        assert base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("accepted=1 canconnect=1 type=3"))
        source = os.path.join(work, "alice", "payload.bin")
        with open(source, "wb") as f:
            for _ in range(megabytes):
                f.write(os.urandom(1 << 20))
        alice.cmd("upload %d %s" % (bob_code, source))
        assert base.wait_for(lambda: bob.msgs(6))
        sid = bob.msgs(6)[0][1]
        bob.cmd("regsession %d" % sid)
        assert base.wait_for(lambda: ":3:" in bob.cmd("events %d" % sid))
        start = time.monotonic()
        bob.cmd("getfile %d 1" % sid)
        assert base.wait_for(lambda: ":5:" in bob.cmd("events %d" % sid), timeout=600, step=0.01)
        messenger = time.monotonic() - start
        plain = tcp_copy(source, os.path.join(work, "plain.bin"))
        size = megabytes
        print("messenger transfer: %.1f MB/s (%d MB in %.2f s)" % (size / messenger, size, messenger))
        print("plain TCP copy:     %.1f MB/s (%d MB in %.2f s)" % (size / plain, size, plain))
        print("ratio: %.2f (goal at least 0.5)" % (plain / messenger))
    finally:
        for p in procs:
            p.kill()
        for d in domains:
            b = base.read_block(d)
            if b and b["pid"] and base.alive(b["pid"]):
                os.kill(b["pid"], 9)
            for f in os.listdir("/dev/shm"):
                if f.endswith("_%s_" % d):
                    os.unlink(os.path.join("/dev/shm", f))
        srv.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
