"""Scripted game client for the local game server's tests (blocking sockets, loopback only).

A `Client` speaks the client's side of the frame protocol: it reads the plain first packet,
takes the key from it, and from then on sends and reads masked frames. Packets are read one at
a time with a time-out; `expect` waits for a packet of a given type and keeps the others it
passed in `seen` for later checks.
"""
import os
import socket
import struct
import sys
import threading
import asyncio

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
import wire  # noqa: E402
from wire import Packet, Reader  # noqa: E402
import server as gsrv  # noqa: E402

gp = wire.gp
C = wire.C
TIMEOUT = 10.0


class Closed(Exception):
    pass


class Client:
    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.codec = wire.Codec("client")
        self.buf = b""
        self.seen = []
        # The first frame's sequence byte is made with the key that the frame then announces.
        self.sock.settimeout(TIMEOUT)
        while not self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise Closed("server closed the connection")
            self.buf += data
        self.codec.key = ((self.buf[0] ^ self.codec.recv_base) - C["SEQ_ADJUST"]) & 0xFF
        t, _ = self._read_frame()
        self.key = wire.parse_hello(t)
        self.codec.key = self.key
        self.codec.recv_mode = 1

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send(self, pkt):
        payload = pkt.payload() if isinstance(pkt, Packet) else pkt
        self.sock.sendall(self.codec.encode(payload))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _read_frame(self, timeout=TIMEOUT):
        self.sock.settimeout(timeout)
        while True:
            got = self.codec.decode(self.buf, 1 << 16)
            if got is not None:
                payload, used = got
                self.buf = self.buf[used:]
                return payload, used
            data = self.sock.recv(65536)
            if not data:
                raise Closed("server closed the connection")
            self.buf += data

    def recv(self, timeout=TIMEOUT):
        """(type, Reader positioned after the type) of the next packet."""
        payload, _ = self._read_frame(timeout)
        r = Reader(payload)
        return r.byte(), r

    def expect(self, ptype, timeout=TIMEOUT):
        while True:
            t, r = self.recv(timeout)
            if t == ptype:
                return r
            self.seen.append((t, r))

    def pop_seen(self, ptype):
        for i, (t, r) in enumerate(self.seen):
            if t == ptype:
                del self.seen[i]
                return r
        return None

    def expect_closed(self, timeout=TIMEOUT):
        """True when the server closes the connection (packets before that are skipped)."""
        try:
            while True:
                self.recv(timeout)
        except (Closed, ConnectionError):
            return True

    def nothing_pending(self, ptype, probe):
        """Sends a ping and reads up to its answer: True when no packet of `ptype` came first.
        The server answers in order, so this waits for an event, not for time."""
        self.send(Packet(20).dword(probe))
        while True:
            t, r = self.recv()
            if t == 20 and r.dword() == probe:
                return True
            if t == ptype:
                return False
            self.seen.append((t, r))


def login_packet(creds):
    pkt = Packet(3).byte(len(creds))
    for uid, pw in creds:
        pkt.buf += gp.fscrambled(uid, C["LOGIN_ID_KEY"])
        pkt.buf += gp.fscrambled(pw, C["LOGIN_PASSWORD_KEY"])
    return pkt.raw(bytes(16)).dword(0)


def read_login_answer(r):
    """The players' (serial, ticket) of a login answer of result 0."""
    result = r.byte()
    if result != 0:
        return result, []
    r.word()
    r.string()
    for _ in range(r.byte()):
        r.byte()
        if r.byte() == 0:
            r.string(), r.string(), r.string(), r.byte(), r.byte()
    out = []
    for _ in range(r.byte()):
        serial = r.dword()
        r.string(), r.byte(), r.word()
        ticket = r.dword()
        r.byte(), r.string(), r.byte(), r.byte(), r.dword(), r.word()
        r.word(), r.word(), r.word(), r.byte(), r.dword()
        out.append((serial, ticket))
    r.string(), r.byte(), r.byte()
    assert r.at_end(), "login answer longer than its fields"
    return 0, out


def enter_packet(players, with_ticket=True, fresh=1):
    pkt = Packet(7).byte(len(players))
    for uid, serial, ticket in players:
        pkt.string(uid).dword(serial)
        if with_ticket:
            pkt.dword(ticket)
    return pkt.byte(fresh)


class ServerThread:
    """The server on its own event loop in a background thread."""

    def __init__(self, **kw):
        kw.setdefault("login_port", 0)
        kw.setdefault("accounts", gsrv.load_accounts(os.path.join(_HERE, "accounts.txt")))
        kw.setdefault("result_seconds", 0.0)
        self.server = gsrv.Server(**kw)
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        self.error = None

        def run():
            asyncio.set_event_loop(self.loop)
            try:
                self.loop.run_until_complete(self.server.start())
            except Exception as e:  # reported to the test below
                self.error = e
            started.set()
            if self.error is None:
                self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        started.wait(TIMEOUT)
        if self.error:
            raise self.error

    def call(self, fn, *args):
        """Runs fn(*args) on the server's loop and returns its result."""
        done = threading.Event()
        box = {}

        def go():
            try:
                box["v"] = fn(*args)
            except Exception as e:
                box["e"] = e
            done.set()
        self.loop.call_soon_threadsafe(go)
        done.wait(TIMEOUT)
        if "e" in box:
            raise box["e"]
        return box.get("v")

    def stop(self):
        async def shut():
            self.server.close()
            for _ in range(3):
                await asyncio.sleep(0)   # let the closed transports finish
            me = asyncio.current_task()
            tasks = [t for t in asyncio.all_tasks() if t is not me]
            # Closed connections end their tasks by themselves (end of stream).
            if tasks:
                await asyncio.wait(tasks, timeout=TIMEOUT)
            self.loop.stop()
        asyncio.run_coroutine_threadsafe(shut(), self.loop)
        self.thread.join(TIMEOUT)
        self.loop.close()

    @property
    def login_port(self):
        return self.server.login_port

    def port(self, ch=0):
        return self.server.channels[ch].port


def dev_login(srv, creds):
    """Logs in at the login listener; returns [(id, serial, ticket)] and the channel port."""
    c = Client(srv.login_port)
    c.send(login_packet(creds))
    result, players = read_login_answer(c.expect(3))
    assert result == 0, "login refused with %d" % result
    c.send(Packet(12).byte(50))
    r = c.expect(7)
    assert r.byte() == 1
    r.byte(), r.dword(), r.dword()
    port = r.word()
    c.close()
    return [(uid, s, t) for (uid, _pw), (s, t) in zip(creds, players)], port


def enter_lobby(port, players):
    """A client that has entered the channel at `port` and its lobby."""
    c = Client(port)
    c.send(enter_packet(players))
    c.expect(71)
    c.expect(64)
    c.send(Packet(224))
    c.expect(67)   # the first user page closes the lobby entry
    return c


def player(srv, n):
    uid = ("tester%d" % n).encode()
    players, port = dev_login(srv, [(uid, ("vytest%d" % n).encode())])
    return players, port


def udp_register(sock, serial, room_id, key, seq=0):
    local = struct.unpack(">I", socket.inet_aton(sock.getsockname()[0]))[0]
    payload = wire.registration(serial, room_id, key, [(local, sock.getsockname()[1])])
    return wire.udp_record(seq, payload)
