#!/usr/bin/env python3
"""Reads the launcher channel's shared memory as the launcher would and checks what
OnePipe_test put there: in the launcher's inbox (half 0), code 20 and then a hand-off block.

usage: check_ring.py /dev/shm/<object>
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers", "launcher"))
import handoff_block as hb  # noqa: E402

HALF = 262160


def main():
    with open(sys.argv[1], "rb") as f:
        mem = f.read()
    assert len(mem) >= 2 * HALF, len(mem)
    attached0, count0, write0, read0 = struct.unpack_from("<4I", mem, 0)
    attached1 = struct.unpack_from("<I", mem, HALF)[0]
    assert (attached0, attached1) == (1, 1), (attached0, attached1)
    assert (count0, read0) == (2, 0), (count0, read0)
    assert write0 == 5 + 4 + 5 + hb.SIZE, write0
    ring = mem[16:16 + 262144]
    # Message 1: length 4, flag 0, code 20.
    assert struct.unpack_from("<IBI", ring, 0) == (4, 0, 20), ring[:9]
    # Message 2: length 43924, flag 0, the block.
    assert struct.unpack_from("<IB", ring, 9) == (hb.SIZE, 0)
    block = ring[14:14 + hb.SIZE]
    checks = [
        (hb.get(block, "marker"), 0x55),
        (hb.get(block, "player_count"), 1),
        (hb.get_text(block, "player_id", 0), b"tester"),
        (hb.get(block, "serial", 0), 0x01020304),
        (hb.get(block, "game_count"), 1),
        (hb.get(block, "game_id", 0), 50),
        (hb.get_text(block, "game_folder", 0), b"Kw"),
        (hb.get(block, "server_channel"), -2),
        (hb.get(block, "server_port"), 3838),
        (hb.get(block, "window", 2), 800),
        (hb.get_text(block, "server_message"), b"hello"),
        (hb.get(block, "rights", 1), 0xCAFEBABE),
    ]
    bad = [(got, want) for got, want in checks if got != want]
    if bad:
        print("mismatches:", bad)
        sys.exit(1)


if __name__ == "__main__":
    main()
