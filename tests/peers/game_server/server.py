#!/usr/bin/env python3
"""Local game server for the game client: login server, channel servers, lobby, rooms, matches.

Python 3 standard library only (asyncio). Everything listens on one address (127.0.0.1 unless
told otherwise):
    login port (default 3838)      the developer login: login packet 3, game-server request 12
    channel c at base + 2c         the game server of channel c (TCP)
    channel c at base + 2c + 1     its datagram endpoint (registration kind 2, answered by kind 4)

Usage:
    server.py [--host H] [--login-port N] [--base-port N] [--channels N] [--maps N]
              [--accounts FILE] [--ticket ID:SERIAL:TICKET ...] [--result-seconds S] [--log]
Prints "READY login=<port> channels=<p0>,<p1>,..." once every socket listens (a port of 0 lets
the system choose; the printed numbers are the real ones), then serves until killed.

Download servers: with --file-server-root DIR the server starts the fake file server
(tests/peers/fake_file_server.py) on an address of its own in 127.0.0.0/8 (the agent's port is
fixed, so side-by-side servers need separate addresses), names it in the download-server list
(packet 42 on a connection's first entry into the lobby, 213 on later ones) and adds
"files=<address>" to the READY line. --wear ID:BALL:DECO dresses an account in a ball style (ball
kind 0) and a slot decoration (layer 0) that the client may have to fetch.

What a client sends is bounded: frames of at most MAX_FRAME payload bytes, strings of the lengths
the client itself allows, a packet budget per second, a bounded receive and send backlog, a time
limit for the first request. A client that breaks a bound or sends a frame that does not decode
is disconnected; its rooms and matches carry on without it.
"""
import argparse
import asyncio
import ipaddress
import os
import random
import socket
import struct
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
import wire  # noqa: E402
from wire import Packet, Reader  # noqa: E402

gp = wire.gp
C = wire.C

GAME_ID = 50
LOGIN_GAME_ID = 1
ROOM_ID_FIRST = 50          # ids 0..49 are the special rooms, shown S01..S50; we open 001..800
ROOM_ID_END = 850
SLOTS = 6
TEAM_SOLO = 3
TEAM_EMPTY = 11             # cover of an emptied slot
TEAM_CLOSED = 10            # the other cover: a slot the master closed
STATE_WAITING = 2
STATE_PLAYING = 3
RESULT_WIN = 5
RESULT_LOSE = 6

MAX_FRAME = 4096            # payload bytes of one client frame
MAX_BACKLOG = 64 * 1024     # unread bytes kept for one connection
MAX_SENDQ = 1024 * 1024     # bytes queued towards a client that does not read
MAX_CONNECTIONS = 512
PACKET_BURST = 2000         # packet budget: burst and refill per second
PACKET_RATE = 500
FIRST_REQUEST_SECONDS = 30  # time for the login (3) or entry request (7)
VOTE_SECONDS = 15
ACK_SECONDS = 15            # longest wait for the acknowledgements of a round result
ID_MAX = 12
PASSWORD_MAX = 8
TITLE_MAX = 22
CHAT_MAX = 255
USERS_PER_PAGE = 10


class ProtocolError(Exception):
    """A client broke the protocol; its connection is closed."""


def valid_user_id(b):
    """4 to 12 bytes of ASCII letters and digits or CP949 Hangul syllables (lead B0..C8)."""
    if not 4 <= len(b) <= ID_MAX:
        return False
    i = 0
    while i < len(b):
        c = b[i]
        if c < 0x80:
            if not (chr(c).isascii() and chr(c).isalnum()):
                return False
            i += 1
        else:
            if i + 1 >= len(b) or not (0xB0 <= c <= 0xC8 and 0xA1 <= b[i + 1] <= 0xFE):
                return False
            i += 2
    return True


def level_of(exp):
    # The client draws its own level from the experience; this coarse step keeps our own
    # listings close to it without the client's threshold table.
    return max(1, min(450, 1 + exp // 3000))


def tenths_of_level(exp):
    return (exp % 3000) * 1000 // 3000


class Account:
    def __init__(self, uid, password, serial, operator=False):
        self.id = uid                     # bytes, as typed at the login
        self.password = password          # bytes
        self.serial = serial
        self.operator = operator
        self.ticket = 0                   # issued by the login, or preset for launcher starts
        self.exp = 0
        self.money = 1000
        self.wins = 0
        self.losses = 0
        self.nick = uid
        self.profile = [b"", b"", b""]
        self.qj_choice = 2
        self.move_to = None               # channel index of a server-ordered channel move
        self.conn = None                  # the game-server connection it is seated on

    @property
    def level(self):
        return level_of(self.exp)


class Room:
    def __init__(self, channel, rid, key, title, password, item, option, third):
        self.channel = channel
        self.id = rid
        self.number = rid - ROOM_ID_FIRST
        self.key = key
        self.title = title
        self.password = password
        self.item = item
        self.option = option
        self.third = third
        self.slots = [None] * SLOTS       # (conn, local index) or None
        self.teams = [TEAM_EMPTY] * SLOTS
        self.states = [0] * SLOTS
        self.closed = [False] * SLOTS
        self.master = 0
        self.chosen_map = 0
        self.play_map = 0
        self.playing = False
        self.result_pending = False
        self.alive = [False] * SLOTS
        self.last_tick = [0] * SLOTS
        self.final_tick = [None] * SLOTS  # tick of the board's 107 (where its copies stop)
        self.score = [0] * SLOTS
        self.acks = set()
        self.ack_wait = set()
        self.endpoints = {}               # slot -> three (address, port) candidates
        self.vote = None                  # running kick vote
        self.info_requests = {}           # board-information request id -> requesting conn
        self.next_request = 1
        self.round_no = 0                 # counts the rounds; timers of an old round do nothing
        self.start_time = 0.0             # event-loop time of the round's start

    @property
    def private(self):
        return 1 if self.password else 0

    def players(self):
        return sum(1 for s in self.slots if s)

    def capacity(self):
        return SLOTS - sum(1 for c in self.closed if c)

    def free_slots(self):
        return [i for i in range(SLOTS) if self.slots[i] is None and not self.closed[i]]

    def conns(self):
        out = []
        for s in self.slots:
            if s and s[0] not in out:
                out.append(s[0])
        return out

    def slots_of(self, conn):
        return [i for i in range(SLOTS) if self.slots[i] and self.slots[i][0] is conn]

    def account(self, slot):
        s = self.slots[slot]
        return s[0].accounts[s[1]] if s else None

    def number_text(self):
        return ("%03d" % (self.id - 49)) if self.id >= ROOM_ID_FIRST else ("S%02d" % (self.id + 1))


class Channel:
    def __init__(self, index, name):
        self.index = index
        self.name = name
        self.port = 0
        self.conns = []
        self.rooms = {}
        self.udp = None                   # the datagram transport
        self.udp_seq = {}                 # (address, port) -> next record sequence

    def lobby_conns(self):
        return [c for c in self.conns if c.in_lobby and c.room is None]


class Conn:
    """One client connection (login or channel listener)."""

    next_id = 1

    def __init__(self, server, reader, writer, channel):
        self.server = server
        self.reader = reader
        self.writer = writer
        self.channel = channel            # None on the login listener
        self.codec = wire.Codec("server")
        self.accounts = []
        self.entered = False
        self.in_lobby = False
        self.room = None
        self.in_stage = False             # sent 77 (entered the game stage)
        self.closed = False
        self.udp_source = None            # observed datagram endpoint
        self.budget = PACKET_BURST
        self.budget_time = time.monotonic()
        self.user_page = 0
        self.cid = Conn.next_id
        Conn.next_id += 1
        peer = writer.get_extra_info("peername") or ("0.0.0.0", 0)
        self.peer_ip = peer[0]

    @property
    def ids(self):
        return [a.id for a in self.accounts]

    def speaker(self):
        return b", ".join(self.ids)

    def send(self, pkt):
        if self.closed or self.writer.transport.is_closing():
            # Closed here, or the peer went away and the loss is not yet read: the loop of
            # this connection drops it.
            return
        payload = pkt.payload() if isinstance(pkt, Packet) else pkt
        self.server.log_packet(self, "->", payload)
        self.writer.write(self.codec.encode(payload))
        if self.writer.transport.get_write_buffer_size() > self.server.max_sendq:
            # A plain close would first flush the backlog, which this client never reads: its
            # connection, and its seat in a room, would stay for ever. Cut it off at once.
            self.server.log("conn %d: client does not read, closing" % self.cid)
            self.abort()

    def send_hello(self, key):
        payload = wire.hello_payload(key)
        self.server.log_packet(self, "->", payload, mode=0)
        self.writer.write(self.codec.encode(payload, mode=0))
        self.codec.key = key

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.writer.close()
            except Exception:  # already gone
                pass

    def abort(self):
        self.closed = True
        self.writer.transport.abort()

    def spend(self):
        now = time.monotonic()
        self.budget = min(PACKET_BURST, self.budget + (now - self.budget_time) * PACKET_RATE)
        self.budget_time = now
        self.budget -= 1
        if self.budget < 0:
            raise ProtocolError("packet budget exceeded")


class Server:
    download_servers = ()   # IPv4 addresses (dotted) of the download-server list
    wear = {}               # account id -> (ball style of kind 0, decoration of layer 0)

    def __init__(self, host="127.0.0.1", login_port=3838, base_port=0, channels=2, maps=16,
                 accounts=None, result_seconds=6.0, log=False, logfile=None, advertise=None,
                 first_request_seconds=FIRST_REQUEST_SECONDS, ack_seconds=ACK_SECONDS,
                 round_seconds=0, max_sendq=MAX_SENDQ):
        self.host = host
        self.max_sendq = max_sendq
        self.login_port = login_port
        self.base_port = base_port
        # The client's flat map list: a count, or [(group name, "Random" placeholder)] per entry
        # when the server knows the maps (then a "Random" choice is resolved at the start).
        self.maps = None if isinstance(maps, int) else list(maps)
        self.map_count = maps if self.maps is None else len(self.maps)
        self.result_seconds = result_seconds
        self.first_request_seconds = first_request_seconds
        self.ack_seconds = ack_seconds
        self.round_seconds = round_seconds   # 0: a round lasts until one group is left
        # False: no board report and no final tick reaches the copies, which then advance only
        # on their owners' datagrams (--no-board-relay)
        self.relay_boards = True
        self.logging = log
        self.logfile = logfile or sys.stderr
        self.advertise = advertise or host
        self.accounts = {}
        self.channels = [Channel(i, ("Channel %d" % (i + 1)).encode()) for i in range(channels)]
        self.conns = []
        self.events = []                  # operator events, as their wire forms
        self.servers = []
        # Tickets and room keys guard entries and rooms: drawn from the system's generator.
        self.rng = random.SystemRandom()
        for i, (uid, pw, op) in enumerate(accounts or []):
            self.add_account(uid, pw, op, 1001 + i)

    # ---- setup -----------------------------------------------------------------------------
    def map_in_play(self, chosen):
        """The map a round is played on. A "Random" entry has no grid of its own: the one at
        the head of the list stands for any map, a group's own for a map of that group. None
        when there is nothing to pick; the chosen index itself when the maps are not known."""
        if self.maps is None:
            return chosen
        group, placeholder = self.maps[chosen]
        if not placeholder:
            return chosen
        picks = [i for i, (g, p) in enumerate(self.maps)
                 if not p and (chosen == 0 or g == group)]
        return self.rng.choice(picks) if picks else None

    def add_account(self, uid, password, operator=False, serial=None):
        if isinstance(uid, str):
            uid = uid.encode("cp949")
        if isinstance(password, str):
            password = password.encode("cp949")
        serial = serial or (1001 + len(self.accounts))
        acc = Account(uid, password, serial, operator)
        self.accounts[uid.lower()] = acc
        return acc

    def preset_ticket(self, uid, serial, ticket):
        acc = self.accounts.get(uid.lower())
        if acc is None:
            raise ValueError("no account %r" % uid)
        acc.serial = serial
        acc.ticket = ticket

    def find_account(self, uid):
        return self.accounts.get(bytes(uid).lower())

    def log(self, text):
        if self.logging:
            self.logfile.write(text + "\n")
            self.logfile.flush()

    def log_packet(self, conn, direction, payload, mode=1):
        """One line per packet: listener, connection, direction, type and payload size."""
        if self.logging and payload:
            t = payload[0] ^ (C["FIELD_MASK_BYTE"] if mode else 0)
            where = "login" if conn.channel is None else "ch%d" % conn.channel.index
            self.log("%s conn %d %s type %d (%d bytes)" % (where, conn.cid, direction, t,
                                                           len(payload)))

    async def start(self):
        loop = asyncio.get_running_loop()
        srv = await asyncio.start_server(lambda r, w: self.serve(r, w, None), self.host,
                                         self.login_port)
        self.login_port = srv.sockets[0].getsockname()[1]
        self.servers.append(srv)
        for ch in self.channels:
            port = self.base_port + 2 * ch.index if self.base_port else 0
            for _attempt in range(50):
                srv = await asyncio.start_server(
                    lambda r, w, ch=ch: self.serve(r, w, ch), self.host, port)
                ch.port = srv.sockets[0].getsockname()[1]
                try:
                    ch.udp, _ = await loop.create_datagram_endpoint(
                        lambda ch=ch: Datagrams(self, ch), local_addr=(self.host, ch.port + 1))
                    break
                except OSError:
                    # The datagram endpoint sits at TCP port + 1. When that is taken, try
                    # another system-chosen TCP port; a fixed base port just fails.
                    srv.close()
                    if self.base_port:
                        raise
            else:
                raise OSError("no port pair for channel %d" % ch.index)
            self.servers.append(srv)
        return self

    def close(self):
        for s in self.servers:
            s.close()
        for ch in self.channels:
            if ch.udp:
                ch.udp.close()
        for c in list(self.conns):
            c.close()

    # ---- connection loop -------------------------------------------------------------------
    async def serve(self, reader, writer, channel):
        if len(self.conns) >= MAX_CONNECTIONS:
            writer.close()
            return
        conn = Conn(self, reader, writer, channel)
        self.conns.append(conn)
        self.log("%s conn %d accepted from %s" % ("login" if channel is None else
                                                 "ch%d" % channel.index, conn.cid, conn.peer_ip))
        try:
            conn.send_hello(self.rng.randrange(C["KEY_ROWS"]))
            buf = b""
            deadline = time.monotonic() + self.first_request_seconds
            while not conn.closed:
                timeout = None
                if not (conn.entered or conn.accounts):
                    timeout = deadline - time.monotonic()
                    if timeout <= 0:
                        raise ProtocolError("no request in time")
                try:
                    data = await asyncio.wait_for(reader.read(16384), timeout)
                except asyncio.TimeoutError:
                    raise ProtocolError("no request in time")
                if not data:
                    break
                buf += data
                if len(buf) > MAX_BACKLOG:
                    raise ProtocolError("receive backlog over %d bytes" % MAX_BACKLOG)
                while buf and not conn.closed:
                    try:
                        got = conn.codec.decode(buf, MAX_FRAME)
                    except gp.FrameError as e:
                        raise ProtocolError(str(e))
                    if got is None:
                        break
                    payload, used = got
                    buf = buf[used:]
                    conn.spend()
                    self.log_packet(conn, "<-", payload)
                    self.dispatch(conn, payload)
                if not conn.closed:
                    await writer.drain()
        except ProtocolError as e:
            self.log("conn %d: %s" % (conn.cid, e))
        except (ConnectionError, OSError) as e:
            self.log("conn %d: %s" % (conn.cid, e))
        except Exception as e:  # a fault of ours must not take the others down
            self.logfile.write("conn %d: internal error %r\n" % (conn.cid, e))
            self.logfile.flush()
        finally:
            self.drop(conn)

    def dispatch(self, conn, payload):
        r = Reader(payload)
        ptype = r.byte()
        try:
            if conn.channel is None:
                handler = LOGIN_HANDLERS.get(ptype)
            else:
                handler = GAME_HANDLERS.get(ptype)
                if ptype != 7 and not conn.entered:
                    raise ProtocolError("type %d before the entry request" % ptype)
            if handler is None:
                self.log("conn %d: type %d ignored" % (conn.cid, ptype))
                return
            handler(self, conn, r)
        except (IndexError, ValueError) as e:
            raise ProtocolError("malformed packet %d: %s" % (ptype, e))

    def drop(self, conn):
        conn.close()
        if conn in self.conns:
            self.conns.remove(conn)
        self.leave_room(conn, quiet=False)
        ch = conn.channel
        if ch and conn in ch.conns:
            ch.conns.remove(conn)
            self.push_user_counts()
        for a in conn.accounts:
            if a.conn is conn:
                a.conn = None
        self.log("conn %d closed" % conn.cid)

    # ---- helpers ---------------------------------------------------------------------------
    def addr_u32(self):
        return int(ipaddress.IPv4Address(socket.gethostbyname(self.advertise)))

    def channel_blob(self):
        data = struct.pack("<H", len(self.channels))
        for ch in self.channels:
            data += struct.pack("<I", len(ch.name)) + ch.name
            # max users, limit, kind 0 (normal), game id, community 0, entry flags 0, tab 1
            data += struct.pack("<HHBBHBB", 200, 0, 0, GAME_ID, 0, 0, 1)
        return wire.ssi1_blob(data)

    def push_user_counts(self, only=None):
        pkt = Packet(13).word(len(self.channels))
        for ch in self.channels:
            pkt.word(len(ch.conns))
        for c in (only or self.conns):
            if c.entered:
                c.send(pkt)

    def online(self, uid):
        acc = self.find_account(uid)
        return acc if acc and acc.conn and not acc.conn.closed else None

    def move_to_channel(self, conn, index):
        """Sends a lobby client to another channel (lobby packet 6); its entry there carries no
        ticket, so the move is remembered for its players."""
        ch = self.channels[index]
        for a in conn.accounts:
            a.move_to = index
        conn.send(Packet(6).byte(1).byte(GAME_ID).dword(index).dword(self.addr_u32())
                  .word(ch.port))

    def system_text(self, conn, text):
        conn.send(Packet(30).string(text))

    # ---- rooms -----------------------------------------------------------------------------
    def room_added(self, room):
        return (Packet(75).word(room.id).dword(room.key).string(room.title).byte(room.private)
                .byte(room.item).byte(room.option).byte(1 if room.playing else 0)
                .dword(room.chosen_map).byte(room.players()).byte(room.capacity())
                .word(room.number))

    def room_changed(self, room, mask):
        pkt = Packet(78).word(room.id).dword(room.key).byte(mask)
        if mask & 0x01:
            pkt.byte(1 if room.playing else 0)
        if mask & 0x02:
            pkt.dword(room.chosen_map)
        if mask & 0x04:
            pkt.byte(room.players())
        if mask & 0x08:
            pkt.byte(room.capacity())
        if mask & 0x20:
            pkt.byte(room.item)
        if mask & 0x40:
            pkt.byte(room.option)
        if mask & 0x10:
            pkt.string(room.title)
        if mask & 0x80:
            pkt.word(room.number)
        for c in room.channel.lobby_conns():
            c.send(pkt)

    def create_room(self, conn, title, password, item, option, third):
        ch = conn.channel
        free = [i for i in range(ROOM_ID_FIRST, ROOM_ID_END) if i not in ch.rooms]
        if not free:
            return None
        room = Room(ch, free[0], self.rng.randrange(1, 1 << 32), title, password, item, option,
                    third)
        room.chosen_map = room.play_map = 0
        ch.rooms[room.id] = room
        self.seat(conn, room)
        room.master = room.slots_of(conn)[0]
        for c in ch.lobby_conns():
            if c is not conn:
                c.send(self.room_added(room))
        return room

    def seat(self, conn, room):
        free = room.free_slots()
        for k, _a in enumerate(conn.accounts):
            s = free[k]
            room.slots[s] = (conn, k)
            room.teams[s] = TEAM_SOLO
            room.states[s] = STATE_WAITING
        conn.room = room
        conn.in_stage = False

    def slot_packet(self, room, slot, announce):
        acc = room.account(slot)
        pkt = (Packet(81).byte(slot).dword(acc.serial).byte(room.teams[slot])
               .byte(room.states[slot]).byte(announce).string(acc.id).byte(0).word(acc.level)
               .word(0).dword(acc.exp).dword(acc.money).word(0))
        ball, deco = self.wear.get(acc.id, (0xFFFFFFFF, 0))
        for k in range(12):
            pkt.dword(ball if k == 0 else 0xFFFFFFFF)   # ball styles: -1 the default pictures
        for layer in range(5):
            pkt.dword(deco if layer == 0 else 0)        # slot decoration pictures
        return pkt.word(0).word(0)

    def to_room(self, room, pkt, but=None):
        for c in room.conns():
            if c is not but and c.in_stage:
                c.send(pkt)

    def leave_room(self, conn, quiet=False):
        room = conn.room
        if room is None:
            return
        conn.room = None
        conn.in_stage = False
        mine = room.slots_of(conn)
        for s in mine:
            acc = room.account(s)
            room.slots[s] = None
            room.teams[s] = TEAM_EMPTY
            room.states[s] = 0
            room.endpoints.pop(s, None)
            room.alive[s] = False
            self.to_room(room, Packet(82).byte(s).dword(acc.serial).byte(TEAM_EMPTY)
                         .byte(1 if quiet else 0))
        if room.vote and (room.vote["target"] in mine or room.vote["master"] is conn):
            room.vote = None
        ch = room.channel
        if room.players() == 0:
            del ch.rooms[room.id]
            for c in ch.lobby_conns():
                c.send(Packet(79).word(room.id).dword(room.key))
            return
        if room.master in mine:
            room.master = next(i for i in range(SLOTS) if room.slots[i])
            self.to_room(room, Packet(85).byte(room.master))
        self.room_changed(room, 0x04)
        if room.result_pending:
            self.maybe_back_to_room(room)
        elif room.playing:
            self.check_round_end(room)

    # ---- matches ---------------------------------------------------------------------------
    def groups_alive(self, room):
        groups = set()
        for s in range(SLOTS):
            if room.alive[s]:
                groups.add(room.teams[s] if room.teams[s] < TEAM_SOLO else 10 + s)
        return groups

    def group_of(self, room, s):
        """Teams 0..2 are groups 0..2, a player alone is group 3 + slot."""
        return room.teams[s] if room.teams[s] < TEAM_SOLO else 3 + s

    def check_round_end(self, room):
        if not room.playing or room.result_pending:
            return
        if len(self.groups_alive(room)) > 1:
            return
        self.end_round(room, [s for s in range(SLOTS) if room.alive[s]])

    def time_up_now(self):
        """The `time-up` command: every running round ends now as at its time limit."""
        for channel in self.channels:
            for room in list(channel.rooms.values()):
                if room.playing:
                    self.round_time_up(room, room.round_no)

    def round_time_up(self, room, round_no):
        """The round's time limit: the boards still playing stop where their owners last
        reported, and the group with the best score among them wins (every group that shares
        it)."""
        if not room.playing or room.result_pending or room.round_no != round_no:
            return
        alive = [s for s in range(SLOTS) if room.alive[s]]
        totals = {}
        for s in alive:
            g = self.group_of(room, s)
            totals[g] = totals.get(g, 0) + room.score[s]
        best = max(totals.values(), default=0)
        self.log("room %d: time is up, scores %s" % (room.id, totals))
        self.end_round(room, [s for s in alive if totals[self.group_of(room, s)] == best])

    def end_round(self, room, winners):
        # Every board still running stops after the last tick its owner reported, and not
        # before the tick its owner can have reached by now (a board steps at most once every
        # 30 ms from the start), plus three seconds for the falls and hits of its last
        # operations: a copy that stopped at the last report would miss them. Ticks without
        # reports hold no operations, so running a copy past its owner's end changes nothing.
        now_tick = int((asyncio.get_running_loop().time() - room.start_time) / 0.030) + 100
        for s in range(SLOTS):
            if room.alive[s]:
                tick = max(room.last_tick[s] + 1, now_tick) & 0xFFFF
                room.final_tick[s] = tick
                if self.relay_boards:
                    self.to_room(room, Packet(107).byte(s).word(tick))
        room.result_pending = True
        scores = [None] * 9
        for s in range(SLOTS):
            if room.slots[s] and room.states[s] == STATE_PLAYING:
                g = self.group_of(room, s)
                scores[g] = (scores[g] or 0) + room.score[s]
        groups = Packet(87).byte(0).dword(room.round_no)
        for v in scores:
            if v is None:
                groups.byte(0)
            else:
                groups.byte(1).dword(v)
        self.to_room(room, groups)
        result = Packet(126).byte(0)
        for s in range(SLOTS):
            acc = room.account(s)
            if acc is None or room.states[s] != STATE_PLAYING:
                result.byte(0)
                continue
            won = s in winners
            before = acc.exp
            acc.exp += 30 if won else 10
            acc.money += 100 if won else 20
            if won:
                acc.wins += 1
            else:
                acc.losses += 1
            shown, target = tenths_of_level(before), tenths_of_level(acc.exp)
            rose = level_of(acc.exp) > level_of(before)
            result.byte(1).dword(acc.serial).byte(RESULT_WIN if won else RESULT_LOSE)
            result.word(min(room.score[s], 9999)).word(shown).word(target).dword(acc.exp)
            result.dword(acc.money).byte(0).byte(1 if won else 2).byte(1 if rose else 0)
            result.word(0).word(0)
            room.states[s] = RESULT_WIN if won else RESULT_LOSE
        self.to_room(room, result)
        self.log("room %d: round %d result %s" % (
            room.id, room.round_no,
            " ".join("%s=%s" % (room.account(s).id.decode("cp949", "replace"),
                                "win" if room.states[s] == RESULT_WIN else "lose")
                     for s in range(SLOTS) if room.account(s) is not None
                     and room.states[s] in (RESULT_WIN, RESULT_LOSE))))
        room.acks = set()
        room.ack_wait = set(c for c in room.conns() if c.in_stage)
        # Back to the room once every client has acknowledged the result (94) and the panel
        # had its time; a client that never acknowledges holds the room up only so long.
        asyncio.get_running_loop().call_later(self.result_seconds + self.ack_seconds,
                                              self.back_to_room, room, room.round_no)
        self.maybe_back_to_room(room)

    def maybe_back_to_room(self, room):
        room.ack_wait = set(c for c in room.ack_wait if not c.closed and c.room is room)
        if not room.result_pending or room.ack_wait - room.acks:
            return
        asyncio.get_running_loop().call_later(self.result_seconds, self.back_to_room, room,
                                              room.round_no)

    def back_to_room(self, room, round_no):
        if not room.result_pending or room.round_no != round_no:
            return
        room.result_pending = False
        room.playing = False
        for s in range(SLOTS):
            if room.slots[s]:
                room.states[s] = STATE_WAITING
            room.alive[s] = False
        self.to_room(room, Packet(127).dword(0).byte(0))
        if room.id in room.channel.rooms:
            self.room_changed(room, 0x01)


class Datagrams(asyncio.DatagramProtocol):
    """The datagram endpoint of a channel: registrations of the clients of its rooms."""

    def __init__(self, server, channel):
        self.server = server
        self.channel = channel

    def datagram_received(self, data, addr):
        try:
            self.handle(data, addr)
        except Exception as e:  # a bad datagram never ends the endpoint
            self.server.log("ch%d udp %s: %r" % (self.channel.index, addr, e))

    def handle(self, data, addr):
        srv, ch = self.server, self.channel
        for _seq, payload in wire.udp_records(data[:4096]):
            if not payload:
                continue
            srv.log("ch%d udp %s:%d <- kind %d (%d bytes)" % (ch.index, addr[0], addr[1],
                                                             payload[0], len(payload)))
            if payload[0] != 2:
                continue
            serial, rid, key, locals_ = wire.parse_registration(payload)
            room = ch.rooms.get(rid)
            if room is None or room.key != key:
                continue
            slots = [s for s in range(SLOTS) if room.slots[s]
                     and room.account(s).serial == serial]
            if not slots:
                continue
            conn = room.slots[slots[0]][0]
            # The registration must come from the host of the player's own game connection.
            if conn.peer_ip != addr[0]:
                srv.log("ch%d udp: registration for %d from a foreign host" % (ch.index, serial))
                continue
            conn.udp_source = addr
            ip = int(ipaddress.IPv4Address(addr[0]))
            cands = [(ip, addr[1])] + [(a, p) if a and p else (0, 0) for a, p in locals_]
            seq = ch.udp_seq.get(addr, 0)
            ch.udp_seq[addr] = seq + 1
            self.transport_send(wire.udp_record(seq, bytes([4])), addr)
            changed = False
            for s in room.slots_of(conn):
                if room.endpoints.get(s) != cands:
                    room.endpoints[s] = cands
                    changed = True
            if changed:
                srv.push_endpoints(room, conn)

    def transport_send(self, data, addr):
        self.channel.udp.sendto(data, addr)
        self.server.log("ch%d udp %s:%d -> kind %d" % (self.channel.index, addr[0], addr[1],
                                                        data[5]))


def endpoints_packet(slot, cands):
    pkt = Packet(84).byte(0).byte(slot)
    for a, p in cands:
        pkt.dword(a).word(p)
    return pkt


def _push_endpoints(self, room, conn):
    """Tells the others where the newly registered player listens, and that player where
    the others do."""
    mine = room.slots_of(conn)
    for s in mine:
        for c in room.conns():
            if c is not conn and c.in_stage:
                c.send(endpoints_packet(s, room.endpoints[s]))
    for s, cands in room.endpoints.items():
        if s not in mine and conn.in_stage:
            conn.send(endpoints_packet(s, cands))


Server.push_endpoints = _push_endpoints


# ---- login listener ------------------------------------------------------------------------
def on_login(srv, conn, r):
    n = r.byte()
    if n not in (1, 2):
        raise ValueError("player count %d" % n)
    creds = []
    for _ in range(n):
        uid = r.scrambled(C["LOGIN_ID_KEY"])
        pw = r.scrambled(C["LOGIN_PASSWORD_KEY"])
        if len(uid) > 30 or len(pw) > 30:
            raise ValueError("login field too long")
        creds.append((uid, pw))
    r.raw(16)
    r.dword()
    accs = []
    for uid, pw in creds:
        acc = srv.find_account(uid)
        if acc is None or not valid_user_id(uid) or acc.password != pw:
            conn.send(Packet(3).byte(1))
            return
        accs.append(acc)
    if len(set(id(a) for a in accs)) != len(accs):
        conn.send(Packet(3).byte(1))
        return
    conn.accounts = accs
    pkt = Packet(3).byte(0).word(1).string(b"Local game server").byte(1).byte(GAME_ID).byte(1)
    pkt.byte(n)
    for acc in accs:
        acc.ticket = srv.rng.randrange(1, 1 << 32)
        pkt.dword(acc.serial).string(b"").byte(0).word(0).dword(acc.ticket).byte(0).string(b"")
        pkt.byte(0).byte(1).dword(1).word(0xFFFF).word(0).word(0).word(0).byte(0)
        pkt.dword(0xFFFFFFFF if acc.operator else 0)
    # The unused string and the two login bytes (single values of the share context) come once,
    # after the players.
    pkt.string(b"").byte(0).byte(0)
    conn.send(pkt)


def on_login_server_request(srv, conn, r):
    game = r.byte()
    if not conn.accounts:
        raise ProtocolError("game-server request before the login")
    if game != GAME_ID or not srv.channels:
        conn.send(Packet(7).byte(6))
        return
    conn.send(Packet(7).byte(1).byte(GAME_ID).dword(0).dword(srv.addr_u32())
              .word(srv.channels[0].port))


def on_ping(srv, conn, r):
    t = r.dword()
    conn.send(Packet(20).dword(t).dword(0))


LOGIN_HANDLERS = {3: on_login, 12: on_login_server_request, 20: on_ping}


# ---- channel listener: entry and channel list ----------------------------------------------
def on_enter(srv, conn, r):
    if conn.entered:
        raise ProtocolError("second entry request")
    n = r.byte()
    if n not in (1, 2):
        raise ValueError("player count %d" % n)
    body = r.rest()
    players = _parse_players(body, n, with_ticket=True)
    if players is None:
        # The lobby's entry after a channel move carries no tickets; the server only takes it
        # for players it moved itself.
        players = _parse_players(body, n, with_ticket=False)
        if players is None:
            raise ValueError("entry request does not parse")
    accs = []
    for uid, serial, ticket in players:
        acc = srv.find_account(uid)
        if acc is None or acc.serial != serial:
            raise ProtocolError("unknown player %r" % uid)
        if ticket is None:
            if acc.move_to != conn.channel.index:
                raise ProtocolError("entry without ticket for %r" % uid)
            acc.move_to = None
        elif not acc.ticket or ticket != acc.ticket:
            raise ProtocolError("wrong ticket for %r" % uid)
        accs.append(acc)
    for acc in accs:
        old = acc.conn
        if old is not None and old is not conn and not old.closed:
            srv.log("conn %d: %r entered again, closing conn %d" % (conn.cid, acc.id, old.cid))
            old.close()
            srv.drop(old)
        acc.conn = conn
    conn.accounts = accs
    conn.entered = True
    conn.channel.conns.append(conn)
    srv.log("ch%d conn %d: %s entered" % (conn.channel.index, conn.cid,
                                          " ".join(a.id.decode("cp949", "replace") for a in accs)))
    conn.send(Packet(71))
    conn.send(Packet(64))
    srv.push_user_counts()


def _parse_players(body, n, with_ticket):
    try:
        rr = Reader(body)
        out = []
        for _ in range(n):
            uid = rr.text(ID_MAX)
            serial = rr.dword()
            ticket = rr.dword() if with_ticket else None
            out.append((uid, serial, ticket))
        rr.byte()
        return out if rr.at_end() else None
    except (IndexError, ValueError):
        return None


def on_channel_list_request(srv, conn, r):
    checksum = r.dword()
    blob = srv.channel_blob()
    if checksum == wire.ssi1_checksum(blob):
        conn.send(Packet(10).byte(0))
    else:
        conn.send(Packet(10).byte(1).stream(blob))
    srv.push_user_counts([conn])


def on_channel_request(srv, conn, r):
    game, number, _version = r.byte(), r.dword(), r.word()
    if game != GAME_ID or not 0 <= number < len(srv.channels):
        conn.send(Packet(6).byte(0))
        return
    ch = srv.channels[number]
    if len(ch.conns) >= 200:
        conn.send(Packet(6).byte(0))
        return
    conn.send(Packet(6).byte(1).byte(GAME_ID).dword(number).dword(srv.addr_u32()).word(ch.port))


def on_back_to_portal(srv, conn, r):
    r.byte()
    r.word()
    conn.send(Packet(7).byte(1).byte(LOGIN_GAME_ID).dword(0).dword(srv.addr_u32())
              .word(srv.login_port))


def download_server_list(srv, conn):
    """42 on the connection's first lobby entry, 213 after; nothing without a file server."""
    if not srv.download_servers:
        return
    ptype = 213 if getattr(conn, "got_download_list", False) else 42
    conn.got_download_list = True
    pkt = Packet(ptype).byte(len(srv.download_servers))
    for a in srv.download_servers:
        pkt.dword(int(ipaddress.IPv4Address(a)))
    conn.send(pkt)


def start_file_server(root, log_path, hold=None):
    """The fake file server on a free address of 127.0.0.0/8: (address, process). It ends with
    this process (parent-death signal)."""
    import ctypes
    import signal
    import subprocess

    def end_with_parent():
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG
    sys.path.insert(0, os.path.join(_HERE, ".."))
    import lum_proto
    port = lum_proto.DEF["SERVER_TCP_PORT"]
    rng = random.SystemRandom()
    for _ in range(20):
        addr = "127.%d.%d.%d" % (rng.randrange(64, 255), rng.randrange(256), rng.randrange(1, 255))
        args = [sys.executable, os.path.join(_HERE, "..", "fake_file_server.py"), "--addr", addr,
                "--root", root, "--log", log_path or os.devnull] + (["--hold", hold] if hold else [])
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=end_with_parent)
        while proc.poll() is None:
            try:
                socket.create_connection((addr, port), timeout=1).close()
                return addr, proc
            except OSError:
                time.sleep(0.02)   # not listening yet
    raise RuntimeError("no free address for the file server")


def on_lobby_entered(srv, conn, r):
    srv.leave_room(conn)
    conn.in_lobby = True
    download_server_list(srv, conn)
    for room in sorted(conn.channel.rooms.values(), key=lambda x: x.id):
        conn.send(srv.room_added(room))
    conn.send(Packet(70).byte(conn.accounts[0].qj_choice & 0x0F))
    send_user_page(srv, conn, 0)


def on_lobby_exit(srv, conn, r):
    srv.leave_room(conn)
    conn.in_lobby = False


def on_leave_room(srv, conn, r):
    srv.leave_room(conn)
    conn.in_lobby = True


# ---- chat, whispers, operator commands -----------------------------------------------------
def chat_targets(conn):
    if conn.room is not None:
        return [c for c in conn.room.conns() if c.in_stage]
    if conn.in_lobby:
        return conn.channel.lobby_conns()
    return []


def on_chat(srv, conn, r):
    text = r.text(CHAT_MAX)
    line = conn.speaker() + b" : " + text
    for c in chat_targets(conn):
        c.send(Packet(25).string(line))


def on_whisper(srv, conn, r):
    target = r.text(ID_MAX)
    text = r.text(CHAT_MAX)
    acc = srv.online(target)
    if acc is None or acc.conn.channel is not conn.channel:
        conn.send(Packet(28).byte(0).string(target))
        return
    acc.conn.send(Packet(27).string(conn.speaker() + b" : " + text))


def _operator(srv, conn):
    if all(a.operator for a in conn.accounts):
        return True
    srv.system_text(conn, " 운영자만 사용할 수 있는 명령입니다.\n".encode("cp949"))
    return False


def on_announce(srv, conn, r):
    text = r.text(CHAT_MAX)
    if _operator(srv, conn):
        for c in conn.channel.conns:
            c.send(Packet(26).string(text))


def on_announce_all(srv, conn, r):
    text = r.text(CHAT_MAX)
    if _operator(srv, conn):
        for c in srv.conns:
            if c.entered:
                c.send(Packet(26).string(text))


def on_kickoff(srv, conn, r):
    uid = r.text(CHAT_MAX)
    if not _operator(srv, conn):
        return
    acc = srv.online(uid.strip())
    if acc is None:
        srv.system_text(conn, b" no such user\n")
        return
    victim = acc.conn
    victim.close()
    srv.drop(victim)
    srv.system_text(conn, b" " + acc.id + b" disconnected\n")


def on_unknown_command(srv, conn, r):
    r.text(CHAT_MAX)
    srv.system_text(conn, " 유효하지 않은 명령입니다.\n".encode("cp949"))


EVENT_FIELDS = {0: "sws", 1: "ws", 2: "ws", 3: "bws", 5: "bd", 6: "ww", 7: "w"}


def read_event(r):
    """One operator event in its wire form; returns (kind, the bytes) or raises ValueError."""
    start = r.pos
    kind = r.byte()
    if kind == 4:
        sub = r.byte()
        if sub == 0:
            r.dword()
        elif sub == 1:
            r.word()
        elif sub != 2:
            raise ValueError("nice-kill sub-kind %d" % sub)
    elif kind == 8:
        themes = r.word()
        if themes > 50:
            raise ValueError("too many themes")
        for _ in range(themes):
            r.dword()
        cats = r.byte()
        if cats > 3:
            raise ValueError("too many categories")
        r.raw(cats)
    elif kind in EVENT_FIELDS:
        for f in EVENT_FIELDS[kind]:
            if f == "s":
                r.text(CHAT_MAX)
            elif f == "w":
                r.word()
            elif f == "b":
                r.byte()
            else:
                r.dword()
    else:
        raise ValueError("event kind %d" % kind)
    return kind, r.b[start:r.pos]


def on_event(srv, conn, r):
    kind, raw = read_event(r)
    if not _operator(srv, conn):
        return
    if kind == 5:
        rr = Reader(raw)
        rr.byte()
        target = rr.byte()   # the kind to switch off; 5 ("/all off") switches every kind off
        srv.events = [(k, b) for k, b in srv.events if k != target] if target != 5 else []
    elif len(srv.events) < 64:
        srv.events.append((kind, raw))
    srv.system_text(conn, b" event accepted\n")


def on_check_events(srv, conn, r):
    pkt = Packet(33).word(len(srv.events))
    for _k, raw in srv.events:
        pkt.raw(raw)
    conn.send(pkt)


# ---- users ---------------------------------------------------------------------------------
def send_user_page(srv, conn, page):
    users = sorted((a for c in conn.channel.conns for a in c.accounts), key=lambda a: a.id.lower())
    part = users[page * USERS_PER_PAGE:(page + 1) * USERS_PER_PAGE]
    pkt = Packet(67).word(page).byte(len(part))
    for a in part:
        pkt.string(a.id).byte(0).word(a.level).dword(a.exp).word(0)
    conn.send(pkt)


def on_user_page(srv, conn, r):
    page = r.word()
    if page > 1000:
        raise ValueError("page %d" % page)
    send_user_page(srv, conn, page)


def _location(srv, acc):
    c = acc.conn if acc and acc.conn and not acc.conn.closed else None
    if c is None:
        return 0, 0, 0xFFFE, b""
    if c.channel is None:
        return LOGIN_GAME_ID, 0, 0xFFFE, b""
    if c.room is not None:
        return GAME_ID, c.channel.index, c.room.number, c.room.number_text().encode()
    return GAME_ID, c.channel.index, 0xFFFF if c.in_lobby else 0xFFFE, b""


def on_user_info(srv, conn, r):
    uid = r.text(ID_MAX)
    acc = srv.find_account(uid)
    if acc is None:
        conn.send(Packet(68).byte(0))
        return
    loc, ch, room, text = _location(srv, acc)
    pkt = (Packet(68).byte(1).string(acc.id).string(acc.nick).byte(0).dword(acc.wins)
           .dword(acc.losses).dword(acc.exp).dword(0x7FFFFFFF).word(acc.level).dword(0)
           .byte(loc).dword(ch).string(b"").word(room).string(text).byte(1))
    for p in acc.profile:
        pkt.string(p)
    pkt.byte(0).dword(acc.money).dword(0).dword(0).dword(0).dword(0).dword(0)
    for _ in range(5):
        pkt.dword(0)
    conn.send(pkt)


def on_where(srv, conn, r):
    uid = r.text(ID_MAX)
    acc = srv.find_account(uid)
    if acc is None:
        conn.send(Packet(69).byte(0))
        return
    loc, ch, room, text = _location(srv, acc)
    conn.send(Packet(69).byte(1).string(acc.id).byte(loc).dword(ch).word(room).string(text))


def on_quick_join_pref(srv, conn, r):
    v = r.byte()
    conn.accounts[0].qj_choice = min(v & 0x0F, 2)


def on_my_info_request(srv, conn, r):
    i = r.byte()
    if i >= len(conn.accounts):
        raise ValueError("player index %d" % i)
    a = conn.accounts[i]
    pkt = (Packet(66).byte(i).string(a.nick).string(b"").byte(0).byte(0).string(a.profile[0])
           .string(b"").string(a.profile[2]).byte(0).word(a.level).dword(a.money))
    for _ in range(5):
        pkt.dword(0)
    conn.send(pkt)


def on_my_info_change(srv, conn, r):
    i = r.byte()
    if i >= len(conn.accounts):
        raise ValueError("player index %d" % i)
    new_pw = r.text(PASSWORD_MAX)
    name = r.text(ID_MAX)
    r.text(63)
    r.byte()
    r.byte()
    text4 = r.text(90)
    r.byte()
    text3 = r.text(10)
    r.word()
    r.word()
    r.word()
    r.byte()
    a = conn.accounts[i]
    if new_pw:
        a.password = new_pw
    if name:
        a.nick = name
    a.profile = [a.profile[0], text3, text4]
    conn.send(Packet(65).byte(1))


# ---- lobby: rooms --------------------------------------------------------------------------
def on_create_room(srv, conn, r):
    title = r.text(TITLE_MAX)
    password = r.text(PASSWORD_MAX)
    item, option, third = r.byte(), r.byte(), r.byte()
    if conn.room is not None or not conn.in_lobby or not title:
        conn.send(Packet(72).byte(2))
        return
    room = srv.create_room(conn, title, password, 1 if item else 0, option, 1 if password else 0)
    if room is None:
        conn.send(Packet(72).byte(1))
        return
    conn.send(Packet(72).byte(0).word(room.id).dword(room.key).byte(room.item).byte(room.option)
              .byte(room.third))


def _can_seat(conn, room):
    # A running match may be entered (the newcomer watches it; see _ask_for_boards), but not
    # while its result is shown.
    return (not room.result_pending and len(room.free_slots()) >= len(conn.accounts)
            and conn.room is None and conn.in_lobby)


def on_join_room(srv, conn, r):
    rid, key = r.word(), r.dword()
    password = r.text(PASSWORD_MAX)
    count = r.byte()
    room = conn.channel.rooms.get(rid)
    if room is None or room.key != key or count != len(conn.accounts):
        conn.send(Packet(73).byte(2))
        return
    if room.password and password != room.password:
        conn.send(Packet(73).byte(1))
        return
    if not _can_seat(conn, room):
        conn.send(Packet(73).byte(2))
        return
    srv.seat(conn, room)
    conn.send(Packet(73).byte(0))
    srv.room_changed(room, 0x04)


def on_quick_join(srv, conn, r):
    count = r.byte()
    if count != len(conn.accounts):
        raise ValueError("local player count %d" % count)
    for room in sorted(conn.channel.rooms.values(), key=lambda x: x.id):
        if not room.password and _can_seat(conn, room):
            srv.seat(conn, room)
            conn.send(Packet(74).byte(0).word(room.id).dword(0))
            srv.room_changed(room, 0x04)
            return
    conn.send(Packet(74).byte(2))


def on_room_details(srv, conn, r):
    rid, key = r.word(), r.dword()
    room = conn.channel.rooms.get(rid)
    if room is None or room.key != key:
        conn.send(Packet(76).byte(0))
        return
    pkt = Packet(76).byte(1).byte(room.master)
    for s in range(SLOTS):
        acc = room.account(s)
        if acc is None:
            pkt.byte(0)
        else:
            pkt.byte(1).word(0).string(acc.id).word(acc.level).byte(room.states[s])
    conn.send(pkt)


def on_invite(srv, conn, r):
    rid, key = r.word(), r.dword()
    uid = r.text(ID_MAX)
    room = conn.room
    if room is None or room.id != rid or room.key != key:
        return
    acc = srv.online(uid)
    if acc is None or acc.conn.channel is not conn.channel or acc.conn.room is not None:
        srv.system_text(conn, b" " + uid + " 님을 초대할 수 없습니다.\n".encode("cp949"))
        return
    acc.conn.send(Packet(29).word(room.id).dword(room.key).string(conn.accounts[0].id)
                  .string(room.password))


# ---- waiting room --------------------------------------------------------------------------
def _room_of(conn):
    if conn.room is None:
        raise ProtocolError("room packet outside a room")
    return conn.room


def on_game_stage(srv, conn, r):
    room = _room_of(conn)
    if conn.in_stage:
        return
    conn.in_stage = True
    conn.send(Packet(129).word(room.id).word(room.number).dword(room.key).string(room.title)
              .byte(room.third).byte(room.item).byte(room.option))
    mine = room.slots_of(conn)
    for s in range(SLOTS):
        if room.slots[s]:
            conn.send(srv.slot_packet(room, s, 0))
        elif room.closed[s]:
            conn.send(Packet(83).byte(s).byte(TEAM_CLOSED))
    for s in mine:
        srv.to_room(room, srv.slot_packet(room, s, 1), but=conn)
    conn.send(Packet(85).byte(room.master))
    conn.send(Packet(95).byte(1).dword(room.chosen_map).dword(room.play_map).byte(room.item)
              .byte(room.option))
    for s, cands in room.endpoints.items():
        if s not in mine:
            conn.send(endpoints_packet(s, cands))
    if room.playing and not room.result_pending:
        _ask_for_boards(srv, room, conn)


def _ask_for_boards(srv, room, conn):
    """A client entered the stage of a room whose match runs: it is sent every board of the
    round. A board that ended is sent finished (93, state 3); the owners of the running boards
    are asked for theirs (125), and each answer goes on to the newcomer (on_board_info)."""
    req = room.next_request
    room.next_request += 1
    room.info_requests[req] = conn
    owners = []
    for s in range(SLOTS):
        if room.states[s] != STATE_PLAYING or room.slots[s] is None:
            continue
        if room.alive[s] and room.final_tick[s] is None:
            owner = room.slots[s][0]
            if owner not in owners:
                owners.append(owner)
        else:
            conn.send(Packet(93).byte(1).byte(s).byte(3).byte(4))
    for owner in owners:
        owner.send(Packet(125).dword(req))
    srv.log("room %d: board request %d for %s" % (room.id, req, " ".join(
        a.id.decode("cp949", "replace") for a in conn.accounts)))


def _is_master(conn, room):
    return room.slots[room.master] is not None and room.slots[room.master][0] is conn


def on_slot_command(srv, conn, r):
    room = _room_of(conn)
    cmd, slot = r.byte(), r.byte()
    if slot >= SLOTS:
        raise ValueError("slot %d" % slot)
    if cmd == 0:
        team = r.byte()
        if team > TEAM_SOLO or slot not in room.slots_of(conn) or room.playing:
            return
        room.teams[slot] = team
        srv.to_room(room, Packet(83).byte(slot).byte(team))
    elif cmd == 1:
        if not _is_master(conn, room) or room.slots[slot] is not None or room.playing:
            return
        room.closed[slot] = not room.closed[slot]
        srv.to_room(room, Packet(83).byte(slot).byte(TEAM_CLOSED if room.closed[slot]
                                                      else TEAM_EMPTY))
        srv.room_changed(room, 0x08)
    else:
        raise ValueError("slot command %d" % cmd)


def on_map(srv, conn, r):
    room = _room_of(conn)
    kind = r.byte()
    m = r.dword()
    if kind == 1:
        item = r.byte()
        r.byte()
        if not _is_master(conn, room) or room.playing or m >= srv.map_count:
            return
        room.chosen_map = room.play_map = m
        room.item = 1 if item else 0
        srv.to_room(room, Packet(95).byte(1).dword(m).dword(m).byte(room.item).byte(room.option))
        srv.room_changed(room, 0x02 | 0x20)
    elif kind == 0:
        if not _is_master(conn, room) or room.playing or m >= srv.map_count:
            return
        srv.to_room(room, Packet(95).byte(0).dword(m), but=conn)
    else:
        raise ValueError("map kind %d" % kind)


def on_title(srv, conn, r):
    room = _room_of(conn)
    title = r.text(TITLE_MAX)
    if not _is_master(conn, room) or not title:
        return
    room.title = title
    srv.to_room(room, Packet(90).string(title))
    srv.room_changed(room, 0x10)


def on_kick(srv, conn, r):
    room = _room_of(conn)
    slot, serial = r.byte(), r.dword()
    if slot >= SLOTS:
        raise ValueError("slot %d" % slot)
    acc = room.account(slot)
    if (not _is_master(conn, room) or acc is None or acc.serial != serial
            or room.slots[slot][0] is conn):
        return
    if room.vote is not None:
        conn.send(Packet(89).byte(1))
        return
    voters = [c for c in room.conns() if c is not conn and c is not room.slots[slot][0]
              and c.in_stage]
    vote = {"master": conn, "target": slot, "serial": serial, "name": acc.id,
            "voters": set(voters), "yes": 0, "no": 0}
    room.vote = vote
    conn.send(Packet(89).byte(0))
    for c in voters:
        c.send(Packet(88).dword(serial).string(acc.id))
    loop = asyncio.get_running_loop()
    vote["timer"] = loop.call_later(VOTE_SECONDS, finish_vote, srv, room, vote)
    if not voters:
        finish_vote(srv, room, vote)


def finish_vote(srv, room, vote):
    if room.vote is not vote:
        return
    room.vote = None
    if "timer" in vote:
        vote["timer"].cancel()
    total = vote["yes"] + vote["no"] + len(vote["voters"])
    target = room.slots[vote["target"]]
    if target is None or room.account(vote["target"]).serial != vote["serial"]:
        return
    if vote["yes"] * 2 > total or total == 0:
        srv.to_room(room, Packet(89).byte(2).string(vote["name"]), but=target[0])
        target[0].send(Packet(89).byte(5))
        srv.leave_room(target[0], quiet=True)
        target[0].in_lobby = True
    else:
        srv.to_room(room, Packet(89).byte(3).string(vote["name"]))


def on_vote(srv, conn, r):
    room = _room_of(conn)
    serial, yes = r.dword(), r.byte()
    vote = room.vote
    if vote is None or vote["serial"] != serial or conn not in vote["voters"]:
        return
    vote["voters"].discard(conn)
    vote["yes" if yes == 1 else "no"] += 1
    if not vote["voters"]:
        finish_vote(srv, room, vote)


def on_start(srv, conn, r):
    room = _room_of(conn)
    rid = r.word()
    if rid != room.id or not _is_master(conn, room) or room.playing or room.result_pending:
        return
    result = start_rule(srv, room)
    if result:
        conn.send(Packet(91).byte(result))
        return
    room.playing = True
    room.round_no += 1
    room.start_time = asyncio.get_running_loop().time()
    room.play_map = srv.map_in_play(room.chosen_map)
    # Seed 0 would make every client fill and draw from its own generator: never sent.
    map_seed, ball_seed = srv.rng.randrange(1, 1 << 16), srv.rng.randrange(1, 1 << 16)
    for s in range(SLOTS):
        room.alive[s] = room.slots[s] is not None
        room.states[s] = STATE_PLAYING if room.slots[s] else 0
        room.last_tick[s] = 0
        room.final_tick[s] = None
        room.score[s] = 0
    srv.to_room(room, Packet(91).byte(0).dword(room.play_map).word(map_seed).word(ball_seed)
                .word(0))
    if srv.round_seconds > 0:
        asyncio.get_running_loop().call_later(srv.round_seconds, srv.round_time_up, room,
                                              room.round_no)
    srv.room_changed(room, 0x01)


def start_rule(srv, room):
    if room.chosen_map >= srv.map_count or srv.map_in_play(room.chosen_map) is None:
        return 1
    seated = [s for s in range(SLOTS) if room.slots[s]]
    if len(seated) < 2:
        return 2
    teams = [room.teams[s] for s in seated]
    if any(t > TEAM_SOLO for t in teams):
        return 4
    grouped = [t for t in teams if t < TEAM_SOLO]
    if grouped and len(grouped) == len(teams) and len(set(grouped)) == 1:
        return 3
    if grouped:
        counts = [grouped.count(t) for t in set(grouped)]
        if len(set(counts)) != 1 or len(grouped) != len(teams):
            return 4
    if any(c.in_stage is False for c in room.conns()):
        return 5
    return 0


# ---- board packets -------------------------------------------------------------------------
# client report type -> server packet type; the body (slot byte first) passes unchanged.
RELAY = {97: 100, 98: 102, 102: 108, 106: 112, 107: 113, 108: 114, 109: 115, 110: 116,
         111: 117, 112: 118, 113: 119, 114: 120, 116: 122, 117: 123, 118: 124}
# offset of the 16-bit tick in a report body (after the slot byte)
TICK_AT = {114: 1}


def _report_slot(conn, r):
    """(room, slot, in_result) of a board report, slot None when it is dropped.

    The round's end is decided on the server while the owners still play: each owner stops
    only when the result (126) reaches it, and acknowledges it (94) at once. Every report an
    owner sent before that acknowledgement was run on its own board, so its copies need it
    too: those are relayed as in the round (in_result True). A report that comes after the
    owner's acknowledgement, or once the room is back, is late: dropped and logged."""
    room = _room_of(conn)
    slot = r.byte()
    if slot not in room.slots_of(conn):
        raise ProtocolError("board report for slot %d, not the sender's" % slot)
    if room.playing and not room.result_pending:
        return room, slot, False
    if room.result_pending and conn not in room.acks:
        return room, slot, True
    if room.result_pending:
        conn.server.log("room %d: slot %d reported after the end of the round" % (room.id, slot))
    else:
        conn.server.log("room %d: slot %d reported outside a round" % (room.id, slot))
    return room, None, False


def _after_final(srv, room, slot, tick):
    """True (and logged) when a report sent during the result lies after the tick at which
    the board's copies stop: no copy can run it."""
    final = room.final_tick[slot]
    if tick is None or final is None:
        return False
    if 0 < ((tick - final) & 0xFFFF) < 0x8000:
        srv.log("room %d: slot %d reported tick %d after its final tick %d"
                % (room.id, slot, tick, final))
        return True
    return False


def _tick_in(body, at):
    if len(body) >= at + 2:
        return struct.unpack_from(">H", body, at)[0] ^ C["FIELD_MASK_WORD"]
    return None


def make_relay(ctype):
    stype = RELAY[ctype]

    def relay(srv, conn, r):
        room, slot, in_result = _report_slot(conn, r)
        if slot is None:
            return
        body = r.rest()
        if len(body) > 600:
            raise ValueError("report of %d bytes" % len(body))
        tick = _tick_in(body, TICK_AT.get(ctype, 0))
        if in_result:
            if _after_final(srv, room, slot, tick):
                return
        elif tick is not None:
            room.last_tick[slot] = tick
        if srv.relay_boards:
            srv.to_room(room, Packet(stype).byte(slot).raw(body), but=conn)
    return relay


def on_shift_lines(srv, conn, r):
    room, slot, in_result = _report_slot(conn, r)
    if slot is None:
        return
    tick, flag, lines, direction = r.word(), r.byte(), r.byte(), r.byte()
    if in_result:
        if _after_final(srv, room, slot, tick):
            return
    else:
        room.last_tick[slot] = tick
    pkt = Packet(121).byte(slot).word(tick).byte(flag).byte(lines).byte(direction)
    if direction == 2:
        # The receivers read a sender byte for direction 2; the report carries one only
        # without the flag.
        pkt.byte(r.byte() if not flag else slot)
    if srv.relay_boards:
        srv.to_room(room, pkt, but=conn)


def on_board_info(srv, conn, r):
    room = _room_of(conn)
    req = r.dword()
    r.byte()
    slot = r.byte()
    if slot not in room.slots_of(conn):
        raise ProtocolError("board information for a foreign slot")
    body = r.rest()
    if len(body) > 1200:
        raise ValueError("board body of %d bytes" % len(body))
    target = room.info_requests.get(req)
    pkt = Packet(93).byte(1).byte(slot).raw(body)
    if target is not None and target.room is room:
        target.send(pkt)
    # The owner answered in a step of its own at the answer's tick, a step no report tells the
    # board's other copies of: each is sent that tick as a skip of no wait (94), which takes the
    # same step there. Without it a copy is released past that tick by the board's next report
    # and parts from its owner.
    tick = _tick_in(body, 2)
    if body and body[0] ^ C["FIELD_MASK_BYTE"] == 1 and tick is not None:
        skip = Packet(94).byte(1).byte(slot).word(tick).dword(0)
        for c in room.conns():
            if c is not conn and c is not target and c.in_stage:
                c.send(skip)
        srv.log("room %d: slot %d answered board request %d at tick %d" % (room.id, slot, req, tick))


def on_pending_black(srv, conn, r):
    room, slot, _in_result = _report_slot(conn, r)
    if slot is None:
        return
    counts = r.raw(6)
    srv.to_room(room, Packet(103).byte(slot).raw(counts), but=conn)


def on_attack(srv, conn, r):
    room, slot, _in_result = _report_slot(conn, r)
    if slot is None:
        return
    # Six byte fields: read each (the raw bytes still carry the field mask).
    counts = [r.byte() for _ in range(SLOTS)]
    for t in range(SLOTS):
        if counts[t] and t != slot and room.alive[t]:
            owner = room.slots[t][0]
            owner.send(Packet(104).byte(t).byte(slot).byte(counts[t]))


def on_stuck(srv, conn, r):
    r.byte()    # the local player index
    room, slot, in_result = _report_slot(conn, r)
    if slot is None:
        return
    tick = r.word()
    if in_result:
        return      # the board already has its final tick and the result is out
    room.last_tick[slot] = tick
    if room.alive[slot]:
        room.alive[slot] = False
        room.final_tick[slot] = tick
        srv.to_room(room, Packet(107).byte(slot).word(tick))
        srv.check_round_end(room)


def on_removal(srv, conn, r):
    room, slot, in_result = _report_slot(conn, r)
    if slot is None:
        return
    n, chain = r.byte(), r.byte()
    r.byte()
    if in_result:
        return      # the scores went out with the result
    room.score[slot] += n * max(chain, 1)


def on_item_use(srv, conn, r):
    room, slot, _in_result = _report_slot(conn, r)
    if slot is None:
        return
    target, item = r.byte(), r.byte()
    if target >= SLOTS:
        raise ValueError("target slot %d" % target)
    pkt = Packet(111).byte(slot).byte(target).byte(item)
    for c in room.conns():
        if c.in_stage and (c is not conn or target in room.slots_of(conn)):
            c.send(pkt)


def on_result_ack(srv, conn, r):
    room = conn.room
    if room is None or not room.result_pending:
        return
    room.acks.add(conn)
    srv.maybe_back_to_room(room)


def on_silence(srv, conn, r):
    r.byte()
    if r.pos < len(r.b):
        r.byte()


GAME_HANDLERS = {
    7: on_enter, 9: on_channel_list_request, 6: on_channel_request, 12: on_back_to_portal,
    17: on_lobby_exit, 20: on_ping, 224: on_lobby_entered,
    24: on_chat, 28: on_whisper, 25: on_announce, 26: on_announce_all, 216: on_unknown_command,
    32: on_kickoff, 33: on_event, 34: on_check_events,
    64: on_create_room, 65: on_join_room, 66: on_quick_join, 67: on_leave_room,
    68: on_user_page, 69: on_quick_join_pref, 70: on_my_info_request, 71: on_my_info_change,
    72: on_user_info, 73: on_room_details, 74: on_where,
    29: on_invite, 76: on_slot_command, 77: on_game_stage, 78: on_map, 79: on_kick,
    80: on_vote, 81: on_title, 82: on_start,
    84: on_board_info, 94: on_result_ack, 99: on_pending_black, 100: on_attack, 101: on_stuck,
    104: on_removal, 105: on_item_use, 115: on_shift_lines, 150: on_silence, 151: on_silence,
}
for _t in RELAY:
    GAME_HANDLERS[_t] = make_relay(_t)


def map_list_from_pack(base, index_key=None):
    """The client's flat map list for the maps of pack BASE (.idx/.idd), as [(group name,
    placeholder)]: one "Random" entry, then per map group its own "Random" entry and its maps.
    Groups are formed as the client forms them: a map joins the last registered group whose
    name occurs in its entry name, else founds the group named by the text after "kwmap/" up
    to its last "_"."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(_HERE))),
                                    "tools"))
    import packbuilder as pb
    with open(base + ".idx", "rb") as f:
        idx = f.read()
    key = pb.MOUNT_KEYS["game"] if index_key is None else index_key
    _version, records = pb.decode_index(pb.unscramble_index(idx, key))
    groups = [[b"Random", []]]
    for r in records:
        name = r["name"]
        if not name.lower().startswith(b"kwmap/"):
            continue
        found = None
        for g in sorted(groups, key=lambda g: g[0]):   # the group index is ordered by name
            if g[0] in name:
                found = g
        if found is None:
            rest = name[6:]
            found = [rest[:rest.rindex(b"_")] if b"_" in rest else rest, []]
            groups.append(found)
        found[1].append(name)
    out = []
    for gname, members in groups:
        out.append((gname, True))
        out.extend((gname, False) for _ in members)
    return out


def map_count_from_pack(base, index_key=None):
    """Number of entries in the client's flat map list (see map_list_from_pack)."""
    return len(map_list_from_pack(base, index_key))


def load_accounts(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) >= 2:
                out.append((line[0], line[1], "operator" in line[2:]))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description="Local game server for the game client.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--login-port", type=int, default=3838)
    ap.add_argument("--base-port", type=int, default=0,
                    help="TCP port of channel 0 (channel c: base + 2c; datagrams at +1); "
                         "0 lets the system choose")
    ap.add_argument("--channels", type=int, default=2)
    ap.add_argument("--maps", type=int, default=16, help="number of maps the client knows")
    ap.add_argument("--maps-from", metavar="PACK",
                    help="count the maps of this game pack (e.g. DATA/Kw/Kw) instead")
    ap.add_argument("--accounts", default=os.path.join(_HERE, "accounts.txt"))
    ap.add_argument("--ticket", action="append", default=[],
                    help="ID:SERIAL:TICKET of a player that a launcher starts")
    ap.add_argument("--result-seconds", type=float, default=6.0,
                    help="how long the result shows before the room comes back")
    ap.add_argument("--round-seconds", type=float, default=0,
                    help="time limit of a round (the best score wins); 0: none, a round "
                         "lasts until one team or player is left")
    ap.add_argument("--commands", action="store_true",
                    help="read commands from stdin, one a line: `time-up` ends every running "
                         "round now, as its time limit would")
    ap.add_argument("--log", action="store_true", help="one line per packet on stderr")
    ap.add_argument("--no-board-relay", action="store_true",
                    help="relay no board report and no final tick: the copies of a board "
                         "advance only on the datagrams of its owner")
    ap.add_argument("--file-server-root", metavar="DIR",
                    help="start the fake file server on these files and name it as download server")
    ap.add_argument("--file-server-log", metavar="FILE", help="the file server's events (JSON lines)")
    ap.add_argument("--file-server-hold", metavar="FILE",
                    help="the file server answers no file query while FILE exists")
    ap.add_argument("--wear", action="append", default=[], metavar="ID:BALL:DECO",
                    help="an account's ball style (kind 0) and slot decoration (layer 0)")
    args = ap.parse_args(argv)
    if not 1 <= args.channels <= 64:
        ap.error("--channels must be 1..64")
    if args.maps_from:
        args.maps = map_list_from_pack(args.maps_from)

    async def run():
        srv = Server(args.host, args.login_port, args.base_port, args.channels, args.maps,
                     load_accounts(args.accounts), args.result_seconds, args.log,
                     round_seconds=args.round_seconds)
        srv.relay_boards = not args.no_board_relay
        for t in args.ticket:
            uid, serial, ticket = t.split(":")
            srv.preset_ticket(uid.encode(), int(serial, 0), int(ticket, 0))
        srv.wear = {uid.encode(): (int(ball, 0) & 0xFFFFFFFF, int(deco, 0))
                    for uid, ball, deco in (w.split(":") for w in args.wear)}
        files = ""
        if args.file_server_root:
            addr, files_proc = start_file_server(args.file_server_root, args.file_server_log,
                                                  args.file_server_hold)
            srv.download_servers = (addr,)
            files = " files=" + addr
        await srv.start()
        if args.commands:
            read_commands(srv)
        print("READY login=%d channels=%s%s" % (srv.login_port,
                                                 ",".join(str(c.port) for c in srv.channels), files),
              flush=True)
        await asyncio.Event().wait()

    try:
        asyncio.run(run())
    except KeyboardInterrupt:
        pass


def read_commands(srv):
    """Runs the commands that come on stdin (--commands) in the server's loop."""
    loop = asyncio.get_running_loop()
    fd = sys.stdin.fileno()
    pending = bytearray()

    def readable():
        data = os.read(fd, 4096)
        if not data:
            loop.remove_reader(fd)
            return
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            command = line.decode("ascii", "replace").strip()
            if command == "time-up":
                srv.time_up_now()
            elif command:
                srv.log("unknown command %r" % command)

    loop.add_reader(fd, readable)


if __name__ == "__main__":
    main()
