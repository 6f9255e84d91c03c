#!/usr/bin/env python3
"""Fake datagram endpoint of the game server (loopback only, standard library only).

The game server's UDP endpoint (its address, TCP port + 1) takes the registration of a client
that enters a game room and acknowledges it. Written from the protocol description:

Record (one or more back to back in a datagram):
    u8   L      body length with this byte (L = payload length + 5)
    u32  seq    little-endian
    ...  payload (L - 5 bytes)
    u32  crc    big-endian: CRC-32 (polynomial 0x04C11DB7, MSB first, no reflection, no final
                XOR, start value 0) of bytes 0 .. L-1
Payload kinds handled here:
    2   registration, 23 bytes: u8 2, u32 user serial, u16 room index, u32 room key, then twice
        u32 address and u16 port (all big-endian)
    4   the acknowledgement this endpoint sends back (the kind byte alone)

Binds 127.0.0.1 on a port it picks and prints "PORT <n>". Events on stdout:
    REGISTER {...}   a registration, decoded by field, with the sender's port and the sequence
    DATAGRAM {...}   any other intact record (kind, payload hex, sequence, sender port)
    BAD <text>       a datagram that did not parse
Commands on stdin, one JSON object a line, each answered with "OK" or "ERROR <text>":
    {"op":"silent","on":true}    stop (or resume) acknowledging
    {"op":"send","port":N,"payload":"<hex>"}   one record to 127.0.0.1:N with the next sequence
    {"op":"quit"}
Answers go only to the sender's address, which for a loopback socket is 127.0.0.1; the
addresses inside a registration are recorded, never sent to.
"""
import json
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gamesrv_proto import crc32_msb  # noqa: E402  (the game client's CRC-32, from its description)

KIND_REGISTRATION = 2
KIND_ACK = 4
REGISTRATION_SIZE = 23

out_lock = threading.Lock()


def emit(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def make_record(seq, payload):
    body = bytes([len(payload) + 5]) + struct.pack("<I", seq) + bytes(payload)
    return body + struct.pack(">I", crc32_msb(0, body))


def split_records(data):
    """Yields (seq, payload) per intact record; raises ValueError at the first bad one."""
    pos = 0
    while pos < len(data):
        if len(data) - pos < 5:
            raise ValueError("short datagram")
        n = data[pos]
        if pos + n + 4 > len(data):
            raise ValueError("record longer than the datagram")
        rec = data[pos:pos + n + 4]
        if n < 5:
            raise ValueError("length byte %d" % n)
        (crc,) = struct.unpack_from(">I", rec, n)
        if crc != crc32_msb(0, rec[:n]):
            raise ValueError("crc mismatch")
        (seq,) = struct.unpack_from("<I", rec, 1)
        yield seq, rec[5:n]
        pos += n + 4


def decode_registration(payload):
    serial, room_index, room_key = struct.unpack_from(">IHI", payload, 1)
    a1, p1, a2, p2 = struct.unpack_from(">IHIH", payload, 11)
    return {"serial": serial, "room_index": room_index, "room_key": room_key,
            "addresses": [socket.inet_ntoa(struct.pack(">I", a1)), socket.inet_ntoa(struct.pack(">I", a2))],
            "ports": [p1, p2]}


class Endpoint:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.silent = False
        self.next_seq = {}  # per receiver port: the sequence of our next record
        self.lock = threading.Lock()

    def send(self, port, payload):
        with self.lock:
            seq = self.next_seq.get(port, 0)
            self.next_seq[port] = seq + 1
        self.sock.sendto(make_record(seq, payload), ("127.0.0.1", port))

    def serve(self):
        while True:
            try:
                data, (addr, port) = self.sock.recvfrom(4096)
            except OSError:
                return
            try:
                records = list(split_records(data))
            except ValueError as e:
                emit("BAD " + str(e))
                continue
            for seq, payload in records:
                if payload and payload[0] == KIND_REGISTRATION and len(payload) == REGISTRATION_SIZE:
                    d = decode_registration(payload)
                    d.update({"from_port": port, "seq": seq, "hex": payload.hex()})
                    emit("REGISTER " + json.dumps(d))
                    if not self.silent and addr == "127.0.0.1":
                        self.send(port, bytes([KIND_ACK]))
                else:
                    emit("DATAGRAM " + json.dumps({"from_port": port, "seq": seq, "hex": payload.hex()}))


def main():
    ep = Endpoint()
    emit("PORT %d" % ep.sock.getsockname()[1])
    threading.Thread(target=ep.serve, daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            op = cmd["op"]
            if op == "quit":
                emit("OK")
                break
            if op == "silent":
                ep.silent = bool(cmd.get("on", True))
            elif op == "send":
                ep.send(int(cmd["port"]), bytes.fromhex(cmd["payload"]))
            else:
                raise ValueError("unknown op " + op)
            emit("OK")
        except Exception as e:  # report and go on: the test decides
            emit("ERROR %s" % e)
    ep.sock.close()


if __name__ == "__main__":
    main()
