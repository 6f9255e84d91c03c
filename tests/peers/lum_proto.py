"""The download agent's packet format for the Python test peers (standard library only).

Frame: u16 type, u16 payload length, u16 CRC-16/XMODEM of the plain payload (all
little-endian), then the payload XOR-scrambled with key byte ((i + 1) * n + ADDEND) mod MODULUS
at position i of an n-byte payload. The scrambling pair comes from protocol/lum.def.
"""
import binascii
import os
import socket
import struct
import sys

_ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(_ROOT, "tools"))
import protocol_def  # noqa: E402

DEF = protocol_def.load(os.path.join(_ROOT, "protocol", "lum.def"))
ADDEND = DEF["SCRAMBLE_ADDEND"]
MODULUS = DEF["SCRAMBLE_MODULUS"]
MAX_PAYLOAD = 16384

# Message numbers (10, 100 and 101 mean different things on the datagram channel).
REGISTER = WHO_HAS = 10
FILE_INFO_QUERY = 11
REMOTE_LIST_QUERY = 12
REQUEST_FILE = 13
DATA_REQUEST = 14
FINISHED = 15
DOWNLOAD_REPORT = 16
CLOSE = 50
REGISTER_OK = I_HAVE_IT = 100
FILE_INFO = 101
REMOTE_LIST = 102
FILE_START = 103
NOT_AVAILABLE = 104
FILE_DATA = 110
STATUS_NOTICE = 120
REGISTER_REFUSED = 150


def crc16(data):
    return binascii.crc_hqx(data, 0)


def scramble(payload):
    n = len(payload)
    out = bytearray(payload)
    running = n
    for i in range(n):
        out[i] ^= (running + ADDEND) % MODULUS
        running += n
    return bytes(out)


def frame(msg_type, payload, bad_crc=False):
    crc = crc16(payload) ^ (0x5A5A if bad_crc else 0)
    return struct.pack("<HHH", msg_type, len(payload), crc) + scramble(payload)


# ---- payload fields ----
def u8(v):
    return struct.pack("<B", v)


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def string(text):
    if isinstance(text, str):
        text = text.encode("cp949")
    return text + b"\0"


def blob(data):
    return u32(len(data)) + data


def address(dotted):
    """An IPv4 address as the u32 whose bytes are the dotted numbers in order."""
    return struct.unpack("<I", socket.inet_aton(dotted))[0]


class Reader:
    """Reads fields off a plain payload; a missing field raises ValueError."""

    def __init__(self, payload):
        self.data, self.pos = payload, 0

    def u8(self):
        return self._take(1)[0]

    def u32(self):
        return struct.unpack("<I", self._take(4))[0]

    def string(self):
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            raise ValueError("string without terminator")
        s = self.data[self.pos:end]
        self.pos = end + 1
        return s.decode("cp949", "replace")

    def blob(self):
        return self._take(self.u32())

    def _take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("payload too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out


def parse_datagram(data):
    """(type, plain payload) of one datagram, or None when it is malformed."""
    if len(data) < 6:
        return None
    t, n, crc = struct.unpack_from("<HHH", data)
    if len(data) != 6 + n:
        return None
    payload = scramble(data[6:])
    if crc16(payload) != crc:
        return None
    return t, payload


class Stream:
    """Packets over a connected TCP socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, msg_type, payload=b"", bad_crc=False):
        self.sock.sendall(frame(msg_type, payload, bad_crc))

    def recv(self):
        """(type, payload); None at the end of the stream. Raises ValueError on a bad CRC."""
        while True:
            if len(self.buf) >= 6:
                t, n, crc = struct.unpack_from("<HHH", self.buf)
                if n > MAX_PAYLOAD:
                    raise ValueError("length over the limit")
                if len(self.buf) >= 6 + n:
                    payload = scramble(self.buf[6:6 + n])
                    self.buf = self.buf[6 + n:]
                    if crc16(payload) != crc:
                        raise ValueError("CRC-16 mismatch")
                    return t, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
