#!/usr/bin/env python3
"""Makes the graphics demo's pack ("demo.idx"/"demo.idd") and font file ("RyDefault.fft").

usage: make_demo_assets.py OUTDIR

Pictures are drawn with ImageMagick, turned into 16-bit image entries by tools/i16image.py
and packed by tools/packbuilder.py; the font comes from tools/fftfont.py.
"""
import os
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, TOOLS)
import fftfont  # noqa: E402
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
BALL_COLOURS = ["#e03030", "#30b040", "#3060e0", "#e0c020", "#a040d0", "#20c0c0", "#f08020", "#f0f0f0"]
# Text the demo draws: its wide characters go into the font.
DEMO_TEXT = "안녕하세요! 한글 비트맵 글꼴 그림자 테두리 굵게 점수"


def magick(out, *args):
    subprocess.run([CONVERT, *args, out], check=True)


def i16(tmp, name, png, frames=None, grid=None, hot="topleft"):
    width, height, pixels = i16image.read_picture(png)
    if grid:
        cols, rows = grid
        frames = i16image.grid_frames(width, height, cols, rows, hot)
    elif frames is None:
        frames = [(0, 0, width, height, 0, 0, -1)]
    return i16image.encode(width, height, pixels, frames)


def main():
    out = sys.argv[1]
    tmp = os.path.join(out, "work")
    os.makedirs(tmp, exist_ok=True)
    p = lambda n: os.path.join(tmp, n)  # noqa: E731

    # Eight balls of 32 x 32 with a light spot, centred hot spots, shadow frame 0.
    draw = []
    for i, c in enumerate(BALL_COLOURS):
        cx = 32 * i + 15
        draw += ["-fill", c, "-draw", "circle %d,15 %d,1" % (cx, cx), "-fill", "#ffffffc0",
                 "-draw", "circle %d,9 %d,6" % (cx - 5, cx - 5)]
    magick(p("balls.png"), "-size", "256x32", "xc:magenta", "+antialias", *draw)
    balls = i16(tmp, "Demo/Balls", p("balls.png"), grid=(8, 1), hot="center")
    balls = bytearray(balls)
    for f in range(8):  # every ball casts shadow frame 0
        off = 16 + 28 * f + 24
        balls[off:off + 4] = (0).to_bytes(4, "little", signed=True)

    magick(p("shadow.png"), "-size", "32x12", "xc:magenta", "+antialias", "-fill", "#303030",
           "-draw", "ellipse 16,6 14,5 0,360")
    magick(p("digits.png"), "-size", "160x20", "xc:magenta", "+antialias", "-font", MONO, "-pointsize", "18",
           "-fill", "#ffe040", *sum((["-draw", "text %d,16 '%d'" % (16 * d + 2, d)] for d in range(10)), []))
    magick(p("panel.png"), "-size", "320x120", "xc:#102040", "-fill", "none", "-stroke", "#80a0ff",
           "-draw", "rectangle 1,1 318,118")
    magick(p("cursor.png"), "-size", "16x16", "xc:magenta", "+antialias", "-fill", "white", "-stroke", "black",
           "-draw", "polygon 1,1 1,14 5,10 9,15 11,14 7,9 12,9")
    magick(p("icons.png"), "-size", "64x16", "xc:magenta", "+antialias",
           *sum((["-fill", c, "-draw", "rectangle %d,2 %d,13" % (16 * i + 2, 16 * i + 13)]
                 for i, c in enumerate(BALL_COLOURS[:4])), []))
    magick(p("sky.jpg"), "-size", "800x600", "gradient:#2050a0-#f0c890", "-fill", "#206030",
           "-draw", "ellipse 200,640 420,200 0,360", "-fill", "#2a7a3a", "-draw", "ellipse 650,660 380,220 0,360",
           "-fill", "#fff4c0", "-draw", "circle 640,120 640,80", "-quality", "90")

    E = pb.Entry
    key = lambda name: pb.entry_key_for(name.encode(), 0x51ED)  # noqa: E731
    entries = [
        E("Demo/Balls", bytes(balls), key=key("Demo/Balls"), crc=True),
        E("Shadow/Shadow", i16(tmp, "", p("shadow.png"), frames=[(0, 0, 32, 12, 16, 2, -1)]),
          key=key("Shadow/Shadow"), crc=True),
        E("Demo/Digits", i16(tmp, "", p("digits.png"), grid=(10, 1)), key=key("Demo/Digits"), crc=True),
        E("Demo/Panel", i16(tmp, "", p("panel.png"))),
        E("game/cursor", i16(tmp, "", p("cursor.png"))),
        E("Etc/LevelIcons", i16(tmp, "", p("icons.png"), grid=(4, 1))),
        E("Back/Sky", open(p("sky.jpg"), "rb").read()),  # pictures are stored plain
    ]
    pb.write_pack(os.path.join(out, "demo"), entries, pb.MOUNT_KEYS["foundation"])
    fftfont.main([os.path.join(out, "RyDefault.fft"), "--wide-chars", DEMO_TEXT])
    return 0


if __name__ == "__main__":
    sys.exit(main())
