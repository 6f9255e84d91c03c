#!/usr/bin/env python3
"""Makes the toolkit demo's pack ("ui.idx"/"ui.idd") and font file ("RyDefault.fft"); the
toolkit tests read the same files.

usage: make_ui_assets.py OUTDIR

Pictures are flat shapes drawn with ImageMagick (no anti-aliasing, so that a screen shot is
the same on every run), turned into 16-bit entries by tools/i16image.py and packed by
tools/packbuilder.py; the font comes from tools/fftfont.py.

Sizes the tests rely on: scroll-bar arrows 16 x 16 (frames: normal, pressed, disabled,
hovered), thumbs 16 x 10 (vertical) and 10 x 16 (horizontal); push button 96 x 24 with six
frames (normal, pressed, disabled, three hover frames); check box 20 x 20 with five frames;
dialog 480 x 360 with a transparent top-right corner pixel; cursor 12 x 16 with two frames.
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
# Every wide character the demo and the tests draw goes into the font.
DEMO_TEXT = "한글 입력 창 확인 취소 메시지 보기 안녕하세요 게임 대화 비밀번호 숫자 읽기 전용 도구 모음"


def magick(out, *args):
    subprocess.run([CONVERT, *args, out], check=True)


def encode(png, frames):
    width, height, pixels = i16image.read_picture(png)
    return i16image.encode(width, height, pixels, frames)


def strip(png, w, h, n):
    """n frames of w x h side by side."""
    return encode(png, [(i * w, 0, (i + 1) * w, h, 0, 0, -1) for i in range(n)])


def main():
    out = sys.argv[1]
    tmp = os.path.join(out, "work")
    os.makedirs(tmp, exist_ok=True)
    p = lambda n: os.path.join(tmp, n)  # noqa: E731
    flat = ["+antialias"]

    arrow_colours = ["#6080c0", "#304070", "#909090", "#80a8f0"]

    def arrows(name, tri):
        draw = []
        for i, c in enumerate(arrow_colours):
            x = 16 * i
            pts = " ".join("%d,%d" % (x + a, b) for a, b in tri)
            draw += ["-fill", c, "-draw", "rectangle %d,0 %d,15" % (x, x + 15),
                     "-fill", "white", "-draw", "polygon " + pts]
        magick(p(name), "-size", "64x16", "xc:magenta", *flat, *draw)
        return strip(p(name), 16, 16, 4)

    up = arrows("up.png", [(8, 4), (3, 11), (12, 11)])
    down = arrows("down.png", [(3, 4), (12, 4), (8, 11)])
    left = arrows("left.png", [(4, 8), (11, 3), (11, 12)])
    right = arrows("right.png", [(4, 3), (4, 12), (11, 8)])
    magick(p("vball.png"), "-size", "16x10", "xc:#d0d8f0", *flat, "-fill", "#405080",
           "-draw", "rectangle 2,2 13,7")
    magick(p("hball.png"), "-size", "10x16", "xc:#d0d8f0", *flat, "-fill", "#405080",
           "-draw", "rectangle 2,2 7,13")

    button_colours = ["#3a6ea5", "#1c3a5c", "#8a8a8a", "#4a84c0", "#5a94d0", "#6aa4e0"]
    draw = []
    for i, c in enumerate(button_colours):
        draw += ["-fill", c, "-draw", "roundrectangle %d,0 %d,23 6,6" % (96 * i, 96 * i + 95)]
    magick(p("button.png"), "-size", "576x24", "xc:magenta", *flat, *draw)

    check = []
    for i, (box, mark) in enumerate([("#f0f0f0", None), ("#c0c0c0", None), ("#c0c0c0", "#205020"),
                                     ("#f0f0f0", "#30a030"), ("#909090", None)]):
        x = 20 * i
        check += ["-fill", box, "-stroke", "#202020", "-draw", "rectangle %d,1 %d,18" % (x + 1, x + 18)]
        if mark:
            check += ["-stroke", "none", "-fill", mark, "-draw", "rectangle %d,5 %d,14" % (x + 5, x + 14)]
    magick(p("check.png"), "-size", "100x20", "xc:magenta", *flat, *check)

    magick(p("dialog.png"), "-size", "480x360", "xc:#e8e4d8", *flat,
           "-fill", "#2c4a78", "-draw", "rectangle 0,0 479,27",
           "-fill", "none", "-stroke", "#2c4a78", "-draw", "rectangle 0,0 479,359",
           "-stroke", "none", "-fill", "magenta", "-draw", "point 479,0")
    magick(p("field.png"), "-size", "200x18", "xc:white", *flat, "-fill", "none", "-stroke", "#808080",
           "-draw", "rectangle 0,0 199,17")
    magick(p("cursor.png"), "-size", "24x16", "xc:magenta", *flat,
           "-fill", "white", "-stroke", "black", "-draw", "polygon 0,0 0,13 4,10 7,15 9,14 6,9 10,9",
           "-fill", "#ffd040", "-draw", "polygon 12,0 12,13 16,10 19,15 21,14 18,9 22,9")

    E = pb.Entry
    entries = [
        E("Etc/VScroll_BtUp", up), E("Etc/VScroll_BtDown", down),
        E("Etc/VScroll_Ball", encode(p("vball.png"), [(0, 0, 16, 10, 0, 0, -1)])),
        E("Etc/HScroll_BtLeft", left), E("Etc/HScroll_BtRight", right),
        E("Etc/HScroll_Ball", encode(p("hball.png"), [(0, 0, 10, 16, 0, 0, -1)])),
        E("Demo/Button", strip(p("button.png"), 96, 24, 6)),
        E("Demo/Check", strip(p("check.png"), 20, 20, 5)),
        E("Demo/Dialog", encode(p("dialog.png"), [(0, 0, 480, 360, 0, 0, -1)])),
        E("Demo/Field", encode(p("field.png"), [(0, 0, 200, 18, 0, 0, -1)])),
        E("game/cursor", strip(p("cursor.png"), 12, 16, 2)),
    ]
    pb.write_pack(os.path.join(out, "ui"), entries, pb.MOUNT_KEYS["foundation"])
    fftfont.main([os.path.join(out, "RyDefault.fft"), "--wide-chars", DEMO_TEXT])
    return 0


if __name__ == "__main__":
    sys.exit(main())
