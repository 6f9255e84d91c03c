#!/usr/bin/env python3
"""Makes the stand-in game data: the packs "Ry" (foundation) and "Kw/Kw" (game), the bitmap font
"RyDefault.fft", the developer accounts "selfdebug.txt" and the shop files, so that the client
finds every entry it loads.

usage: make_standin.py OUTDIR [--no-hangul] [--list]
  OUTDIR gets Ry.idx/Ry.idd, RyDefault.fft, selfdebug.txt, nrstock.ini, stringtable.ini,
  packagemap.ini and Kw/Kw.idx/Kw.idd: run the client in OUTDIR without a launcher ("Ry" and
  "Kw/Kw"), or in OUTDIR/Kw with one ("../Ry" and "Kw").
  --list prints the entry names and kinds instead (nothing is drawn).

Pictures are plain labelled shapes drawn with ImageMagick and written as 16-bit image entries
(tools/i16image.py); backgrounds are JPEG; sounds are tones made with sox (WAVE effects, MP3
music); maps and item descriptions from tools/mapwriter.py; object tables and the string table from
gamedata.py; the font from tools/fftfont.py. Packs are written by tools/packbuilder.py.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
_TOOLS = os.path.dirname(_HERE)
sys.path.insert(0, _TOOLS)
sys.path.insert(0, _HERE)
import fftfont  # noqa: E402
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402
import gamedata as gd  # noqa: E402
import mapwriter  # noqa: E402
import strings  # noqa: E402

CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
BALL_COLOURS = ["#e03030", "#30b040", "#3060e0", "#e0c020", "#a040d0", "#20c0c0", "#f08020",
                "#f0f0f0"]
TEAM_COLOURS = ["#d04040", "#4060d0", "#40a040", "#a0a0a0"]
# The game screen lays out boards of widths 1 to 5 (large cells of 22 pixels for width 5).
MAP_WIDTH = 5          # also the picture variant of balls and items ("_5")
VARIANTS = (4, MAP_WIDTH)  # 4: the default of a ball picture and the map preview's
MAP_HEIGHT = 20
# Ball picture size per (size, variant): the board's cells (22 large, 10 small for width 5);
# variant 4 is what the map preview draws at 11-pixel steps, so its large balls are small.
BALL_PX = {("N", 4): 12, ("S", 4): 14, ("N", MAP_WIDTH): 22, ("S", MAP_WIDTH): 10}
GROUPS = ["easy", "medium", "hard"]
MAPS_PER_GROUP = 2


class Picture:
    """A strip of equal frames, each a labelled box; drawn by one ImageMagick call."""

    def __init__(self, name, w, h, labels, colours=None, shape="box", hot="topleft",
                 text="white", pointsize=None, transparent=True):
        self.name, self.w, self.h = name, w, h
        self.labels = labels if isinstance(labels, list) else [labels]
        n = len(self.labels)
        self.colours = colours or ["#304870"] * n
        if len(self.colours) < n:
            self.colours = (self.colours * n)[:n]
        # The entry format knows only opaque and transparent pixels: a colour with an alpha
        # part ("#rrggbbaa") is drawn opaque and then every other pixel of that frame left
        # out, which reads as see-through; None leaves the frame empty.
        self.stipple = [c is not None and len(c) == 9 for c in self.colours]
        self.colours = [c[:7] if c is not None and len(c) == 9 else c for c in self.colours]
        self.shape, self.hot, self.text = shape, hot, text
        self.pointsize = pointsize or max(7, min(h * 0.45, w / max(1, max(len(x) for x in self.labels) * 0.62)))
        self.transparent = transparent

    def draw_args(self):
        args = []
        for i, (label, colour) in enumerate(zip(self.labels, self.colours)):
            x0 = i * self.w
            x1, y1 = x0 + self.w - 1, self.h - 1
            if colour is None:
                continue
            args += ["-fill", colour, "-stroke", "#101010", "-strokewidth", "1"]
            if self.shape == "glyph":
                # A letter of an effect: no box (the letters overlap where they land), the
                # letter filled with the colour and outlined.
                args += ["-fill", colour, "-stroke", "#101010", "-strokewidth", "2", "-font", FONT,
                         "-pointsize", "%.1f" % self.pointsize, "-gravity", "NorthWest",
                         "-annotate", "+%d+%d" % (x0 + max(1, (self.w - len(label) * self.pointsize * 0.66) / 2),
                                                  max(0, (self.h - self.pointsize * 1.15) / 2)), label]
                continue
            if self.shape == "outline":
                args += ["-fill", "none", "-stroke", colour, "-strokewidth", "2",
                         "-draw", "rectangle %d,1 %d,%d" % (x0 + 1, x1 - 1, y1 - 1)]
            elif self.shape == "ball":
                cx, cy = x0 + self.w // 2, self.h // 2
                args += ["-draw", "circle %d,%d %d,%d" % (cx, cy, cx, 1)]
                args += ["-stroke", "none", "-fill", "#ffffffa0", "-draw",
                         "circle %d,%d %d,%d" % (cx - self.w // 6, cy - self.h // 6,
                                                 cx - self.w // 6, cy - self.h // 6 + 2)]
            elif self.shape == "round":
                args += ["-draw", "roundrectangle %d,0 %d,%d 6,6" % (x0, x1, y1)]
            elif self.shape == "panel":
                # a framed panel with its name in a title band: controls sit below it
                args += ["-draw", "rectangle %d,0 %d,%d" % (x0, x1, y1),
                         "-stroke", "#8090c0", "-fill", "none",
                         "-draw", "rectangle %d,3 %d,%d" % (x0 + 3, x1 - 3, y1 - 3),
                         "-stroke", "none", "-fill", "#3a5080",
                         "-draw", "rectangle %d,4 %d,%d" % (x0 + 4, x1 - 4, min(y1 - 4, 24))]
                if label:
                    args += ["-fill", self.text, "-font", FONT, "-pointsize", "13",
                             "-annotate", "+%d+%d" % (x0 + 10, min(19, self.h - 2)), label]
                for fx, fy, text in getattr(self, "fields", []):
                    args += ["-fill", "#b0c0e0", "-font", FONT, "-pointsize", "11",
                             "-annotate", "+%d+%d" % (x0 + fx, fy), text]
                continue
            else:
                args += ["-draw", "rectangle %d,0 %d,%d" % (x0, x1, y1)]
            if label:
                tx = x0 + max(1, (self.w - len(label) * self.pointsize * 0.62) / 2)
                ty = max(self.pointsize, (self.h + self.pointsize * 0.75) / 2)
                args += ["-stroke", "none", "-fill", self.text, "-font", FONT, "-pointsize",
                         "%.1f" % self.pointsize, "-annotate", "+%d+%d" % (tx, ty), label]
        return args

    def encode(self):
        width = self.w * len(self.labels)
        bg = "xc:magenta" if self.transparent else "xc:#203050"
        raw = subprocess.run([CONVERT, "-size", "%dx%d" % (width, self.h), bg, "+antialias",
                              *self.draw_args(), "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        if len(raw) != width * self.h * 3:
            raise RuntimeError("ImageMagick gave %d bytes for %s" % (len(raw), self.name))
        pixels = []
        for y in range(self.h):
            row = []
            base = y * width * 3
            for x in range(width):
                r, g, b = raw[base + 3 * x:base + 3 * x + 3]
                if (r, g, b) == (255, 0, 255) or (self.stipple[x // self.w] and (x + y) % 2):
                    row.append(None)
                else:
                    row.append(i16image.pack565(r, g, b))
            pixels.append(row)
        frames = i16image.grid_frames(width, self.h, len(self.labels), 1, self.hot)
        return i16image.encode(width, self.h, pixels, frames)


class Custom(Picture):
    """A strip whose frames are drawn by functions: frame(x0) gives the ImageMagick drawing
    arguments of one frame whose left edge is at x0."""

    def __init__(self, name, w, h, frames, hot="topleft"):
        Picture.__init__(self, name, w, h, [""] * len(frames), hot=hot)
        self.frames = frames

    def draw_args(self):
        args = []
        for i, f in enumerate(self.frames):
            args += f(i * self.w)
        return args


def ball_frames(px, colours=None):
    """Eight frames per ball kind 0..10: 0 rest, 1 rest with the light moved (the resting
    loop), 2-3 selected (a yellow ring, blinking), 4-5 hit (white flash, then smaller),
    6 appearing (small), 7 covered (grey with a question mark)."""
    colours = colours or BALL_COLOURS + ["#202020", "#ffffff", "#808080"]
    r = px // 2 - 1
    frames = []

    def disc(colour, radius, light=(-1, -1), ring=None, label=None):
        def f(x0):
            cx, cy = x0 + px // 2, px // 2
            a = ["-stroke", "#101010", "-strokewidth", "1", "-fill", colour,
                 "-draw", "circle %d,%d %d,%d" % (cx, cy, cx, cy - radius)]
            if light:
                lx, ly = cx + light[0] * radius // 3, cy + light[1] * radius // 3
                a += ["-stroke", "none", "-fill", "#ffffffb0",
                      "-draw", "circle %d,%d %d,%d" % (lx, ly, lx, ly + max(1, radius // 4))]
            if ring:
                a += ["-stroke", ring, "-strokewidth", "2", "-fill", "none",
                      "-draw", "circle %d,%d %d,%d" % (cx, cy, cx, cy - radius)]
            if label:
                ps = max(6, radius)
                a += ["-stroke", "none", "-fill", "#000000", "-font", FONT, "-pointsize",
                      str(ps), "-annotate", "+%d+%d" % (cx - ps * 0.3, cy + ps * 0.4), label]
            return a
        return f

    for k, c in enumerate(colours):
        label = {9: "J", 10: "?"}.get(k)
        frames += [disc(c, r, label=label), disc(c, r, (1, -1), label=label),
                   disc(c, r, ring="#ffff00", label=label), disc(c, r, ring="#ffa000", label=label),
                   disc("#ffffff", r), disc(c, max(2, r * 2 // 3)),
                   disc(c, max(2, r // 2)), disc("#909090", r, None, label="?")]
    return frames


def deco_layer(layer, px):
    """The five layers of the default slot decoration, drawn over each other into a little
    figure: 0 body, 1 head, 2 eyes, 3 hat, 4 badge."""
    k = px / 40.0

    def f(x0):
        def sc(*v):
            return ",".join("%d" % round(a) for a in v)
        if layer == 0:
            return ["-fill", "#3060c0", "-stroke", "#101010", "-draw",
                    "roundrectangle %s %s 4,4" % (sc(x0 + 8 * k, 22 * k), sc(x0 + 31 * k, 39 * k))]
        if layer == 1:
            return ["-fill", "#f0c8a0", "-stroke", "#101010", "-draw",
                    "circle %s %s" % (sc(x0 + 20 * k, 15 * k), sc(x0 + 20 * k, 6 * k))]
        if layer == 2:
            return ["-fill", "#101010", "-stroke", "none", "-draw",
                    "rectangle %s %s" % (sc(x0 + 15 * k, 13 * k), sc(x0 + 17 * k, 16 * k)), "-draw",
                    "rectangle %s %s" % (sc(x0 + 23 * k, 13 * k), sc(x0 + 25 * k, 16 * k))]
        if layer == 3:
            return ["-fill", "#d03030", "-stroke", "#101010", "-draw",
                    "polygon %s %s %s" % (sc(x0 + 10 * k, 8 * k), sc(x0 + 30 * k, 8 * k), sc(x0 + 20 * k, 0))]
        return ["-fill", "#f0d020", "-stroke", "#101010", "-draw",
                "circle %s %s" % (sc(x0 + 20 * k, 30 * k), sc(x0 + 20 * k, 27 * k))]
    return f


def level_icon_frames():
    """Two banks of 23: 0-2 marks, 3-7 shapes, 8-22 grounds (drawn over each other)."""
    frames = []
    for bank in range(2):
        ink = "#ffe040" if bank == 0 else "#ff60ff"
        for m in range(3):
            frames.append(lambda x0, m=m, ink=ink: [
                "-stroke", "none", "-fill", ink] + sum(
                (["-draw", "rectangle %d,1 %d,2" % (x0 + 11 + 2 * i - 2 * m, x0 + 12 + 2 * i - 2 * m)]
                 for i in range(m + 1)), []))
        shapes = ["circle 8,7 8,3", "rectangle 4,3 12,11", "polygon 8,2 13,7 8,12 3,7",
                  "polygon 8,2 13,12 3,12", "polygon 8,2 10,6 14,7 10,9 11,13 8,10 5,13 6,9 2,7 6,6"]
        for sh in shapes:
            def f(x0, sh=sh, ink=ink):
                pts = sh.split(" ", 1)
                nums = [int(v) for v in pts[1].replace(",", " ").split()]
                moved = " ".join("%d,%d" % (nums[i] + x0, nums[i + 1]) for i in range(0, len(nums), 2))
                return ["-stroke", ink, "-strokewidth", "1", "-fill", "none",
                        "-draw", "%s %s" % (pts[0], moved)]
            frames.append(f)
        for g in range(15):
            colour = "#%02x%02x%02x" % (40 + 13 * g, 160 - 8 * g, 220 - 12 * g)
            frames.append(lambda x0, colour=colour: [
                "-stroke", "none", "-fill", colour, "-draw", "rectangle %d,12 %d,13" % (x0 + 1, x0 + 14)])
    return frames


def jpeg(title, subtitle, boxes=(), low=False, w=800, h=600, top="#2050a0", bottom="#f0c890"):
    """A background: a gradient with the stage's name and the frames of the areas the stage
    fills itself (lists, boards, chat), each (x, y, width, height, label), at the places where
    the stage draws them. low: the name goes to the free strip at the bottom (the game room
    draws names and money near the top)."""
    draw = []
    for box in boxes:
        x, y, bw, bh, label = box[:5]
        if len(box) == 6:
            # an icon of the background art: filled, its label in the middle
            draw += ["-fill", box[5], "-stroke", "#101010", "-strokewidth", "1",
                     "-draw", "roundrectangle %d,%d %d,%d 3,3" % (x, y, x + bw - 1, y + bh - 1),
                     "-stroke", "none", "-fill", "#ffffff", "-pointsize", "10",
                     "-annotate", "+%d+%d" % (x + max(1, (bw - 6 * len(label)) // 2), y + bh // 2 + 4), label]
            continue
        draw += ["-fill", "#10203890", "-stroke", "#c8d8f0", "-strokewidth", "1",
                 "-draw", "roundrectangle %d,%d %d,%d 4,4" % (x, y, x + bw - 1, y + bh - 1)]
        if label:
            draw += ["-stroke", "none", "-fill", "#e8f0ff", "-pointsize", "11",
                     "-annotate", "+%d+%d" % (x + 4, y - 3), label]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "b.jpg")
        if low:
            name = ["-pointsize", "18", "-annotate", "+30+588", "%s - %s" % (title, subtitle)]
        else:
            name = ["-pointsize", "36", "-annotate", "+30+60", title, "-pointsize", "14",
                    "-annotate", "+32+84", subtitle]
        subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "gradient:%s-%s" % (top, bottom),
                        "-fill", "#ffffff60", "-font", FONT, *name, *draw, "-quality", "85", out],
                       check=True)
        with open(out, "rb") as f:
            return f.read()


TEAM_ICON_X = (4, 33, 62, 103)


def team_frames():
    """"Game/ImgTeam", 25 x 24: for team t frames 3 + 5t and 4 + 5t the two blink phases of
    the highlight (outlines over the icon of the background), the others the icon itself;
    20 and 21 the marks of local players 1 and 2 (a tag at the icon's top, resp. under it)."""
    frames = []
    for t in range(4):
        colour = TEAM_COLOURS[t]
        label = "%d" % (t + 1) if t < 3 else "S"
        for k in range(5):
            if k in (3, 4):
                ring = "#ffff40" if k == 3 else "#ffffff"
                frames.append(lambda x0, ring=ring: [
                    "-fill", "none", "-stroke", ring, "-strokewidth", "2",
                    "-draw", "rectangle %d,1 %d,22" % (x0 + 1, x0 + 23)])
            else:
                frames.append(lambda x0, colour=colour, label=label: [
                    "-fill", colour, "-stroke", "#101010", "-strokewidth", "1",
                    "-draw", "roundrectangle %d,0 %d,23 3,3" % (x0, x0 + 24),
                    "-stroke", "none", "-fill", "#ffffff", "-font", FONT, "-pointsize", "11",
                    "-annotate", "+%d+16" % (x0 + 9), label])
    for tag, colour in (("1P", "#ffffff"), ("2P", "#ffff40")):
        frames.append(lambda x0, tag=tag, colour=colour: [
            "-fill", colour, "-stroke", "#101010", "-strokewidth", "1",
            "-draw", "rectangle %d,0 %d,9" % (x0 + 3, x0 + 21),
            "-stroke", "none", "-fill", "#000000", "-font", FONT, "-pointsize", "8",
            "-annotate", "+%d+8" % (x0 + 6), tag])
    return frames


def room_boxes(local):
    """Frames of the game room: the boards of the screen layout (one or two large local boards
    with their item bars, the small boards of the others), the side panel of the six slots,
    the chat, the team window and the map box."""
    if local == 1:
        large, small = [(393, 54)], [(58, 62), (166, 62), (58, 252), (166, 252), (274, 252)]
        side, chat, edit, team, mapbox = 644, (65, 451, 284, 72), (57, 538, 311, 18), 635, (690, 369, 85, 19)
    else:
        large, small = [(425, 54), (8, 54)], [(222, 62), (323, 62), (222, 252), (323, 252)]
        side, chat, edit, team, mapbox = 658, (232, 451, 158, 65), (229, 538, 185, 18), 649, (707, 369, 75, 19)
    boxes = []
    for i, (x, y) in enumerate(large):
        boxes.append((x + 5, y + 169, 197, 271, "%dP board" % (i + 1)))
        boxes.append((x + 5, y + 452, 197, 49, ""))          # item bar
    for i, (x, y) in enumerate(small):
        boxes.append((x + 1, y + 60, 90, 124, "player"))
    for k in range(6):
        boxes.append((side, 81 + 38 * k - 1, 116, 35, "" if k else "players"))
    boxes += [chat + ("chat",), edit + ("",), (team, 307, 134, 72, ""), mapbox + ("",)]
    # The team window draws only its highlight and the players' marks: the four team icons
    # are part of the background, at the window's icon rectangles.
    for t, tx in enumerate(TEAM_ICON_X):
        boxes.append((team + tx, 307 + 23, 25, 24, "%d" % (t + 1) if t < 3 else "solo",
                      TEAM_COLOURS[t]))
    return boxes


LOBBY_BOXES = ([(x, y, 264, 78, "rooms" if (x, y) == (36, 106) else "")
                for x, y in ((36, 106), (36, 188), (36, 270), (308, 106), (308, 188), (308, 270))]
               + [(637, 104, 104, 240, "users"),
                  (38, 410, 508, 137, "chat"), (115, 562, 376, 18, ""), (28, 562, 84, 18, "")])
SERVER_BOXES = [(575, 76, 190, 306, "channels")]


def push(name, w, h, label, colour="#305890"):
    """Push button: 0 normal, 1 pressed, 2 disabled, 3.. hover animation."""
    return Picture(name, w, h, [label] * 5, [colour, "#183060", "#707070", "#4878b8", "#5890d0"],
                   shape="round")


def toggle(name, w, h, label, colour="#305890"):
    """Toggle button: 0 up, 1 pressed from up, 2 pressed from checked, 3 checked, 4 disabled,
    then hover frames."""
    return Picture(name, w, h, [label] * 6,
                   [colour, "#183060", "#183060", "#c07020", "#707070", "#4878b8"],
                   shape="round")


def check_box_frames():
    """A check box's frames as a toggle button draws them: 0 up (an empty box), 1 pressed from
    up, 2 pressed from checked, 3 checked (a tick), 4 disabled, 5 hovered."""
    def box(ground, edge, tick=None):
        def f(x0):
            args = ["-fill", ground, "-stroke", edge, "-strokewidth", "1",
                    "-draw", "rectangle %d,1 %d,14" % (x0 + 1, x0 + 14)]
            if tick:
                args += ["-fill", "none", "-stroke", tick, "-strokewidth", "2",
                         "-draw", "polyline %d,8 %d,11 %d,4" % (x0 + 4, x0 + 7, x0 + 12)]
            return args
        return f
    return [box("#101828", "#c0d0f0"), box("#304060", "#ffffff"),
            box("#304060", "#ffffff", "#a08020"), box("#101828", "#c0d0f0", "#ffd040"),
            box("#505050", "#909090"), box("#182840", "#ffffff")]


def numbered(name, w, h, n, colour="#203040", fmt="%d", text="#ffe040", shape="box"):
    return Picture(name, w, h, [fmt % i for i in range(n)], [colour], text=text, shape=shape)


# Field names written on dialog backgrounds, left of where the dialogs put their controls.
DIALOG_FIELDS = {
    "Dialog/DlgCreateGameSession": [(20, 99, "Title"), (20, 125, "Items  on"), (236, 125, "off"),
                                    (20, 155, "Private room"), (20, 183, "Password")],
    "Dialog/DlgPassword": [(20, 62, "Password")],
    "Dialog/DlgMapSel": [(42, 76, "Map"), (90, 308, "Items on"), (232, 308, "off")],
    "Dialog/DlgMacro": [(20, 77 + 24 * i, "Alt+%d" % ((i + 1) % 10)) for i in range(10)],
    "Dialog/DlgWhisper": [(20, 95, "Whisper to")],
    "Dialog/DlgQJSetting": [(20, 102, "Room kind"), (170, 102, "A"), (235, 102, "B"),
                            (311, 102, "Any")],
    "Dialog/DlgMyInfo": [(20, 79, "Login id"), (20, 110, "Name"), (20, 140, "Profile"),
                         (20, 170, "Level"), (20, 203, "New password"), (20, 234, "Again"),
                         (20, 265, "Member mail"), (20, 294, "Money"), (20, 348, "Text 1"),
                         (20, 378, "Text 2"), (20, 408, "Text 3"), (20, 438, "Text 4"),
                         (20, 468, "Flag")],
}


# Dialog backgrounds (width, height, title): each holds its controls at the places the dialog
# puts them (text buttons 88 x 24, check boxes 16 x 16) with a margin.
DIALOGS = {
    "DlgCreateGameSession": (340, 236, "Create room"),   # OK/Cancel at y 198
    "DlgHelp": (330, 372, "Help"),                       # text 51,94 222 x 222; close 121,332
    "DlgMacro": (300, 352, "Macros"),                    # edits x 101..281, y 67..295; OK 104,314
    "DlgMapSel": (310, 370, "Select map"),               # rows 42..270 x 84..280; OK 54,331
    "DlgMyInfo": (400, 536, "My info"),                  # OK/Cancel at y 499
    "DlgNotice": (330, 196, "Notice"),                   # text 48,51 228 x 92; button at y 160
    "DlgPassword": (304, 112, "Password"),               # edit 160,51; OK/Cancel at y 77
    "DlgQJSetting": (400, 166, "Quick join"),            # boxes y 90; OK/Cancel at y 130
    "DlgRetNotice": (330, 196, "Question"),
    "DlgRoomInfo": (300, 320, "Room"),
    "DlgSelectUser": (398, 260, "Which player"),         # select at 267; cancel 155,224
    "DlgTCReg": (400, 300, "Member service"),
    "DlgTalveraClub": (400, 300, "Member"),
    "DlgUserInfo": (420, 552, "User info"),              # fields to y 489; close 156,515
    "DlgUserinfoSub1": (360, 170, "Details"),            # drawn at 29,337 on the game page
    "DlgWhisper": (310, 150, "Whisper to"),              # edit 151,83; OK/Cancel at y 112
}


def panel(name, w, h, label, colour="#1c2c48"):
    p = Picture(name, w, h, [label], [colour], shape="panel")
    p.fields = DIALOG_FIELDS.get(name, [])
    return p


def pictures():
    """Every picture entry: (entry name, Picture or JPEG bytes)."""
    P = []
    add = P.append
    # Stage backgrounds (the stage's name, "/" and the name given to Enter).
    add(("SelectServerStage/HFStage", ("Server select", "pick a channel, Enter to go in",
                                        SERVER_BOXES)))
    add(("Lobby/HFStage", ("Lobby", "rooms, users and chat of the channel", LOBBY_BOXES)))
    add(("Game/HFStage1", ("Game room", "one local player", room_boxes(1), True)))
    add(("Game/HFStage2", ("Game room", "two local players", room_boxes(2), True)))
    # Server select stage.
    for n, l in (("BtEntry", "ENTER"), ("BtGameSelect", "GAMES"), ("BtGameExit", "EXIT")):
        add(push("SelectServerStage/" + n, 160, 38, l))
    for n, l in (("BtNormal", "Normal"), ("BtFree", "Free"), ("BtEmpty", "-")):
        add(toggle("SelectServerStage/" + n, 56, 22, l))
    add(push("SelectServerStage/BtLeft01", 40, 22, "<"))
    add(push("SelectServerStage/BtRight01", 40, 22, ">"))
    # The row buttons are drawn over the channel names: only the selection (frame 1) and the
    # hovered row show, as outlines.
    add(Picture("SelectServerStage/SelChannelImg", 180, 22, [""] * 5,
                [None, "#ffd040", None, "#a0c0ff", "#a0c0ff"], shape="outline"))
    add(panel("SelectServerStage/ImgNoticeAlt1", 480, 300, "1 player"))
    add(panel("SelectServerStage/ImgNoticeAlt2", 480, 300, "2 players"))
    # Lobby.
    for n, l in (("BtShowAll", "ALL ROOMS"), ("BtWaitRoom", "WAITING"), ("BtCreate", "CREATE"),
                 ("BtQuickJoin", "QUICK"), ("BtShop", "SHOP"), ("BtFriend", "FRIENDS"),
                 ("BtRanking", "RANKING")):
        add(push("Lobby/" + n, 105, 36, l))
    add(push("Lobby/BtQJSetting", 62, 18, "QJ SET"))
    add(Picture("Lobby/BtWhisper", 60, 18, ["W off", "W ON", "W --", "W", "W.", "W.."],
                ["#305890", "#c07020", "#707070", "#4878b8", "#5890d0", "#68a0e0"], shape="round"))
    add(push("Lobby/BtMyInfo", 150, 38, "MY INFO"))
    add(push("Lobby/BtExit", 150, 38, "EXIT"))
    add(push("Lobby/BtLeft", 70, 22, "<"))
    add(push("Lobby/BtRight", 70, 22, ">"))
    add(Picture("Lobby/BtSessionSlot", 264, 78, [""] * 5,
                ["#284060", "#183050", "#404040", "#386088", "#4070a0"]))
    add(push("Lobby/BtRoomInfo", 36, 20, "i"))
    # Game room.
    add(push("Game/BtExit", 150, 40, "EXIT"))
    add(push("Game/BtSelectMap", 80, 20, "MAP"))
    add(push("Game/BtSelectMap_S", 70, 20, "MAP"))
    add(push("Game/BtStart", 150, 40, "START"))
    add(push("Game/BtTraining1P", 70, 40, "1P"))
    add(push("Game/BtTraining2P", 70, 40, "2P"))
    add(Custom("Game/ImgTeam", 25, 24, team_frames()))
    # Frame team + 4 x slot, at the layout's index rectangles: side panel 34 x 33, a local
    # board 60 x 30, another player's board 32 x 13.
    for n, w, h in (("UserSlotIdx", 34, 33), ("GameSlotIdx_N", 60, 30), ("GameSlotIdx_S", 32, 13)):
        add(Picture("Game/" + n, w, h, ["%d" % (i // 4 + 1) for i in range(24)],
                    [TEAM_COLOURS[i % 4] for i in range(24)]))
    # Covers of an empty (0) and a closed (1) slot over a small board's cover rectangle.
    add(Picture("Game/SlotCover", 93, 126, ["empty", "closed"], ["#202830", "#401818"], pointsize=18))
    add(panel("Game/EtcInfoSlot", 77, 35, ""))
    labels = ["%d" % d for d in range(10)] + ["%", ".", "", "", "", "1", "2", "3", "4", "5", "6"]
    labels += ["G%d" % g for g in range(2)] + ["WIN", "LOSE", "DRAW", "OUT", "-", "-", "-", "-"]
    labels += ["", "", "", "", "SLOT", "GRADE", "NAME", "SCORE", "EXP", "ME", "", "", "W", "L"]
    add(Picture("Game/ResultImg", 40, 18, labels, ["#203040"], text="#ffe040"))
    add(panel("Game/ResultMainPat", 636, 420, "RESULT"))
    add(Picture("Game/ResultBlackPat", 614, 160, [""], ["#000000"]))
    add(Picture("Game/curtain_small", 92, 133, [""], ["#000000"]))
    add(Picture("game/curtain_norm", 240, 380, [""], ["#000000"]))
    add(Picture("Game/Start", 80, 80, list("START!"), ["#f0d020"], pointsize=64, shape="glyph"))
    add(Picture("Game/Win", 80, 80, list("WIN!"), ["#40d050"], pointsize=64, shape="glyph"))
    add(Picture("Game/Lose", 80, 80, list("LOSE!"), ["#f04040"], pointsize=64, shape="glyph"))
    add(Picture("Game/Player01", 160, 40, ["PLAYER 1"], ["#3060e0"]))
    add(Picture("Game/Player02", 160, 40, ["PLAYER 2"], ["#a040d0"]))
    for n, c in (("Good", "#30b040"), ("Cool", "#3060e0"), ("Great", "#e0c020")):
        add(Picture("Game/" + n, 90, 30, [n.upper()] * 4, [c]))
    add(Picture("Game/Combo", 90, 30, ["COMBO"], ["#f08020"]))
    add(numbered("Game/ComboNumber", 18, 26, 10, text="#f08020"))
    add(numbered("Game/item", 24, 24, 37, colour="#503070", fmt="i%d"))
    # "game/item" is the same entry: pack names compare without regard to letter case.
    add(numbered("game/item50", 24, 24, 37, colour="#503070", fmt="i%d"))
    add(Picture("Game/Shield_Norm", 120, 120, ["", "", "", ""], ["#40a0ff60"], shape="ball"))
    add(Picture("Game/Shield_Small", 60, 60, ["", "", "", ""], ["#40a0ff60"], shape="ball"))
    add(Picture("Game/SlotSF", 150, 200, [""] * 8, ["#ffffff40"]))
    add(numbered("Game/BBList", 16, 16, 8, colour="#101010", fmt="%d"))
    add(numbered("Game/BBListNumber", 10, 14, 10))
    add(panel("Game/BombSlot", 30, 30, "B"))
    add(panel("Game/ChatBalloon", 160, 40, ""))
    add(numbered("Game/StateNumber", 12, 16, 10))
    add(numbered("game/MoneyNumber_N", 12, 16, 10))
    add(numbered("game/MoneyNumber_S", 8, 12, 10))
    add(panel("game/NoItemSlot", 30, 30, "x"))
    add(Picture("game/StartCount", 176, 120, ["1", "2", "3"], ["#e0c020"], pointsize=80))
    add(Picture("game/cursor", 16, 16, [""], ["#ffffff"]))
    add(Picture("game/ContextCursor", 16, 16, ["", ""], ["#ffe040", "#ff8020"]))
    # Lobby and room list images, level icons, scroll bars, web window.
    etc = ["%d" % d for d in range(10)] + ["item", "noitem", "I", "-", "", "", "opt", "OPT",
                                           "o", "O", "key"]
    etc += [""] * (58 - len(etc)) + ["PLAY", "FULL", "WAIT"]
    add(Picture("Etc/EtcImg", 13, 16, etc, ["#203040"], text="#ffe040"))
    add(Picture("Etc/SpecialRoomChar", 13, 16, ["S"], ["#203040"], text="#ff8080"))
    add(Picture("Etc/MapMark", 20, 16, ["E", "M", "H", "R", "E", "M", "H", "R"],
                ["#30b040", "#e0c020", "#e03030", "#a040d0"]))
    add(Custom("Etc/LevelIcons", 16, 14, level_icon_frames()))
    for prefix in ("", "vy"):
        add(push("Etc/%sVScroll_BtUp" % prefix, 15, 15, "^"))
        add(push("Etc/%sVScroll_BtDown" % prefix, 15, 15, "v"))
        add(Picture("Etc/%sVScroll_Ball" % prefix, 15, 15, [""], ["#6080c0"]))
        add(push("Etc/%sHScroll_BtLeft" % prefix, 15, 15, "<"))
        add(push("Etc/%sHScroll_BtRight" % prefix, 15, 15, ">"))
        add(Picture("Etc/%sHScroll_Ball" % prefix, 15, 15, [""], ["#6080c0"]))
    add(push("Etc/BtWebExit", 60, 20, "CLOSE"))
    add(panel("Etc/WebLoading", 200, 40, "loading"))
    add(panel("Etc/WebScreen", 640, 480, "web page"))
    # Dialogs.
    for n, (w, h, l) in DIALOGS.items():
        add(panel("Dialog/" + n, w, h, l))
    add(Picture("Dialog/DlgCreateImg", 100, 20, ["Password", "****"], ["#404060"]))
    add(Picture("Dialog/RoomInfoImg", 24, 20, ["", "", "R"], ["#404060"]))
    add(Custom("Dialog/BtCheckBox", 16, 16, check_box_frames()))
    for n, l in (("BtDlgClose", "CLOSE"), ("BtNoticeClose", "OK"),
                 ("BtCreateOk", "OK"), ("BtCreateCancel", "CANCEL"), ("BtNewUserOk", "OK"),
                 ("BtNewUserCancel", "CANCEL"), ("BtRetNoticeOk", "OK"),
                 ("BtRetNoticeCancel", "CANCEL"), ("BtRetNoticeYes", "YES"),
                 ("BtRetNoticeNo", "NO"), ("BtSelMapOk", "OK"), ("BtSelMapCancel", "CANCEL"),
                 ("BtSelect", "SELECT"), ("BtTCRegCancel", "CANCEL"), ("BtTCRegCreate", "JOIN"),
                 ("BtTCRegHave", "HAVE"), ("BtWhisperOk", "OK"), ("BtWhisperCancel", "CANCEL"),
                 ("Bt_Ok", "OK"), ("Bt_Cancel", "CANCEL"), ("Bt_infoAdjust", "EDIT"),
                 ("Bt_infoWhisper", "WHISPER"), ("BtFriend00", "FRIEND"), ("BtClose", "CLOSE")):
        add(push("Dialog/" + n, 88, 24, l))
    # Map rows 14 pixels apart from x 42 to the scroll bar at 273; frame 1 marks the selected
    # map under its name.
    add(Picture("Dialog/BtSelMapSelBar", 228, 14, [""] * 5,
                [None, "#c07020", None, "#4878b8", "#5890d0"]))
    add(toggle("Dialog/BtUserinfoTab0", 80, 22, "PRIVATE"))
    add(toggle("Dialog/BtUserinfoTab1", 80, 22, "GAME"))
    add(panel("Dialog/SelectUserTitle1", 200, 24, "1P"))
    add(panel("Dialog/SelectUserTitle2", 200, 24, "2P"))
    # Balls, their fetters, shadows and effects.
    for size, px in (("N", 30), ("S", 14), ("P", 12)):
        add(Custom("Ball/Ball_%s" % size, px, px, ball_frames(px), hot="center"))
    for size in ("N", "S"):
        px = BALL_PX[(size, MAP_WIDTH)]
        add(Custom("Ball/Ball_%s%d" % (size, MAP_WIDTH), px, px, ball_frames(px), hot="center"))
    for size, px in (("N", 30), ("S", 14)):
        for variant in VARIANTS:
            fpx = BALL_PX.get((size, variant), px)
            add(Picture("Ball/Fetter_%s_%d" % (size, variant), fpx, fpx, ["#"], ["#80808080"],
                        hot="center"))
        add(Picture("Ball/Item_%s" % size, px // 2 + 2, px // 2 + 2, ["+", "-", "*", "!"],
                    ["#ffffff", "#000000", "#ff80ff", "#ffff00"], hot="center",
                    text="#e03030"))
        px = 40 if size == "N" else 20
        for layer in range(5):
            add(Custom("SlotDeco/Layer%d_%s" % (layer, size), px, px, [deco_layer(layer, px)]))
    add(Picture("Ball/Twinkle", 30, 30, ["", "", "", ""], ["#ffffffa0"], shape="ball",
                hot="center"))
    add(Picture("Shadow/Shadow", 30, 12, [""], ["#303030"], shape="ball", hot="center"))
    add(Picture("Game/Chief", 20, 16, ["M", "M"], ["#e0c020"]))
    return P


def templates():
    """The object table: balls of every kind and size, item pictures, slot decoration layers,
    glyph letters and the room-master mark."""
    T = []
    for size in ("N", "S"):
        for variant in VARIANTS:
            # The map preview draws balls of variant 4 at 11-pixel steps: small pictures.
            image = ("Ball/Ball_%s" % ("P" if size == "N" else size) if variant == 4
                     else "Ball/Ball_%s%d" % (size, variant))
            for kind in range(11):
                b = 8 * kind
                rest = [(b, 40), (b + 1, 40)]
                states = [("00 expression_frameani", "", []), ("01 rest", image, rest),
                          ("02 selected", image, [(b + 2, 5), (b + 3, 5)]),
                          ("03 rest", image, rest)]
                states += [("%02d move %d" % (4 + d, d), image, [(b, -1)]) for d in range(6)]
                states += [("10 hit", image, [(b + 4, 3), (b + 5, 3), (b + 6, 3)]),
                           ("11 appearing", image, [(b + 6, 4), (b + 5, 4), (b, 4)]),
                           ("12 rest", image, rest), ("13 covered", image, [(b + 7, -1)])]
                T.append(("ball/ball_%04d_%s_%d" % (kind, size, variant), states))
        for variant in VARIANTS:
            T.append(("item/%s_%d" % (size, variant),
                      [("%02d" % s, "Ball/Item_%s" % size, [(s, -1)]) for s in range(4)]))
        for layer in range(5):
            T.append(("slotdeco%d/slotdeco%d_0000_%s" % (layer, layer, size),
                      [("00", "SlotDeco/Layer%d_%s" % (layer, size), [(0, -1)])]
                      + [("%02d" % s, "SlotDeco/Layer%d_%s" % (layer, size), [(0, -1)])
                         for s in range(1, 9)]))
    T.append(("Effect/StartGame", [("%02d" % i, "Game/Start", [(i, -1)]) for i in range(6)]))
    T.append(("Effect/WinGame", [("%02d" % i, "Game/Win", [(i, -1)]) for i in range(4)]
              + [("04", "Game/Player01", [(0, -1)]), ("05", "Game/Player02", [(0, -1)])]))
    T.append(("Effect/LoseGame", [("%02d" % i, "Game/Lose", [(i, -1)]) for i in range(5)]))
    T.append(("chief/default", [("00", "Game/Chief", [(0, 10), (1, 10)])]))
    return T


# Shop items that only the file server has: a ball style for ball kind 0 of the first account and
# a body layer of its slot decoration. Their packs "Shop/<file>" each hold the pictures and the
# object table "ObjectTable/<file>" of one size and variant.
SHOP_BALL_STYLE = 100
SHOP_DECO_STYLE = 1


def shop_deco_frame(px):
    k = px / 40.0

    def f(x0):
        pts = " ".join("%d,%d" % (round(x0 + 20 * k + dx * k), round(dy * k)) for dx, dy in
                       ((0, 18), (12, 39), (-12, 39)))
        return ["-fill", "#20d040", "-stroke", "#101010", "-draw", "polygon " + pts]
    return f


def shop_packs():
    """{pack name: {entry name: bytes}} of the shop items above."""
    packs = {}
    for size in ("N", "S"):
        for variant in VARIANTS:
            px = BALL_PX.get((size, variant), 30 if size == "N" else 14)
            image = "Shop/Ball%04d_%s%d" % (SHOP_BALL_STYLE, size, variant)
            # kind 0's eight frames in a colour no default ball has
            pic = Custom(image, px, px, ball_frames(px, ["#ff40ff"]), hot="center")
            rest = [(0, 40), (1, 40)]
            states = ([("00 expression_frameani", "", []), ("01 rest", image, rest),
                       ("02 selected", image, [(2, 5), (3, 5)]), ("03 rest", image, rest)]
                      + [("%02d move %d" % (4 + d, d), image, [(0, -1)]) for d in range(6)]
                      + [("10 hit", image, [(4, 3), (5, 3), (6, 3)]),
                         ("11 appearing", image, [(6, 4), (5, 4), (0, 4)]),
                         ("12 rest", image, rest), ("13 covered", image, [(7, -1)])])
            f = "ball_%04d_%s_%d" % (SHOP_BALL_STYLE, size, variant)
            packs["Shop/" + f] = {image: pic.encode(), "ObjectTable/" + f: gd.encode_object_table(
                [("ball/" + f, states)])}
        px = 40 if size == "N" else 20
        image = "Shop/SlotDeco%04d_%s" % (SHOP_DECO_STYLE, size)
        f = "slotdeco0_%04d_%s" % (SHOP_DECO_STYLE, size)
        packs["Shop/" + f] = {
            image: Custom(image, px, px, [shop_deco_frame(px)]).encode(),
            "ObjectTable/" + f: gd.encode_object_table(
                [("slotdeco0/" + f, [("%02d" % s, image, [(0, -1)]) for s in range(9)])])}
    return packs


def write_shop(out):
    """The shop packs as downloadable containers "<out>/Shop/<file>.pak"."""
    E = pb.Entry
    with tempfile.TemporaryDirectory() as tmp:
        for name, entries in shop_packs().items():
            base = os.path.join(tmp, "p")
            pb.write_pack(base, [E(n, d) for n, d in entries.items()],
                          pb.MOUNT_KEYS["download"])
            with open(base + ".idx", "rb") as fi, open(base + ".idd", "rb") as fd:
                blob = pb.make_container(fi.read(), fd.read())
            path = os.path.join(out, *name.split("/")) + ".pak"
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(blob)


def maps():
    """(entry name, map bytes) and the item descriptions; every group gets MAPS_PER_GROUP maps.
    Cells: a few fixed rows of colours (some balls carrying items) under random cells."""
    entries = []
    titles = []
    for g, group in enumerate(GROUPS):
        for m in range(MAPS_PER_GROUP):
            title = "%s %d" % (group, m + 1)
            titles.append(title)
            cells = [[mapwriter.RANDOM] * MAP_HEIGHT for _ in range(MAP_WIDTH)]
            fixed = 2 + g * 2
            for x in range(MAP_WIDTH):
                for y in range(fixed):
                    kind = (x + 2 * y + m) % (5 + g)
                    item = (x + y) % 4 if (x * 7 + y * 3 + m) % 9 == 0 else mapwriter.NO_ITEM
                    cells[x][y] = mapwriter.cell_code(kind, item)
            penalty = [(600 - 100 * g, 1, 3), (400 - 100 * g, 1, -1)]
            entries.append(("kwmap/%s_%d" % (group, m + 1),
                            mapwriter.encode_map(title, MAP_WIDTH, MAP_HEIGHT, cells,
                                                 params=(5 + g, 0, 0, 0), penalty=penalty)))
    # One item of each picture state and a few kinds: two plain items, a send-balls, a
    # remove-balls, a shield, an attack bonus, a fetter and a bomb (codes from the item kinds).
    codes = [0, 1, 10003, 10102, 10500, 20300, 28300, 30150]
    groups = [(20, [0], [(0, 3), (1, 2), (2, 1)]),
              (35, [1, 2], [(3, 2), (4, 1), (5, 1), (6, 1), (7, 1)])]
    desc = mapwriter.encode_itemdesc(titles, codes, groups)
    return entries, [("itemdesc/standard", desc)]


def sounds(tmp):
    """Effect WAVEs (22,050 Hz, 16 bits, stereo) and looping MP3 music made with sox."""
    out = []
    for i, name in enumerate(strings.EFFECTS):
        path = os.path.join(tmp, "e%d.wav" % i)
        freq = 300 + 37 * i
        subprocess.run(["sox", "-n", "-r", "22050", "-b", "16", "-c", "2", path, "synth", "0.12",
                        "sine", str(freq), "fade", "0", "0.12", "0.04", "vol", "0.4"], check=True)
        with open(path, "rb") as f:
            out.append((name, f.read()))
    for i, name in enumerate(strings.MUSIC):
        path = os.path.join(tmp, "m%d.mp3" % i)
        base = 220 + 30 * i
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "2", path, "synth", "1.2", "pluck",
                        str(base), "synth", "1.2", "sine", "amod", "2", "repeat", "2",
                        "vol", "0.3"], check=True, capture_output=True)
        with open(path, "rb") as f:
            out.append((name, f.read()))
    return out


def font(path, hangul=True):
    wide = sorted({ord(c) for c in strings.all_texts() if ord(c) > 0x7F})
    if hangul:
        wide = sorted(set(wide) | set(range(0xAC00, 0xD7A4)) | set(range(0x3131, 0x318F)))
    glyphs = fftfont.render(list(range(0x20, 0x7F)), fftfont.NARROW, fftfont.DEFAULT_ASCII, 10, 9)
    if os.path.exists(fftfont.DEFAULT_WIDE):
        # The renderer takes its characters on one command line: feed it in slices.
        for i in range(0, len(wide), 1500):
            glyphs.update(fftfont.render(wide[i:i + 1500], 2 * fftfont.NARROW,
                                         fftfont.DEFAULT_WIDE, 12, 10))
    else:
        print("make_standin: %s missing, no wide glyphs" % fftfont.DEFAULT_WIDE, file=sys.stderr)
    with open(path, "wb") as f:
        f.write(fftfont.build(glyphs))


def ssi1_file(data):
    """"ssi1", adler-32 (start 0) of the blob, the blob (stored form)."""
    blob = b"\x18" + struct.pack("<IB", len(data) + 1, 0) + data
    return b"ssi1" + struct.pack("<I", zlib.adler32(blob, 0) & 0xFFFFFFFF) + blob


def entry_lists(tmp, draw=True):
    """(foundation entries, game entries) as {name: bytes or kind text}."""
    ry, kw = {}, {}
    for item in pictures():
        name, pic = (item.name, item) if isinstance(item, Picture) else item
        target = ry if name.split("/")[0] in ("Etc", "Dialog", "SelectServerStage") else kw
        if isinstance(pic, tuple):
            target[name] = jpeg(*pic) if draw else "jpeg"
        else:
            target[name] = pic.encode() if draw else "image %dx%d x%d" % (pic.w, pic.h,
                                                                          len(pic.labels))
    ry["Etc/RyLang"] = gd.encode_istf(strings.table())
    kw["Help/Help"] = strings.HELP.encode("cp949")
    kw["ObjectTable/ObjectTable"] = gd.encode_object_table(templates())
    m, d = maps()
    kw.update(m)
    kw.update(d)
    if draw:
        for name, data in sounds(tmp):
            (kw if name.startswith("Mp3/") else ry)[name] = data
    else:
        for name in strings.EFFECTS:
            ry[name] = "wave"
        for name in strings.MUSIC:
            kw[name] = "mp3"
    return ry, kw


def write(out, hangul=True):
    os.makedirs(os.path.join(out, "Kw"), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        ry, kw = entry_lists(tmp)
    E = pb.Entry
    pb.write_pack(os.path.join(out, "Ry"), [E(n, d) for n, d in ry.items()],
                  pb.MOUNT_KEYS["foundation"])
    pb.write_pack(os.path.join(out, "Kw", "Kw"), [E(n, d) for n, d in kw.items()],
                  pb.MOUNT_KEYS["game"])
    font(os.path.join(out, "RyDefault.fft"), hangul)
    with open(os.path.join(out, "selfdebug.txt"), "w") as f:
        f.write(strings.SELFDEBUG)
    for name in ("nrstock.ini", "stringtable.ini", "packagemap.ini"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(ssi1_file(b""))
    return ry, kw


def main(argv=None):
    ap = argparse.ArgumentParser(description="Makes the stand-in game data.")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--no-hangul", action="store_true", help="font without the Hangul block")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--shop", metavar="DIR",
                    help="also write the shop packs that the installation lacks, as the file "
                         "server's containers, below DIR")
    args = ap.parse_args(argv)
    if args.list:
        ry, kw = entry_lists(None, draw=False)
        for pack, entries in (("Ry", ry), ("Kw/Kw", kw)):
            for n in sorted(entries):
                v = entries[n]
                print("%s\t%s\t%s" % (pack, n, v if isinstance(v, str) else "%d bytes" % len(v)))
        return 0
    if not args.out:
        ap.error("OUTDIR is needed")
    ry, kw = write(args.out, not args.no_hangul)
    if args.shop:
        write_shop(args.shop)
        print("shop packs for the file server in %s" % args.shop)
    print("stand-in data in %s: Ry %d entries, Kw/Kw %d entries" % (args.out, len(ry), len(kw)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
