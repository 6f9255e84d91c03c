#!/usr/bin/env python3
"""Writes the packs and string tables the C++ tests read, with the pack builder's Python code
(written apart from the C++ reader) and Python's own cp949 codec, zlib and struct.

usage: make_fixtures.py OUTDIR
Writes OUTDIR/<case>.idx/.idd for every case below, and OUTDIR/expected_strings.txt with the
CP949 bytes (hex) that the string tables must yield.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools"))
import packbuilder as pb  # noqa: E402

E = pb.Entry
KEY_F = pb.MOUNT_KEYS["foundation"]
KEY_G = pb.MOUNT_KEYS["game"]
KEY_D = pb.MOUNT_KEYS["download"]


# ------------------------------------------------------------------ ISTF
def istf(categories, version=1, head=b"head"):
    """categories: [(name, [(key, [(lang, text or raw bytes)])])]"""
    out = bytearray(b"ISTF" + bytes([version, 0, 0, 0]))
    out += struct.pack("<H", len(head)) + head
    out += struct.pack("<H", len(categories))
    for cname, keys in categories:
        cb = cname.encode("cp949")
        out += struct.pack("<H", len(cb)) + cb + struct.pack("<H", len(keys))
        for key, texts in keys:
            kb = key.encode("cp949")
            out += struct.pack("<H", len(kb)) + kb
            for lang, text in texts:
                raw = text if isinstance(text, bytes) else text.encode("utf-16-le")
                out += struct.pack("<HH", lang, len(raw)) + raw
            out += struct.pack("<H", 0)
    return bytes(out)


KO, EN, JA = 1042, 1033, 1041
LANG = istf([
    ("Common", [
        ("Ok", [(EN, "OK"), (KO, "확인")]),
        ("Cancel", [(KO, "취소"), (EN, "Cancel")]),
        ("EnglishOnly", [(EN, "Only English")]),
        ("TwoEnglish", [(EN, "first"), (EN, "second")]),
        ("TwoKorean", [(KO, "첫째"), (KO, "둘째")]),
        ("Lines", [(KO, "a\\nb")]),
        ("Odd", [(KO, "가".encode("utf-16-le") + b"\x41"), (EN, "x")]),
        ("Empty", []),
        ("Long", [(KO, "가" * 2047 + "a")]),    # 4,095 bytes in CP949: fits
        ("TooLong", [(KO, "가" * 2048)]),       # 4,096 bytes: does not
    ]),
    ("메뉴", [
        ("시작", [(KO, "게임 시작")]),
    ]),
])
LANG_UPDATE = istf([
    ("Common", [("Ok", [(KO, "좋아요")]), ("New", [(KO, "새것")])]),
    ("Extra", [("One", [(EN, "1")])]),
])
LANG_V2 = istf([("Common", [("Ok", [(KO, "v2")])])], version=2)


def expected_strings(path):
    rows = [
        ("Common", "Ok", "확인"), ("Common", "Cancel", "취소"), ("Common", "EnglishOnly", ""),
        ("Common", "TwoKorean", "첫째"), ("Common", "Lines", "a\r\nb"), ("Common", "Odd", "가"),
        ("Common", "Empty", ""), ("Common", "Long", "가" * 2047 + "a"), ("Common", "TooLong", ""),
        ("메뉴", "시작", "게임 시작"),
    ]
    with open(path, "w", encoding="ascii") as f:
        for cat, key, text in rows:
            f.write("%s\t%s\t%s\n" % (cat.encode("cp949").hex(), key.encode("cp949").hex(),
                                      text.encode("cp949").hex()))


# ------------------------------------------------------------------ packs
def crc_zero(data, key):
    """data with 4 bytes appended so that its keyed CRC is 0 (the CRC has no final XOR)."""
    return data + struct.pack(">I", pb.crc32(key, data))


def crc_one(data, key):
    """data with 4 bytes appended so that its keyed CRC is 1: the CRC is linear, so the zeroing
    tail XOR the 4 bytes whose CRC from 0 is 1 does it; those are found by elimination."""
    basis = {}                                  # crc bit pattern -> 4-byte value giving it
    for bit in range(32):
        t = 1 << bit
        c = pb.crc32(0, struct.pack(">I", t))
        while c:
            top = c.bit_length() - 1
            if top not in basis:
                basis[top] = (c, t)
                break
            bc, bt = basis[top]
            c, t = c ^ bc, t ^ bt
    want, t = 1, 0
    while want:
        bc, bt = basis[want.bit_length() - 1]
        want, t = want ^ bc, t ^ bt
    tail = pb.crc32(key, data) ^ t
    out = data + struct.pack(">I", tail)
    assert pb.crc32(key, out) == 1
    return out


def write_raw(base, records, idd, key, version=15):
    """An index written exactly as given (no sorting, no checks)."""
    with open(base + ".idx", "wb") as f:
        f.write(pb.scramble_index(pb.encode_index(records, version), key))
    with open(base + ".idd", "wb") as f:
        f.write(idd)


def rec(name, offset, size, key=0, check=0):
    return {"name": name if isinstance(name, bytes) else name.encode("cp949"),
            "offset": offset, "size": size, "key": key, "check": check}


def main(out):
    os.makedirs(os.path.join(out, "Kw"), exist_ok=True)
    os.makedirs(os.path.join(out, "bad"), exist_ok=True)
    expected_strings(os.path.join(out, "expected_strings.txt"))

    # The foundation pack: plain and scrambled entries, CP949 names, names that only the
    # case-folding order puts where they are.
    pb.write_pack(os.path.join(out, "Ry"), [
        E("Etc/RyLang", LANG),
        E("Etc/RyLangUpdate", LANG_UPDATE, key=0x11111111),
        E("Etc/RyLangV2", LANG_V2),
        E("Shadow/Shadow", b"shadow from Ry"),
        E("_first", b"underscore"),
        E("Zeta", b"capital Z"),
        E("alpha", b"lower a"),
        E("Beta", b"capital B"),
        E("한글/그림", "한글 그림".encode("cp949")),
        E("ＡＢ전각", b"full width"),
        E("Ωmega", b"greek capital"),
        E("Scrambled/Plain", bytes(range(256)) * 3 + b"xyz", key=0x9E3779B9),
        E("Scrambled/Crc", b"checked entry " * 50 + b"!", key=0x2545F491, crc=True),
        E("Scrambled/Corrupt", b"this entry is damaged after building" * 10, key=0x61C88647, crc=True),
        E("Scrambled/NoCheck", b"scrambled without a check" * 3, key=0x7F4A7C15),
        E("Scrambled/Short", b"ab", key=0x0BADF00D, crc=True),
        E("Scrambled/Empty", b"", key=0x5EED, crc=True),
        E("Plain/Empty", b""),
        E("x" * 127, b"longest name"),
    ], KEY_F)
    # Damage one byte of the checked entry "Scrambled/Corrupt" in the data file.
    _, records = pb.decode_index(pb.unscramble_index(open(os.path.join(out, "Ry.idx"), "rb").read(), KEY_F))
    bad = next(r for r in records if r["name"] == b"Scrambled/Corrupt")
    with open(os.path.join(out, "Ry.idd"), "r+b") as f:
        f.seek(bad["offset"] + 17)
        b = f.read(1)
        f.seek(bad["offset"] + 17)
        f.write(bytes([b[0] ^ 0x20]))

    # The game pack overrides one entry of the foundation pack and adds its own.
    pb.write_pack(os.path.join(out, "Kw", "Kw"), [
        E("Shadow/Shadow", b"shadow from Kw", key=0x13572468, crc=True),
        E("Kw/Only", b"game pack entry"),
    ], KEY_G)

    # A downloaded pack, in version 0 (no check fields).
    pb.write_pack(os.path.join(out, "Shop1"), [E("Shop/Ball1", b"ball style 1"), E("shadow/shadow", b"shadow from Shop1")],
                  KEY_D, version=0)

    # Check-field rules, written by hand so that the check values are exact.
    k = 0x0C0FFEE0
    zero = crc_zero(b"crc becomes zero", k)
    one = crc_one(b"crc becomes one", k)
    other = b"some other data"
    parts, records, pos = [], [], 0
    for name, data, check in [
        ("check0", other, 0),
        ("check1crc0", zero, 1),
        ("check1crc1", one, 1),
        ("check1other", other, 1),
        ("checkexact", other, pb.crc32(k, other)),
        ("checkwrong", other, pb.crc32(k, other) ^ 0x80),
        ("plainwithcheck", other, 0xDEADBEEF),
    ]:
        key = 0 if name == "plainwithcheck" else k
        stored = pb.scramble_entry(data, key) if key else data
        records.append(rec(name, pos, len(stored), key, check))
        parts.append(stored)
        pos += len(stored)
    write_raw(os.path.join(out, "checks"), sorted(records, key=lambda r: pb.sort_key(r["name"])),
              b"".join(parts), KEY_F)

    # Indexes that another tool may leave behind: opened as they are. The lookups the binary
    # search of the format answers are written to expected_lookups.txt (see part_find).
    os.makedirs(os.path.join(out, "tolerated"), exist_ok=True)
    tol = os.path.join(out, "tolerated")
    lookups = []
    unsorted = [E(n, ("%s from unsorted" % n).encode()) for n in ("m", "b", "z", "a", "q", "c", "y", "k")]
    pb.write_pack(os.path.join(tol, "unsorted"), unsorted, KEY_F, sort=False)
    for probe in ("m", "b", "z", "a", "q", "c", "y", "k", "M", "x", "n"):
        lookups.append(("unsorted", probe, part_find(unsorted, probe)))
    dup = [E("a", b"a"), E("dup", b"lower dup"), E("k", b"k"), E("DUP", b"upper dup"), E("z", b"z"),
           E("Dup", b"mixed dup")]
    pb.write_pack(os.path.join(tol, "duplicate"), dup, KEY_F, sort=False)
    for probe in ("a", "dup", "DUP", "Dup", "k", "z", "b"):
        lookups.append(("duplicate", probe, part_find(dup, probe)))
    # Sorted, but one name twice: the search lands on one of the two.
    twice = [E("a", b"a"), E("b", b"first b"), E("B", b"second b"), E("c", b"c")]
    pb.write_pack(os.path.join(tol, "twice"), twice, KEY_F, sort=False)
    for probe in ("a", "b", "c"):
        lookups.append(("twice", probe, part_find(twice, probe)))
    with open(os.path.join(out, "expected_lookups.txt"), "w", encoding="ascii") as f:
        for pack, probe, data in lookups:
            f.write("%s\t%s\t%s\n" % (pack, probe, "-" if data is None else data.decode()))

    # Entries that cannot be read: only they are left out.
    idd = b"0123456789"
    write_raw(os.path.join(tol, "outside"), [rec("a", 0, 4), rec("b", 8, 3), rec("c", 2, 2)], idd, KEY_F)
    write_raw(os.path.join(tol, "offsetwrap"), [rec("a", 0xFFFFFFF0, 0x20), rec("b", 1, 2)], idd, KEY_F)
    write_raw(os.path.join(tol, "nulname"), [rec(b"a\0zzz", 0, 1), rec("b", 1, 1)], idd, KEY_F)
    full = pb.encode_index([rec("a", 0, 1), rec("b", 1, 1)])
    for name, cut in (("truncated", len(full) - 3), ("truncatedname", 12 + 4 + 1 + 12 + 4 + 4)):
        with open(os.path.join(tol, name + ".idx"), "wb") as f:
            f.write(pb.scramble_index(full[:cut], KEY_F))
        with open(os.path.join(tol, name + ".idd"), "wb") as f:
            f.write(idd)
    with open(os.path.join(tol, "hugecount.idx"), "wb") as f:
        f.write(pb.scramble_index(struct.pack("<III", 0, 15, 0xFFFFFFFF) + full[12:], KEY_F))
    with open(os.path.join(tol, "hugecount.idd"), "wb") as f:
        f.write(idd)

    # Indexes the format itself cannot open: refused as a whole.
    bad_dir = os.path.join(out, "bad")
    write_raw(os.path.join(bad_dir, "zeroname"), [rec("a", 0, 1), rec(b"", 1, 1)], idd, KEY_F)
    write_raw(os.path.join(bad_dir, "longname"), [rec("a", 0, 1), rec(b"y" * 128, 0, 1)], idd, KEY_F)
    write_raw(os.path.join(bad_dir, "version14"), [rec("a", 0, 1)], idd, KEY_F, version=14)
    with open(os.path.join(bad_dir, "headeronly.idx"), "wb") as f:
        f.write(pb.scramble_index(full[:6], KEY_F))
    with open(os.path.join(bad_dir, "headeronly.idd"), "wb") as f:
        f.write(idd)
    write_raw(os.path.join(bad_dir, "emptyidd"), [rec("a", 0, 0)], b"", KEY_F)
    write_raw(os.path.join(bad_dir, "noindex"), [rec("a", 0, 1)], idd, KEY_F)
    os.remove(os.path.join(bad_dir, "noindex.idx"))


def part_find(entries, probe):
    """The lookup of the format: a binary search over the index in file order, low = 0,
    high = count - 1, middle = (low + high) // 2, names compared in the name order. Returns the
    data of the entry found, or None."""
    want = pb.sort_key(probe.encode("cp949"))
    low, high = 0, len(entries) - 1
    while low <= high:
        middle = (low + high) // 2
        have = pb.sort_key(entries[middle].name)
        if want == have:
            return entries[middle].data
        if want < have:
            high = middle - 1
        else:
            low = middle + 1
    return None


if __name__ == "__main__":
    main(sys.argv[1])
