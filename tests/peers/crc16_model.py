#!/usr/bin/env python3
"""The patch agent's CRC-16 computed from Python's binascii.crc_hqx (CRC-16/XMODEM).

The patch agent shifts each byte in at the low end of the register, so its CRC of M equals
XMODEM of M without its last two bytes, XORed with those two bytes read big-endian (and for
fewer than two bytes, M itself read big-endian). Reads hex strings, one per line, from stdin;
prints the CRC of each as four hex digits.
"""
import binascii
import sys


def patch_crc16(m: bytes) -> int:
    if len(m) < 2:
        return int.from_bytes(m, "big")
    return binascii.crc_hqx(m[:-2], 0) ^ int.from_bytes(m[-2:], "big")


def main():
    for line in sys.stdin:
        line = line.strip()
        print("%04x" % patch_crc16(bytes.fromhex(line)))


if __name__ == "__main__":
    main()
