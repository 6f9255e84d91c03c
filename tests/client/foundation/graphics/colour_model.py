#!/usr/bin/env python3
"""An independent model of the 16-bit colour rules, for checking the C++ code.

usage: colour_model.py IN OUT
Each line of IN is a case; OUT gets one answer line per case:
  m565 R G B / m555 R G B       -> the packed 16-bit value
  hsl R G B                     -> H L S (repr of the doubles)
  rgb H L S                     -> R G B
  adj FMT P DH DL DS            -> the adjusted 16-bit pixel (FMT 4 = 5-6-5, 5 = 5-5-5)
"""
import math
import struct
import sys


def pack(fmt, r, g, b):
    if fmt == 4:
        r, g, b = min(r + 4, 255), min(g + 2, 255), min(b + 4, 255)
        return (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3
    r, g, b = min(r + 4, 255), min(g + 4, 255), min(b + 4, 255)
    return (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3


def widen(fmt, p):
    if fmt == 4:
        return (p >> 8) & 0xFF, (p >> 3) & 0xFF, (p << 3) & 0xFF
    return (p >> 7) & 0xFF, (p >> 2) & 0xFF, (p << 3) & 0xFF


def rgb_to_hsl(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    l = (mx + mn) / 510.0
    if mx == mn:
        return 0.0, l, 0.0
    d = float(mx - mn)
    s = d / (mx + mn) if l <= 0.5 else d / (510 - mx - mn)
    rc, gc, bc = (mx - r) / d, (mx - g) / d, (mx - b) / d
    h = 0.0
    if r == mx:
        h = (6 + bc - gc) * 60
    if g == mx:
        h = (2 + rc - bc) * 60
    if b == mx:
        h = (4 + gc - rc) * 60
    if h > 360:
        h -= 360
    return h, l, s


def channel(m1, m2, h):
    if h > 360:
        h -= 360
    if h < 0:
        h += 360
    if h < 60:
        v = m1 + (m2 - m1) * h / 60
    elif h < 180:
        v = m2
    elif h < 240:
        v = m1 + (m2 - m1) * (240 - h) / 60
    else:
        v = m1
    return math.trunc(v * 255)


def hsl_to_rgb(h, l, s):
    if s == 0:
        v = math.trunc(l * 255)
        return v, v, v
    m2 = l * (1 + s) if l <= 0.5 else l + s - l * s
    m1 = 2 * l - m2
    return channel(m1, m2, h + 120), channel(m1, m2, h), channel(m1, m2, h - 120)


def adjust(fmt, p, dh, dl, ds):
    key = pack(fmt, 255, 0, 255)
    if p == key:
        return p
    h, l, s = rgb_to_hsl(*widen(fmt, p))
    h += dh
    if h < 0:
        h += 360
    if h > 360:
        h -= 360
    l = min(max(l + dl, 0.0), 1.0)
    s = min(max(s + ds, 0.0), 1.0)
    return pack(fmt, *hsl_to_rgb(h, l, s))


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] in ("m565", "m555"):
                out.append(str(pack(4 if w[0] == "m565" else 5, *map(int, w[1:4]))))
            elif w[0] == "hsl":
                out.append(" ".join(repr(v) for v in rgb_to_hsl(*map(int, w[1:4]))))
            elif w[0] == "rgb":
                out.append(" ".join(str(v) for v in hsl_to_rgb(*map(float, w[1:4]))))
            elif w[0] == "adj":
                out.append(str(adjust(int(w[1]), int(w[2]), float(w[3]), float(w[4]), float(w[5]))))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
