#!/usr/bin/env python3
"""Writes the game client's 16-bit image entries (and reads them back, for checks).

Python 3, standard library only; reading other picture formats goes through ImageMagick's
`convert`.

Entry layout, all integers 32-bit little-endian:
  u32 frame count n, u32 (unused, 0), u32 width, u32 height,
  n frame records of 7 x i32: left, top, right, bottom (right/bottom exclusive),
                              hot spot x, hot spot y, shadow frame (-1 for none),
  u32 (unused, 0), then the pixel stream.
Pixel stream: runs, each starting with a control byte c:
  c & 0x80: transparent run of (c & 0x3F) pixels;
  else c & 0x40: fill run of (c & 0x3F) pixels of the one u16 that follows;
  else: literal run of c pixels, c u16 values follow.
Values are 5-6-5. Runs never cross the end of a row.

Commands:
  encode IN OUT [--frames L,T,R,B,HX,HY,SH;...] [--grid COLSxROWS] [--hot center|topleft]
      IN is any picture ImageMagick reads; magenta (255, 0, 255) becomes transparent.
      Without --frames/--grid the whole picture is one frame with its hot spot at (0, 0).
  info FILE
      prints the header and the frames of an entry.
"""
import argparse
import struct
import subprocess
import sys

MAX_RUN = 63
TRANSPARENT = None


def pack565(r, g, b):
    """8-bit channels to 5-6-5, each rounded up (+4, green +2) and limited to 255."""
    r = min(r + 4, 255)
    g = min(g + 2, 255)
    b = min(b + 4, 255)
    return ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)


def encode_row(row):
    """row: list of 5-6-5 values or None (transparent). Returns the row's runs as bytes."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        if row[i] is TRANSPARENT:
            j = i
            while j < n and j - i < MAX_RUN and row[j] is TRANSPARENT:
                j += 1
            out.append(0x80 | (j - i))
            i = j
            continue
        j = i
        while j < n and j - i < MAX_RUN and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            out.append(0x40 | (j - i))
            out += struct.pack("<H", row[i])
            i = j
            continue
        # Literal up to the next transparent pixel or the next run of three equal pixels.
        j = i
        while j < n and j - i < MAX_RUN and row[j] is not TRANSPARENT:
            if j + 2 < n and row[j] == row[j + 1] == row[j + 2] and j > i:
                break
            j += 1
        out.append(j - i)
        for v in row[i:j]:
            out += struct.pack("<H", v)
        i = j
    return bytes(out)


def encode(width, height, pixels, frames):
    """pixels: height rows of width values (5-6-5 or None); frames: tuples of 7 ints."""
    if len(pixels) != height or any(len(r) != width for r in pixels):
        raise ValueError("pixel rows do not match %dx%d" % (width, height))
    out = bytearray(struct.pack("<IIII", len(frames), 0, width, height))
    for f in frames:
        out += struct.pack("<7i", *f)
    out += struct.pack("<I", 0)
    for row in pixels:
        out += encode_row(row)
    return bytes(out)


def decode(data):
    """Returns (width, height, frames, pixels) of an entry; transparent pixels are None."""
    n, _, width, height = struct.unpack_from("<IIII", data, 0)
    frames = [struct.unpack_from("<7i", data, 16 + 28 * i) for i in range(n)]
    pos = 20 + 28 * n
    pixels, row = [], []
    while len(pixels) < height:
        c = data[pos]
        pos += 1
        if c & 0x80:
            row += [TRANSPARENT] * (c & 0x3F)
        elif c & 0x40:
            row += [struct.unpack_from("<H", data, pos)[0]] * (c & 0x3F)
            pos += 2
        else:
            row += list(struct.unpack_from("<%dH" % c, data, pos))
            pos += 2 * c
        if len(row) > width:
            raise ValueError("run crosses the end of a row")
        if len(row) == width:
            pixels.append(row)
            row = []
    return width, height, frames, pixels


def read_picture(path):
    """Any picture ImageMagick reads, as rows of 5-6-5 values with magenta transparent."""
    size = subprocess.run(["convert", path, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            r, g, b = raw[3 * (y * width + x):3 * (y * width + x) + 3]
            row.append(TRANSPARENT if (r, g, b) == (255, 0, 255) else pack565(r, g, b))
        pixels.append(row)
    return width, height, pixels


def grid_frames(width, height, cols, rows, hot):
    fw, fh = width // cols, height // rows
    frames = []
    for j in range(rows):
        for i in range(cols):
            hx, hy = (fw // 2, fh // 2) if hot == "center" else (0, 0)
            frames.append((i * fw, j * fh, (i + 1) * fw, (j + 1) * fh, hx, hy, -1))
    return frames


def main(argv=None):
    ap = argparse.ArgumentParser(description="Writes and inspects 16-bit image entries.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("encode")
    p.add_argument("src")
    p.add_argument("out")
    p.add_argument("--frames", help="L,T,R,B,HX,HY,SHADOW;... (frames of the picture)")
    p.add_argument("--grid", help="COLSxROWS: equal frames in reading order")
    p.add_argument("--hot", choices=("center", "topleft"), default="topleft")
    p = sub.add_parser("info")
    p.add_argument("file")
    args = ap.parse_args(argv)

    if args.cmd == "encode":
        width, height, pixels = read_picture(args.src)
        if args.frames:
            frames = [tuple(int(v) for v in f.split(",")) for f in args.frames.split(";") if f]
        elif args.grid:
            cols, rows = (int(v) for v in args.grid.lower().split("x"))
            frames = grid_frames(width, height, cols, rows, args.hot)
        else:
            frames = [(0, 0, width, height, 0, 0, -1)]
        with open(args.out, "wb") as f:
            f.write(encode(width, height, pixels, frames))
        return 0
    with open(args.file, "rb") as f:
        width, height, frames, _ = decode(f.read())
    print("%dx%d, %d frames" % (width, height, len(frames)))
    for i, fr in enumerate(frames):
        print("  %d: rect (%d, %d, %d, %d) hot (%d, %d) shadow %d" % ((i,) + tuple(fr)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
