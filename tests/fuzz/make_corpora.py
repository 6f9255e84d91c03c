#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid inputs, built by the independent
Python models and tools of the test peers and fixtures (never by the C++ code they feed).

usage: make_corpora.py [TARGET_DIR ...]
Writes tests/fuzz/<dir>/corpus/seed-* for the named target folders (all when none is named).
Files a fuzzing run found and that were added by hand (crash-*, regress-*) are left alone.
Every input is laid out as its harness expects (see the comment at the top of each harness).
"""
import importlib.util
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
for sub in ("tools", "tests/peers", "tests/peers/launcher", "tests/Messenger/Shared",
            "tests/client/game/objects", "tests/client/game/inventory", "tests/client/game/board"):
    sys.path.insert(0, os.path.join(ROOT, sub))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, os.path.join(ROOT, path))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def u16(*v):
    return struct.pack("<%dH" % len(v), *v)


def u32(*v):
    return struct.pack("<%dI" % len(v), *v)


# ---------------------------------------------------------------- one function per target folder
def pe_version():
    make_pe = os.path.join(ROOT, "tests/fixtures/pe/make_pe.py")
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, version in (("version", "1.2.3.4"), ("noversion", "none")):
            path = os.path.join(tmp, name + ".exe")
            subprocess.run([sys.executable, make_pe, path, version], check=True)
            out[name] = open(path, "rb").read()
    return out


def font_file():
    import fftfont
    rng = random.Random(5)

    def glyph(width):
        return [[rng.random() < 0.3 for _ in range(width)] for _ in range(fftfont.HEIGHT)]
    ascii_only = {c: glyph(fftfont.NARROW) for c in range(0x20, 0x30)}
    mixed = dict(ascii_only)
    mixed.update({c: glyph(2 * fftfont.NARROW) for c in (0xAC00, 0xAC01, 0xAC02, 0xD7A3)})
    return {"ascii": fftfont.build(ascii_only), "mixed": fftfont.build(mixed)}


def image_decoder():
    import i16image as im
    red, blue = im.pack565(255, 0, 0), im.pack565(0, 0, 255)
    rows = [[None if (x + y) % 7 == 0 else (red if x < 6 else blue) for x in range(12)] for y in range(5)]
    runs = [[red] * 10 + [None] * 5 + [blue, red, blue] for _ in range(3)]
    return {
        "frames": im.encode(12, 5, rows, [(0, 0, 6, 5, 1, 2, -1), (6, 0, 12, 5, 0, 0, 0)]),
        "runs": im.encode(18, 3, runs, [(0, 0, 18, 3, 0, 0, -1)]),
    }


def objecttable():
    import make_object_pack as mop
    desc = mop.description([(b"stand", b"Obj/Strip", [(0, 100), (1, 100)]), (b"walk", b"Obj/Walk", [(2, -1)])])
    return {
        "table": mop.table([(b"Ball", desc), (b"Empty", None), (b"Other", mop.description([]))]),
        "description": desc,
    }


def ruv_delta():
    import make_delta
    # The harness's old file: 100000 bytes, byte i = i * 31 + (i >> 7).
    old = bytes((i * 31 + (i >> 7)) & 0xFF for i in range(100000))
    new = old[:3000] + b"inserted text" * 40 + old[5000:9000] + bytes(range(256)) + old[50000:70000]
    return {
        "edit": make_delta.encode(old, new, seed=1),
        "forms": make_delta.encode(old, old[:200] + b"x" + old[90000:99000], seed=7),
        "noend": make_delta.encode(old, b"literal only", seed=3, end=False),
    }


def text():
    return {
        "korean": "게임 시작 abc".encode("cp949"),
        "userid": "가나다abc12".encode("cp949"),
        "mixed": "Ωmega ＡＢ 한글\0tail".encode("cp949"),
    }


def lum_listfile():
    def rec(name, size, crc):
        return bytes([len(name)]) + name + u32(size, crc)
    return {
        "list": u32(100) + struct.pack("<i", 3) + rec(b"Shop1.pak", 1234, 0xDEADBEEF) +
        rec(b"sub\\Kw.pak", 99, 1) + rec(b"..\\bad.pak", 5, 2),
        "empty": u32(100, 0),
    }


def handoff_block():
    import handoff_block as hb
    b = hb.new_block()
    hb.put(b, "player_count", 2)
    hb.put(b, "account", 1001, 0)
    hb.put(b, "account", 1002, 1)
    hb.put(b, "game_count", 3)
    for i, gid in enumerate((7, 12, 30)):
        hb.put(b, "game_id", gid, i)
        hb.put(b, "installed", 100 + i, i)
    hb.put(b, "share_value", 5)
    return {"two_players": bytes(b)}


def game_packet():
    import gamesrv_proto as gp
    out = {}
    for mode in (0, 1):
        body = (gp.fbyte(0x21, mode) + gp.fword(0x1234, mode) + gp.fdword(0xCAFEBABE, mode) +
                gp.fstring(b"player", mode) + gp.fstream(b"\x18" + u32(3) + b"\x00ab", mode))
        for order in (0, 3):
            out["mode%d_order%d" % (mode, order)] = bytes([mode | (order << 1)]) + body
    return out


TARGETS = {
    "pe_version": pe_version,
    "font_file": font_file,
    "image_decoder": image_decoder,
    "objecttable": objecttable,
    "ruv_delta": ruv_delta,
    "text": text,
    "lum_listfile": lum_listfile,
    "handoff_block": handoff_block,
    "game_packet": game_packet,
}


def main(argv):
    names = argv or sorted(TARGETS)
    for name in names:
        folder = os.path.join(HERE, name, "corpus")
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith("seed-"):
                os.remove(os.path.join(folder, old))
        files = TARGETS[name]()
        for fname, data in sorted(files.items()):
            with open(os.path.join(folder, "seed-" + fname), "wb") as f:
                f.write(data)
        print("%-16s %d seeds, %d bytes" % (name, len(files), sum(len(d) for d in files.values())))


if __name__ == "__main__":
    main(sys.argv[1:])
