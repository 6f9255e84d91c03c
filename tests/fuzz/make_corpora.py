#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid inputs, built by the independent
Python models and tools of the test peers and fixtures (never by the C++ code they feed).

usage: make_corpora.py [TARGET_DIR ...]
Writes tests/fuzz/<dir>/corpus/seed-* for the named target folders (all when none is named).
Files a fuzzing run found and that were added by hand (crash-*, regress-*, cov-*) are left alone.
Every input is laid out as its harness expects (see the comment at the top of each harness).
"""
import importlib.util
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
for sub in ("tools", "tests/peers", "tests/peers/launcher", "tests/Messenger/Shared",
            "tests/client/game/objects", "tests/client/game/inventory", "tests/client/game/board"):
    sys.path.insert(0, os.path.join(ROOT, sub))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, os.path.join(ROOT, path))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def u16(*v):
    return struct.pack("<%dH" % len(v), *v)


def u32(*v):
    return struct.pack("<%dI" % len(v), *v)


# ---------------------------------------------------------------- one function per target folder
def pe_version():
    make_pe = os.path.join(ROOT, "tests/fixtures/pe/make_pe.py")
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, version in (("version", "1.2.3.4"), ("noversion", "none")):
            path = os.path.join(tmp, name + ".exe")
            subprocess.run([sys.executable, make_pe, path, version], check=True)
            out[name] = open(path, "rb").read()
    return out


def font_file():
    import fftfont
    rng = random.Random(5)

    def glyph(width):
        return [[rng.random() < 0.3 for _ in range(width)] for _ in range(fftfont.HEIGHT)]
    ascii_only = {c: glyph(fftfont.NARROW) for c in range(0x20, 0x30)}
    mixed = dict(ascii_only)
    mixed.update({c: glyph(2 * fftfont.NARROW) for c in (0xAC00, 0xAC01, 0xAC02, 0xD7A3)})
    return {"ascii": fftfont.build(ascii_only), "mixed": fftfont.build(mixed)}


def image_decoder():
    import i16image as im
    red, blue = im.pack565(255, 0, 0), im.pack565(0, 0, 255)
    rows = [[None if (x + y) % 7 == 0 else (red if x < 6 else blue) for x in range(12)] for y in range(5)]
    runs = [[red] * 10 + [None] * 5 + [blue, red, blue] for _ in range(3)]
    return {
        "frames": im.encode(12, 5, rows, [(0, 0, 6, 5, 1, 2, -1), (6, 0, 12, 5, 0, 0, 0)]),
        "runs": im.encode(18, 3, runs, [(0, 0, 18, 3, 0, 0, -1)]),
    }


def objecttable():
    import make_object_pack as mop
    desc = mop.description([(b"stand", b"Obj/Strip", [(0, 100), (1, 100)]), (b"walk", b"Obj/Walk", [(2, -1)])])
    return {
        "table": mop.table([(b"Ball", desc), (b"Empty", None), (b"Other", mop.description([]))]),
        "description": desc,
    }


def ruv_delta():
    import make_delta
    # The harness's old file: 100000 bytes, byte i = i * 31 + (i >> 7).
    old = bytes((i * 31 + (i >> 7)) & 0xFF for i in range(100000))
    new = old[:3000] + b"inserted text" * 40 + old[5000:9000] + bytes(range(256)) + old[50000:70000]
    return {
        "edit": make_delta.encode(old, new, seed=1),
        "forms": make_delta.encode(old, old[:200] + b"x" + old[90000:99000], seed=7),
        "noend": make_delta.encode(old, b"literal only", seed=3, end=False),
    }


def text():
    return {
        "korean": "게임 시작 abc".encode("cp949"),
        "userid": "가나다abc12".encode("cp949"),
        "mixed": "Ωmega ＡＢ 한글\0tail".encode("cp949"),
    }


def lum_listfile():
    def rec(name, size, crc):
        return bytes([len(name)]) + name + u32(size, crc)
    return {
        "list": u32(100) + struct.pack("<i", 3) + rec(b"Shop1.pak", 1234, 0xDEADBEEF) +
        rec(b"sub\\Kw.pak", 99, 1) + rec(b"..\\bad.pak", 5, 2),
        "empty": u32(100, 0),
    }


def handoff_block():
    import handoff_block as hb
    b = hb.new_block()
    hb.put(b, "player_count", 2)
    hb.put(b, "account", 1001, 0)
    hb.put(b, "account", 1002, 1)
    hb.put(b, "game_count", 3)
    for i, gid in enumerate((7, 12, 30)):
        hb.put(b, "game_id", gid, i)
        hb.put(b, "installed", 100 + i, i)
    hb.put(b, "share_value", 5)
    return {"two_players": bytes(b)}


def game_packet():
    import gamesrv_proto as gp
    out = {}
    for mode in (0, 1):
        body = (gp.fbyte(0x21, mode) + gp.fword(0x1234, mode) + gp.fdword(0xCAFEBABE, mode) +
                gp.fstring(b"player", mode) + gp.fstream(b"\x18" + u32(3) + b"\x00ab", mode))
        for order in (0, 3):
            out["mode%d_order%d" % (mode, order)] = bytes([mode | (order << 1)]) + body
    return out


def pack_index():
    import packbuilder as pb
    E = pb.Entry

    def plain(entries, version=15, sort=True):
        idx, idd = pb.build(entries, 0x1234, version, sort)
        return u32(len(idd)) + pb.unscramble_index(idx, 0x1234) + idd
    return {
        "sorted": plain([E("Etc/RyLang", b"lang"), E("Shadow/Shadow", b"s" * 40, key=0x9E3779B9, crc=True),
                         E("_first", b"u"), E("한글/그림", b"h"), E("ＡＢ전각", b"w")]),
        "version0": plain([E("a", b"1"), E("B", b"22")], version=0),
        "unsorted": plain([E("m", b"m"), E("b", b"b"), E("z", b"z"), E("a", b"a")], sort=False),
        "duplicate": plain([E("dup", b"1"), E("DUP", b"2"), E("k", b"3")], sort=False),
    }


def game_frame():
    import gamesrv_proto as gp
    base, step = gp.C["SEQ_RECV_BASE"], gp.C["SEQ_COUNTER_STEP"]
    out = {}
    payloads = [bytes([0x21]) + gp.fword(5) + gp.fstring(b"hello"), bytes([0x30]) + gp.fdword(7), bytes([0x31])]
    for mode in (0, 1):
        key = 3
        raw = b"".join(gp.encode_frame(mode, i * step, base, key, p if mode else p) for i, p in enumerate(payloads))
        out["raw_mode%d" % mode] = bytes([mode | 2 | key << 4]) + raw
        # Behind the frame check: length-prefixed payloads the harness frames itself.
        out["framed_mode%d" % mode] = bytes([mode | 4 | key << 4]) + b"".join(bytes([len(p)]) + p for p in payloads)
    return out


def lum_packet():
    import lum_proto as P
    msgs = [(P.REGISTER_OK, P.u32(1001)),
            (P.STATUS_NOTICE, P.u8(1) + P.string("welcome") + P.u32(7, 8) + P.u8(2) + P.u8(3)),
            (P.FILE_INFO, P.string("x.pak") + P.u32(12305, 0xDEADBEEF)),
            (P.FILE_START, P.string("x.pak") + P.u32(12305, 0xDEADBEEF)),
            (P.FILE_DATA, P.u32(4096) + P.blob(b"data" * 8)),
            (P.REMOTE_LIST, P.u32(2, P.address("10.0.0.1"), P.address("10.0.0.2"))),
            (P.NOT_AVAILABLE, P.u32(0))]
    out = {"wire": bytes([7]) + b"".join(P.frame(t, p) for t, p in msgs),
           "datagram": bytes([0]) + P.frame(P.FILE_INFO, P.string("a.pak") + P.u32(3, 4))}
    # Behind the CRC: u16 type, u8 length, the plain payload.
    out["messages"] = bytes([0x80 | 5]) + b"".join(struct.pack("<HB", t, len(p)) + p for t, p in msgs if len(p) < 256)
    requests = [(10, P.string("10.0.0.5") + P.u32(90, 1)), (13, P.string("x.pak") + P.u32(90, 1)),
                (14, P.u32(4096)), (16, P.u32(3) + P.string("x.pak") + P.u32(90, 1)), (50, P.u8(0))]
    out["requests"] = bytes([0x80 | 63]) + b"".join(struct.pack("<HB", t, len(p)) + p for t, p in requests)
    return out


def ssi1_stream():
    import make_shop_files as shop
    stored, _ = shop.blob(u32(3) + b"abc" + bytes([1, 2, 3, 4]))
    packed, _ = shop.blob(u32(200) + b"x" * 200 + u32(7), method=1)
    return {"stored": stored, "packed": packed, "behind_zlib": bytes([0x19, 2]) + u32(5) + b"hello" + bytes(range(30))}


def ssi2():
    import ssi2_model as m
    fields = ["b=7", "w=0x1234", "d=0xCAFEBABE", "s=" + "hello".encode("utf-16-le").hex(), "x=00112233", "B=3"]
    big = fields + ["x=" + (b"z" * 300).hex()]
    return {
        "plain": bytes([0x1B]) + m.image(False, False, False, 0, fields),
        "checked": bytes([0x2E]) + m.image(True, False, False, 0, fields),
        "scrambled": bytes([0x39]) + m.image(True, False, True, 0x1234, fields),
        "packed": bytes([0x07]) + m.image(True, True, True, 0x55AA, big),
    }


def string_table():
    fx = load("pack_fixtures", "tests/client/foundation/packs/make_fixtures.py")
    return {"lang_ko": bytes([1]) + fx.LANG, "lang_en": bytes([0]) + fx.LANG_UPDATE, "v2": bytes([3]) + fx.LANG_V2}


def ruv_script():
    return {
        "script": b"Erase !x!\nRestart\nGet !r! !big.z! 1000 1 -1\nExtract !big.z! 5000 10\nGet !a b! !c! 120 4660 -1\n",
        "version_info": version_info_bytes(),
    }


def version_info_bytes():
    import make_version_info as mv
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "Data"))
        with open(os.path.join(tmp, "Data", "a.pak"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        with open(os.path.join(tmp, "Game.exe"), "wb") as f:
            f.write(b"MZ" + bytes(600))
        entries = [mv.entry_bytes(tmp, "Data", "a.pak"), mv.entry_bytes(tmp, "", "Game.exe", 100)]
    return struct.pack("<Bi", 1, len(entries)) + b"".join(entries)


def ruv_info():
    import make_patch_info as mp
    # Only the servers: the texts behind them lie 64 KB further on, and the harness pads a short
    # record with zeros, so the seed stays small.
    info = mp.build([1, 2], ["http://10.0.0.1/patch/", "http://10.0.0.2/patch/"])
    return {"version_info": bytes([0]) + version_info_bytes(), "patch_info": bytes([1]) + info.rstrip(b"\0")}


def board_packet():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cases.txt")
        subprocess.run([sys.executable, os.path.join(ROOT, "tests/client/game/board/make_op_packets.py"), path],
                       check=True)
        out = {}
        for line in open(path):
            if line.startswith("case "):
                _, name, _, hexdata = line.split()
                # Mode 1 (masked) as the cases are written; grid 4 x 18 as their context says.
                out[name] = bytes([1 | 3 << 1]) + bytes.fromhex(hexdata)
    return out


def launcher_ring():
    import handoff_block as hb
    block = bytes(hb.new_block())[:200]
    msg = u32(len(block)) + bytes([0]) + block
    # Client inbox: one message of code 20 at position 0; launcher inbox empty; a send of 64.
    one = u32(1, len(msg) + 5 + 4, 0) + u32(0, 0, 0) + u32(64) + u32(4) + bytes([0]) + u32(20) + msg
    # A message that wraps at the ring's end.
    start = 262144 - 12
    wrap = u32(1, 20, start) + u32(2, 100, 50) + u32(300) + u32(30) + bytes([1]) + bytes(range(30))
    return {"one": one, "wrap": wrap}


def messenger_request():
    def fixed(text, n):
        return text.encode("cp949").ljust(n, b"\0")
    # Byte 0 indexes the harness's code table: 1 login, 21 set download folder, 24 note box,
    # 19 friend info.
    return {
        "login": bytes([1]) + fixed("account", 64) + fixed("id", 64) + fixed("pw", 64) + u32(1) + struct.pack("<i", 0),
        "download_dir": bytes([21]) + fixed("/tmp", 256),
        "note_box": bytes([24]) + u32(0) + struct.pack("<i", -1),
        "friend_info": bytes([19]) + struct.pack("<Q", 12345),
    }


def item_inventory():
    import make_shop_files as shop
    stock, _ = shop.blob(u32(2) + u32(100, 200))
    strings, _ = shop.blob("가격표".encode("cp949") * 10, method=1)
    packages, _ = shop.blob(b"")
    files = [shop.ssi1(stock), shop.ssi1(strings), shop.ssi1(packages)]
    whole = bytes([0]) + u16(len(files[0]), len(files[1])) + b"".join(files)
    behind = bytes([1]) + u16(len(stock), len(strings)) + stock + strings + packages
    return {"files": whole, "behind_check": behind}


def udp_datagram():
    import packbuilder as pb

    def record(seq, payload):
        body = bytes([1 + 4 + len(payload)]) + struct.pack("<I", seq) + payload
        return body + struct.pack(">I", pb.crc32(0, body))
    tick = bytes([3]) + struct.pack(">HH", 10, 14)  # slot 3, first and last tick
    data = record(1, bytes([1, 3]) + tick)
    return {
        "peer_data": bytes([1, 255]) + data,
        "peer_two_records": bytes([1, 64]) + data + record(2, bytes([1, 3]) + tick),
        "stranger_hello": bytes([6, 255]) + record(0, bytes([0, 2, 2])),
        "peer_torn": bytes([1, 255]) + data[:-3],
    }


def map_entry():
    import mapwriter as mw
    w, h, cells = mw.cells_from_rows(["..1..", ".2-3.", "....."])
    return {
        "map": mw.encode_map("Duel", w, h, cells, params=(1, 2, 3, 4), param5=1,
                             pairs=[(1, 2)], penalty=[(30, 1, 2)]),
        "itemdesc": mw.encode_itemdesc(["basic"], [1, 2, 3], [(10, [0], [(0, 5), (1, 3)])]),
    }


def pack_container():
    import packbuilder as pb
    E = pb.Entry
    idx, idd = pb.build([E("Map/one", b"m" * 40), E("Map/two", b"n" * 300)], 0x1234)
    whole = pb.make_container(idx, idd)
    return {"container": whole, "cut": whole[:len(whole) // 2]}


def pvsrv_frame():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")
    chat = pv.chat("alice", "hello there")
    login = pv.Writer().dword(0).dword(7).string("alice").dword(0x7F000001).word(9000)
    return {"chat": bytes([40]) + bytes(chat.body), "login_reply": bytes([2]) + bytes(login.body),
            "raw_frame": pv.frame(40, chat.image())}


def byte_ranges():
    part = lambda first, last, body: (b"--SEPARATOR\r\nContent-Type: application/octet-stream\r\n"
                                      b"Content-Range: bytes %d-%d/5000\r\n\r\n" % (first, last) + body + b"\r\n")
    answer = part(0, 9, b"0123456789") + part(4000, 4004, b"abcde") + b"--SEPARATOR--\r\n"
    return {"two_parts_small_pieces": bytes([0]) + answer, "two_parts_whole": bytes([8]) + answer}


def pvsrv_server_list():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")
    out = {}
    for name, entries in (("two", [(0, "10.0.0.1", 9000), (1, "server.example", 9001)]), ("none", [])):
        lw = pv.Writer().dword(pv.P["DATA_MAGIC"]).word(len(entries))
        for index, address, port in entries:
            lw.dword(index).string(address).word(port)
        out[name] = struct.pack(">I", lw.tc) + bytes(lw.body)
    return out


def game_event():
    import gamesrv_proto as gp
    out = {}
    for mode in (0, 1):
        b, w, d, s = (lambda v, m=mode: gp.fbyte(v, m)), (lambda v, m=mode: gp.fword(v, m)), \
            (lambda v, m=mode: gp.fdword(v, m)), (lambda v, m=mode: gp.fstring(v, m))
        events = (b(0) + s(b"sword") + w(3) + s(b"ab?") + b(1) + w(500) + s(b"user1") + b(3) + b(2) + w(7) +
                  s(b"x") + b(4) + b(0) + d(100000) + b(4) + b(2) + b(5) + b(1) + d(9) + b(6) + w(1) + w(2) +
                  b(7) + w(20) + b(8) + w(2) + d(11) + d(12) + b(1) + b(3))
        out["list_mode%d" % mode] = bytes([mode]) + b(33) + events
    out["command"] = b"\x00/item sword 3 ab?"
    return out


def lobby_lists():
    import gamesrv_proto as gp
    name = lambda t: u32(len(t)) + t
    payload = struct.pack("<H", 2)
    for title, game in ((b"Free 1", 1), (b"Beginners", 2)):
        payload += name(title) + struct.pack("<HHBBHBB", 100, 0, 1, game, 0, 0, 3)
    blob = b"\x18" + u32(1 + len(payload)) + b"\x00" + payload
    counts = gp.fbyte(21, 0) + gp.fword(2, 0) + gp.fword(17, 0) + gp.fword(99, 0)
    page = gp.fbyte(67, 0) + gp.fword(0, 0) + gp.fbyte(2, 0)
    for user, level in ((b"alice", 3), (b"bob", 12)):
        page += gp.fstring(user, 0) + gp.fbyte(0, 0) + gp.fword(level, 0) + gp.fdword(1000, 0) + gp.fword(0, 0)
    return {"channel_list": bytes([0, 0]) + blob, "user_counts": bytes([1, 2]) + counts,
            "user_page": bytes([2, 0]) + page}


def messenger_user_data():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")
    # The harness's core has not logged in: its login id is empty, and so is the files'.
    w = pv.user_data_image("", 7, [("Friends", [(0x0123456789AB0000, 0, "alice", "Alice", ""),
                                                (0x00000000CDEF0000, 2, "bob", "", "Bobby")]),
                                   ("친구", [(0x0123456789AB0000, 1, "alice", "", "")]), ("Empty", [])])
    image = w.image(checksum=True, compress=True, scramble=True, seed=0x2468)
    other = pv.user_data_image("carol", 3, [("Friends", [(0x42 << 16, 0, "dave", "", "")])])
    return {
        "file": bytes([0]) + pv.file_form(image),
        "file_plain": bytes([1]) + pv.file_form(w.image(checksum=False, compress=False, scramble=False)),
        "other_login": bytes([0]) + pv.file_form(other.image(seed=0x99)),
        "body": bytes([2]) + struct.pack(">I", w.tc) + bytes(w.body),
    }


def vyclient_settings():
    strings = load("standin_strings", "tools/standin/strings.py")
    macro = "안녕 %s=[x]" % "하세요"
    store = ("# settings\n[SOFTWARE\\Wendmoor\\HollowFair]\n[SOFTWARE\\Wendmoor\\HollowFair\\Vy]\n"
             'Effect="0"\nBgm="1"\nSoftwareRender=raw:"1"\nUserMacro3="%s"\nPCheck="20261217"\n'
             % macro.replace("%", "%25").replace("=", "%3D").replace("[", "%5B").replace("]", "%5D"))
    # Byte 0 picks the reader (see the harness).
    return {
        "filesetting": bytes([0]) + b"// window or not\r\nfullscreen \"TRUE\"\n\tFullScreen false trailing\n",
        "selfdebug": bytes([1]) + strings.SELFDEBUG.encode(),
        "selfdebug_server": bytes([1]) + b"server 127.0.0.1 3838\n1 averyveryverylongid pw123456789\n3 x y\n",
        "registry": bytes([2]) + store.encode("cp949"),
        "command_line": bytes([3]) + b"127.0.0.1",
    }


def ruv_local():
    # WinInit.ini as the agent writes it (a request after the "[Rename]" header; "NUL" for a
    # deletion), behind another program's section and before one more.
    ini = (b"[boot]\r\nshell=explorer.exe\r\n[Rename]\r\nNUL=C:\\HF\\old.dll\r\n"
           b"C:\\HF\\Game.exe=C:\\HF\\Patch\\Game.exe.new\r\nab=cd\r\n[other]\r\nkey=value\r\n")
    return {
        "wininit": bytes([0]) + ini,
        "wininit_last": bytes([0]) + b"[Rename]\r\nx=y",
        "command_line": bytes([1]) + b'Updater.exe "C:\\Program Files\\HF" /s a\\\\\\"b "" c\\d',
    }


def pvcosrv_command_line():
    # As the client library starts the core (and a host may have put more in front).
    return {"domain": b"-domain:test_1", "default": b"", "upper": b"--log\0-DOMAIN:My.Dom-1\0tail"}


def session_host():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")

    def rec(conn, msg_type, w):
        body = bytes(w.body)
        return bytes([conn, msg_type]) + struct.pack(">H", len(body)) + body

    def raw(conn, data):
        return bytes([0x80 | conn, 0]) + struct.pack(">H", len(data)) + data
    a, b, c = 0x0123456789AB0000, 0x00000000CDEF0000, 0x42 << 16
    # Sessions 1 to 4 are the host's own (see the harness).
    two = (rec(0, 50, pv.join(1, a, "alice", "Alice")) + rec(1, 50, pv.join(1, b, "bob", alias="Bobby", value=3)) +
           rec(0, 52, pv.chat("alice", "hello there")) + rec(1, 57, pv.Writer().dword(1).dword(0)) +
           rec(0, 61, pv.Writer().blob(b"stroke" * 4)) + rec(1, 53, pv.Writer().byte(0)))
    group = (rec(0, 50, pv.join(2, a, "alice")) + rec(1, 50, pv.join(2, b, "bob")) + rec(2, 50, pv.join(2, c, "carol")) +
             rec(2, 55, pv.Writer().byte(2).idcode(c).dword(1).string("carol").string("Carol").string("")) +
             rec(1, 55, pv.Writer().byte(3).string("10.0.0.1").word(9000)) + rec(0, 56, pv.Writer().dword(1)) +
             rec(3, 54, pv.Writer().idcode(a)))
    alone = (rec(0, 1, pv.Writer()) + rec(0, 50, pv.join(3, a, "alice")) + rec(0, 52, pv.chat("alice", "anyone?")) +
             rec(1, 50, pv.join(77, b, "bob")) + rec(2, 19, pv.Writer()))
    frames = raw(0, pv.frame(50, pv.join(4, a, "alice").image()) + pv.frame(52, pv.chat("a", "b").image()))
    return {"two": two, "group": group, "alone": alone, "raw_frames": frames}


def server_messages():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")

    def rec(msg_type, w):
        body = bytes(w.body)
        return bytes([msg_type]) + struct.pack(">H", len(body)) + body
    alice, bob, carol = 0x0123456789AB0000, 0x00000000CDEF0000, 0x0000004200000000
    loopback = pv.address_word("127.0.0.1")
    data = pv.user_data_image("fuzzer", 9, [("Friends", [(alice, 0, "alice", "Alice", ""), (bob, 2, "bob", "", "Bobby")]),
                                             ("Other", [])])
    chunks = pv.user_data_chunks(data, 40)
    note = {"number": 1, "note_id": 77, "sender": alice, "sender_login": "alice", "text1": "hello", "text2": "there"}
    # The harness's core: own IdCode 0x1111222233330000, friends alice, bob (reachable) and carol (busy).
    return {
        "login_reply": rec(3, pv.login_reply(0, 0x1111222233330000, 5, "Fuzzer", loopback, 9000)),
        "login_refused": rec(3, pv.login_reply(-2)),
        "user_data": b"".join(rec(4, c) for c in chunks),
        "friend_state": (rec(6, pv.friend_state(alice, 1 | 2 | 8 | 32 | 128 | 256, 2 << 16, 7, "Al", loopback, loopback,
                                                9000, "A", "lobby")) +
                         rec(6, pv.friend_state(bob, 1 | 64, 5 << 16)) +
                         rec(6, pv.friend_state(0x1111222233330000, 1 | 8 | 256, 4, 0, "Me", position="here"))),
        "notes": (rec(8, pv.note_list(0, 1, 1, [note, dict(note, number=2, note_id=78)])) +
                  rec(8, pv.note_list(0, 0, 0, [note])) + rec(8, pv.note_list(1, 1, 1, []))),
        "invite": (rec(11, pv.Writer().idcode(alice).dword(3).dword(1).string("remote").word(9000).byte(0)) +
                   rec(11, pv.Writer().idcode(bob).dword(4).dword(2).string("local").word(9000).byte(0)) +
                   rec(11, pv.Writer().idcode(alice).dword(5).dword(4).string("127.0.0.1").word(9000).byte(1)) +
                   rec(10, pv.Writer().dword(1001).dword(loopback).word(9001))),
        "server": (rec(13, pv.Writer().string("dave").string("add me")) + rec(17, pv.Writer().dword(3).string("notice")) +
                   rec(18, pv.server_list_message([(0, "127.0.0.1", 9000), (1, "127.0.0.2", 9001)])) +
                   rec(16, pv.Writer().string("127.0.0.1").word(9000))),
    }


def session_peer():
    pv = load("pvsrv_proto", "tests/peers/pvsrv_proto.py")

    def rec(to, msg_type, w):
        body = bytes(w.body)
        return bytes([to, msg_type]) + struct.pack(">H", len(body)) + body
    alice, dave = 0x0123456789AB0000, 0x0000000000DA0000
    times = bytes(8)
    # Sessions: 1 chat, 2 upload, 4 download, 8 whiteboard (see the harness).
    return {
        "chat": (rec(1, 52, pv.chat("alice", "hello there")) + rec(1, 52, pv.chat("alice", "second", "line")) +
                 rec(1, 55, pv.Writer().byte(0).idcode(dave).dword(0).string("dave").string("Dave").string("")) +
                 rec(1, 55, pv.Writer().byte(1).idcode(dave).dword(0).string("dave").string("").string(""))),
        "members": (rec(15, 51, pv.Writer().dword(0).byte(1).byte(1).byte(2).idcode(alice).string("alice").string("")
                                .string("").dword(0).idcode(dave).string("dave").string("").string("").dword(0)) +
                    rec(15, 55, pv.Writer().byte(3).string("127.0.0.1").word(9000)) +
                    rec(15, 53, pv.Writer().byte(0))),
        "download": (rec(4, 56, pv.Writer().dword(1).string("notes.txt").dword(10).blob(times).blob(times)) +
                     rec(4, 59, pv.Writer().dword(1).dword(0).blob(b"0123")) +
                     rec(4, 59, pv.Writer().dword(1).dword(4).blob(b"456789")) +
                     rec(4, 56, pv.Writer().dword(2).string("..\\..\\evil.txt").dword(4).blob(times).blob(times)) +
                     rec(4, 59, pv.Writer().dword(2).dword(0).blob(b"evil")) +
                     rec(4, 58, pv.Writer().dword(1).dword(200))),
        "upload": (rec(2, 57, pv.Writer().dword(1).dword(0)) + rec(2, 60, pv.Writer().dword(1).dword(0)) +
                   rec(2, 60, pv.Writer().dword(1).dword(32768)) + rec(2, 58, pv.Writer().dword(1).dword(200))),
        "whiteboard": rec(8, 61, pv.Writer().blob(b"stroke" * 10)) + rec(8, 61, pv.Writer().blob(b"")),
    }


def pvco_callback():
    def friend(code, login, status=0):
        return (struct.pack("<Q", code) + login.encode().ljust(64, b"\0") + b"Screen".ljust(64, b"\0") +
                bytes(32) + b"lobby".ljust(256, b"\0") + u32(0, status, 0, 0) + struct.pack("<HH", 0, 0) + u32(*[0] * 9))
    alice = 0x0123456789AB0000

    def session(session_id, stype, members, state=3, group=0):
        data = u32(stype, 5, group, 0) + struct.pack("<Q", alice) + u32(state, len(members))
        data += b"".join(members) + bytes(480 * (20 - len(members)))
        return u32(session_id, 0) + data
    chat_message = "alice".encode().ljust(64, b"\0") + bytes(256) + "안녕".encode("cp949").ljust(1024, b"\0")
    # Byte 0 indexes the harness's code table, byte 1 the mode and priority, byte 2 the consumers left.
    return {
        "login_result": bytes([0, 2, 1]) + u32(1, 0),
        "my_info": bytes([3, 1, 1]) + struct.pack("<Q", 0x1111222233330000) + u32(0) + b"Me".ljust(64, b"\0") +
        b"here".ljust(256, b"\0"),
        "friend_changed": bytes([4, 5, 2]) + friend(alice, "alice", 2 << 16),
        "note": bytes([7, 1, 1]) + u32(3),
        "session_created": bytes([8, 1, 1]) + session(5, 1, [friend(alice, "alice")]),
        "session_members": bytes([9, 2, 3]) + session(1, 1, [friend(alice, "alice"), friend(0xDA0000, "dave")], group=1),
        "member_changed": bytes([15, 1, 1]) + session(1, 1, [friend(alice, "alice"), friend(alice, "alice2")], group=1),
        "session_closed": bytes([11, 1, 1]) + session(4, 4, []),
        "chat_line": bytes([17, 2, 1]) + u32(1) + chat_message + u32(0),
        "upload_events": bytes([18, 1, 1]) + u32(2, 2) + (u32(1, 0, 100, 50) + b"a.txt".ljust(256, b"\0")) * 2,
        "whiteboard": bytes([20, 1, 1]) + u32(4, 6) + b"stroke",
    }


def patch_extract():
    def raw(data):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    plain = b"extracted text " * 40
    binary = bytes(random.Random(3).randrange(256) for _ in range(3000))
    return {
        "text": b"\0" + b"Extract !Data\\pack.z! %d\n" % len(plain) + b"\0" + raw(plain),
        "binary_stored": b"\0" + b"Extract !Data\\pack.z! %d\n" % len(binary) + b"\0" + raw(binary),
        "taken_up": b"\0" + b"Erase !x!\nExtract !Data/pack.z! 5 10\n" + b"\0" + raw(b"hello"),
        "wrong_size": b"\0" + b"Extract !Data\\pack.z! 6\n" + b"\0" + raw(b"hello"),
        "escape": b"\0" + b"Extract !..\\outside! 5\nExtract !Data\\..\\..\\outside! 5\n" + b"\0" + raw(b"hello"),
    }


def pack_jpeg():
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.ppm")
        w, h = 24, 16
        pixels = bytes((x * 10 + y * 3 + c * 70) & 0xFF for y in range(h) for x in range(w) for c in range(3))
        with open(src, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
        forms = {
            "baseline": ["-quality", "80"],
            "progressive": ["-interlace", "Plane", "-quality", "60"],
            "gray": ["-colorspace", "Gray"],
            "subsampled": ["-sampling-factor", "2x2", "-quality", "50"],
            "restart": ["-define", "jpeg:restart-interval=1"],
            "cmyk": ["-colorspace", "CMYK"],
            "arithmetic": ["-define", "jpeg:arithmetic-coding=true"],
        }
        for name, options in forms.items():
            dst = os.path.join(tmp, name + ".jpg")
            subprocess.run(["convert", src] + options + [dst], check=True)
            out[name] = open(dst, "rb").read()
    return out


def icmp_reply():
    pattern = bytes(range(256))

    def echo(kind, ident, seq, data):
        return bytes([kind, 0, 0, 0]) + struct.pack(">HH", ident, seq) + data

    def ip(payload):
        return bytes([0x45, 0]) + struct.pack(">H", 20 + len(payload)) + bytes(4) + bytes([64, 1, 0, 0]) + \
            bytes([127, 0, 0, 1, 127, 0, 0, 1]) + payload

    def servers(flags, packets):
        return bytes([flags]) + struct.pack(">HH", 0x1234, 7) + b"".join(struct.pack(">H", len(p)) + p for p in packets)
    full = echo(0, 0x1234, 7, pattern)
    # Byte 0: bit 0 raw socket, bits 1-2 servers - 1 (see the harness).
    return {
        "datagram_full": servers(0, [full]),
        "raw_full": servers(1, [ip(full)]),
        "second_of_three": servers(4, [echo(0, 0x1234, 7, pattern[:100]), full, echo(8, 0x1234, 7, pattern)]),
        "raw_other_id": servers(3, [ip(echo(0, 0x9999, 7, pattern)), ip(full)]),
        "wrong_sequence": servers(2, [echo(0, 0x1234, 8, pattern), echo(0, 0x1234, 7, pattern[:255] + b"\0")]),
        "ip_options": servers(1, [bytes([0x46]) + ip(full)[1:20] + bytes(4) + full]),
    }


TARGETS = {
    "server_messages": server_messages,
    "session_peer": session_peer,
    "pvco_callback": pvco_callback,
    "patch_extract": patch_extract,
    "pack_jpeg": pack_jpeg,
    "icmp_reply": icmp_reply,
    "session_host": session_host,
    "pvcosrv_command_line": pvcosrv_command_line,
    "ruv_local": ruv_local,
    "vyclient_settings": vyclient_settings,
    "messenger_user_data": messenger_user_data,
    "lobby_lists": lobby_lists,
    "pvsrv_server_list": pvsrv_server_list,
    "game_event": game_event,
    "udp_datagram": udp_datagram,
    "map_entry": map_entry,
    "pack_container": pack_container,
    "pvsrv_frame": pvsrv_frame,
    "byte_ranges": byte_ranges,
    "pack_index": pack_index,
    "game_frame": game_frame,
    "lum_packet": lum_packet,
    "ssi1_stream": ssi1_stream,
    "ssi2": ssi2,
    "string_table": string_table,
    "ruv_script": ruv_script,
    "ruv_info": ruv_info,
    "board_packet": board_packet,
    "launcher_ring": launcher_ring,
    "messenger_request": messenger_request,
    "item_inventory": item_inventory,
    "pe_version": pe_version,
    "font_file": font_file,
    "image_decoder": image_decoder,
    "objecttable": objecttable,
    "ruv_delta": ruv_delta,
    "text": text,
    "lum_listfile": lum_listfile,
    "handoff_block": handoff_block,
    "game_packet": game_packet,
}


def main(argv):
    names = argv or sorted(TARGETS)
    for name in names:
        folder = os.path.join(HERE, name, "corpus")
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith("seed-"):
                os.remove(os.path.join(folder, old))
        files = TARGETS[name]()
        for fname, data in sorted(files.items()):
            with open(os.path.join(folder, "seed-" + fname), "wb") as f:
                f.write(data)
        print("%-16s %d seeds, %d bytes" % (name, len(files), sum(len(d) for d in files.values())))


if __name__ == "__main__":
    main(sys.argv[1:])
