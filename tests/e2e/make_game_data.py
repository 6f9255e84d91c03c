#!/usr/bin/env python3
"""Writes a small installation of the game client for the end-to-end tests: the packs, the
string table, the font file and the object table that the client's start-up reads, laid out as
the portal installs them. Written from the formats (struct, cp949 codec, the pack builder's own
Python code), not from the client's C++ code.

usage: make_game_data.py ROOT [--launcher | --standalone] [--omit WHAT ...] [--background RGB] [--room]

  --launcher    (default) ROOT/Ry.idx/.idd and ROOT/RyDefault.fft beside the game folder ROOT/Vy,
                which holds Kw.idx/.idd: the client runs in ROOT/Vy and opens "../Ry" and "Kw"
  --standalone  everything in ROOT/Vy: "Ry", "Kw/Kw" and "RyDefault.fft"
  --omit        leave out one piece: font, ry, kw, strings, objects
  --background  the colour (r,g,b) of the server select stage's background picture, written as
                a JPEG by ImageMagick when it is installed
  --lobby       also the lobby's buttons and the lobby's dialogs (one-colour pictures)
  --room        also the game room's pictures (buttons, the team and level pictures, the map,
                question and notice dialogs) and three maps with their item description

Prints the game folder (the client's working folder).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import i16image  # noqa: E402
import packbuilder as pb  # noqa: E402

E = pb.Entry
KO, EN = 1042, 1033

# Every key the front end looks up, in its categories (dummy texts).
STRING_KEYS = {
    "ClientShare": ["ErrCannotConnect", "PremiumRecommend", "ErrVersionMisMatch", "ErrServerNotActive",
                    "ErrDisconnect", "ErrDisconnectByServer", "GuildUserOnly", "LowerLevelOnly",
                    "UpperLevelOnly", "TooManyUser", "MustMatchCommunity", "AdultOnlyCh", "FemaleOnlyCh",
                    "TalvClubRegNotice", "AuthenFailed", "NrDescription", "MjDescription", "LpDescription",
                    "KwDescription"],
    "AppMain": ["ErrCannotLogin", "ErrCannotLoginCaption"],
}


def istf(categories):
    """The string-table file: "ISTF", version 1, a head block, then the categories, each with
    its keys and per key (language, UTF-16 text) pairs ended by a zero language."""
    out = bytearray(b"ISTF" + bytes([1, 0, 0, 0]))
    head = b"e2e"
    out += struct.pack("<H", len(head)) + head
    out += struct.pack("<H", len(categories))
    for cname, keys in categories:
        cb = cname.encode("cp949")
        out += struct.pack("<H", len(cb)) + cb + struct.pack("<H", len(keys))
        for key, texts in keys:
            kb = key.encode("cp949")
            out += struct.pack("<H", len(kb)) + kb
            for lang, text in texts:
                raw = text.encode("utf-16-le")
                out += struct.pack("<HH", lang, len(raw)) + raw
            out += struct.pack("<H", 0)
    return bytes(out)


def string_table():
    cats = []
    for cat, keys in STRING_KEYS.items():
        cats.append((cat, [(k, [(KO, "%s 한글" % k), (EN, k)]) for k in keys]))
    return istf(cats)


def font_file():
    """One range of the printable ASCII codes, 6 x 12 glyphs, each drawn as a hollow box so that
    text shows on a screen shot."""
    first, last, height = 0x20, 0x7E, 12
    glyph = bytes([0xFC] + [0x84] * (height - 2) + [0xFC])  # bit 0 = leftmost pixel
    blank = bytes(height)
    out = struct.pack("<HHI", first, last, height)
    for code in range(first, last + 1):
        out += blank if code == 0x20 else glyph
    return out


def object_table():
    """The main object table: one entry without a description."""
    name = b"Nothing"
    return struct.pack("<I", 1) + struct.pack("<I", len(name)) + name + struct.pack("<I", 0)


NOTICE_GREY = (200, 200, 200)
NOTICE_SIZE = (320, 200)


def rgb565(rgb):
    r, g, b = rgb
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def box_picture(width, height, rgb):
    """A one-frame picture of one colour."""
    rows = [[rgb565(rgb)] * width for _ in range(height)]
    return i16image.encode(width, height, rows, [(0, 0, width, height, 0, 0, -1)])


def background_jpeg(rgb):
    convert = "/usr/bin/convert"
    if not os.path.exists(convert):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bg.jpg")
        subprocess.run([convert, "-size", "800x600", "xc:rgb(%d,%d,%d)" % rgb, "-quality", "95", path],
                       check=True, capture_output=True)
        with open(path, "rb") as f:
            return f.read()


# The lobby's buttons (name, width, height): positions are the lobby's, sizes the pictures'.
LOBBY_PICTURES = [("Lobby/" + n, w, h) for n, w, h in (
    ("BtShowAll", 105, 36), ("BtWaitRoom", 105, 36), ("BtCreate", 105, 36), ("BtQuickJoin", 105, 36),
    ("BtQJSetting", 62, 18), ("BtShop", 105, 36), ("BtFriend", 105, 36), ("BtRanking", 105, 36),
    ("BtMyInfo", 150, 38), ("BtExit", 150, 38), ("BtLeft", 70, 22), ("BtRight", 70, 22),
    ("BtSessionSlot", 264, 78), ("BtRoomInfo", 36, 20))]
# The lobby's dialogs and their buttons.
LOBBY_DIALOG_PICTURES = [
    ("Dialog/DlgCreateGameSession", 340, 240), ("Dialog/DlgPassword", 280, 110), ("Dialog/DlgRoomInfo", 280, 320),
    ("Dialog/DlgMyInfo", 400, 540), ("Dialog/DlgQJSetting", 400, 170), ("Dialog/BtCheckBox", 16, 16),
    ("Dialog/BtCreateOk", 64, 24), ("Dialog/BtCreateCancel", 64, 24), ("Dialog/BtDlgClose", 64, 24),
    ("Dialog/Bt_Ok", 64, 24), ("Dialog/Bt_Cancel", 64, 24)]
ROOM_MAPS = [("kwmap/easy_1", "Meadow", "easy"), ("kwmap/medium_1", "Canyon", "medium"),
             ("kwmap/hard_1", "Glacier", "hard")]


def room_entries():
    """The game room's pictures (plain boxes; the sizes are what clicks aim at) and its maps."""
    import mapwriter  # noqa: E402  (tools/, on the path above)
    grey = (90, 90, 90)
    pictures = {
        "Game/BtExit": (80, 30), "Game/BtStart": (80, 30), "Game/BtSelectMap": (80, 18),
        "Game/BtTraining1P": (60, 24), "Game/BtTraining2P": (60, 24), "Game/ImgTeam": (25, 24),
        "Dialog/DlgMapSel": (300, 370), "Dialog/BtSelMapSelBar": (220, 14), "Dialog/BtSelMapOk": (80, 24),
        "Dialog/BtSelMapCancel": (80, 24), "Dialog/BtCheckBox": (14, 14),
        "Dialog/DlgRetNotice": NOTICE_SIZE, "Dialog/BtRetNoticeYes": (64, 24), "Dialog/BtRetNoticeNo": (64, 24),
        "Dialog/BtRetNoticeOk": (64, 24), "Dialog/BtRetNoticeCancel": (64, 24),
        "Etc/EtcImg": (13, 16), "Etc/MapMark": (20, 16),
        "Dialog/DlgUserInfo": (400, 540), "Dialog/Bt_infoWhisper": (64, 24), "Dialog/BtDlgClose": (64, 24),
    }
    entries = [E(name, box_picture(w, h, NOTICE_GREY if name.startswith("Dialog/Dlg") else grey))
               for name, (w, h) in sorted(pictures.items())]
    titles = []
    for entry, title, _group in ROOM_MAPS:
        titles.append(title)
        cells = [[mapwriter.RANDOM] * 12 for _ in range(8)]
        for x in range(8):
            cells[x][0] = mapwriter.cell_code(x % 5)
        entries.append(E(entry, mapwriter.encode_map(title, 8, 12, cells, params=(5, 0, 0, 0))))
    entries.append(E("itemdesc/standard", mapwriter.encode_itemdesc(titles, [0], [(20, [0], [(0, 1)])])))
    return entries


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--launcher", dest="standalone", action="store_false")
    mode.add_argument("--standalone", dest="standalone", action="store_true")
    ap.set_defaults(standalone=False)
    ap.add_argument("--omit", action="append", default=[],
                    choices=["font", "ry", "kw", "strings", "objects"])
    ap.add_argument("--background", default="40,120,200")
    ap.add_argument("--lobby", action="store_true")
    ap.add_argument("--room", action="store_true")
    args = ap.parse_args(argv)

    game = os.path.join(args.root, "Vy")
    if os.path.exists(args.root):
        shutil.rmtree(args.root)
    os.makedirs(game)
    if args.standalone:
        ry, kw, font = os.path.join(game, "Ry"), os.path.join(game, "Kw", "Kw"), os.path.join(game, "RyDefault.fft")
        os.makedirs(os.path.dirname(kw))
    else:
        ry, kw, font = os.path.join(args.root, "Ry"), os.path.join(game, "Kw"), os.path.join(args.root, "RyDefault.fft")

    ry_entries = [E("Etc/Readme", b"foundation pack"),
                  E("Dialog/DlgNotice", box_picture(*NOTICE_SIZE, NOTICE_GREY)),
                  E("Dialog/BtNoticeClose", box_picture(64, 24, (90, 90, 90))),
                  # The whisper dialog and its buttons.
                  E("Dialog/DlgWhisper", box_picture(330, 150, NOTICE_GREY)),
                  E("Dialog/BtWhisperOk", box_picture(90, 24, (90, 90, 90))),
                  E("Dialog/BtWhisperCancel", box_picture(90, 24, (90, 90, 90)))]
    if "strings" not in args.omit:
        ry_entries.append(E("Etc/RyLang", string_table()))
    if args.lobby:
        grey = (90, 90, 90)
        for name, w, h in LOBBY_DIALOG_PICTURES:
            ry_entries.append(E(name, box_picture(w, h, grey if w < 100 else NOTICE_GREY)))
    kw_entries = [E("Kw/Readme", b"game pack"),
                  E("Lobby/BtWhisper", box_picture(60, 18, (90, 90, 90)))]
    if "objects" not in args.omit:
        kw_entries.append(E("ObjectTable/ObjectTable", object_table()))
    if args.lobby:
        for name, w, h in LOBBY_PICTURES:
            kw_entries.append(E(name, box_picture(w, h, (60, 60, 60) if name.endswith("Slot") else (90, 90, 90))))
    if args.room:
        kw_entries += room_entries()
    rgb = tuple(int(v) for v in args.background.split(","))
    jpeg = background_jpeg(rgb)
    if jpeg is not None:
        kw_entries.append(E("SelectServerStage/HFStage", jpeg))

    if "ry" not in args.omit:
        pb.write_pack(ry, ry_entries, pb.MOUNT_KEYS["foundation"])
    if "kw" not in args.omit:
        pb.write_pack(kw, kw_entries, pb.MOUNT_KEYS["game"])
    if "font" not in args.omit:
        with open(font, "wb") as f:
            f.write(font_file())
    print(game)


if __name__ == "__main__":
    main()
