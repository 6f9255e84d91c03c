"""Writes board packets and the records they must decode to, built with struct from the wire
table of the board operations (independently of the C++ decoder).

Output: a text file of cases for op_wire_test.cpp:
    case NAME TYPE HEX        the whole packet (type byte first), masked as the client reads it
    expect refused            the decoder must refuse it
    expect FIELD=VALUE ...    header and scalar fields of the record
    ball OWNER CODE MASK FREE COVERED LOOK X Y
    code VALUE
    end
Context the test gives the decoder: own slot 4, grid 4 x 18, first item code of kind k = 1000 * k,
a ball of kind 2 with item 7 (fettered) standing at every cell with x = 1.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools"))
import protocol_def  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
C = protocol_def.load(os.path.join(ROOT, "protocol", "gamesrv.def"))
MB, MW, MD = C["FIELD_MASK_BYTE"], C["FIELD_MASK_WORD"], C["FIELD_MASK_DWORD"]

OWN, W, H = 4, 4, 18


def b(v):
    return struct.pack(">B", (v & 0xFF) ^ MB)


def w(v):
    return struct.pack(">H", (v & 0xFFFF) ^ MW)


def d(v):
    return struct.pack(">I", (v & 0xFFFFFFFF) ^ MD)


def raw(bs):
    return bytes(bs)


def cell(x, y):
    return x * H + y


def mask_of(kind):
    if kind < 8:
        return 1 << kind
    if kind == 9:
        return 0xFFFF
    return 0


def new_ball(owner, kind, item, x, y):
    return (owner, (kind << 8) | item, mask_of(kind), 1, 0, 0, x, y)


def empty(x, y):
    return (OWN, 0xFFFF, 0, 0, 0, 0, x, y)


cases = []


def case(name, ptype, body, fields=None, balls=(), codes=(), slot=OWN, refused=False):
    pkt = b(ptype) + (b(slot) if ptype not in (93, 94) else b"") + body
    cases.append((name, ptype, pkt, fields or {}, list(balls), list(codes), refused))


# 100 swap: tick 0xFFFF stays 65535
case("swap", 100, w(0xFFFF) + b(cell(1, 2)) + b(cell(3, 17)),
     dict(kind=0, exec=2, tick=65535, x1=1, y1=2, x2=3, y2=17))
case("swap_cell_outside", 100, w(5) + b(cell(1, 2)) + b(W * H), refused=True)
case("swap_short", 100, w(5) + b(1), refused=True)

# 102 black balls: (sender, cell) entries
case("black_balls", 102, w(300) + b(2) + b(1) + b(cell(0, 0)) + b(5) + b(cell(2, 3)),
     dict(kind=2, exec=2, tick=300), balls=[new_ball(1, 8, 255, 0, 0), new_ball(5, 8, 255, 2, 3)])
case("black_balls_truncated", 102, w(300) + b(3) + b(1) + b(cell(0, 0)), refused=True)

case("finalize", 107, w(77), dict(kind=17, exec=3, tick=77))
case("bb_penalty", 108, w(78) + b(3), dict(kind=16, exec=2, tick=78, count=3))
case("seq_item", 112, w(9) + b(3) + b(0) + b(5) + b(254),
     dict(kind=11, exec=3, tick=9), codes=[0xFF00, 0xFF05, 0xFFFE])
case("seq_joker", 113, w(10) + b(3), dict(kind=12, exec=3, tick=10), codes=[0x09FF] * 3)
case("fetter", 114, w(11) + b(6) + w(2) + b(9),
     dict(kind=21, exec=3, tick=11, code=17000 + 2, user=255, flag=1, value=6))
case("fetter_off", 114, w(11) + b(255) + w(0) + b(0),
     dict(kind=21, exec=3, tick=11, code=17000, user=255, flag=0, value=255))
case("remove_all_items", 115, w(12), dict(kind=21, exec=3, tick=12, code=3000, user=OWN))
case("send_balls", 116, w(13) + b(1) + b(2) + b(cell(3, 0)),
     dict(kind=5, exec=3, tick=13), balls=[new_ball(2, 8, 255, 3, 0)])
case("remove_balls", 117, w(14) + b(2) + b(cell(0, 5)) + b(cell(3, 6)),
     dict(kind=6, exec=3, tick=14), balls=[empty(0, 5), empty(3, 6)])
# 118 hide: only cells with a ball (x = 1 in the test's board) give records
case("hide_balls", 118, w(15) + b(3) + b(cell(1, 4)) + b(cell(0, 4)) + b(cell(1, 9)),
     dict(kind=7, exec=3, tick=15),
     balls=[(OWN, (2 << 8) | 7, 1 << 2, 0, 0, 1, 1, 4), (OWN, (2 << 8) | 7, 1 << 2, 0, 0, 1, 1, 9)])
case("remove_one_colour", 119, w(16) + b(4), dict(kind=21, exec=3, tick=16, code=10004, user=OWN))
case("bomb", 120, b(3) + w(17) + b(1) + w(2) + b(255),
     dict(kind=21, exec=3, tick=17, code=11002, user=3, flag=1, value=-1))
case("bomb_value", 120, b(3) + w(17) + b(0) + w(0) + b(40),
     dict(kind=21, exec=3, tick=17, code=11000, user=3, flag=0, value=40))
case("shift_up", 121, w(18) + b(5) + b(2) + b(0),
     dict(kind=13, exec=3, tick=18, flag8=1, lines=2, direction=0))
case("shift_in_from_below", 121, w(19) + b(0) + b(1) + b(2) + b(5),
     dict(kind=13, exec=3, tick=19, flag8=0, lines=1, direction=2),
     balls=[new_ball(5, 8, 255, x, y) for x in range(W) for y in range(2)])
# Direction 2 with the flag: the board's own top rows come back in; no sender byte follows.
case("shift_own_rows_in", 121, w(19) + b(1) + b(1) + b(2),
     dict(kind=13, exec=3, tick=19, flag8=1, lines=1, direction=2))
case("reverse", 122, w(20) + b(2), dict(kind=14, exec=3, tick=20, mode=2))
case("reset", 123, w(21), dict(kind=15, exec=3, tick=21))
case("item_data", 124, w(22) + d(0x12345678) + b(8) + raw([1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF]),
     dict(kind=21, exec=3, tick=22, code=0x12345678, user=OWN,
          flag=struct.unpack("<i", bytes([1, 2, 3, 4]))[0], value=-1))
case("item_data_short_count", 124, w(22) + d(7) + b(3) + raw([9, 8, 7]),
     dict(kind=21, exec=3, tick=22, code=7, user=OWN, flag=0x00070809, value=0))
case("item_data_too_long", 124, w(22) + d(7) + b(9) + raw(range(9)), refused=True)
case("item_data_missing", 124, w(22) + d(7) + b(8) + raw([1, 2]), refused=True)
case("not_a_board_packet", 25, w(1), refused=True)

with open(sys.argv[1], "w") as f:
    for name, ptype, pkt, fields, balls, codes, refused in cases:
        f.write(f"case {name} {ptype} {pkt.hex()}\n")
        if refused:
            f.write("expect refused\n")
        else:
            f.write("expect " + " ".join(f"{k}={v}" for k, v in fields.items()) + "\n")
        for ball in balls:
            f.write("ball " + " ".join(str(v) for v in ball) + "\n")
        for c in codes:
            f.write(f"code {c}\n")
        f.write("end\n")
