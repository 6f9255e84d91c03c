#!/usr/bin/env python3
"""The core's local session host, driven by raw TCP peers that speak the session messages with the
independent protocol model of tests/peers/pvsrv_proto.py. The core runs as pvcore_driver (the core
with a command line), its session host bound to 127.0.0.1.
Usage: session_host_test.py <bin dir> [unittest names...]"""
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ClientDLL"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402

os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"
SYSTEM_LINE = "메시지를 보낼 수 없습니다."



class Harness(unittest.TestCase):
    """The process tests' set-up (folders, domains, hosts, cores, clean-up) without their tests."""
    setUp = base.PvcoTest.setUp
    tearDown = base.PvcoTest.tearDown
    domain = base.PvcoTest.domain
    host = base.PvcoTest.host
    driver_core = base.PvcoTest.driver_core

class Peer:
    """One session connection: frames out, decoded frames in (on a reader thread)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.frames = []
        self.cond = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        data = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                while True:
                    got = pv.split_frame(data)
                    if not got:
                        break
                    t, image, data = got
                    fields, ok = pv.decode(t, image)
                    with self.cond:
                        self.frames.append((t, fields, ok))
                        self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send(self, msg_type, writer):
        self.sock.sendall(pv.frame(msg_type, writer.image()))

    def send_raw(self, data):
        self.sock.sendall(data)

    def wait(self, pred, timeout=30.0):
        end = time.monotonic() + timeout
        with self.cond:
            while not pred(self):
                left = end - time.monotonic()
                if left <= 0:
                    return pred(self)
                self.cond.wait(left)
            return True

    def of(self, msg_type):
        with self.cond:
            return [f for t, f, ok in self.frames if t == msg_type]

    def close(self):
        # A reader blocked in recv keeps the socket open past close(): shut it down first.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
        except OSError:
            pass


class SessionHostTest(Harness):
    def setUp(self):
        super().setUp()
        self.peers = []
        self.core = self.driver_core(self.domain())
        self.port = int(self.ask("hostport").split()[1])

    def tearDown(self):
        for p in self.peers:
            p.close()
        super().tearDown()

    def ask(self, command):
        self.core.p.stdin.write(command + "\n")
        self.core.p.stdin.flush()
        return self.core.expect(("PORT" if command == "hostport" else "STATS" if command == "hoststats" else "OK"))

    def peer(self):
        p = Peer(self.port)
        self.peers.append(p)
        return p

    def joined(self, key, code, login):
        p = self.peer()
        p.send(50, pv.join(key, code, login, login.upper(), "al-" + login, 0x10000))
        self.assertTrue(p.wait(lambda q: q.of(51)), login)
        return p

    def stats(self):
        return tuple(int(v) for v in self.ask("hoststats").split()[1:])

    # -----------------------------------------------------------------------------------------
    def test_joins_get_member_lists_and_members_learn_of_joiners(self):
        self.ask("allowkey 77")
        a = self.joined(77, 0xA0000, "a")
        self.assertEqual(a.of(51)[0], {"value": 77, "flag": 0})
        b = self.joined(77, 0xB0000, "b")
        self.assertEqual(b.of(51)[0], {"value": 77, "flag": 1, "value_byte": 0, "members": [
            {"idcode": 0xA0000, "login_id": "a", "screen_name": "A", "alias": "al-a", "value": 0x10000}]})
        self.assertTrue(a.wait(lambda q: q.of(55)))
        self.assertEqual(a.of(55)[0], {"kind": 0, "idcode": 0xB0000, "value": 0x10000, "login_id": "b",
                                       "screen_name": "B", "alias": "al-b"})
        # A third member; when it leaves for good the other two stay together.
        c = self.joined(77, 0xC0000, "c")
        self.assertEqual(len(c.of(51)[0]["members"]), 2)
        c.send(53, pv.Writer().byte(2))
        self.assertTrue(c.wait(lambda q: q.closed))
        a.send(52, pv.chat("ignored", "still here"))
        self.assertTrue(b.wait(lambda q: q.of(52)))
        self.assertEqual(self.stats(), (1, 2))
        # A group that has had more than two members keeps its last member when the others
        # have left: alone, its line comes back as the system line.
        b.send(53, pv.Writer().byte(2))
        self.assertTrue(b.wait(lambda q: q.closed))
        a.send(52, pv.chat("a", "alone now"))
        self.assertTrue(a.wait(lambda q: any(f["sender"] == "_SYSTEM_" for f in q.of(52)) or q.closed))
        self.assertFalse(a.closed)
        self.assertEqual(self.stats(), (1, 1))

    def test_chat_is_relayed_and_a_lone_member_gets_the_system_line(self):
        self.ask("allowkey 5")
        a = self.joined(5, 0xA0000, "a")
        a.send(52, pv.chat("a", "anyone?"))
        self.assertTrue(a.wait(lambda q: q.of(52)))
        self.assertEqual(a.of(52)[0], {"sender": "_SYSTEM_", "second": "", "text": SYSTEM_LINE})
        b = self.joined(5, 0xB0000, "b")
        a.send(52, pv.chat("forged", "hello b", "second"))
        self.assertTrue(b.wait(lambda q: q.of(52)))
        # The sender is the member's own login id, whatever the line claimed.
        self.assertEqual(b.of(52)[0], {"sender": "a", "second": "", "text": "hello b"})
        self.assertEqual(len(a.of(52)), 1)

    def test_a_two_person_session_ends_with_either_member(self):
        self.ask("allowkey 9")
        a = self.joined(9, 0xA0000, "a")
        b = self.joined(9, 0xB0000, "b")
        a.close()
        self.assertTrue(b.wait(lambda q: q.closed))
        self.assertTrue(base.wait_for(lambda: self.stats() == (0, 0)))

    def test_hostile_peers_are_refused_and_the_host_keeps_serving(self):
        self.ask("allowkey 1")
        cases = [
            ("unknown key", lambda p: p.send(50, pv.join(999, 0xE0000, "e"))),
            ("unknown type", lambda p: p.send(19, pv.Writer())),
            ("oversize frame", lambda p: p.send_raw(struct.pack(">HH", 65535, 52) + bytes(65535))),
            ("chat before join", lambda p: p.send(52, pv.chat("x", "y"))),
            ("probe", lambda p: p.send(54, pv.Writer().idcode(0xF0000))),
        ]
        for name, act in cases:
            with self.subTest(case=name):
                p = self.peer()
                act(p)
                self.assertTrue(p.wait(lambda q: q.closed), name)
                self.assertFalse(p.of(51), name)
        # Joining twice on one connection is refused too.
        p = self.joined(1, 0xA0000, "a")
        p.send(50, pv.join(1, 0xA0000, "a"))
        self.assertTrue(p.wait(lambda q: q.closed))
        # Garbage that never forms a frame costs nothing lasting.
        g = self.peer()
        g.send_raw(bytes(range(7)))
        self.joined(1, 0xB0000, "b")
        self.assertTrue(base.wait_for(lambda: self.stats()[0] == 1))


if __name__ == "__main__":
    base.BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
