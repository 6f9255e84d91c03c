"""Model of the game-server wire format, written from the protocol description alone.

Used by the fake game server and as an independent oracle in the client's tests. Constants come
from protocol/gamesrv.def, the same file the client is built from.

Command line (for tests):
    gamesrv_proto.py frame MODE SEQ_COUNTER KEY PAYLOAD_HEX   -> one client-to-server frame, hex
    gamesrv_proto.py scramble SEED DATA_HEX                   -> scrambled bytes, hex
    gamesrv_proto.py crc SEED DATA_HEX                        -> CRC-32, hex
"""
import os
import struct
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "tools"))
import protocol_def  # noqa: E402

C = protocol_def.load(os.path.join(_ROOT, "protocol", "gamesrv.def"))
M32 = 0xFFFFFFFF


def crc32_msb(seed, data):
    """CRC-32, polynomial 0x04C11DB7, most significant bit first, no reflection, no final XOR."""
    crc = seed & M32
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & M32 if crc & 0x80000000 else (crc << 1) & M32
    return crc


def scramble(seed, data):
    n = len(data) // 4
    out = bytearray()
    mask = (seed ^ C["SCRAMBLE_START"]) & M32
    prev = 0
    for i in range(n):
        (w,) = struct.unpack_from("<I", data, 4 * i)
        if i == 0:
            out += struct.pack("<I", w ^ mask)
        else:
            mask = (mask - C["SCRAMBLE_STEP"]) & M32
            out += struct.pack("<I", prev ^ w ^ mask)
        prev = w
    tail_src = struct.pack("<I", prev if n else (seed ^ C["SCRAMBLE_START"]) & M32)
    for j, b in enumerate(data[4 * n:]):
        out.append(b ^ tail_src[j])
    return bytes(out)


def unscramble(seed, data):
    n = len(data) // 4
    out = bytearray()
    mask = (seed ^ C["SCRAMBLE_START"]) & M32
    prev = 0
    for i in range(n):
        (w,) = struct.unpack_from("<I", data, 4 * i)
        if i == 0:
            p = w ^ mask
        else:
            mask = (mask - C["SCRAMBLE_STEP"]) & M32
            p = w ^ prev ^ mask
        out += struct.pack("<I", p)
        prev = p
    tail_src = struct.pack("<I", prev if n else (seed ^ C["SCRAMBLE_START"]) & M32)
    for j, b in enumerate(data[4 * n:]):
        out.append(b ^ tail_src[j])
    return bytes(out)


def seq_byte(counter, base, key, step):
    if step == 0:
        return base & 0xFF
    return ((counter + base) ^ (C["SEQ_ADJUST"] + key)) & 0xFF


def subst(key, b):
    return C["TYPE_SUBST"][key * 256 + b]


def subst_inv(key, b):
    return C["TYPE_SUBST_INV"][key * 256 + b]


def encode_frame(mode, counter, base, key, payload, step=None):
    """One frame of a sender whose counter, base and key are given."""
    step = C["SEQ_COUNTER_STEP"] if step is None else step
    seq = seq_byte(counter, base, key, step)
    if mode == 0:
        body = bytearray(payload)
        if counter != 0 and body:
            body[0] = subst(key, body[0])
        return bytes([seq]) + struct.pack(">H", len(payload)) + bytes(body)
    head = bytes([seq]) + struct.pack(">H", len(payload) ^ C["FIELD_MASK_WORD"])
    return head + scramble(counter, payload) + struct.pack(">I", crc32_msb(counter, payload))


class FrameError(Exception):
    pass


def decode_frame(mode, counter, base, key, buf, step=None):
    """Returns (payload, frame length) or None when more bytes are needed; raises FrameError."""
    step = C["SEQ_COUNTER_STEP"] if step is None else step
    if not buf:
        return None
    if buf[0] != seq_byte(counter, base, key, step):
        raise FrameError("sequence byte %02x, expected %02x" % (buf[0], seq_byte(counter, base, key, step)))
    if mode == 0:
        if len(buf) < 3:
            return None
        n = struct.unpack_from(">H", buf, 1)[0]
        if len(buf) < 3 + n:
            return None
        body = bytearray(buf[3:3 + n])
        if not body:
            raise FrameError("empty payload")
        if counter != 0:
            body[0] = subst_inv(key, body[0])
        return bytes(body), 3 + n
    if len(buf) < 7:
        return None
    n = struct.unpack_from(">H", buf, 1)[0] ^ C["FIELD_MASK_WORD"]
    if len(buf) < 7 + n:
        return None
    plain = unscramble(counter, bytes(buf[3:3 + n]))
    (crc,) = struct.unpack_from(">I", buf, 3 + n)
    if not plain:
        raise FrameError("empty payload")
    if crc != crc32_msb(counter, plain):
        raise FrameError("crc mismatch")
    return plain, 7 + n


# Field encodings of a game packet (big-endian; mode 1 masks the integers).
def fbyte(v, mode=1):
    return bytes([(v ^ (C["FIELD_MASK_BYTE"] if mode else 0)) & 0xFF])


def fword(v, mode=1):
    return struct.pack(">H", (v ^ (C["FIELD_MASK_WORD"] if mode else 0)) & 0xFFFF)


def fdword(v, mode=1):
    return struct.pack(">I", (v ^ (C["FIELD_MASK_DWORD"] if mode else 0)) & M32)


def fstring(s, mode=1):
    return fword(len(s), mode) + bytes(s)


def fscrambled(s, key, mode=1):
    return fword(len(s), mode) + scramble(key, bytes(s))


def fstream(blob, mode=1):
    return (fdword(len(blob), mode) if mode else b"") + bytes(blob)


class Reader:
    """Cursor over a received payload; fields read past the end raise IndexError."""

    def __init__(self, payload, mode=1):
        self.b = payload
        self.pos = 0
        self.mode = mode

    def _take(self, n):
        if self.pos + n > len(self.b):
            raise IndexError("field past the end")
        v = self.b[self.pos:self.pos + n]
        self.pos += n
        return v

    def byte(self):
        return self._take(1)[0] ^ (C["FIELD_MASK_BYTE"] if self.mode else 0)

    def word(self):
        return struct.unpack(">H", self._take(2))[0] ^ (C["FIELD_MASK_WORD"] if self.mode else 0)

    def dword(self):
        return struct.unpack(">I", self._take(4))[0] ^ (C["FIELD_MASK_DWORD"] if self.mode else 0)

    def string(self):
        return bytes(self._take(self.word()))

    def scrambled(self, key):
        return unscramble(key, bytes(self._take(self.word())))

    def raw(self, n):
        return bytes(self._take(n))

    def at_end(self):
        return self.pos == len(self.b)


def _main(argv):
    cmd = argv[0]
    if cmd == "frame":
        mode, counter, key = int(argv[1], 0), int(argv[2], 0), int(argv[3], 0)
        payload = bytes.fromhex(argv[4])
        print(encode_frame(mode, counter, C["SEQ_SEND_BASE"], key, payload).hex())
    elif cmd == "scramble":
        print(scramble(int(argv[1], 0), bytes.fromhex(argv[2])).hex())
    elif cmd == "crc":
        print("%08x" % crc32_msb(int(argv[1], 0), bytes.fromhex(argv[2])))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    _main(sys.argv[1:])
