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
    {"op":"quit"}
Options: --hello KEY sends the first packet with that key as soon as a client connects;
--rcvbuf N sets the receive buffer of the connections (small values make the client's sends
partial while the server stalls).
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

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
                emit("RECV " + json.dumps(describe(payload)))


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
        elif t in (150, 151):  # a silent peer: u8 slot (151); u8 slot, u8 server acknowledged (150)
            d["slot"] = r.byte()
            if t == 150:
                d["ack"] = r.byte()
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


def run_command(conn, cmd):
    op = cmd["op"]
    if op == "hello":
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
    else:
        raise ValueError("unknown op " + op)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hello", type=int, default=None)
    ap.add_argument("--rcvbuf", type=int, default=None)
    args = ap.parse_args()
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.rcvbuf:
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    emit("PORT %d" % lsock.getsockname()[1])

    state = {"conn": None}
    ready = threading.Event()

    def acceptor():
        while True:
            try:
                s, _ = lsock.accept()
            except OSError:
                return
            conn = Conn(s)
            state["conn"] = conn
            emit("ACCEPT")
            if args.hello is not None:
                run_command(conn, {"op": "hello", "key": args.hello})
            ready.set()
            threading.Thread(target=conn.reader, daemon=True).start()

    threading.Thread(target=acceptor, daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd["op"] == "quit":
                emit("OK")
                break
            if not ready.wait(10):
                raise RuntimeError("no client")
            run_command(state["conn"], cmd)
            emit("OK")
        except Exception as e:  # report and go on: the test decides
            emit("ERROR %s" % e)
    lsock.close()


if __name__ == "__main__":
    main()
