"""The launcher's hand-off block, built and read with struct at offsets written out by hand.

Kept apart from the client's C++ layout on purpose: a wrong offset on either side shows up as a
disagreement between the two.
"""
import struct

SIZE = 43924

# name: (offset, struct format of one element, element count or None for a scalar)
FIELDS = {
    "marker": (0, "B", None),
    "player_count": (4, "<I", None),
    "account": (36, "<I", 2),
    "serial": (44, "<I", 2),
    "ticket": (52, "<I", 2),
    "community": (60, "B", 2),
    "premium_all": (64, "<I", 2),
    "premium_games": (72, "<H", 2),
    "login_bytes": (204, "<H", None),
    "all_tickets_valid": (208, "<I", None),
    "adult": (212, "B", 2),
    "female": (214, "B", 2),
    "game_count": (216, "<I", None),
    "game_id": (220, "B", 16),
    "game_extra": (8988, "<I", 16),
    "installed": (9052, "<H", 16),
    "game_flag": (9084, "<I", 16),
    "game_launcher_word": (9148, "<H", 16),
    "game_dword": (9180, "<I", 16),
    "game_word1": (9244, "<H", 16),
    "game_word2": (9276, "<H", 16),
    "game_state": (9308, "<I", 16),
    "share_value": (9372, "<I", None),
    "game_id_self": (9376, "B", None),
    "share_flag": (9444, "B", None),
    "share_table": (9448, "<I", 50),
    "server_game": (9648, "B", None),
    "server_channel": (9652, "<i", None),
    "server_address": (9656, "<I", None),
    "server_port": (9660, "<H", None),
    "fullscreen": (42568, "B", None),
    "window": (42572, "<i", 4),
    "login_number": (43372, "<H", None),
    "myinfo1": (43886, "<H", 2),
    "myinfo2": (43890, "<H", 2),
    "myinfo3": (43894, "<H", 2),
    "myinfo4": (43898, "B", 2),
    "login_byte1": (43900, "<I", None),
    "server_number": (43904, "<I", None),
    "player_index": (43908, "<I", None),
    "login_byte2": (43912, "<I", None),
    "rights": (43916, "<I", 2),
}

# name: (offset, size of one text field, count or None)
TEXTS = {
    "player_id": (8, 13, 2),
    "member_mail": (76, 64, 2),
    "game_name": (236, 17, 16),
    "game_folder": (508, 17, 16),
    "game_description": (780, 513, 16),
    "share_text": (42604, 256, None),
    "member_login_url": (42860, 256, None),
    "member_check_url": (43116, 256, None),
    "server_message": (43374, 512, None),
}

LAUNCHER_AREA = (9668, 32896)


def new_block():
    b = bytearray(SIZE)
    put(b, "marker", 0x55)
    put(b, "server_channel", -2)
    return b


def put(b, name, value, index=None):
    off, fmt, count = FIELDS[name]
    if count is not None:
        off += struct.calcsize(fmt) * index
    struct.pack_into(fmt, b, off, value)


def get(b, name, index=None):
    off, fmt, count = FIELDS[name]
    if count is not None:
        off += struct.calcsize(fmt) * index
    return struct.unpack_from(fmt, b, off)[0]


def put_text(b, name, text, index=None):
    off, size, count = TEXTS[name]
    if count is not None:
        off += size * index
    raw = text if isinstance(text, bytes) else text.encode("cp949")
    assert len(raw) < size
    b[off:off + len(raw) + 1] = raw + b"\0"


def get_text(b, name, index=None):
    off, size, count = TEXTS[name]
    if count is not None:
        off += size * index
    field = bytes(b[off:off + size])
    return field.split(b"\0", 1)[0]
