#!/usr/bin/env python3
"""The stand-in game data: every entry the client names is there and reads back in its format,
checked with outside readers where one exists (ImageMagick, Python's wave and zlib, soxi) and
with byte vectors written by hand from the formats.

The data set is made once per run (without the Hangul block of the font, which only makes it
bigger)."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import io
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "standin"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers", "game_server"))
import packbuilder as pb  # noqa: E402
import i16image  # noqa: E402
import fftfont  # noqa: E402
import gamedata as gd  # noqa: E402
import mapwriter  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "standin", "make_standin.py")

# Entry names the client loads, as the game's own texts name them (not taken from the tool).
NAMED = """
Etc/RyLang Help/Help ObjectTable/ObjectTable Shadow/Shadow Ball/Twinkle
SelectServerStage/HFStage Lobby/HFStage Game/HFStage1 Game/HFStage2
SelectServerStage/BtEntry SelectServerStage/BtGameSelect SelectServerStage/BtGameExit
SelectServerStage/BtNormal SelectServerStage/BtFree SelectServerStage/BtEmpty
SelectServerStage/BtLeft01 SelectServerStage/BtRight01 SelectServerStage/SelChannelImg
SelectServerStage/ImgNoticeAlt1 SelectServerStage/ImgNoticeAlt2
Lobby/BtShowAll Lobby/BtWaitRoom Lobby/BtCreate Lobby/BtQuickJoin Lobby/BtQJSetting
Lobby/BtShop Lobby/BtFriend Lobby/BtWhisper Lobby/BtMyInfo Lobby/BtRanking Lobby/BtExit
Lobby/BtLeft Lobby/BtRight Lobby/BtSessionSlot Lobby/BtRoomInfo
Game/BtExit Game/BtSelectMap Game/BtSelectMap_S Game/BtStart Game/BtTraining1P
Game/BtTraining2P Game/ImgTeam Game/UserSlotIdx Game/GameSlotIdx_S Game/GameSlotIdx_N
Game/SlotCover Game/EtcInfoSlot Game/ResultImg Game/ResultMainPat Game/ResultBlackPat
Game/curtain_small game/curtain_norm Game/Start Game/Win Game/Lose Game/Player01 Game/Player02
Game/Good Game/Cool Game/Great Game/Combo Game/ComboNumber Game/item game/item50
Game/Shield_Norm Game/Shield_Small Game/SlotSF Game/BBList Game/BBListNumber Game/BombSlot
Game/ChatBalloon Game/StateNumber game/MoneyNumber_N game/MoneyNumber_S game/NoItemSlot
game/StartCount game/cursor game/ContextCursor
Etc/EtcImg Etc/SpecialRoomChar Etc/MapMark Etc/LevelIcons Etc/BtWebExit Etc/WebLoading
Etc/WebScreen Etc/VScroll_BtUp Etc/VScroll_BtDown Etc/VScroll_Ball Etc/HScroll_BtLeft
Etc/HScroll_BtRight Etc/HScroll_Ball Etc/vyVScroll_BtUp Etc/vyVScroll_BtDown
Etc/vyVScroll_Ball
Dialog/BtCheckBox Dialog/BtClose Dialog/BtCreateCancel Dialog/BtCreateOk Dialog/BtDlgClose
Dialog/BtFriend00 Dialog/BtNewUserCancel Dialog/BtNewUserOk Dialog/BtNoticeClose
Dialog/BtRetNoticeCancel Dialog/BtRetNoticeNo Dialog/BtRetNoticeOk Dialog/BtRetNoticeYes
Dialog/BtSelMapCancel Dialog/BtSelMapOk Dialog/BtSelMapSelBar Dialog/BtSelect
Dialog/BtTCRegCancel Dialog/BtTCRegCreate Dialog/BtTCRegHave Dialog/BtUserinfoTab0
Dialog/BtUserinfoTab1 Dialog/BtWhisperCancel Dialog/BtWhisperOk Dialog/Bt_Cancel Dialog/Bt_Ok
Dialog/Bt_infoAdjust Dialog/Bt_infoWhisper Dialog/DlgCreateGameSession Dialog/DlgCreateImg
Dialog/DlgHelp Dialog/DlgMacro Dialog/DlgMapSel Dialog/DlgMyInfo Dialog/DlgNotice
Dialog/DlgPassword Dialog/DlgQJSetting Dialog/DlgRetNotice Dialog/DlgRoomInfo
Dialog/DlgSelectUser Dialog/DlgTCReg Dialog/DlgTalveraClub Dialog/DlgUserInfo
Dialog/DlgUserinfoSub1 Dialog/DlgWhisper Dialog/RoomInfoImg Dialog/SelectUserTitle1
Dialog/SelectUserTitle2
Mp3/Lobby Mp3/Wait Mp3/StageChannel Mp3/Random
Ball/Fetter_N_5 Ball/Fetter_S_5
""".split()

EFFECT_SOUNDS = """ScreenShot ButtonDown_0 ButtonDown_1 ButtonDown_2 Close Connect MouseMove_0
MouseMove_1 MouseMove_2 Win Lose GameStart Selection SelectionCancel SelectionFail Swap MoveBall1
MoveBall2 Hit Hit_Good Hit_Cool Hit_Great UpdateBB BBPenalty Fetter RemoveAllItem SendBalls
RemoveBalls HideBalls Remove1Type Bomb ShiftLinesUp ShiftLinesDown Reverse Reset AddBalls SubBalls
Shield Counter AlarmPenalty""".split()

STRING_KEYS = {
    "ClientShare": """ErrCannotConnect PremiumRecommend ErrVersionMisMatch ErrServerNotActive
        ErrDisconnect ErrDisconnectByServer GuildUserOnly LowerLevelOnly UpperLevelOnly
        TooManyUser MustMatchCommunity AdultOnlyCh FemaleOnlyCh TalvClubRegNotice AuthenFailed
        NrDescription MjDescription LpDescription KwDescription""".split(),
    "AppMain": ["ErrCannotLogin", "ErrCannotLoginCaption"],
}

# Frames the client draws by number: the image needs at least this many.
MIN_FRAMES = [("Etc/LevelIcons", 46), ("Game/ResultImg", 43), ("Etc/EtcImg", 61),
              ("Game/ImgTeam", 22), ("Game/UserSlotIdx", 24), ("Game/GameSlotIdx_S", 24),
              ("Game/GameSlotIdx_N", 24), ("game/StartCount", 3), ("Game/item", 37),
              ("Etc/MapMark", 8), ("Game/SlotCover", 2), ("Dialog/RoomInfoImg", 3),
              ("Dialog/DlgCreateImg", 2), ("Game/ComboNumber", 10), ("game/MoneyNumber_N", 10),
              ("SelectServerStage/SelChannelImg", 2), ("Lobby/BtCreate", 4),
              ("Dialog/BtCheckBox", 5), ("Lobby/BtWhisper", 4)]

# Frame sizes the screen layout gives: the slot index marks fill the index rectangles (side
# panel 0,0-34,33; a local board 18,16-78,46; another board 4,5-36,18), the info panel the
# side entry's info rectangle (39,-1-116,34), the cover a small board's cover rectangle
# (-1,58-92,184), the map rows are 14 pixels apart from x 42 to the scroll bar at 273.
FRAME_SIZES = [("Game/UserSlotIdx", 34, 33), ("Game/GameSlotIdx_N", 60, 30),
               ("Game/GameSlotIdx_S", 32, 13), ("Game/EtcInfoSlot", 77, 35),
               ("Game/SlotCover", 93, 126), ("Dialog/BtSelMapSelBar", 228, 14)]

# Dialog backgrounds hold their controls: the right and bottom edge of the farthest control
# where the dialogs place them (text buttons of the stand-in data are 88 x 24).
DIALOG_EXTENTS = [("Dialog/DlgNotice", 306, 184), ("Dialog/DlgRetNotice", 272, 184),
                  ("Dialog/DlgWhisper", 291, 136), ("Dialog/DlgCreateGameSession", 294, 222),
                  ("Dialog/DlgQJSetting", 308, 154), ("Dialog/DlgPassword", 250, 101),
                  ("Dialog/DlgMyInfo", 381, 523), ("Dialog/DlgUserInfo", 369, 539),
                  ("Dialog/DlgMapSel", 287, 355), ("Dialog/DlgHelp", 299, 356),
                  ("Dialog/DlgMacro", 281, 338), ("Dialog/DlgSelectUser", 355, 248)]

# Item code ranges of the 18 item kinds.
ITEM_RANGES = [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (10000, 10010), (10100, 10110),
               (10200, 10210), (10300, 10301), (10400, 10407), (30000, 31999), (10500, 10503),
               (20000, 21999), (22000, 23999), (24000, 25999), (26000, 27999), (28000, 29999)]


def read_pack(base, key):
    with open(base + ".idx", "rb") as f:
        idx = f.read()
    with open(base + ".idd", "rb") as f:
        idd = f.read()
    _v, recs = pb.decode_index(pb.unscramble_index(idx, key))
    out = {}
    for r in recs:
        data = idd[r["offset"]:r["offset"] + r["size"]]
        if r["key"]:
            data = pb.unscramble_entry(data, r["key"])
        out[r["name"].decode("cp949")] = data
    return [r["name"] for r in recs], out


class StandinData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "data")
        p = subprocess.run([sys.executable, TOOL, cls.out, "--no-hangul"], capture_output=True,
                           text=True)
        if p.returncode:
            raise RuntimeError(p.stderr)
        cls.ry_order, cls.ry = read_pack(os.path.join(cls.out, "Ry"), pb.MOUNT_KEYS["foundation"])
        cls.kw_order, cls.kw = read_pack(os.path.join(cls.out, "Kw", "Kw"), pb.MOUNT_KEYS["game"])
        cls.all = {}
        for d in (cls.ry, cls.kw):
            for k, v in d.items():
                cls.all[k.lower()] = v

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def entry(self, name):
        return self.all.get(name.lower())

    def test_every_named_entry_is_there(self):
        names = NAMED + ["Wave/" + s for s in EFFECT_SOUNDS]
        missing = [n for n in names if self.entry(n) is None]
        self.assertEqual(missing, [])

    def test_index_order_is_the_clients_name_order(self):
        for order in (self.ry_order, self.kw_order):
            keys = [pb.sort_key(n) for n in order]
            self.assertEqual(keys, sorted(keys))
            self.assertEqual(len(set(keys)), len(keys), "two entries of one name")

    def test_pictures_decode_and_have_the_frames_drawn(self):
        for name, data in sorted(self.all.items()):
            if data[:2] == b"\xff\xd8" or not self._is_picture(name):
                continue
            with self.subTest(name=name):
                w, h, frames, pixels = i16image.decode(data)
                self.assertEqual(len(pixels), h)
                for f in frames:
                    self.assertTrue(0 <= f[0] < f[2] <= w and 0 <= f[1] < f[3] <= h, f)
        for name, n in MIN_FRAMES:
            with self.subTest(frames=name):
                self.assertGreaterEqual(struct.unpack_from("<I", self.entry(name), 0)[0], n)

    def test_pictures_have_the_sizes_of_their_layouts(self):
        for name, w, h in FRAME_SIZES:
            with self.subTest(name=name):
                _w, _h, frames, _p = i16image.decode(self.entry(name))
                f = frames[0]
                self.assertEqual((f[2] - f[0], f[3] - f[1]), (w, h))
        for name, right, bottom in DIALOG_EXTENTS:
            with self.subTest(name=name):
                w, h, _f, _p = i16image.decode(self.entry(name))
                self.assertGreaterEqual(w, right)
                self.assertGreaterEqual(h, bottom)

    def test_dialogs_stay_on_the_screen(self):
        # Dialogs open centred on the 800 x 600 screen; the map dialog then moves 190 pixels to
        # the left when one local player is seated: its left edge must stay on the screen.
        for name in sorted(n for n in self.all if n.startswith("dialog/dlg")):
            with self.subTest(name=name):
                w, h, frames, _p = i16image.decode(self.all[name])
                fw, fh = frames[0][2] - frames[0][0], frames[0][3] - frames[0][1]
                self.assertLessEqual((fw, fh), (800, 600))
                left = (800 - fw) // 2 - (190 if name == "dialog/dlgmapsel" else 0)
                self.assertGreaterEqual(left, 0)

    def test_check_box_shows_its_checked_state(self):
        # A toggle button draws frame 0 when up and frame 3 when checked: an empty box, and the
        # same box with a tick in it.
        _w, _h, frames, pixels = i16image.decode(self.entry("Dialog/BtCheckBox"))
        self.assertGreaterEqual(len(frames), 6)

        def inside(n):
            l, t, r, b = frames[n][:4]
            return [pixels[y][x] for y in range(t + 3, b - 3) for x in range(l + 3, r - 3)]
        up, checked = inside(0), inside(3)
        self.assertEqual(len(set(up)), 1, "the up frame is an empty box")
        self.assertGreater(sum(1 for a, b in zip(up, checked) if a != b), 10, "no tick")
        self.assertNotIn(None, up + checked)

    def test_row_buttons_leave_the_text_under_them_visible(self):
        # The server list's row buttons are drawn over the channel names, the map rows of the
        # map dialog under theirs: their normal frame 0 is empty.
        for name in ("SelectServerStage/SelChannelImg", "Dialog/BtSelMapSelBar"):
            with self.subTest(name=name):
                _w, _h, frames, pixels = i16image.decode(self.entry(name))
                l, t, r, b = frames[0][:4]
                self.assertTrue(all(pixels[y][x] is None for y in range(t, b) for x in range(l, r)))
                l, t, r, b = frames[1][:4]
                self.assertTrue(any(pixels[y][x] is not None for y in range(t, b) for x in range(l, r)))

    def test_see_through_pictures_are_stippled(self):
        # The format has no alpha: an overlay (shield, slot flash, fetter) leaves every other
        # pixel out instead of covering the board.
        for name in ("Game/Shield_Norm", "Game/SlotSF", "Ball/Fetter_N_5"):
            with self.subTest(name=name):
                _w, _h, frames, pixels = i16image.decode(self.entry(name))
                l, t, r, b = frames[0][:4]
                cx, cy = (l + r) // 2, (t + b) // 2
                self.assertEqual([pixels[cy][cx] is None, pixels[cy][cx + 1] is None].count(True), 1)

    @staticmethod
    def _is_picture(name):
        top = name.split("/")[0]
        return top not in ("wave", "mp3", "kwmap", "itemdesc", "objecttable", "help") and \
            name != "etc/rylang"

    def test_backgrounds_are_800_by_600_jpegs(self):
        for name in ("SelectServerStage/HFStage", "Lobby/HFStage", "Game/HFStage1",
                     "Game/HFStage2"):
            with self.subTest(name=name):
                p = subprocess.run(["identify", "-format", "%m %w %h", "-"],
                                   input=self.entry(name), capture_output=True, check=True)
                self.assertEqual(p.stdout.decode().split(), ["JPEG", "800", "600"])

    def test_string_table_holds_every_key_in_both_languages(self):
        data = self.entry("Etc/RyLang")
        self.assertEqual(data[:4], b"ISTF")
        self.assertEqual(data[4], 1)
        for lang in (gd.KOREAN, gd.ENGLISH):
            table = gd.decode_istf(data, lang)
            for cat, keys in STRING_KEYS.items():
                for k in keys:
                    with self.subTest(lang=lang, key=k):
                        self.assertTrue(table[cat][k])
        for lang in (gd.KOREAN, gd.ENGLISH):
            table = gd.decode_istf(data, lang)["ClientShare"]
            for k in ("LowerLevelOnly", "UpperLevelOnly"):
                with self.subTest(lang=lang, formatted=k):
                    # printf-formatted with the level limit: one %d and no other conversion
                    self.assertEqual(re.findall(r"%.", table[k]), ["%d"])
        korean = gd.decode_istf(data, gd.KOREAN)["ClientShare"]["ErrDisconnect"]
        self.assertTrue(any(0xAC00 <= ord(c) <= 0xD7A3 for c in korean))
        korean.encode("cp949")   # every text has a form in the client's code page

    def test_sounds(self):
        for s in EFFECT_SOUNDS:
            with self.subTest(sound=s):
                w = wave.open(io.BytesIO(self.entry("Wave/" + s)))
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()),
                                 (22050, 2, 2))
                self.assertGreater(w.getnframes(), 0)
        for name in ("Mp3/Lobby", "Mp3/Wait", "Mp3/StageChannel", "Mp3/Random", "Mp3/easy"):
            with self.subTest(music=name), tempfile.NamedTemporaryFile(suffix=".mp3") as f:
                f.write(self.entry(name))
                f.flush()
                p = subprocess.run(["soxi", "-t", f.name], capture_output=True, text=True)
                self.assertEqual(p.stdout.strip(), "mp3")

    def test_maps_and_item_descriptions(self):
        maps = {n: d for n, d in self.kw.items() if n.lower().startswith("kwmap/")}
        self.assertGreaterEqual(len(maps), 2)
        descs = [d for n, d in self.kw.items() if n.lower().startswith("itemdesc/")]
        self.assertEqual(len(descs), 1)
        titles, codes, groups = gd.decode_itemdesc(descs[0])
        for c in codes:
            self.assertTrue(any(a <= c <= b for a, b in ITEM_RANGES), c)
        for g in groups:
            self.assertTrue(all(i < len(codes) for i in g[2]))
        for name, data in maps.items():
            with self.subTest(map=name):
                title, w, h, cells, _p, _p5, _pairs, penalty = gd.decode_map(data)
                self.assertIn(title, titles)
                # The game screen lays out boards of widths 1 to 5; the width is also the
                # balls' picture variant.
                self.assertIn(w, range(1, 6))
                group = name[6:name.rindex("_")]
                self.assertIn("Mp3/" + group, self.kw)
                for col in cells:
                    for c in col:
                        if c != gd.RANDOM_CELL:
                            self.assertLess(c >> 8, 8)
                            self.assertTrue((c & 0xFF) == 255 or (c & 0xFF) < len(codes))
                self.assertTrue(penalty)

    def test_object_table_points_at_pictures_and_frames_that_exist(self):
        table = gd.decode_object_table(self.entry("ObjectTable/ObjectTable"))
        # Balls of every kind in both sizes, for the boards' variant (the map width, 5) and
        # the default variant 4 (the map preview draws normal-size variant-4 balls).
        wanted = ["ball/ball_%04d_%s_%d" % (k, s, v) for k in range(11) for s in "NS"
                  for v in (4, 5)]
        wanted += ["item/N_5", "item/S_5", "Effect/StartGame", "Effect/WinGame",
                   "Effect/LoseGame", "chief/default"]
        wanted += ["slotdeco%d/slotdeco%d_0000_%s" % (l, l, s) for l in range(5) for s in "NS"]
        for name in wanted:
            self.assertIn(name, table)
        for name, states in table.items():
            for sname, image, frames in states:
                if not image:
                    continue
                with self.subTest(template=name, state=sname):
                    data = self.entry(image)
                    self.assertIsNotNone(data, image)
                    count = struct.unpack_from("<I", data, 0)[0]
                    self.assertTrue(all(f < count for f, _d in frames))
        ball = [s[0] for s in table["ball/ball_0003_N_5"]]
        self.assertEqual(ball[0], "00 expression_frameani")
        self.assertGreaterEqual(len(ball), 14)
        for state in (1, 2, 10, 11, 13):     # animated states have frames of their own
            self.assertTrue(table["ball/ball_0003_N_5"][state][2], state)
        # Board balls fill the cells of a width-5 board: 22 pixels large, 10 small.
        for size, px in (("N", 22), ("S", 10)):
            image = table["ball/ball_0003_%s_5" % size][1][1]
            _w, h, frames, _pixels = i16image.decode(self.entry(image))
            self.assertEqual(len(frames), 88)                 # 11 kinds x 8 frames
            self.assertEqual((frames[0][2] - frames[0][0], h), (px, px))
        self.assertEqual(len(table["Effect/StartGame"]), 6)
        self.assertEqual(len(table["Effect/WinGame"]), 6)
        self.assertEqual(len(table["Effect/LoseGame"]), 5)

    def test_font_covers_ascii_and_the_korean_texts(self):
        with open(os.path.join(self.out, "RyDefault.fft"), "rb") as f:
            glyphs = fftfont.read(f.read())
        table = gd.decode_istf(self.entry("Etc/RyLang"), gd.KOREAN)
        text = "".join(v for keys in table.values() for v in keys.values())
        needed = set(range(0x20, 0x7F)) | {ord(c) for c in text if ord(c) > 0x7F and c != " "}
        self.assertEqual(sorted(needed - set(glyphs)), [])

    def test_files_beside_the_packs(self):
        with open(os.path.join(self.out, "selfdebug.txt")) as f:
            words = f.read().split()
        records = []
        while words:
            n = int(words.pop(0))
            self.assertIn(n, (1, 2))
            records.append([(words.pop(0), words.pop(0)) for _ in range(n)])
        self.assertTrue(any(len(r) == 2 for r in records))
        for name in ("nrstock.ini", "stringtable.ini", "packagemap.ini"):
            with open(os.path.join(self.out, name), "rb") as f:
                data = f.read()
            self.assertEqual(data[:4], b"ssi1")
            self.assertEqual(struct.unpack_from("<I", data, 4)[0], zlib.adler32(data[8:], 0))
            self.assertEqual(data[8], 0x18)

    def test_developer_accounts_log_in_at_the_local_server(self):
        from testclient import ServerThread, dev_login
        srv = ServerThread()
        try:
            with open(os.path.join(self.out, "selfdebug.txt")) as f:
                words = f.read().split()
            while words:
                n = int(words.pop(0))
                creds = [(words.pop(0).encode(), words.pop(0).encode()) for _ in range(n)]
                players, _port = dev_login(srv, creds)
                self.assertEqual(len(players), n)
        finally:
            srv.stop()

    def test_server_counts_the_maps_as_the_client_lists_them(self):
        import server
        n = server.map_count_from_pack(os.path.join(self.out, "Kw", "Kw"))
        groups = {name[6:name.rindex("_")] for name in self.kw if name.startswith("kwmap/")}
        maps = sum(1 for name in self.kw if name.startswith("kwmap/"))
        self.assertEqual(n, 1 + len(groups) + maps)


class Formats(unittest.TestCase):
    """The writers (the map writer's too) and the readers against byte vectors written by hand
    from the entry formats."""

    def test_map_entry(self):
        # title "ab", 2 x 2 grid: cells (x, y): (0,0)=0x0001 (0,1)=0xFFFF (1,0)=0x0203
        # (1,1)=0x07FF; top row (y = 1) first; params 1,2,3,4; param5 9; one pair (5, 6);
        # one penalty step (100, 1, -1).
        cells = [[0x0001, 0xFFFF], [0x0203, 0x07FF]]
        want = bytes.fromhex(
            "02000000" "6162" "02" "02"
            "ffff" "ff07" "0100" "0302"
            "01000000" "02000000" "03000000" "04000000" "09"
            "01000000" "0506"
            "01000000" "64000000" "01000000" "ffffffff")
        got = mapwriter.encode_map("ab", 2, 2, cells, (1, 2, 3, 4), 9, [(5, 6)], [(100, 1, -1)])
        self.assertEqual(got, want)
        self.assertEqual(gd.decode_map(want)[3], cells)
        for cut in (len(want) - 1, 10):
            with self.assertRaises(ValueError):
                gd.decode_map(want[:cut])

    def test_item_description(self):
        want = bytes.fromhex("01" "01000000" "41" "02" "00000000" "10270000"
                             "01" "05000000" "01" "03" "02" "00" "02000000" "01" "07000000")
        got = mapwriter.encode_itemdesc(["A"], [0, 10000], [(5, [3], [(0, 2), (1, 7)])])
        self.assertEqual(got, want)
        self.assertEqual(gd.decode_itemdesc(want), ([b"A"], [0, 10000], [(5, [3], {0: 2, 1: 7})]))
        with self.assertRaises(ValueError):
            gd.decode_itemdesc(want[:-2])

    def test_object_table(self):
        # one template "t" with one state "s" on image "I", frames (2, 3) and (0, -1).
        want = bytes.fromhex("01000000" "01000000" "74" "0d000000"
                             "01000000" "01000000" "73" "01000000" "49" "02000000"
                             "02000000" "03000000" "00000000" "ffffffff")
        self.assertEqual(gd.encode_object_table([("t", [("s", "I", [(2, 3), (0, -1)])])]), want)

    def test_string_table(self):
        want = (b"ISTF" + bytes.fromhex("01000000" "0000" "0100" "0100") + b"C"
                + bytes.fromhex("0100" "0100") + b"K"
                + bytes.fromhex("1204" "0200") + "가".encode("utf-16-le")
                + bytes.fromhex("0904" "0200") + b"a\x00" + bytes.fromhex("0000"))
        self.assertEqual(gd.encode_istf({"C": {"K": {1042: "가", 1033: "a"}}}), want)
        self.assertEqual(gd.decode_istf(want, 1033), {"C": {"K": "a"}})


if __name__ == "__main__":
    unittest.main()
