#!/usr/bin/env python3
"""File transfer between two messenger cores on loopback, beside two yardsticks on the same file.

Two hosts (pvco_host) in their own folders log in to the fake messenger server with direct routes
(the cores reach each other's session hosts), alice offers a file, bob takes it; the time runs
from bob's get-file request until the last byte is in his copy (as for the yardsticks; that
the download then reports the file complete is checked outside the time). The yardsticks
(transfer_limit) copy the same bytes over one loopback TCP connection into a fresh file: "plain"
as one stream, "limit" in the transfer's own shape (32 KB blocks, two in flight, each written at
its offset and then acknowledged). The three run several times, interleaved; the medians and the
ratios are printed in MiB/s.
Usage: file_transfer_bench.py <bin dir> [MiB] [runs]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "Messenger", "ClientDLL"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402
from fake_messenger_server import FakeMessengerServer, User  # noqa: E402

os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"


def yardstick(shape, source, target):
    out = subprocess.run([os.path.join(base.BIN, "transfer_limit"), shape, source, target],
                         check=True, capture_output=True, text=True).stdout
    os.unlink(target)
    return float(out)


def main(argv):
    base.BIN = os.path.abspath(argv[0])
    mib = int(argv[1]) if len(argv) > 1 else 100
    runs = int(argv[2]) if len(argv) > 2 else 5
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
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        times = {"plain": [], "limit": [], "messenger": []}
        for run in range(runs):
            times["plain"].append(yardstick("plain", source, os.path.join(work, "plain.bin")))
            times["limit"].append(yardstick("blocks", source, os.path.join(work, "limit.bin")))
            # Each run offers the file under a new name (one upload session per friend: the
            # first run opens it, the later ones add to it); bob's copy is removed after the run.
            offered = os.path.join(work, "alice", "payload%d.bin" % run)
            os.link(source, offered)
            number = run + 1
            if run == 0:
                alice.cmd("upload %d %s" % (bob_code, offered))
                assert base.wait_for(lambda: bob.msgs(6) and alice.msgs(6))
                sid = bob.msgs(6)[0][1]
                bob.cmd("regsession %d" % sid)
                folder = os.path.join(work, "bob", "received")
                os.makedirs(folder)
                bob.cmd("dldir %d %s" % (sid, folder))
            else:
                alice.cmd("sendfile %d %s" % (alice.msgs(6)[0][1], offered))
            assert base.wait_for(lambda: " %d:3:" % number in bob.cmd("events %d" % sid))
            target = os.path.join(folder, "payload%d.bin" % run)
            start = time.monotonic()
            bob.cmd("getfile %d %d" % (sid, number))
            # Timed like the yardsticks, until the last byte is written: the file's size is looked
            # at every millisecond (asking the core would take its time from the transfer).
            assert base.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == mib << 20,
                                 timeout=600, step=0.001)
            times["messenger"].append(time.monotonic() - start)
            assert base.wait_for(lambda: " %d:5:" % number in bob.cmd("events %d" % sid), timeout=60)
            os.unlink(target)
        speed = {k: mib / statistics.median(v) for k, v in times.items()}
        for k in ("plain", "limit", "messenger"):
            print("%-10s median %7.1f MiB/s  (%d MiB; runs %s s)" % (
                k, speed[k], mib, " ".join("%.3f" % t for t in times[k])))
        print("messenger / limit: %.2f (goal at least 0.8)" % (speed["messenger"] / speed["limit"]))
        print("messenger / plain: %.2f" % (speed["messenger"] / speed["plain"]))
        print("limit / plain:     %.2f" % (speed["limit"] / speed["plain"]))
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
