"""Independent model of the download agent's wire and file formats, for the C++ tests.

Built from the format description with Python's struct, zlib and crcmod, not from the C++ code:
    frames OUTDIR           one file per message of the shared table below, as whole frames
    listfile PATH RECORD... writes a list file; RECORD is name:size:crc (decimal or 0x..),
                            "--version=N" and "--count=N" override the header, "--cut=N"
                            drops the last N bytes
    crcslices PATH S:N...   CRC-16 and CRC-32 of N bytes of the file from offset S, one
                            "S N crc16 crc32" line each
    readlist PATH           prints the records of a list file, one "name size crc" line each
                            (crc in hex), and "END ok" or "END short"
"""
import binascii
import os
import struct
import sys
import zlib

import crcmod.predefined

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import protocol_def  # noqa: E402

LUM = protocol_def.load(os.path.join(ROOT, "protocol", "lum.def"))
crc16 = crcmod.predefined.mkCrcFun("xmodem")


def scramble(payload):
    n = len(payload)
    out = bytearray(payload)
    running = n
    for i in range(n):
        out[i] ^= (running + LUM["SCRAMBLE_ADDEND"]) % LUM["SCRAMBLE_MODULUS"]
        running += n
    return bytes(out)


def frame(msg_type, payload):
    return struct.pack("<HHH", msg_type, len(payload), crc16(payload)) + scramble(payload)


def s(text):
    return text.encode("cp949") + b"\0"


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def addr(dotted):
    return bytes(int(x) for x in dotted.split("."))


# The same table as the C++ test: file name -> (type, payload).
MESSAGES = {
    "register": (10, s("192.168.0.7") + u32(90, 1)),
    "whohas": (10, s("data\\map01.pak") + u32(90, 1)),
    "fileinfoquery": (11, s("LUM.lst") + u32(90, 1)),
    "remotelistquery": (12, u32(90, 1)),
    "requestfile": (13, s("a\\b.pak") + u32(90, 1)),
    "datarequest": (14, u32(0x01020304)),
    "finished": (15, b"\0"),
    "downloadreport": (16, u32(3) + s("x.pak") + u32(90, 1)),
    "close": (50, b"\0"),
    "registerok": (100, u32(0xDEADBEEF)),
    "ihaveit": (100, s("data\\map01.pak")),
    "fileinfo": (101, s("x.pak") + u32(1234, 0xCBF43926)),
    "remotelist": (102, u32(2) + addr("10.0.0.1") + addr("192.168.1.20")),
    "filestart": (103, s("x.pak") + u32(0, 0)),
    "notavailable": (104, u32(0)),
    "filedata": (110, u32(4096) + u32(5) + b"hello"),
    "statusnotice": (120, b"\x01" + s("hi") + u32(7, 8) + b"\x02\x03"),
    "registerrefused": (150, b""),
    "multicastnotice": (101, b"\x01" + s("hi") + u32(7, 8) + b"\x02\x03"),
}


def write_list(path, args):
    version, count, cut, records = 100, None, 0, []
    for a in args:
        if a.startswith("--version="):
            version = int(a.split("=", 1)[1], 0)
        elif a.startswith("--count="):
            count = int(a.split("=", 1)[1], 0)
        elif a.startswith("--cut="):
            cut = int(a.split("=", 1)[1], 0)
        else:
            name, size, crc = a.rsplit(":", 2)
            records.append((name.encode("cp949"), int(size, 0), int(crc, 0)))
    data = struct.pack("<Ii", version, len(records) if count is None else count)
    for name, size, crc in records:
        data += struct.pack("<B", len(name)) + name + struct.pack("<II", size, crc)
    if cut:
        data = data[:-cut]
    with open(path, "wb") as f:
        f.write(data)


def read_list(path):
    data = open(path, "rb").read()
    version, count = struct.unpack_from("<Ii", data, 0)
    pos = 8
    print("VERSION %d COUNT %d" % (version, count))
    for _ in range(count):
        if pos >= len(data):
            print("END short")
            return
        n = data[pos]
        pos += 1
        if pos + n + 8 > len(data):
            print("END short")
            return
        name = data[pos:pos + n].decode("cp949")
        size, crc = struct.unpack_from("<II", data, pos + n)
        pos += n + 8
        print("%s %d %08x" % (name, size, crc))
    print("END ok" if pos == len(data) else "END trailing")


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    cmd = sys.argv[1]
    if cmd == "frames":
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        for name, (t, payload) in MESSAGES.items():
            with open(os.path.join(out, name + ".bin"), "wb") as f:
                f.write(frame(t, payload))
        # Reference checks for the C++ side.
        with open(os.path.join(out, "checks.txt"), "w") as f:
            f.write("crc16 %04x\n" % crc16(b"123456789"))
            f.write("crc32 %08x\n" % (zlib.crc32(b"123456789") & 0xFFFFFFFF))
    elif cmd == "crc16prefixes":
        # CRC-16 of the file's first n bytes, for every n up to 40 and for the whole file.
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        for n in sorted(set(list(range(min(len(data), 40) + 1)) + [len(data)])):
            print("%d %04x" % (n, crc16(data[:n])))
    elif cmd == "crcslices":
        # CRC-16 of data[start:start + length] for each START:LENGTH, from crcmod, checked
        # against binascii's CRC-16/XMODEM as a second outside implementation; and zlib's CRC-32.
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        for arg in sys.argv[3:]:
            start, length = (int(v) for v in arg.split(":"))
            piece = data[start:start + length]
            assert len(piece) == length, arg
            value = crc16(piece)
            assert value == binascii.crc_hqx(piece, 0), arg
            print("%d %d %04x %08x" % (start, length, value, zlib.crc32(piece) & 0xFFFFFFFF))
    elif cmd == "keystreams":
        # The scrambling keys of each given payload length (a payload of zero bytes, scrambled).
        for n in sys.argv[2:]:
            print("%s %s" % (n, scramble(bytes(int(n))).hex()))
    elif cmd == "listfile":
        write_list(sys.argv[2], sys.argv[3:])
    elif cmd == "readlist":
        read_list(sys.argv[2])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
