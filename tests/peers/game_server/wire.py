"""Game-server packets on top of the frame model in ../gamesrv_proto.py.

Everything here is the server's view of the wire: frames the server sends use the client's
receive base, frames it reads use the client's send base. Game packets are always masked
(mode 1) once the first packet is out; the first packet is a plain (mode 0) frame.

Also here: the ssi1 blob (stored or zlib), the UDP record (length byte, little-endian sequence,
payload, big-endian CRC-32) and the peer datagram kinds.
"""
import os
import struct
import sys
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
import gamesrv_proto as gp  # noqa: E402

C = gp.C
M32 = gp.M32
STEP = C["SEQ_COUNTER_STEP"]
SERVER_SEND_BASE = C["SEQ_RECV_BASE"]   # what the client receives
SERVER_RECV_BASE = C["SEQ_SEND_BASE"]   # what the client sends


class Packet:
    """Builder of one masked game packet; the first byte is the type."""

    def __init__(self, ptype, mode=1):
        self.mode = mode
        self.buf = bytearray(gp.fbyte(ptype, mode))

    def byte(self, v):
        self.buf += gp.fbyte(v & 0xFF, self.mode)
        return self

    def word(self, v):
        self.buf += gp.fword(v & 0xFFFF, self.mode)
        return self

    def dword(self, v):
        self.buf += gp.fdword(v & M32, self.mode)
        return self

    def string(self, s):
        if isinstance(s, str):
            s = s.encode("cp949", "replace")
        if len(s) > 0x7FFF:
            s = b""
        self.buf += gp.fstring(s, self.mode)
        return self

    def raw(self, b):
        self.buf += bytes(b)
        return self

    def stream(self, blob):
        self.buf += gp.fstream(blob, self.mode)
        return self

    def payload(self):
        return bytes(self.buf)


class Reader(gp.Reader):
    """Masked field reader; every read past the end raises IndexError (a malformed packet)."""

    def text(self, limit):
        """A string that must hold at most `limit` bytes (ValueError otherwise)."""
        s = self.string()
        if len(s) > limit:
            raise ValueError("string of %d bytes, at most %d allowed" % (len(s), limit))
        return s

    def rest(self):
        return self.raw(len(self.b) - self.pos)


class Codec:
    """Frame state of one connection, seen from either end.

    side "server": sends with the client's receive base, reads with its send base; the first
    frame it sends is plain. side "client": the other way round, and it reads the first frame
    in mode 0."""

    def __init__(self, side="server"):
        self.side = side
        self.key = 0
        self.send_counter = C["SEQ_COUNTER_START"]
        self.recv_counter = C["SEQ_COUNTER_START"]
        if side == "server":
            self.send_base, self.recv_base = SERVER_SEND_BASE, SERVER_RECV_BASE
        else:
            self.send_base, self.recv_base = SERVER_RECV_BASE, SERVER_SEND_BASE
        self.recv_mode = 1 if side == "server" else 0

    def encode(self, payload, mode=1):
        frame = gp.encode_frame(mode, self.send_counter, self.send_base, self.key, payload)
        self.send_counter = (self.send_counter + STEP) & M32
        return frame

    def decode(self, buf, limit):
        """(payload, used) or None; raises gp.FrameError for a bad frame or one over `limit`."""
        if len(buf) >= 3:
            n = struct.unpack_from(">H", buf, 1)[0]
            if self.recv_mode == 1:
                n ^= C["FIELD_MASK_WORD"]
            if n > limit:
                raise gp.FrameError("frame of %d payload bytes, limit %d" % (n, limit))
        got = gp.decode_frame(self.recv_mode, self.recv_counter, self.recv_base, self.key, buf)
        if got is not None:
            self.recv_counter = (self.recv_counter + STEP) & M32
        return got


def hello_payload(key, text=b"HollowFair local game server"):
    """The first packet: type 0, two words, the key, a text; plain fields."""
    return (gp.fbyte(0, 0) + gp.fword(1, 0) + gp.fword(1, 0) + gp.fdword(key, 0)
            + gp.fstring(text, 0))


def parse_hello(payload):
    r = gp.Reader(payload, 0)
    if r.byte() != 0:
        raise ValueError("first packet is not of type 0")
    r.word()
    r.word()
    key = r.dword()
    r.string()
    return key


# ssi1 blob: 0x18, u32 LE payload length, payload = method byte + data (0 stored) or
# method 1 + u32 LE data length + zlib stream.
def ssi1_blob(data):
    n = len(data)
    if n:
        c = zlib.compress(data, 9)
        if len(c) + 4 < n:
            return b"\x18" + struct.pack("<IBI", len(c) + 5, 1, n) + c
    return b"\x18" + struct.pack("<IB", n + 1, 0) + data


def ssi1_data(blob):
    if len(blob) < 5 or blob[0] != 0x18:
        raise ValueError("not an ssi1 blob")
    (p,) = struct.unpack_from("<I", blob, 1)
    payload = blob[5:5 + p]
    if p == 0:
        return b""
    if payload[0] == 0:
        return payload[1:]
    if payload[0] == 1:
        (d,) = struct.unpack_from("<I", payload, 1)
        out = zlib.decompress(payload[5:])
        if len(out) != d:
            raise ValueError("ssi1 length mismatch")
        return out
    raise ValueError("unknown ssi1 method")


def ssi1_checksum(blob):
    """adler-32 with start value 0 over the blob's payload: what the client keeps and sends in 9."""
    (p,) = struct.unpack_from("<I", blob, 1)
    return zlib.adler32(blob[5:5 + p], 0) & M32


# UDP record: [L][u32 LE sequence][payload][u32 BE CRC-32 over the first L bytes], L = len + 5.
UDP_PAYLOAD_MAX = 250


def udp_record(seq, payload):
    if len(payload) > UDP_PAYLOAD_MAX:
        raise ValueError("udp payload too long")
    body = bytes([len(payload) + 5]) + struct.pack("<I", seq & M32) + payload
    return body + struct.pack(">I", gp.crc32_msb(0, body))


def udp_records(datagram):
    """[(sequence, payload)] of the intact records in front; stops at the first bad one."""
    out = []
    pos = 0
    while len(datagram) - pos >= 5:
        n = datagram[pos]
        if n < 5 or pos + n + 4 > len(datagram):
            break
        rec = datagram[pos:pos + n + 4]
        if gp.crc32_msb(0, rec) != 0:
            break
        (seq,) = struct.unpack_from("<I", rec, 1)
        out.append((seq, bytes(rec[5:n])))
        pos += n + 4
    return out


def registration(serial, room_id, room_key, addrs):
    """Kind-2 registration: serial, room id, room key, two (address, port) pairs."""
    out = struct.pack(">BIHI", 2, serial, room_id, room_key)
    for a, p in (list(addrs) + [(0, 0), (0, 0)])[:2]:
        out += struct.pack(">IH", a, p if a else 0)
    return out


def parse_registration(payload):
    if len(payload) != 23 or payload[0] != 2:
        raise ValueError("not a registration record")
    serial, room_id, room_key = struct.unpack_from(">IHI", payload, 1)
    a1, p1, a2, p2 = struct.unpack_from(">IHIH", payload, 11)
    return serial, room_id, room_key, [(a1, p1), (a2, p2)]
