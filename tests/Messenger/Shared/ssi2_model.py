"""Independent model of the ssi2 image and file form, for golden tests of the C++ stream.

Written from the format description alone; it shares only protocol/ssi2.def with the C++ code.
Uses Python's zlib for compression and for the Adler-32 started from 0.

    ssi2_model.py ranrot SEED COUNT
        prints COUNT outputs of the generator seeded with SEED, one hex word a line
    ssi2_model.py image|file CHECKSUM COMPRESS SCRAMBLE SEED FIELD...
        prints the image (or the file form) as hex. FIELD is b=N, w=N, d=N (byte, word, dword),
        s=HEX (string: UTF-16LE bytes), x=HEX (blob), B=N (N byte fields of value 0)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import protocol_def  # noqa: E402

DEF = protocol_def.load(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "..", "..", "..", "protocol", "ssi2.def"))
M32 = 0xFFFFFFFF


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


class Ranrot:
    def __init__(self, seed):
        s = seed & M32
        self.lo, self.hi = [0] * 17, [0] * 17
        for i in range(17):
            s = (s * 2891336453 + 1) & M32
            self.lo[i] = s
            s = (s * 2891336453 + 1) & M32
            self.hi[i] = s
        self.p1, self.p2 = 0, 10
        for _ in range(31):
            self.next()

    def next(self):
        i, j = self.p1, self.p2
        y = (rotl(self.hi[i], 27) + self.hi[j]) & M32
        z = (rotl(self.lo[i], 19) + self.lo[j]) & M32
        self.lo[i], self.hi[i] = y, z
        self.p1 = 16 if i == 0 else i - 1
        self.p2 = 16 if j == 0 else j - 1
        return y


def step(value, kind, n=None):
    v = ((value << DEF["TYPECHECK_%s_SHIFT" % kind]) & M32) ^ DEF["TYPECHECK_%s_CONST" % kind]
    return v if n is None else (v + n) & M32


def build_body(fields):
    body, tc = bytearray(), 0
    for f in fields:
        kind, arg = f.split("=", 1)
        if kind == "b":
            body += struct.pack("<B", int(arg, 0)); tc = step(tc, "BYTE")
        elif kind == "B":
            for _ in range(int(arg, 0)):
                body += b"\0"; tc = step(tc, "BYTE")
        elif kind == "w":
            body += struct.pack("<H", int(arg, 0)); tc = step(tc, "WORD")
        elif kind == "d":
            body += struct.pack("<I", int(arg, 0)); tc = step(tc, "DWORD")
        elif kind == "s":
            chars = bytes.fromhex(arg)
            n = len(chars) // 2
            body += struct.pack("<H", n) + chars
            tc = step(step(tc, "WORD"), "STRING", n)
        elif kind == "x":
            data = bytes.fromhex(arg)
            body += struct.pack("<I", len(data)) + data
            tc = step(step(tc, "DWORD"), "BLOB", len(data))
        else:
            raise ValueError(f)
    return bytes(body), tc


def scramble(data, seed):
    out, gen, prev = bytearray(data), Ranrot(seed), 0
    for at in range(0, len(out) - 3, 4):
        w, = struct.unpack_from("<I", out, at)
        struct.pack_into("<I", out, at, w ^ gen.next() ^ prev)
        prev = w
    return bytes(out)


def image(checksum, compress, scramble_it, seed, fields):
    body, tc = build_body(fields)
    stored, compressed = body, False
    if compress and len(body) > DEF["COMPRESS_ABOVE"]:
        packed = zlib.compress(body, DEF["COMPRESS_LEVEL"])
        if len(packed) + 4 < len(body):
            stored, compressed = packed, True
    flags = (4 if checksum else 0) | (2 if scramble_it else 0) | (1 if compressed else 0)
    if scramble_it:
        stored = scramble(stored, seed)
    length = 12 + len(stored)
    head = bytes([DEF["IMAGE_MARK"]]) + length.to_bytes(3, "big") + bytes([flags]) + \
        len(body).to_bytes(3, "big") + struct.pack(">II", seed, tc)
    return head + stored


def main(argv):
    if argv[0] == "ranrot":
        gen = Ranrot(int(argv[1], 0))
        for _ in range(int(argv[2])):
            print("%08x" % gen.next())
        return
    checksum, compress, scr, seed = (int(a, 0) for a in argv[1:5])
    img = image(checksum, compress, scr, seed, argv[5:])
    if argv[0] == "file":
        img = DEF["FILE_SIGNATURE"].encode() + struct.pack("<I", zlib.adler32(img, 0)) + img
    print(img.hex())


if __name__ == "__main__":
    main(sys.argv[1:])
