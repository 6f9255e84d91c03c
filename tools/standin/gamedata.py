"""Writers of the object tables ("ObjectTable/...") and string tables (ISTF, "Etc/RyLang"), and
readers of those and of maps ("kwmap/...") and item descriptions ("itemdesc/..."), whose writer
is tools/mapwriter.py; the readers check the stand-in data. Python 3 standard library only.

Map entry, little-endian, no gaps:
  u32 title length, title; u8 width W; u8 height H; W*H u16 cell codes, top row first
  (y = H-1 down to 0), x = 0..W-1 within a row; 4 x i32 parameters; u8 parameter 5;
  u32 pair count, pairs {u8, u8}; u32 penalty step count, steps {i32 delay, i32 lines,
  i32 repeat}.  A cell code is kind*256 + item index (255 none); 0xFFFF is a random cell.
Item description: u8 title count, titles {u32 length, bytes}; u8 code count, u32 codes;
  u8 group count, groups {u32 step; u8 s, s statistic indices; u8 w, w {u8 item, u32 weight}}.
Object table: u32 count; entries {u32 name length (< 128), name, u32 offset of the description
  from the table's start, 0 none}; a description: u32 state count; states {u32 n, name;
  u32 m (< 128), image name; u32 k; k {u32 frame, i32 duration in ticks, -1 endless}}.
ISTF: "ISTF", u32 version 1, u16 head length + head, u16 category count; categories {u16 n,
  name; u16 key count; keys {u16 n, key; entries {u16 language, u16 byte length, UTF-16LE};
  u16 0}}.
"""
import struct

RANDOM_CELL = 0xFFFF
NO_ITEM = 255


def decode_map(data):
    """(title, width, height, cells[x][y], params, param5, pairs, penalty); raises ValueError
    when the entry is shorter than its counts say or has bytes left over."""
    try:
        pos = 0
        (n,) = struct.unpack_from("<I", data, pos)
        title = data[4:4 + n]
        if len(title) != n:
            raise ValueError("title cut")
        pos = 4 + n
        w, h = data[pos], data[pos + 1]
        pos += 2
        cells = [[0] * h for _ in range(w)]
        for y in range(h - 1, -1, -1):
            for x in range(w):
                (cells[x][y],) = struct.unpack_from("<H", data, pos)
                pos += 2
        params = struct.unpack_from("<4i", data, pos)
        param5 = data[pos + 16]
        pos += 17
        (k,) = struct.unpack_from("<I", data, pos)
        pos += 4
        pairs = [(data[pos + 2 * i], data[pos + 2 * i + 1]) for i in range(k)]
        pos += 2 * k
        (m,) = struct.unpack_from("<I", data, pos)
        pos += 4
        penalty = [struct.unpack_from("<3i", data, pos + 12 * i) for i in range(m)]
        pos += 12 * m
    except (struct.error, IndexError):
        raise ValueError("map entry shorter than its counts")
    if pos != len(data):
        raise ValueError("map entry has %d bytes left over" % (len(data) - pos))
    return title, w, h, cells, params, param5, pairs, penalty


def decode_itemdesc(data):
    try:
        pos = 1
        titles = []
        for _ in range(data[0]):
            (n,) = struct.unpack_from("<I", data, pos)
            titles.append(data[pos + 4:pos + 4 + n])
            pos += 4 + n
        c = data[pos]
        codes = list(struct.unpack_from("<%dI" % c, data, pos + 1))
        pos += 1 + 4 * c
        groups = []
        g = data[pos]
        pos += 1
        for _ in range(g):
            (step,) = struct.unpack_from("<I", data, pos)
            s = data[pos + 4]
            stats = list(data[pos + 5:pos + 5 + s])
            pos += 5 + s
            w = data[pos]
            pos += 1
            weights = {}
            for _ in range(w):
                item, weight = struct.unpack_from("<BI", data, pos)
                weights[item] = weight
                pos += 5
            groups.append((step, stats, weights))
        if pos > len(data):
            raise IndexError
    except (struct.error, IndexError):
        raise ValueError("item description shorter than its counts")
    if pos != len(data):
        raise ValueError("item description has bytes left over")
    return titles, codes, groups


def encode_object_table(templates):
    """templates: [(name, [(state name, image name, [(frame, duration)])])] in table order."""
    names = [t[0].encode() if isinstance(t[0], str) else t[0] for t in templates]
    for n in names:
        if len(n) >= 128:
            raise ValueError("template name too long: %r" % n)
    head = 4 + sum(8 + len(n) for n in names)
    descs = []
    for _name, states in templates:
        d = bytearray(struct.pack("<I", len(states)))
        for sname, image, frames in states:
            sname = sname.encode() if isinstance(sname, str) else sname
            image = image.encode() if isinstance(image, str) else image
            if len(image) >= 128:
                raise ValueError("image name too long")
            d += struct.pack("<I", len(sname)) + sname + struct.pack("<I", len(image)) + image
            d += struct.pack("<I", len(frames))
            d += b"".join(struct.pack("<Ii", f, t) for f, t in frames)
        descs.append(bytes(d))
    out = bytearray(struct.pack("<I", len(templates)))
    offset = head
    for n, d in zip(names, descs):
        out += struct.pack("<I", len(n)) + n + struct.pack("<I", offset)
        offset += len(d)
    for d in descs:
        out += d
    return bytes(out)


def decode_object_table(data):
    """{template name: [(state name, image name, [(frame, duration)])]}"""
    (count,) = struct.unpack_from("<I", data, 0)
    pos = 4
    out = {}
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, pos)
        if n >= 128:
            raise ValueError("name too long")
        name = data[pos + 4:pos + 4 + n].decode("cp949")
        (off,) = struct.unpack_from("<I", data, pos + 4 + n)
        pos += 8 + n
        states = []
        if off:
            (sc,) = struct.unpack_from("<I", data, off)
            p = off + 4
            for _ in range(sc):
                (ln,) = struct.unpack_from("<I", data, p)
                sname = data[p + 4:p + 4 + ln].decode("cp949")
                p += 4 + ln
                (ln,) = struct.unpack_from("<I", data, p)
                image = data[p + 4:p + 4 + ln].decode("cp949")
                p += 4 + ln
                (k,) = struct.unpack_from("<I", data, p)
                frames = [struct.unpack_from("<Ii", data, p + 4 + 8 * i) for i in range(k)]
                p += 4 + 8 * k
                states.append((sname, image, frames))
        out[name] = states
    return out


KOREAN = 1042
ENGLISH = 1033


def encode_istf(categories):
    """categories: {category: {key: {language id: text}}}; texts are str (UTF-16LE on disk)."""
    out = bytearray(b"ISTF" + struct.pack("<I", 1) + struct.pack("<H", 0))
    out += struct.pack("<H", len(categories))
    for cat, keys in categories.items():
        c = cat.encode("cp949")
        out += struct.pack("<H", len(c)) + c + struct.pack("<H", len(keys))
        for key, texts in keys.items():
            k = key.encode("cp949")
            out += struct.pack("<H", len(k)) + k
            for lang, text in texts.items():
                t = text.encode("utf-16-le")
                out += struct.pack("<HH", lang, len(t)) + t
            out += struct.pack("<H", 0)
    return bytes(out)


def decode_istf(data, language=KOREAN):
    """{category: {key: text}} in one language, as the client's loader reads it."""
    if data[:4] != b"ISTF" or data[4] != 1:
        raise ValueError("not an ISTF file")
    (h,) = struct.unpack_from("<H", data, 8)
    pos = 10 + h
    (nc,) = struct.unpack_from("<H", data, pos)
    pos += 2
    out = {}
    for _ in range(nc):
        (n,) = struct.unpack_from("<H", data, pos)
        cat = data[pos + 2:pos + 2 + n].decode("cp949")
        pos += 2 + n
        (nk,) = struct.unpack_from("<H", data, pos)
        pos += 2
        keys = out.setdefault(cat, {})
        for _ in range(nk):
            (n,) = struct.unpack_from("<H", data, pos)
            key = data[pos + 2:pos + 2 + n].decode("cp949")
            pos += 2 + n
            text = ""
            while True:
                (lang,) = struct.unpack_from("<H", data, pos)
                pos += 2
                if lang == 0:
                    break
                (b,) = struct.unpack_from("<H", data, pos)
                if lang == language and not text:
                    text = data[pos + 2:pos + 2 + (b & ~1)].decode("utf-16-le")
                pos += 2 + b
            keys[key] = text
    return out
