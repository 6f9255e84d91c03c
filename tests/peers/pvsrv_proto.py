"""Model of the messenger server protocol, written from the protocol description alone.

Frame: u16 body length (big-endian), u16 type (big-endian), body = an ssi2 image of the fields.
ssi2 body fields are little-endian: byte, word, dword, string (word count + UTF-16LE), blob (dword
count + bytes); each field steps a type-check value. IdCodes travel as two dwords, high half first.
Constants come from protocol/ssi2.def and protocol/pvsrv.def, the files the core is built from.

Command line (for tests):
    pvsrv_proto.py idcode LOGIN_ID            -> the IdCode, decimal
    pvsrv_proto.py frame TYPE SEED FIELD...   -> one frame, hex (FIELD as in ssi2_model.py)
    pvsrv_proto.py decode HEX                 -> type, then the body's fields by the type's layout
"""
import os
import struct
import sys
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "tools"))
sys.path.insert(0, os.path.join(_ROOT, "tests", "Messenger", "Shared"))
import protocol_def  # noqa: E402
import ssi2_model  # noqa: E402

S = protocol_def.load(os.path.join(_ROOT, "protocol", "ssi2.def"))
P = protocol_def.load(os.path.join(_ROOT, "protocol", "pvsrv.def"))
M32 = 0xFFFFFFFF
M64 = (1 << 64) - 1
ENC = "cp949"


# --------------------------------------------------------------------------------------------
# ssi2 body writer and reader

class Writer:
    def __init__(self):
        self.body = bytearray()
        self.tc = 0

    def byte(self, v):
        self.body += struct.pack("<B", v & 0xFF); self.tc = ssi2_model.step(self.tc, "BYTE"); return self

    def word(self, v):
        self.body += struct.pack("<H", v & 0xFFFF); self.tc = ssi2_model.step(self.tc, "WORD"); return self

    def dword(self, v):
        self.body += struct.pack("<I", v & M32); self.tc = ssi2_model.step(self.tc, "DWORD"); return self

    def string(self, text):
        data = text.encode("utf-16-le") if isinstance(text, str) else text
        n = len(data) // 2
        self.body += struct.pack("<H", n) + data
        self.tc = ssi2_model.step(ssi2_model.step(self.tc, "WORD"), "STRING", n)
        return self

    def blob(self, data):
        self.body += struct.pack("<I", len(data)) + bytes(data)
        self.tc = ssi2_model.step(ssi2_model.step(self.tc, "DWORD"), "BLOB", len(data))
        return self

    def idcode(self, v):
        return self.dword(v >> 32).dword(v & M32)

    def image(self, checksum=True, compress=False, scramble=True, seed=0x1234567):
        return finish(bytes(self.body), self.tc, checksum, compress, scramble, seed)


def finish(body, tc, checksum=True, compress=False, scramble=True, seed=0x1234567):
    stored, compressed = body, False
    if compress and len(body) > S["COMPRESS_ABOVE"]:
        packed = zlib.compress(body, S["COMPRESS_LEVEL"])
        if len(packed) + 4 < len(body):
            stored, compressed = packed, True
    if scramble:
        stored = ssi2_model.scramble(stored, seed)
    flags = (S["FLAG_CHECKSUM"] if checksum else 0) | (S["FLAG_SCRAMBLED"] if scramble else 0) | \
        (S["FLAG_COMPRESSED"] if compressed else 0)
    length = 12 + len(stored)
    return bytes([S["IMAGE_MARK"]]) + length.to_bytes(3, "big") + bytes([flags]) + \
        len(body).to_bytes(3, "big") + struct.pack(">II", seed, tc) + stored


def unscramble(data, seed):
    out, gen, prev = bytearray(data), ssi2_model.Ranrot(seed), 0
    for at in range(0, len(out) - 3, 4):
        w, = struct.unpack_from("<I", out, at)
        plain = w ^ gen.next() ^ prev
        struct.pack_into("<I", out, at, plain)
        prev = plain
    return bytes(out)


class BadImage(Exception):
    pass


def open_image(image):
    """Returns (plain body, the writer's type-check value) of an image."""
    if len(image) < 16 or image[0] != S["IMAGE_MARK"]:
        raise BadImage("mark")
    length = int.from_bytes(image[1:4], "big")
    flags = image[4]
    plain_len = int.from_bytes(image[5:8], "big")
    seed, tc = struct.unpack_from(">II", image, 8)
    if length < 12 or length + 4 > len(image):
        raise BadImage("length")
    stored = image[16:4 + length]
    if flags & S["FLAG_SCRAMBLED"]:
        stored = unscramble(stored, seed)
    if flags & S["FLAG_COMPRESSED"]:
        stored = zlib.decompress(stored)
    if len(stored) != plain_len:
        raise BadImage("plain length")
    return stored, tc


class Reader:
    def __init__(self, body, expected):
        self.body, self.pos, self.tc, self.expected = body, 0, 0, expected

    def _take(self, n):
        if self.pos + n > len(self.body):
            raise BadImage("short body")
        b = self.body[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        v = self._take(1)[0]; self.tc = ssi2_model.step(self.tc, "BYTE"); return v

    def word(self):
        v, = struct.unpack("<H", self._take(2)); self.tc = ssi2_model.step(self.tc, "WORD"); return v

    def dword(self):
        v, = struct.unpack("<I", self._take(4)); self.tc = ssi2_model.step(self.tc, "DWORD"); return v

    def string(self):
        n, = struct.unpack("<H", self._take(2))
        text = self._take(2 * n).decode("utf-16-le")
        self.tc = ssi2_model.step(ssi2_model.step(self.tc, "WORD"), "STRING", n)
        return text

    def blob(self):
        n, = struct.unpack("<I", self._take(4))
        data = self._take(n)
        self.tc = ssi2_model.step(ssi2_model.step(self.tc, "DWORD"), "BLOB", n)
        return data

    def idcode(self):
        return (self.dword() << 32) | self.dword()

    def ok(self):
        return self.tc == self.expected and self.pos == len(self.body)


# --------------------------------------------------------------------------------------------
# frames

def frame(msg_type, image):
    return struct.pack(">HH", len(image), msg_type) + image


def split_frame(data):
    """(type, image, rest) when data starts with a whole frame, else None."""
    if len(data) < 4:
        return None
    length, msg_type = struct.unpack_from(">HH", data, 0)
    if len(data) < 4 + length:
        return None
    return msg_type, data[4:4 + length], data[4 + length:]


# --------------------------------------------------------------------------------------------
# IdCode

def weight(c):
    return ((c * P["IDCODE_WEIGHT_MUL"]) ^ P["IDCODE_WEIGHT_XOR"]) & 0xFFFF


def idcode(login_id):
    units = [u for u, in struct.iter_unpack("<H", login_id.encode("utf-16-le"))][:256]
    h = 0
    for c in units:
        h = ((((h << 5) | (h >> 27)) & M32) + weight(c)) & M32
    gen = ssi2_model.Ranrot(h)
    code = 0
    for c in units:
        r = gen.next()
        code = (((code << 27) | (code >> 37)) & M64) ^ ((r + weight(c)) & M32)
    return code & ~0xFFFF & M64


def address_word(dotted):
    """An IPv4 address as the u32 the messages carry (network order read as little-endian)."""
    return struct.unpack("<I", bytes(int(p) for p in dotted.split(".")))[0]


# --------------------------------------------------------------------------------------------
# messages the server reads

def decode_login(r):
    m = {"version": r.dword()}
    if m["version"] > 12:
        m["account"] = r.string()
    m["login_id"] = r.string()
    m["password"] = r.string()
    m["kind"] = r.dword()
    if m["version"] > 12:
        m["option"] = r.byte()
    m["local_address"] = r.dword()
    m["host_port"] = r.word()
    m["server_list_result"] = r.dword()
    m["user_data_version"] = r.dword()
    m["zero"] = r.dword()
    return m


def decode_change_user_info(r):
    m = {"idcode": r.idcode(), "flags": r.dword()}
    f = m["flags"]
    if f & 1: m["status"] = r.dword()
    if f & 2: m["position"] = r.string()
    if f & 4: m["screen_name"] = r.string()
    if f & 8: m["alias"] = r.string()
    if f & 16: m["accepted"], m["can_connect"] = r.byte(), r.byte()
    if f & 32: m["delete"] = r.byte()
    if f & 64: m["block"] = r.byte()
    if f & 128: m["category_index"], m["category"] = r.dword(), r.string()
    return m


def decode_note(r):
    n = {"number": r.dword(), "note_id": r.idcode(), "sender": r.idcode(), "sender_login": r.string(),
         "sender_name": r.string(), "value1": r.byte(), "text1": r.string(), "text2": r.string(),
         "text3": r.string(), "value2": r.byte()}
    n["time"] = tuple(r.word() for _ in range(6))
    return n


def decode_note_list(r):
    m = {"box": r.byte(), "complete": r.byte(), "listing": r.byte(), "value": r.byte()}
    m["notes"] = [decode_note(r) for _ in range(r.byte())]
    return m


def decode_member(r):
    return {"idcode": r.idcode(), "login_id": r.string(), "screen_name": r.string(), "alias": r.string(),
            "value": r.dword()}


def decode_member_list(r):
    m = {"value": r.dword(), "flag": r.byte()}
    if m["flag"] == 1:
        m["value_byte"] = r.byte()
        m["members"] = [decode_member(r) for _ in range(r.byte())]
    return m


def decode_member_info(r):
    m = {"kind": r.byte()}
    if m["kind"] <= 2:
        m.update(idcode=r.idcode(), value=r.dword(), login_id=r.string(), screen_name=r.string(), alias=r.string())
    elif m["kind"] == 3:
        m.update(text=r.string(), port=r.word())
    return m


DECODERS = {
    1: lambda r: {},
    2: decode_login,
    5: decode_change_user_info,
    8: decode_note_list,
    12: lambda r: {"login_id": r.string(), "category": r.string(), "message": r.string()},
    14: lambda r: (lambda d: dict(d, category=r.string()) if d["refused"] == 0 else d)(
        {"login_id": r.string(), "refused": r.dword()}),
    9: lambda r: {"session": r.dword()},
    11: lambda r: {"idcode": r.idcode(), "key": r.dword(), "type": r.dword(), "address": r.string(),
                   "port": r.word(), "group": r.byte()},
    19: lambda r: {},
    50: lambda r: {"key": r.dword(), "idcode": r.idcode(), "login_id": r.string(), "screen_name": r.string(),
                   "alias": r.string(), "value": r.dword()},
    51: decode_member_list,
    52: lambda r: {"sender": r.string(), "second": r.string(), "text": r.string()},
    53: lambda r: {"value": r.byte()},
    54: lambda r: {"idcode": r.idcode()},
    55: decode_member_info,
    57: lambda r: {"file": r.dword(), "start": r.dword()},
    58: lambda r: {"file": r.dword(), "state": r.dword()},
    60: lambda r: {"file": r.dword(), "offset": r.dword()},
    61: lambda r: {"data": r.blob()},
}


def join(key, code, login_id, screen_name="", alias="", value=0):
    return Writer().dword(key).idcode(code).string(login_id).string(screen_name).string(alias).dword(value)


def chat(sender, text, second=""):
    return Writer().string(sender).string(second).string(text)


def decode(msg_type, image):
    """Decodes a received body: (fields, the reader read exactly what was written)."""
    body, tc = open_image(image)
    r = Reader(body, tc)
    fields = DECODERS[msg_type](r) if msg_type in DECODERS else {}
    return fields, r.ok()


# --------------------------------------------------------------------------------------------
# messages the server writes

def login_reply(result, code=0, session_key=0, screen_name="", session_address=0, session_port=0):
    w = Writer().dword(result)
    if result in (0, 1):
        w.idcode(code).dword(session_key).string(screen_name).dword(session_address).word(session_port)
    return w


def user_data_image(login_id, version, categories):
    """categories: [(name, [(idcode, flags, login_id, screen_name, alias)])]"""
    w = Writer().dword(P["DATA_MAGIC"]).string(login_id).dword(version).dword(len(categories))
    for name, friends in categories:
        w.string(name).dword(len(friends))
        for code, flags, login, screen, alias in friends:
            w.dword(code >> 32).dword(code & M32).byte(flags).string(login).string(screen).string(alias)
    return w


def user_data_chunks(w, chunk_size):
    """Message 4 bodies for a user data image (any options), chunked."""
    image = w.image(checksum=True, compress=True, scramble=True, seed=0x2468)
    chunks = [image[i:i + chunk_size] for i in range(0, len(image), chunk_size)] or [b""]
    last = len(chunks) - 1
    return [Writer().dword(i).dword(last).blob(c).dword(w.tc) for i, c in enumerate(chunks)]


def friend_state(code, flags, status=0, value=0, screen_name="", outside=0, local=0, port=0, alias="",
                 position=""):
    w = Writer().idcode(code).dword(flags)
    if flags & 1: w.dword(status)
    if flags & 2: w.dword(value)
    if flags & 4: w.string("")
    if flags & 8: w.string(screen_name)
    if flags & 16: w.string("")
    if flags & 32: w.dword(outside).dword(local).word(port)
    if flags & 128: w.string(alias)
    if flags & 256: w.string(position)
    return w


def note_list(box, complete, listing, notes, value=1):
    w = Writer().byte(box).byte(complete).byte(listing).byte(value).byte(len(notes))
    for n in notes:
        w.dword(n.get("number", 0)).idcode(n.get("note_id", 0)).idcode(n.get("sender", 0))
        w.string(n.get("sender_login", "")).string(n.get("sender_name", "")).byte(n.get("value1", 0))
        w.string(n.get("text1", "")).string(n.get("text2", "")).string(n.get("text3", "")).byte(n.get("value2", 0))
        for v in n.get("time", (2026, 12, 17, 9, 0, 0)):
            w.word(v)
    return w


def server_list_message(entries):
    """Message 18: the image of the list (u32 103, u16 count, index/address/port each) and the
    type-check value of its body."""
    lw = Writer().dword(P["DATA_MAGIC"]).word(len(entries))
    for index, address, port in entries:
        lw.dword(index).string(address).word(port)
    return Writer().blob(lw.image(seed=0x1357)).dword(lw.tc)


def file_form(image):
    """A data file of the core: "ssi2", Adler-32 from 0 of the image, the image."""
    return S["FILE_SIGNATURE"].encode() + struct.pack("<I", zlib.adler32(image, 0)) + image


def server_list_file(entries):
    """The PVDATA/Server.cfg file."""
    lw = Writer().dword(P["DATA_MAGIC"]).word(len(entries))
    for index, address, port in entries:
        lw.dword(index).string(address).word(port)
    return file_form(lw.image(checksum=True, compress=True, scramble=True, seed=0x4321))


def main(argv):
    if argv[0] == "idcode":
        print(idcode(argv[1]))
    elif argv[0] == "frame":
        img = ssi2_model.image(1, 0, 1, int(argv[2], 0), argv[3:])
        print(frame(int(argv[1]), img).hex())
    elif argv[0] == "decode":
        data = bytes.fromhex(argv[1])
        t, img, _ = split_frame(data)
        fields, ok = decode(t, img)
        print(t, ok, fields)


if __name__ == "__main__":
    main(sys.argv[1:])
