"""Pack containers for the download-driver tests, made in the current folder.

  containers.py good NAME INDEX_SIZE DATA_SIZE SEED
      writes orig/NAME.idx and orig/NAME.idd (pseudo-random bytes) and wraps them with the pack
      builder into NAME.pak
  containers.py damaged KIND NAME
      writes NAME.pak damaged in the way KIND names (see DAMAGED)
  containers.py zlibforms
      writes one container per entry of ZLIB_FORMS (FORM.pak, its parts in orig/FORM.idx and
      orig/FORM.idd), each part compressed by Python's zlib in that form

"\\" in NAME is a folder separator, as in the client's pack names."""
import os
import struct
import subprocess
import sys
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PACKBUILDER = os.path.join(ROOT, "tools", "packbuilder.py")


def content(n, seed):
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += struct.pack("<I", x)
    return bytes(out[:n])


def native(name):
    return name.replace("\\", "/")


def write(path, data):
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def good(name, index_size, data_size, seed):
    base = os.path.join("orig", native(name))
    write(base + ".idx", content(index_size, seed))
    write(base + ".idd", content(data_size, seed + 1))
    os.makedirs(os.path.dirname(native(name)) or ".", exist_ok=True)
    subprocess.run([sys.executable, PACKBUILDER, "container", base, native(name) + ".pak"], check=True)


def part(data, packed=None, size=None):
    packed = zlib.compress(data) if packed is None else packed
    return struct.pack("<II", len(packed), len(data) if size is None else size) + packed


IDX = content(300, 7)
IDD = content(900, 8)

DAMAGED = {
    # not zlib at all
    "badzlib": lambda: b"PACK0001" + part(IDX, packed=b"\x01" * 40) + part(IDD),
    # announces 4 GiB for the index
    "hugesize": lambda: b"PACK0001" + part(IDX, size=0xFFFFFFFF) + part(IDD),
    # compressed size far past the end of the file
    "pastend": lambda: b"PACK0001" + struct.pack("<II", 0x7FFFFFF0, 300) + zlib.compress(IDX),
    # more than zlib can make of the compressed bytes
    "ratio": lambda: b"PACK0001" + part(b"\0" * 10, size=len(zlib.compress(b"\0" * 10)) * 1032 + 1) + part(IDD),
    # the index inflates to fewer bytes than announced
    "short": lambda: b"PACK0001" + part(IDX, size=len(IDX) + 50) + part(IDD),
    # the data part is missing
    "truncated": lambda: b"PACK0001" + part(IDX),
    # the data part is cut inside its zlib stream
    "cutdata": lambda: (b"PACK0001" + part(IDX) + part(IDD))[:-20],
    # another format
    "foreign": lambda: b"PACK0002" + part(IDX) + part(IDD),
}


def compressed(data, level, strategy, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


def runs(n, seed):
    # long repeats at distances up to 32 KiB, between stretches of noise
    out, x = bytearray(), seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        if x % 3 == 0 and len(out) > 40000:
            back = 1 + x % 32768
            out += out[-back:][:300 + x % 2000]
        else:
            out += content(200 + x % 500, x)
    return bytes(out[:n])


# Every kind of deflate block and stream that zlib makes: stored, fixed and dynamic Huffman
# blocks, matches at every distance, an empty part, a small window, a preset-free stream that
# ends exactly at the part's end.
ZLIB_FORMS = {
    "stored": lambda d: compressed(d, 0, zlib.Z_DEFAULT_STRATEGY),
    "fast": lambda d: compressed(d, 1, zlib.Z_DEFAULT_STRATEGY),
    "best": lambda d: compressed(d, 9, zlib.Z_DEFAULT_STRATEGY),
    "fixed": lambda d: compressed(d, 6, zlib.Z_FIXED),
    "huffman": lambda d: compressed(d, 6, zlib.Z_HUFFMAN_ONLY),
    "rle": lambda d: compressed(d, 6, zlib.Z_RLE),
    "window9": lambda d: compressed(d, 9, zlib.Z_DEFAULT_STRATEGY, 9),
}


def zlibforms():
    for form, pack in ZLIB_FORMS.items():
        idx = b"" if form == "fast" else runs(70000, 3)
        idd = runs(400000, 5) + bytes(100000) + content(150000, 6)
        write(os.path.join("orig", form + ".idx"), idx)
        write(os.path.join("orig", form + ".idd"), idd)
        write(form + ".pak", b"PACK0001" + part(idx, packed=pack(idx)) + part(idd, packed=pack(idd)))


def main():
    cmd = sys.argv[1]
    if cmd == "good":
        good(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "zlibforms":
        zlibforms()
    elif cmd == "damaged":
        write(native(sys.argv[3]) + ".pak", DAMAGED[sys.argv[2]]())
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
