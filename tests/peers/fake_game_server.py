#!/usr/bin/env python3
"""Fake game server for the client's tests (loopback only, standard library only).

Listens on 127.0.0.1 on a port it picks and prints "PORT <n>". It then takes commands on stdin,
one JSON object a line, and answers each with "OK" (or "ERROR <text>"). What arrives from the
client is printed as it is decoded:
    ACCEPT                      a client connected
    RECV {...}                  a client packet (login and enter request are decoded by field)
    BAD <text>                  a client frame that did not decode
    PEER_CLOSED                 the client closed the connection

Commands (besides "op", every key is optional):
    {"op":"hello","type":0,"key":5,"w1":1,"w2":2,"text":"hi","seq_key":5}
        the first packet in a plain frame; seq_key is the key the sequence byte is made with
    {"op":"send","fields":[["byte",7],["word",1],["dword",2],["string","<hex>"],["bytes","<hex>"],
                           ["stream","<hex>"]],
     "corrupt":"crc"|"seq"|"empty"|"mode0", "split":[3,4], "hold":true, "oversize":N}
        one masked packet; "fields" starts with the type byte. "split" writes the frame in pieces
        of those sizes (the rest last), pausing between them; "hold" keeps the frame to be written
        together with the next one; "async" answers at once and writes (pieces and pauses
        included) in the background, before anything a later command writes; "oversize" sends a
        frame of N payload bytes of filler
    {"op":"raw","hex":"..."}     bytes as they are
    {"op":"close"}               shut down and close the connection
    {"op":"abort"}               reset the connection
    {"op":"stall","ms":500}      stop reading for a while (after the read under way)
    {"op":"wait_close"}          wait (up to 5 s) until the client closes
    {"op":"wait_accept","count":N}  wait (up to 20 s) until N connections were accepted in all
    {"op":"channel_list","channels":[{"name":"Ch1","max":200,"limit":0,"kind":0,"game":50,
                                      "community":0,"flags":0,"group":1}, ...],
     "flag":1, "method":1}
        packet 10: the new-list flag and the list as an ssi1 blob (method 1 zlib, 0 stored)
    {"op":"user_counts","counts":[12,-1,...]}     packet 13
    {"op":"login_answer","result":0,"message":"hi","players":[{"serial":1,"ticket":2,...}]}
        packet 3 (developer login); per player: serial, account_type, ticket, community,
        member, adult, female, premium_all, premium_games, info (4 values), rights
    {"op":"server_answer","type":6,"result":1,"game":50,"channel":0,"address":2130706433,
     "port":N}
        packet 6 or 7: a game server for the client (result 1, 3, 6.. carry the address)
    Lobby (texts are UTF-8 and go out as CP949):
    {"op":"room_added","id":60,"key":7,"title":"room","private":0,"item":1,"option":0,"playing":0,
     "map":0,"players":1,"capacity":6,"number":10}       packet 75 (77 with "set":true: no playing, map)
    {"op":"room_changed","id":60,"key":7,"mask":19,"playing":1,"map":2,"players":2,"capacity":6,
     "item":1,"option":0,"title":"t","number":10}        packet 78 (fields in the mask's order)
    {"op":"room_removed","id":60,"key":7}                 packet 79
    {"op":"room_answer","type":72,"result":0,"id":60,"key":7,"item":1,"option":1,"third":0}
        packet 72 (create), 73 (join: result only) or 74 (quick join: id and an unused u32)
    {"op":"room_details","result":1,"master":0,"slots":[{"name":"bob1","level":3,"state":0},null]}
        packet 76; missing slots are empty
    {"op":"my_info","player":0,"name":"Al","mail":"","choice":0,"text1":"","text4":"","flag":0,
     "level":5,"money":1200,"look":[0,0,0,0,0]}           packet 66
    {"op":"my_info_result","result":1}                    packet 65
    {"op":"quick_join_pref","value":18}                   packet 70
    The game room (what the server says about it):
    {"op":"room_created","result":0,"room":5,"key":N,"item":1,"second":0,"third":0}  packet 72
    {"op":"player_in","slot":0,"serial":N,"team":3,"state":0,"announce":0,"name":"alpha",
     "level":1,"extras":[12 values],"avatar":[5 values]}                         packet 81
    {"op":"player_out","slot":1,"serial":N,"mark":11,"quiet":0}                 packet 82
    {"op":"team","slot":0,"team":2}                                             packet 83
    {"op":"master","slot":0}                                                    packet 85
    {"op":"room_maps","kind":1,"map":0,"in_play":0,"item":1,"second":0}         packet 95
    {"op":"start_result","result":0,"map":0,"map_seed":1,"ball_seed":1}         packet 91
    {"op":"kick_question","serial":N,"name":"bob1"}                             packet 88
    {"op":"kick_result","result":3,"name":"bob1"}                               packet 89
    {"op":"room_title","title":"..."}                                           packet 90
    {"op":"back_to_waiting"}                                                    packet 127
    {"op":"to_lobby"}                                                           packet 98
    {"op":"quit"}
Options: --hello KEY sends the first packet with that key as soon as a client connects;
--answer-ping answers every ping (type 20) with type 20 {u32 the ping's time, u32 0};
--rcvbuf N sets the receive buffer of the connections (small values make the client's sends
partial while the server stalls); --second opens a second listener (printed as "PORT2 <n>") for
a client that moves to another game server: its connections print "ACCEPT 2". Commands always
go to the connection accepted last.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gamesrv_proto as gp  # noqa: E402

C = gp.C
SEND_BASE = C["SEQ_RECV_BASE"]   # the server sends what the client receives
RECV_BASE = C["SEQ_SEND_BASE"]
STEP = C["SEQ_COUNTER_STEP"]

out_lock = threading.Lock()


def emit(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.key = 0
        self.send_counter = C["SEQ_COUNTER_START"]
        self.recv_counter = C["SEQ_COUNTER_START"]
        self.held = b""
        self.closed = threading.Event()
        self.pending = None  # a write still going on in the background
        self.aborting = False
        self.stall_until = 0.0  # the reader takes nothing in before this time
        self.answer_ping = False  # answer pings from the reader thread
        # Held from a frame's sequence byte to its last byte on the wire, by the command thread
        # and by the reader's ping answers alike: a frame that took its sequence byte first must
        # also be sent first, or the client rightly drops the connection.
        self.send_lock = threading.RLock()

    def finish_pending(self):
        if self.pending is not None and self.pending is not threading.current_thread():
            self.pending.join()
            self.pending = None

    def write_async(self, data, split):
        self.finish_pending()
        self.pending = threading.Thread(target=self.write, args=(data, split), daemon=True)
        self.pending.start()

    def write(self, data, split=None):
        self.finish_pending()
        data = self.held + data
        self.held = b""
        if split:
            pos = 0
            for n in split:
                self.sock.sendall(data[pos:pos + n])
                pos += n
                time.sleep(0.05)
            data = data[pos:]
        if data:
            self.sock.sendall(data)

    def next_send(self, mode, payload, seq_key=None):
        key = self.key if seq_key is None else seq_key
        frame = gp.encode_frame(mode, self.send_counter, SEND_BASE, key, payload)
        self.send_counter = (self.send_counter + STEP) & gp.M32
        return frame

    def reader(self):
        buf = b""
        while True:
            pause = self.stall_until - time.monotonic()
            if pause > 0:
                time.sleep(pause)
                continue
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                if not self.aborting:
                    emit("PEER_CLOSED")
                self.closed.set()
                return
            buf += data
            while buf:
                try:
                    got = gp.decode_frame(1, self.recv_counter, RECV_BASE, self.key, buf)
                except gp.FrameError as e:
                    emit("BAD " + str(e))
                    buf = b""
                    break
                if got is None:
                    break
                payload, used = got
                buf = buf[used:]
                self.recv_counter = (self.recv_counter + STEP) & gp.M32
                d = describe(payload)
                emit("RECV " + json.dumps(d))
                if self.answer_ping and d["type"] == 20 and "time" in d:
                    with self.send_lock:
                        self.write(self.next_send(1, gp.fbyte(20) + gp.fdword(d["time"]) + gp.fdword(0)))


def describe(payload):
    r = gp.Reader(payload)
    t = r.byte()
    d = {"type": t, "hex": payload.hex()}
    try:
        if t == 3:
            n = r.byte()
            d["count"] = n
            d["ids"] = []
            d["passwords"] = []
            for _ in range(n):
                d["ids"].append(r.scrambled(C["LOGIN_ID_KEY"]).decode("latin-1"))
                d["passwords"].append(r.scrambled(C["LOGIN_PASSWORD_KEY"]).decode("latin-1"))
            d["block"] = r.raw(16).hex()
            d["value"] = r.dword()
            d["complete"] = r.at_end()
        elif t == 7:
            n = r.byte()
            d["count"] = n
            d["players"] = []
            for _ in range(n):
                d["players"].append({"id": r.string().decode("latin-1"), "serial": r.dword(),
                                     "ticket": r.dword()})
            d["fresh"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 20:
            d["time"] = r.dword()
        elif t == 9:
            d["checksum"] = r.dword()
        elif t == 6:  # channel entry: u8 game id, u32 channel number, u16 installed version
            d["game"] = r.byte()
            d["channel"] = r.dword()
            d["version"] = r.word()
            d["complete"] = r.at_end()
        elif t == 12:  # game server request: u8 game id (login), or u8 1, u16 0 (back)
            d["game"] = r.byte()
            if not r.at_end():
                d["word"] = r.word()
            d["complete"] = r.at_end()
        elif t == 39:  # member-service codes: u8 player, string id, string code 1, string code 2
            d["player"] = r.byte()
            d["id"] = r.string().decode("latin-1")
            d["code1"] = r.string().decode("latin-1")
            d["code2"] = r.string().decode("latin-1")
            d["complete"] = r.at_end()
        elif t in (24, 25, 26, 32, 72, 74, 216):
            # chat line, announcements, kick-off, user info and where requests, script: one
            # string (CP949; hex beside the latin-1 reading)
            text = r.string()
            d["text"] = text.decode("latin-1")
            d["text_hex"] = text.hex()
            d["complete"] = r.at_end()
        elif t == 28:  # whisper: string target id, string text
            d["target"] = r.string().decode("latin-1")
            text = r.string()
            d["text"] = text.decode("latin-1")
            d["text_hex"] = text.hex()
            d["complete"] = r.at_end()
        elif t == 33:  # operator event: u8 kind, then the kind's fields (left as hex)
            d["kind"] = r.byte()
            if d["kind"] == 5:  # switch-off: u8 target kind, u32 value
                d["target_kind"] = r.byte()
                d["value"] = r.dword()
                d["complete"] = r.at_end()
        elif t in (34, 67, 224):  # event list wanted / leave room / lobby entered: no fields
            d["complete"] = r.at_end()
        elif t in (150, 151):  # a silent peer: u8 slot (151); u8 slot, u8 server acknowledged (150)
            d["slot"] = r.byte()
            if t == 150:
                d["ack"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 64:  # create room: string title, string password, u8 item, u8 second, u8 third
            d["title_hex"] = r.string().hex()
            d["password"] = r.string().decode("latin-1")
            d["item"], d["second"], d["third"] = r.byte(), r.byte(), r.byte()
            d["complete"] = r.at_end()
        elif t == 65:  # join room: u16 room id, u32 key, string password, u8 local players
            d["id"], d["key"] = r.word(), r.dword()
            d["password"] = r.string().decode("latin-1")
            d["players"] = r.byte()
            d["complete"] = r.at_end()
        elif t in (66, 69, 70):  # quick join (players), quick-join choice, my-info request (player)
            d["value"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 73:  # room details request: u16 room id, u32 key
            d["id"], d["key"] = r.word(), r.dword()
            d["complete"] = r.at_end()
        elif t == 71:  # my-info change
            d["player"] = r.byte()
            d["password"] = r.string().decode("latin-1")
            d["name"] = r.string().decode("latin-1")
            d["mail"] = r.string().decode("latin-1")
            d["zero"], d["choice"] = r.byte(), r.byte()
            d["text4"] = r.string().decode("latin-1")
            d["flag"] = r.byte()
            d["text3"] = r.string().decode("latin-1")
            d["values"] = [r.word(), r.word(), r.word(), r.byte()]
            d["complete"] = r.at_end()
        elif t == 17:  # leaving the lobby: no fields
            d["complete"] = r.at_end()
        elif t == 29:  # room invitation: u16 room id, u32 room key, string user id
            d["room"] = r.word()
            d["key"] = r.dword()
            d["id"] = r.string().decode("latin-1")
            d["complete"] = r.at_end()
        elif t == 76:  # slot command: u8 command, u8 slot, and for command 0 (team) u8 team
            d["command"] = r.byte()
            d["slot"] = r.byte()
            if d["command"] == 0:
                d["team"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 77:  # the room's screen is ready: no fields
            d["complete"] = r.at_end()
        elif t == 78:  # room map: u8 1, u32 map, u8 item switch, u8 1 (chosen) or u8 0, u32 map (browsed)
            d["kind"] = r.byte()
            d["map"] = r.dword()
            if d["kind"] == 1:
                d["item"] = r.byte()
                d["last"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 79:  # kick request: u8 slot, u32 user serial
            d["slot"] = r.byte()
            d["serial"] = r.dword()
            d["complete"] = r.at_end()
        elif t == 80:  # kick vote: u32 user serial, u8 vote (1 yes, 0 no)
            d["serial"] = r.dword()
            d["vote"] = r.byte()
            d["complete"] = r.at_end()
        elif t == 81:  # room title (CP949; hex beside the latin-1 reading)
            text = r.string()
            d["text"] = text.decode("latin-1")
            d["text_hex"] = text.hex()
            d["complete"] = r.at_end()
        elif t == 82:  # start request: u16 room id
            d["room"] = r.word()
            d["complete"] = r.at_end()
    except IndexError:
        d["short"] = True
    return d


def build_fields(fields):
    body = b""
    for kind, value in fields:
        if kind == "byte":
            body += gp.fbyte(value)
        elif kind == "word":
            body += gp.fword(value)
        elif kind == "dword":
            body += gp.fdword(value)
        elif kind == "string":
            body += gp.fstring(bytes.fromhex(value))
        elif kind == "bytes":
            body += bytes.fromhex(value)
        elif kind == "stream":
            body += gp.fstream(bytes.fromhex(value))
        else:
            raise ValueError("unknown field kind " + kind)
    return body


def ssi1_blob(data, method=1):
    """An ssi1 blob: u8 0x18, u32 P, then P payload bytes: u8 method; method 0: the data;
    method 1: u32 D (the data's length) and the zlib stream of the data. Little-endian."""
    if method == 1:
        payload = struct.pack("<BI", 1, len(data)) + zlib.compress(data, 9)
    else:
        payload = struct.pack("<B", 0) + data
    return struct.pack("<BI", 0x18, len(payload)) + payload


def channel_payload(channels):
    """The channel list: u16 count, then per channel u32 name length, the name, u16 maximum
    users, u16 limit, u8 kind, u8 game id, u16 community, u8 entry flags, u8 display group."""
    out = struct.pack("<H", len(channels))
    for c in channels:
        name = c.get("name", "Ch").encode("cp949")
        out += struct.pack("<I", len(name)) + name
        out += struct.pack("<HHBBHBB", c.get("max", 200), c.get("limit", 0), c.get("kind", 0), c.get("game", 50),
                           c.get("community", 0), c.get("flags", 0), c.get("group", 1))
    return out


def login_answer(cmd):
    """Packet 3: u8 result; for result 0: u16 login number, string server message, u8 game count
    (no games here), u8 player count, per player u32 serial, string, u8 account type, u16, u32
    ticket, u8 community, string member address, u8 adult, u8 female, u32 premium everywhere,
    u16 premium bits, u16 x 3 and u8 my-info values, u32 rights; then once a string and two
    u8 values."""
    body = gp.fbyte(3) + gp.fbyte(cmd.get("result", 0))
    if cmd.get("result", 0) != 0:
        return body
    players = cmd.get("players", [{}])
    body += gp.fword(cmd.get("login_number", 7)) + gp.fstring(cmd.get("message", "").encode("cp949"))
    body += gp.fbyte(0) + gp.fbyte(len(players))
    for p in players:
        info = p.get("info", [0, 0, 0, 0])
        body += (gp.fdword(p.get("serial", 1)) + gp.fstring(b"") + gp.fbyte(p.get("account_type", 0)) + gp.fword(0)
                 + gp.fdword(p.get("ticket", 1)) + gp.fbyte(p.get("community", 0))
                 + gp.fstring(p.get("member", "").encode()) + gp.fbyte(p.get("adult", 1))
                 + gp.fbyte(p.get("female", 1)) + gp.fdword(p.get("premium_all", 0))
                 + gp.fword(p.get("premium_games", 0)) + gp.fword(info[0]) + gp.fword(info[1])
                 + gp.fword(info[2]) + gp.fbyte(info[3]) + gp.fdword(p.get("rights", 0)))
    body += gp.fstring(b"") + gp.fbyte(cmd.get("byte1", 0)) + gp.fbyte(cmd.get("byte2", 0))
    return body


def server_answer(cmd):
    """Packet 6 or 7: u8 result; for 1, 3 and 6 and above: u8 game id, u32 channel number,
    u32 IPv4 address (host order), u16 port."""
    result = cmd.get("result", 1)
    body = gp.fbyte(cmd.get("type", 6)) + gp.fbyte(result)
    if result in (1, 3) or result >= 6:
        body += (gp.fbyte(cmd.get("game", 50)) + gp.fdword(cmd.get("channel", 0))
                 + gp.fdword(cmd.get("address", 0x7F000001)) + gp.fword(cmd.get("port", 0)))
    return body


def text(value):
    return gp.fstring(value.encode("cp949"))


def lobby_packet(cmd):
    """The lobby's packets from a command (see the list at the top), or None for another op."""
    op = cmd["op"]
    if op == "room_added":
        t = 77 if cmd.get("set") else 75
        body = gp.fbyte(t) + gp.fword(cmd.get("id", 60)) + gp.fdword(cmd.get("key", 7)) + text(cmd.get("title", "room"))
        body += gp.fbyte(cmd.get("private", 0)) + gp.fbyte(cmd.get("item", 1)) + gp.fbyte(cmd.get("option", 0))
        if t == 75:
            body += gp.fbyte(cmd.get("playing", 0)) + gp.fdword(cmd.get("map", 0))
        return body + gp.fbyte(cmd.get("players", 1)) + gp.fbyte(cmd.get("capacity", 6)) + gp.fword(
            cmd.get("number", cmd.get("id", 60) - 50))
    if op == "room_changed":
        mask = cmd.get("mask", 0)
        body = gp.fbyte(78) + gp.fword(cmd.get("id", 60)) + gp.fdword(cmd.get("key", 7)) + gp.fbyte(mask)
        for bit, name, put in ((0x01, "playing", gp.fbyte), (0x02, "map", gp.fdword), (0x04, "players", gp.fbyte),
                               (0x08, "capacity", gp.fbyte), (0x20, "item", gp.fbyte), (0x40, "option", gp.fbyte),
                               (0x10, "title", None), (0x80, "number", gp.fword)):
            if mask & bit:
                body += text(cmd.get(name, "")) if put is None else put(cmd.get(name, 0))
        return body
    if op == "room_removed":
        return gp.fbyte(79) + gp.fword(cmd.get("id", 60)) + gp.fdword(cmd.get("key", 7))
    if op == "room_answer":
        t, result = cmd.get("type", 72), cmd.get("result", 0)
        body = gp.fbyte(t) + gp.fbyte(result)
        if result == 0 and t == 72:
            body += (gp.fword(cmd.get("id", 60)) + gp.fdword(cmd.get("key", 7)) + gp.fbyte(cmd.get("item", 1))
                     + gp.fbyte(cmd.get("option", 1)) + gp.fbyte(cmd.get("third", 0)))
        elif result == 0 and t == 74:
            body += gp.fword(cmd.get("id", 60)) + gp.fdword(0)
        return body
    if op == "room_details":
        body = gp.fbyte(76) + gp.fbyte(cmd.get("result", 1))
        if cmd.get("result", 1) != 0:
            body += gp.fbyte(cmd.get("master", 0))
            slots = (cmd.get("slots", []) + [None] * 6)[:6]
            for s in slots:
                if s is None:
                    body += gp.fbyte(0)
                else:
                    body += (gp.fbyte(1) + gp.fword(0) + text(s.get("name", "")) + gp.fword(s.get("level", 1))
                             + gp.fbyte(s.get("state", 0)))
        return body
    if op == "my_info":
        body = gp.fbyte(66) + gp.fbyte(cmd.get("player", 0)) + text(cmd.get("name", "")) + text(cmd.get("mail", ""))
        body += gp.fbyte(0) + gp.fbyte(cmd.get("choice", 0)) + text(cmd.get("text1", "")) + text("")
        body += text(cmd.get("text4", "")) + gp.fbyte(cmd.get("flag", 0)) + gp.fword(cmd.get("level", 1))
        body += gp.fdword(cmd.get("money", 0))
        for v in (cmd.get("look", []) + [0] * 5)[:5]:
            body += gp.fdword(v)
        return body
    if op == "my_info_result":
        return gp.fbyte(65) + gp.fbyte(cmd.get("result", 1))
    if op == "quick_join_pref":
        return gp.fbyte(70) + gp.fbyte(cmd.get("value", 2))
    return None
def player_entered(cmd):
    """Packet 81: u8 slot, u32 user serial, u8 team, u8 state, u8 announce, string name, u8
    attribute, u16 level, u16, u32, u32, u16, 12 x u32 (extras), 5 x u32 (avatar pictures),
    u16, u16."""
    body = (gp.fbyte(81) + gp.fbyte(cmd.get("slot", 0)) + gp.fdword(cmd.get("serial", 1))
            + gp.fbyte(cmd.get("team", 3)) + gp.fbyte(cmd.get("state", 0)) + gp.fbyte(cmd.get("announce", 0))
            + gp.fstring(cmd.get("name", "user").encode("cp949")) + gp.fbyte(cmd.get("attribute", 0))
            + gp.fword(cmd.get("level", 1)) + gp.fword(0) + gp.fdword(0) + gp.fdword(0) + gp.fword(0))
    for v in cmd.get("extras", [0xFFFFFFFF] * 12):
        body += gp.fdword(v)
    for v in cmd.get("avatar", [0] * 5):
        body += gp.fdword(v)
    return body + gp.fword(0) + gp.fword(0)


# Commands that wait for the reader (it must stay free to take the client's bytes and to see the
# connection end) and send nothing: they run without the connection's send lock.
WAITING_OPS = ("close", "abort", "stall", "wait_close")


def run_command(conn, cmd):
    op = cmd["op"]
    if op == "channel_list":
        body = gp.fbyte(10) + gp.fbyte(cmd.get("flag", 1))
        if cmd.get("flag", 1):
            body += gp.fstream(ssi1_blob(channel_payload(cmd.get("channels", [])), cmd.get("method", 1)))
        conn.write(conn.next_send(1, body))
    elif op == "user_counts":
        counts = cmd.get("counts", [])
        body = gp.fbyte(13) + gp.fword(cmd.get("n", len(counts)))
        for c in counts:
            body += gp.fword(c & 0xFFFF)
        conn.write(conn.next_send(1, body))
    elif op == "login_answer":
        conn.write(conn.next_send(1, login_answer(cmd)))
    elif op == "server_answer":
        conn.write(conn.next_send(1, server_answer(cmd)))
    elif op == "hello":
        key = cmd.get("key", 5)
        payload = (gp.fbyte(cmd.get("type", 0), 0) + gp.fword(cmd.get("w1", 1), 0)
                   + gp.fword(cmd.get("w2", 2), 0) + gp.fdword(key, 0)
                   + gp.fstring(cmd.get("text", "welcome").encode(), 0))
        frame = conn.next_send(0, payload, cmd.get("seq_key", key))
        conn.key = key
        conn.write(frame, cmd.get("split"))
    elif op == "send":
        payload = build_fields(cmd.get("fields", []))
        corrupt = cmd.get("corrupt")
        if "oversize" in cmd:
            payload = gp.fbyte(9) + b"\x55" * (cmd["oversize"] - 1)
        if corrupt == "empty":
            payload = b""
        frame = bytearray(conn.next_send(0 if corrupt == "mode0" else 1, payload))
        if corrupt == "crc":
            frame[-1] ^= 0x01
        elif corrupt == "seq":
            frame[0] ^= 0x80
        if cmd.get("hold"):
            conn.held += bytes(frame)
        elif cmd.get("async"):
            conn.write_async(bytes(frame), cmd.get("split"))
        else:
            conn.write(bytes(frame), cmd.get("split"))
    elif op == "raw":
        conn.write(bytes.fromhex(cmd["hex"]))
    elif op == "close":
        conn.finish_pending()
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.sock.close()
    elif op == "abort":
        conn.finish_pending()
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # A close does not take effect while the reader sits in recv: wake it first, so that the
        # close below really resets the connection.
        conn.aborting = True
        conn.sock.shutdown(socket.SHUT_RD)
        conn.closed.wait(5)
        conn.sock.close()
    elif op == "stall":
        conn.stall_until = time.monotonic() + cmd.get("ms", 500) / 1000.0
    elif op == "wait_close":
        if not conn.closed.wait(5):
            raise RuntimeError("client did not close")
    elif lobby_packet(cmd) is not None:
        conn.write(conn.next_send(1, lobby_packet(cmd)))
    elif op == "room_created":  # packet 72: u8 result; for 0: u16 room id, u32 key, u8 item, u8 second, u8 third
        body = gp.fbyte(72) + gp.fbyte(cmd.get("result", 0))
        if cmd.get("result", 0) == 0:
            body += (gp.fword(cmd.get("room", 5)) + gp.fdword(cmd.get("key", 0x11223344))
                     + gp.fbyte(cmd.get("item", 1)) + gp.fbyte(cmd.get("second", 0)) + gp.fbyte(cmd.get("third", 0)))
        conn.write(conn.next_send(1, body))
    elif op == "player_in":
        conn.write(conn.next_send(1, player_entered(cmd)))
    elif op == "player_out":  # packet 82: u8 slot, u32 user serial, u8 slot mark, u8 quiet
        conn.write(conn.next_send(1, gp.fbyte(82) + gp.fbyte(cmd.get("slot", 0)) + gp.fdword(cmd.get("serial", 1))
                                  + gp.fbyte(cmd.get("mark", 11)) + gp.fbyte(cmd.get("quiet", 0))))
    elif op == "team":  # packet 83: u8 slot, u8 team
        conn.write(conn.next_send(1, gp.fbyte(83) + gp.fbyte(cmd.get("slot", 0)) + gp.fbyte(cmd.get("team", 3))))
    elif op == "master":  # packet 85: u8 slot
        conn.write(conn.next_send(1, gp.fbyte(85) + gp.fbyte(cmd.get("slot", 0))))
    elif op == "room_maps":  # packet 95: kind 1: u32 chosen, u32 in play, u8 item, u8 second; kind 0: u32 map
        kind = cmd.get("kind", 1)
        body = gp.fbyte(95) + gp.fbyte(kind) + gp.fdword(cmd.get("map", 0))
        if kind == 1:
            body += gp.fdword(cmd.get("in_play", cmd.get("map", 0))) + gp.fbyte(cmd.get("item", 1))
            body += gp.fbyte(cmd.get("second", 0))
        conn.write(conn.next_send(1, body))
    elif op == "start_result":  # packet 91: u8 result; for 0: u32 map, u16 map seed, u16 ball seed, u16
        body = gp.fbyte(91) + gp.fbyte(cmd.get("result", 0))
        if cmd.get("result", 0) == 0:
            body += (gp.fdword(cmd.get("map", 0)) + gp.fword(cmd.get("map_seed", 1)) + gp.fword(cmd.get("ball_seed", 1))
                     + gp.fword(0))
        conn.write(conn.next_send(1, body))
    elif op == "kick_question":  # packet 88: u32 user serial, string name
        conn.write(conn.next_send(1, gp.fbyte(88) + gp.fdword(cmd.get("serial", 1))
                                  + gp.fstring(cmd.get("name", "user").encode("cp949"))))
    elif op == "kick_result":  # packet 89: u8 result, and for 2 and 3 a string name
        body = gp.fbyte(89) + gp.fbyte(cmd.get("result", 0))
        if cmd.get("result", 0) in (2, 3):
            body += gp.fstring(cmd.get("name", "user").encode("cp949"))
        conn.write(conn.next_send(1, body))
    elif op == "room_title":  # packet 90: string title
        conn.write(conn.next_send(1, gp.fbyte(90) + gp.fstring(cmd.get("title", "").encode("cp949"))))
    elif op == "back_to_waiting":  # packet 127: u32, u8
        conn.write(conn.next_send(1, gp.fbyte(127) + gp.fdword(0) + gp.fbyte(0)))
    elif op == "to_lobby":  # packet 98: no fields
        conn.write(conn.next_send(1, gp.fbyte(98)))
    else:
        raise ValueError("unknown op " + op)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hello", type=int, default=None)
    ap.add_argument("--rcvbuf", type=int, default=None)
    ap.add_argument("--answer-ping", action="store_true")
    ap.add_argument("--second", action="store_true")
    args = ap.parse_args()

    def listener():
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if args.rcvbuf:
            lsock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(4)
        return lsock

    lsock = listener()
    emit("PORT %d" % lsock.getsockname()[1])
    lsock2 = None
    if args.second:
        lsock2 = listener()
        emit("PORT2 %d" % lsock2.getsockname()[1])

    state = {"conn": None, "accepted": 0}
    ready = threading.Event()
    accepted = threading.Condition()

    def acceptor(sock, label):
        while True:
            try:
                s, _ = sock.accept()
            except OSError:
                return
            conn = Conn(s)
            conn.answer_ping = args.answer_ping
            if args.hello is not None:
                with conn.send_lock:
                    run_command(conn, {"op": "hello", "key": args.hello})
            with accepted:
                state["conn"] = conn
                state["accepted"] += 1
                accepted.notify_all()
            emit(label)
            ready.set()
            threading.Thread(target=conn.reader, daemon=True).start()

    threading.Thread(target=acceptor, args=(lsock, "ACCEPT"), daemon=True).start()
    if lsock2 is not None:
        threading.Thread(target=acceptor, args=(lsock2, "ACCEPT 2"), daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd["op"] == "quit":
                emit("OK")
                break
            if cmd["op"] == "wait_accept":
                with accepted:
                    if not accepted.wait_for(lambda: state["accepted"] >= cmd.get("count", 1), 20):
                        raise RuntimeError("only %d connections" % state["accepted"])
                emit("OK")
                continue
            if not ready.wait(10):
                raise RuntimeError("no client")
            conn = state["conn"]
            if cmd["op"] in WAITING_OPS:
                run_command(conn, cmd)
            else:
                with conn.send_lock:
                    run_command(conn, cmd)
            emit("OK")
        except Exception as e:  # report and go on: the test decides
            emit("ERROR %s" % e)
    lsock.close()
    if lsock2 is not None:
        lsock2.close()


if __name__ == "__main__":
    main()
