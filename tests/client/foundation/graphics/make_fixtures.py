#!/usr/bin/env python3
"""Writes the packs, pictures and font files the graphics tests read.

usage: make_fixtures.py OUTDIR

The image entries come from tools/i16image.py and the packs from tools/packbuilder.py, both
written from the formats apart from the C++ readers; the JPEG picture and its reference decode
come from ImageMagick.
"""
import os
import shutil
import struct
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

T = i16image.TRANSPARENT
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def sprite():
    # 4 x 3: every kind of run, two frames with hot spots.
    pixels = [
        [T, T, 0xF800, 0xF800],
        [0x07E0, 0x001F, 0xFFFF, T],
        [0x1234, 0x1234, 0x1234, 0x1234],
    ]
    frames = [(0, 0, 2, 2, 1, 1, 0), (2, 0, 4, 3, 0, 2, -1)]
    return i16image.encode(4, 3, pixels, frames)


def wide_rows():
    # Width 126: a transparent run of 63 and a fill run of 63 make each row.
    row = [T] * 63 + [0x8410] * 63
    return i16image.encode(126, 2, [row, list(row)], [(0, 0, 126, 2, 0, 0, -1)])


def shadow():
    return i16image.encode(2, 1, [[0x07E0, T]], [(0, 0, 2, 1, 0, 0, -1)])


def plain_block(colour, w=3, h=2):
    return i16image.encode(w, h, [[colour] * w for _ in range(h)], [(0, 0, w, h, 0, 0, -1)])


def photo(out_dir):
    jpg = os.path.join(out_dir, "photo.jpg")
    subprocess.run([CONVERT, "-size", "40x30", "gradient:yellow-navy", "-fill", "red", "-draw",
                    "circle 20,15 20,8", "-quality", "92", jpg], check=True)
    subprocess.run([CONVERT, jpg, "-depth", "8", "bgr:" + os.path.join(out_dir, "photo.bgr")], check=True)
    with open(jpg, "rb") as f:
        return f.read()


def font_range(first, last, height, glyphs, row_bytes):
    out = struct.pack("<HHI", first, last, height)
    for g in glyphs:
        assert len(g) == height * row_bytes
        out += bytes(g)
    return out


def narrow(rows):
    return rows  # one byte per row


def font_main():
    # Narrow 6 x 12 glyphs, one byte per row, bit 0 the leftmost pixel:
    # "A": one ink pixel at (0, 0); "B": every pixel; "C": column 5 only, with the two bits past
    # the glyph width (6 and 7) set as well, which must be ignored.
    a = [0x01] + [0] * 11
    b = [0x3F] * 12
    c = [0x20 | 0xC0] * 12
    ascii_part = font_range(0x41, 0x43, 12, [a, b, c], 1)
    # Wide 12 x 12 glyph for U+D55C: ink at (0, 0) and (11, 11), two bytes per row.
    han = [0] * 24
    han[0] = 0x01
    han[22 + 1] = 0x08  # row 11, second byte, bit 3 = pixel 11
    wide_part = font_range(0xD55C, 0xD55C, 12, [han], 2)
    return ascii_part + wide_part


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    key = pb.MOUNT_KEYS["foundation"]
    E = pb.Entry
    entries = [
        E("Test/Sprite", sprite(), key=pb.entry_key_for(b"Test/Sprite", 7), crc=True),
        E("Test/Wide", wide_rows()),
        E("Test/Blue", plain_block(0x001F)),
        E("Shadow/Shadow", shadow(), key=0x5A5A5A5A, crc=True),
        E("game/cursor", plain_block(0xF800, 2, 2)),
        E("Etc/LevelIcons", plain_block(0x07E0, 4, 1)),
        E("Pic/Photo", photo(out)),
        E("Pic/NotJpeg", b"\x00" * 40),
    ]
    # Broken pictures: a run past the end of its row, a frame table longer than the entry, a
    # frame outside the picture, a stream that stops early.
    good = bytearray(sprite())
    over = bytearray(good)
    over[16 + 2 * 28 + 4] = 0x85  # first run: 5 transparent pixels in a row of 4
    entries.append(E("Bad/RunPastRow", bytes(over)))
    table = bytearray(good)
    struct.pack_into("<I", table, 0, 1000)
    entries.append(E("Bad/LongTable", bytes(table)))
    frame = bytearray(good)
    struct.pack_into("<i", frame, 16 + 8, 5)  # frame 0 right = 5 > width 4
    entries.append(E("Bad/FrameOutside", bytes(frame)))
    entries.append(E("Bad/ShortStream", bytes(good[:-3])))
    entries.append(E("Bad/Corrupt", sprite(), key=0x600DF00D, crc=True))
    idx, idd = pb.write_pack(os.path.join(out, "gfx"), entries, key)
    # Damage one byte of the checked entry's stored bytes: its CRC check must fail.
    _, records = pb.decode_index(pb.unscramble_index(idx, key))
    corrupt = next(r for r in records if r["name"] == b"Bad/Corrupt")
    damaged = bytearray(idd)
    damaged[corrupt["offset"] + 30] ^= 0x40
    with open(os.path.join(out, "gfx.idd"), "wb") as f:
        f.write(bytes(damaged))

    with open(os.path.join(out, "font.fft"), "wb") as f:
        f.write(font_main())
    bad_fonts = {
        "font_h10.fft": font_range(0x41, 0x41, 10, [[1] * 10], 1),
        "font_mixed.fft": struct.pack("<HHI", 0x7F, 0x80, 12) + bytes(48),
        "font_reversed.fft": struct.pack("<HHI", 0x43, 0x41, 12),
        "font_short.fft": font_main()[:-5],
        "font_empty.fft": b"",
    }
    for name, data in bad_fonts.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
