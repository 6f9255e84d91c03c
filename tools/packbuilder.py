#!/usr/bin/env python3
"""Pack builder: turns a folder into a pack (index "NAME.idx" + data "NAME.idd") and packs into
the downloaded-pack container "NAME.pak".

Python 3, standard library only. The shared constants (index keys, entry unscrambler) come from
protocol/packs.def.

Commands (run with --help for the options):
  build SRC_DIR OUT     every file below SRC_DIR becomes an entry named by its path relative to
                        SRC_DIR ("/" separators, names in CP949); writes OUT.idx and OUT.idd
  pak SRC_DIR OUT       like build, then wraps both files into OUT.pak
  container BASE PAK    wraps the existing BASE.idx and BASE.idd into PAK
  unpak PAK OUT         writes OUT.idx and OUT.idd from a container
  list BASE             prints the entries of BASE.idx (decoded with the mount's index key)
  extract BASE DIR      writes every entry of a pack below DIR, unscrambled and checked

Index (after unscrambling, u32 little-endian): version 0 = [count][entries], version 15 =
[0][15][count][entries]; entry = [name length 1..127][name][offset][size][key][check (v15)].
Entries are sorted by the client's name order: names compared unit by unit, a CP949 double-byte
character being one unit lead*256+trail, single-byte A-Z folded to a-z, double-byte characters
folded through the code page's upper-case mapping, a prefix before its continuations.
"""
import argparse
import os
import struct
import sys
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
import protocol_def  # noqa: E402

DEF_PATH = os.path.join(os.path.dirname(_HERE), "protocol", "packs.def")
C = protocol_def.load(DEF_PATH)

MOUNT_KEYS = {
    "foundation": C["INDEX_KEY_FOUNDATION"],
    "game": C["INDEX_KEY_GAME"],
    "download": C["INDEX_KEY_DOWNLOAD"],
}
NAME_MAX = C["NAME_LENGTH_MAX"]
MAGIC = C["CONTAINER_MAGIC"].encode("ascii")
M32 = 0xFFFFFFFF


class PackError(Exception):
    pass


# ---------------------------------------------------------------- CRC-32 (MSB first, keyed)
def _crc_table():
    table = []
    for i in range(256):
        v = i << 24
        for _ in range(8):
            v = ((v << 1) ^ 0x04C11DB7) if v & 0x80000000 else (v << 1)
            v &= M32
        table.append(v)
    return table


_CRC_TABLE = _crc_table()


def crc32(start, data):
    """No reflection, no final XOR; the start value is the caller's."""
    crc = start & M32
    for b in data:
        crc = ((crc << 8) & M32) ^ _CRC_TABLE[(crc >> 24) ^ b]
    return crc


# ---------------------------------------------------------------- name order
def _build_dbcs_upper():
    """The code page's upper-case mapping of double-byte characters, taken from the cp949 codec."""
    table = {}
    for lead in range(0x81, 0xFF):
        for trail in range(0x41, 0xFF):
            raw = bytes((lead, trail))
            try:
                ch = raw.decode("cp949")
            except UnicodeDecodeError:
                continue
            up = ch.upper()
            if len(ch) != 1 or len(up) != 1 or up == ch:
                continue
            try:
                upraw = up.encode("cp949")
            except UnicodeEncodeError:
                continue
            if len(upraw) == 2:
                table[lead * 256 + trail] = upraw[0] * 256 + upraw[1]
    return table


DBCS_UPPER = _build_dbcs_upper()


def is_lead_byte(b):
    return 0x81 <= b <= 0xFE


def name_units(name):
    """The comparison units of a name (bytes)."""
    units = []
    i = 0
    while i < len(name):
        b = name[i]
        if is_lead_byte(b) and i + 1 < len(name):
            u = b * 256 + name[i + 1]
            units.append(DBCS_UPPER.get(u, u))
            i += 2
        else:
            units.append(b + 32 if 0x41 <= b <= 0x5A else b)
            i += 1
    return tuple(units)


def sort_key(name):
    return name_units(name)


# ---------------------------------------------------------------- scramblers
def _words(data):
    n = len(data) // 4
    return list(struct.unpack_from("<%dI" % n, data)), data[4 * n:]


def _tail(tail, r):
    return bytes(b ^ ((r >> (8 * j)) & 0xFF) for j, b in enumerate(tail))


def scramble_index(plain, key):
    """Inverse of the client's index unscrambler: o[0] = w[0]^key, o[i] = w[i]^o[i-1]."""
    out_words, tail = _words(plain)
    words = []
    prev = key
    for o in out_words:
        words.append(o ^ prev)
        prev = o
    r = out_words[-1] if out_words else key
    return struct.pack("<%dI" % len(words), *words) + _tail(tail, r)


def unscramble_index(data, key):
    words, tail = _words(data)
    out = []
    prev = key
    for w in words:
        prev = w ^ prev
        out.append(prev)
    r = out[-1] if out else key
    return struct.pack("<%dI" % len(out), *out) + _tail(tail, r)


def _term(i):
    return (i * i * (i + C["ENTRY_OFFSET_A"]) * (i + C["ENTRY_OFFSET_B"])) & M32


def scramble_entry(plain, key):
    out_words, tail = _words(plain)
    mask = C["ENTRY_MASK"]
    words = []
    for i, o in enumerate(out_words):
        if i == 0:
            words.append(o ^ key ^ mask)
        else:
            words.append(o ^ out_words[i - 1] ^ mask ^ _term(i))
    r = out_words[-1] if out_words else key
    return struct.pack("<%dI" % len(words), *words) + _tail(tail, r)


def unscramble_entry(data, key):
    words, tail = _words(data)
    mask = C["ENTRY_MASK"]
    out = []
    for i, w in enumerate(words):
        if i == 0:
            out.append(w ^ key ^ mask)
        else:
            out.append(w ^ out[i - 1] ^ mask ^ _term(i))
    r = out[-1] if out else key
    return struct.pack("<%dI" % len(out), *out) + _tail(tail, r)


# ---------------------------------------------------------------- index encoding
def encode_index(records, version=15):
    """records: dicts with name (bytes), offset, size, key, check; written in the given order,
    unchecked, so that tests can also write broken indexes."""
    if version == 15:
        out = bytearray(struct.pack("<III", 0, 15, len(records)))
    elif version == 0:
        if not records:
            raise PackError("a version 0 index cannot be empty")
        out = bytearray(struct.pack("<I", len(records)))
    else:
        out = bytearray(struct.pack("<III", 0, version, len(records)))
    for r in records:
        out += struct.pack("<I", len(r["name"])) + r["name"]
        out += struct.pack("<III", r["offset"], r["size"], r["key"])
        if version != 0:
            out += struct.pack("<I", r.get("check", 0))
    return bytes(out)


def decode_index(plain):
    """Returns (version, records). Raises PackError on a malformed index."""
    def u32(pos):
        if pos + 4 > len(plain):
            raise PackError("index truncated at byte %d" % pos)
        return struct.unpack_from("<I", plain, pos)[0]
    first = u32(0)
    if first:
        version, count, pos = 0, first, 4
    else:
        version, count, pos = u32(4), u32(8), 12
        if version != 15:
            raise PackError("unknown index version %d" % version)
    records = []
    for _ in range(count):
        length = u32(pos)
        if not 1 <= length <= NAME_MAX:
            raise PackError("bad name length %d" % length)
        name = plain[pos + 4:pos + 4 + length]
        if len(name) != length:
            raise PackError("index truncated in a name")
        pos += 4 + length
        rec = {"name": name, "offset": u32(pos), "size": u32(pos + 4), "key": u32(pos + 8), "check": 0}
        pos += 12
        if version == 15:
            rec["check"] = u32(pos)
            pos += 4
        records.append(rec)
    return version, records


# ---------------------------------------------------------------- building
class Entry:
    """One entry to write: name (bytes, CP949), plain data, entry key (0 = stored plain) and
    whether to store a CRC check (only meaningful for a scrambled entry)."""

    def __init__(self, name, data, key=0, crc=False):
        self.name = name.encode("cp949") if isinstance(name, str) else bytes(name)
        self.data = bytes(data)
        self.key = key & M32
        self.crc = crc


def check_value(data, key):
    """The check field that makes the client accept the entry. A CRC of 0 is written as 1:
    a check field of 0 would switch the check off, and 1 accepts a CRC of 0 or 1."""
    crc = crc32(key, data)
    return crc if crc else 1


def build(entries, index_key, version=15, sort=True):
    """Returns (index file bytes, data file bytes). With sort=False the entries are written in
    the given order and names that repeat under the name order are kept, so that tests can
    write the unsorted or duplicated indexes another tool might leave behind."""
    if sort:
        entries = sorted(entries, key=lambda e: sort_key(e.name))
        for a, b in zip(entries, entries[1:]):
            if sort_key(a.name) == sort_key(b.name):
                raise PackError("two entries with the same name: %r and %r" % (a.name, b.name))
    data = bytearray()
    records = []
    for e in entries:
        if not 1 <= len(e.name) <= NAME_MAX:
            raise PackError("entry name of %d bytes (1 to %d allowed): %r" % (len(e.name), NAME_MAX, e.name))
        stored = scramble_entry(e.data, e.key) if e.key else e.data
        check = check_value(e.data, e.key) if (e.key and e.crc and version == 15) else 0
        records.append({"name": e.name, "offset": len(data), "size": len(stored), "key": e.key, "check": check})
        data += stored
    return scramble_index(encode_index(records, version), index_key), bytes(data)


def write_pack(base, entries, index_key, version=15, sort=True):
    idx, idd = build(entries, index_key, version, sort)
    with open(base + ".idx", "wb") as f:
        f.write(idx)
    with open(base + ".idd", "wb") as f:
        f.write(idd)
    return idx, idd


def entry_key_for(name, seed):
    """A per-entry key derived from the name, never 0."""
    return crc32(seed, name) or 1


def collect_folder(src, scramble=False, crc=False, seed=0x1234567, strip_ext=False):
    entries = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for fn in sorted(files):
            path = os.path.join(root, fn)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if strip_ext:
                rel = os.path.splitext(rel)[0]
            name = rel.encode("cp949")
            with open(path, "rb") as f:
                data = f.read()
            key = entry_key_for(name, seed) if scramble else 0
            entries.append(Entry(name, data, key, crc))
    return entries


# ---------------------------------------------------------------- container
def make_container(idx, idd):
    out = bytearray(MAGIC)
    for part in (idx, idd):
        packed = zlib.compress(part)
        out += struct.pack("<II", len(packed), len(part)) + packed
    return bytes(out)


def read_container(blob):
    if blob[:8] != MAGIC:
        raise PackError("not a pack container")
    pos = 8
    parts = []
    for _ in range(2):
        if pos + 8 > len(blob):
            raise PackError("container truncated")
        csize, usize = struct.unpack_from("<II", blob, pos)
        pos += 8
        packed = blob[pos:pos + csize]
        if len(packed) != csize:
            raise PackError("container truncated")
        part = zlib.decompress(packed)
        if len(part) != usize:
            raise PackError("container part has %d bytes, header says %d" % (len(part), usize))
        parts.append(part)
        pos += csize
    return parts[0], parts[1]


# ---------------------------------------------------------------- command line
def _key_arg(text):
    if text in MOUNT_KEYS:
        return MOUNT_KEYS[text]
    return int(text, 0) & M32


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Builds and inspects the game client's pack files.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    key_help = "index key: foundation, game, download (the mount the pack is opened under) or a number"

    for cmd in ("build", "pak"):
        p = sub.add_parser(cmd, help="folder -> pack" + (" container" if cmd == "pak" else ""))
        p.add_argument("src")
        p.add_argument("out", help="output path without extension")
        p.add_argument("--key", default="download" if cmd == "pak" else "foundation", help=key_help)
        p.add_argument("--version", type=int, choices=(0, 15), default=15)
        p.add_argument("--scramble", action="store_true", help="store every entry scrambled")
        p.add_argument("--crc", action="store_true", help="add a CRC check to scrambled entries")
        p.add_argument("--seed", type=lambda t: int(t, 0), default=0x1234567,
                       help="seed of the per-entry keys (with --scramble)")
        p.add_argument("--strip-ext", action="store_true", help="drop file extensions from entry names")

    p = sub.add_parser("container", help="BASE.idx + BASE.idd -> container")
    p.add_argument("base")
    p.add_argument("pak")
    p = sub.add_parser("unpak", help="container -> OUT.idx + OUT.idd")
    p.add_argument("pak")
    p.add_argument("out")
    for cmd in ("list", "extract"):
        p = sub.add_parser(cmd, help="show the entries" if cmd == "list" else "write the entries out")
        p.add_argument("base")
        if cmd == "extract":
            p.add_argument("dest")
        p.add_argument("--key", default="foundation", help=key_help)

    a = ap.parse_args(argv)
    try:
        if a.cmd in ("build", "pak"):
            if a.crc and a.version == 0:
                raise PackError("a version 0 index has no check field")
            entries = collect_folder(a.src, a.scramble, a.crc, a.seed, a.strip_ext)
            idx, idd = write_pack(a.out, entries, _key_arg(a.key), a.version)
            if a.cmd == "pak":
                _write(a.out + ".pak", make_container(idx, idd))
            print("%d entries, index %d bytes, data %d bytes" % (len(entries), len(idx), len(idd)))
        elif a.cmd == "container":
            _write(a.pak, make_container(_read(a.base + ".idx"), _read(a.base + ".idd")))
        elif a.cmd == "unpak":
            idx, idd = read_container(_read(a.pak))
            _write(a.out + ".idx", idx)
            _write(a.out + ".idd", idd)
        else:
            key = _key_arg(a.key)
            version, records = decode_index(unscramble_index(_read(a.base + ".idx"), key))
            idd = _read(a.base + ".idd")
            if a.cmd == "list":
                print("version %d, %d entries" % (version, len(records)))
            for r in records:
                name = r["name"].decode("cp949", errors="replace")
                if a.cmd == "list":
                    print("%-40s offset %10d size %9d key %08X check %08X" %
                          (name, r["offset"], r["size"], r["key"], r["check"]))
                    continue
                stored = idd[r["offset"]:r["offset"] + r["size"]]
                if len(stored) != r["size"]:
                    raise PackError("%s lies outside the data file" % name)
                plain = unscramble_entry(stored, r["key"]) if r["key"] else stored
                if r["key"] and r["check"]:
                    crc = crc32(r["key"], plain)
                    if not (crc == r["check"] or (r["check"] == 1 and crc in (0, 1))):
                        raise PackError("%s fails its check" % name)
                parts = name.split("/")
                if any(part in ("", ".", "..") for part in parts):
                    raise PackError("%s does not name a file below the destination" % name)
                path = os.path.join(a.dest, *parts)
                os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
                _write(path, plain)
    except (PackError, OSError, zlib.error, UnicodeError) as e:
        print("packbuilder: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
