"""Outside models of the game's CRC-32 (polynomial 0x04C11DB7, MSB first, no reflection, no final
XOR, caller's start value): crcmod and a bit-by-bit model written from the definition.

Input on stdin: lines "<start hex> <data hex>". Output: one line per input, "<crcmod> <model>".
"""
import sys

import crcmod

_crcmod = {}


def by_crcmod(start, data):
    fn = crcmod.mkCrcFun(0x104C11DB7, initCrc=start, rev=False, xorOut=0)
    return fn(data)


def by_bits(start, data):
    crc = start
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


for line in sys.stdin:
    start_hex, _, data_hex = line.strip().partition(" ")
    start = int(start_hex, 16)
    data = bytes.fromhex(data_hex)
    print("%08X %08X" % (by_crcmod(start, data), by_bits(start, data)))
