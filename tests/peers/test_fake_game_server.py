"""The fake game server's own wire order: every frame it sends carries the next sequence byte, even
when it answers the client's pings (from its reader) while a test's commands send packets.

A real server sends in its sequence order; a client that gets a frame out of order rightly drops
the connection, so a fake server that mixed them up would make the client's tests fail for
nothing. The pings and the commands run side by side here many times over, so that the two
senders meet.
"""
import os
import socket
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gamesrv_proto as gp  # noqa: E402

C = gp.C
KEY = 5
ROUNDS = 300


class Client:
    """The client's end of one connection: decodes what it receives in order and sends pings."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.recv_counter = C["SEQ_COUNTER_START"]
        self.send_counter = C["SEQ_COUNTER_START"]
        self.buf = b""

    def next_payload(self, mode=1, key=KEY):
        """The next frame's payload; FrameError when its sequence byte is not the next one."""
        while True:
            got = gp.decode_frame(mode, self.recv_counter, C["SEQ_RECV_BASE"], key, self.buf)
            if got is not None:
                payload, used = got
                self.buf = self.buf[used:]
                self.recv_counter = (self.recv_counter + C["SEQ_COUNTER_STEP"]) & gp.M32
                return payload
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the fake server closed the connection")
            self.buf += data

    def ping(self, time):
        frame = gp.encode_frame(1, self.send_counter, C["SEQ_SEND_BASE"], KEY, gp.fbyte(20) + gp.fdword(time))
        self.send_counter = (self.send_counter + C["SEQ_COUNTER_STEP"]) & gp.M32
        self.sock.sendall(frame)


class SendOrder(unittest.TestCase):
    def setUp(self):
        self.server = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_game_server.py"),
                                        "--hello", str(KEY), "--answer-ping"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop)
        line = self.server.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.server.poll() is None:
            self.server.stdin.close()
            self.server.wait(timeout=30)
        self.server.stdout.close()

    def command_lines(self):
        """The server's command replies ("OK" or "ERROR ..."); its other lines are skipped."""
        for line in self.server.stdout:
            line = line.rstrip("\n")
            if line == "OK" or line.startswith("ERROR"):
                yield line

    def test_ping_answers_and_commanded_packets_keep_the_sequence(self):
        client = Client(self.port)
        self.addCleanup(client.sock.close)
        hello = client.next_payload(mode=0)
        self.assertEqual(hello[0], 0)
        replies = self.command_lines()

        def pings():
            for t in range(ROUNDS):
                client.ping(t)

        pinger = threading.Thread(target=pings)
        pinger.start()
        # Each command's packet 13 carries its round in its count field.
        for r in range(ROUNDS):
            self.server.stdin.write('{"op":"user_counts","counts":[%d]}\n' % r)
        self.server.stdin.flush()
        pinger.join()

        pings_back, counts = [], []
        while len(pings_back) < ROUNDS or len(counts) < ROUNDS:
            reader = gp.Reader(client.next_payload())
            kind = reader.byte()
            if kind == 20:
                pings_back.append(reader.dword())
            else:
                self.assertEqual(kind, 13)
                self.assertEqual(reader.word(), 1)
                counts.append(reader.word())
        self.assertEqual(pings_back, list(range(ROUNDS)))
        self.assertEqual(counts, list(range(ROUNDS)))
        self.assertEqual([next(replies) for _ in range(ROUNDS)], ["OK"] * ROUNDS)


if __name__ == "__main__":
    unittest.main()
