#!/usr/bin/env python3
"""Builds the game client's bitmap font file (".fft") from outline fonts, rendered by ImageMagick.

The file is a sequence of glyph ranges up to its end, little-endian:
  u16 first code, u16 last code (UTF-16 units), u32 glyph height (12),
  then (last - first + 1) glyphs of 12 rows, each row ceil(w / 8) bytes, bit 0 the leftmost
  pixel, 1 for ink. w is 6 for codes up to 0x7F and 12 for all others; a range never mixes
  the two.

usage:
  fftfont.py OUT [--ascii-font TTF] [--wide-font TTF] [--wide-chars TEXT] [--hangul]
    ASCII 0x20-0x7E always; --wide-chars adds the characters of TEXT, --hangul every Hangul
    syllable (U+AC00-U+D7A3) and the compatibility jamo (U+3131-U+318E), from --wide-font.
  fftfont.py --show FILE TEXT
    prints TEXT as the font draws it, with '#' for ink (a quick look at a font file).
"""
import argparse
import os
import struct
import subprocess
import sys

NARROW = 6
HEIGHT = 12
COLUMNS = 64
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
DEFAULT_ASCII = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
DEFAULT_WIDE = "/usr/share/fonts/truetype/baekmuk/gulim.ttf"


def render(codes, width, font, pointsize, baseline):
    """Returns {code: rows of `width` booleans}, all glyphs drawn by one ImageMagick call."""
    rows = (len(codes) + COLUMNS - 1) // COLUMNS
    canvas_w, canvas_h = COLUMNS * width, rows * HEIGHT
    # The primitives go on the command line: the usual ImageMagick policy refuses "@file".
    prims = []
    for i, code in enumerate(codes):
        ch = chr(code).replace("\\", "\\\\").replace('"', '\\"')
        x, y = (i % COLUMNS) * width, (i // COLUMNS) * HEIGHT + baseline
        prims.append('text %d,%d "%s"' % (x, y, ch))
    raw = subprocess.run([CONVERT, "-size", "%dx%d" % (canvas_w, canvas_h), "xc:white", "+antialias",
                          "-font", font, "-pointsize", "%g" % pointsize, "-fill", "black",
                          "-draw", " ".join(prims), "-threshold", "50%", "-depth", "8", "gray:-"],
                         check=True, capture_output=True).stdout
    glyphs = {}
    for i, code in enumerate(codes):
        x0, y0 = (i % COLUMNS) * width, (i // COLUMNS) * HEIGHT
        glyphs[code] = [[raw[(y0 + y) * canvas_w + x0 + x] < 128 for x in range(width)] for y in range(HEIGHT)]
    return glyphs


def pack_glyph(rows, width):
    out = bytearray()
    for row in rows:
        for start in range(0, width, 8):
            b = 0
            for bit in range(8):
                if start + bit < width and row[start + bit]:
                    b |= 1 << bit
            out.append(b)
    return bytes(out)


def ranges_of(codes):
    """Consecutive runs of codes, never crossing 0x7F/0x80."""
    runs = []
    for c in sorted(set(codes)):
        if runs and c == runs[-1][1] + 1 and not (runs[-1][1] <= 0x7F < c):
            runs[-1][1] = c
        else:
            runs.append([c, c])
    return runs


def build(glyphs):
    out = bytearray()
    for first, last in ranges_of(glyphs):
        width = NARROW if last <= 0x7F else 2 * NARROW
        out += struct.pack("<HHI", first, last, HEIGHT)
        for code in range(first, last + 1):
            out += pack_glyph(glyphs[code], width)
    return bytes(out)


def read(data):
    """{code: rows of booleans} of a font file."""
    glyphs, pos = {}, 0
    while len(data) - pos >= 8:
        first, last, height = struct.unpack_from("<HHI", data, pos)
        pos += 8
        width = NARROW if last <= 0x7F else 2 * NARROW
        row_bytes = (width + 7) // 8
        for code in range(first, last + 1):
            rows = []
            for y in range(height):
                row = data[pos + y * row_bytes:pos + (y + 1) * row_bytes]
                rows.append([bool(row[x // 8] >> (x % 8) & 1) for x in range(width)])
            glyphs[code] = rows
            pos += height * row_bytes
    return glyphs


def main(argv=None):
    ap = argparse.ArgumentParser(description="Builds a bitmap font file (.fft) from outline fonts.")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--ascii-font", default=DEFAULT_ASCII)
    ap.add_argument("--wide-font", default=DEFAULT_WIDE)
    ap.add_argument("--wide-chars", default="")
    ap.add_argument("--hangul", action="store_true")
    ap.add_argument("--show", nargs=2, metavar=("FILE", "TEXT"))
    args = ap.parse_args(argv)

    if args.show:
        with open(args.show[0], "rb") as f:
            glyphs = read(f.read())
        for y in range(HEIGHT):
            line = ""
            for ch in args.show[1]:
                w = NARROW if ord(ch) <= 0x7F else 2 * NARROW
                g = glyphs.get(ord(ch))
                line += "".join("#" if g and g[y][x] else "." for x in range(w))
            print(line)
        return 0
    if not args.out:
        ap.error("OUT is needed")

    glyphs = render(list(range(0x20, 0x7F)), NARROW, args.ascii_font, 10, 9)
    wide = sorted({ord(c) for c in args.wide_chars if ord(c) > 0x7F})
    if args.hangul:
        wide = sorted(set(wide) | set(range(0xAC00, 0xD7A4)) | set(range(0x3131, 0x318F)))
    if wide:
        if not os.path.exists(args.wide_font):
            print("fftfont: %s missing, wide glyphs left out" % args.wide_font, file=sys.stderr)
        else:
            glyphs.update(render(wide, 2 * NARROW, args.wide_font, 12, 10))
    with open(args.out, "wb") as f:
        f.write(build(glyphs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
