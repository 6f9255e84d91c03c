"""The 10 MB container of the download-driver benchmark, and Python's zlib on it.

  lum_driver_zlib.py make BASE     writes BASE.idx and BASE.idd (13.25 MB, moderately
                                   compressible) and wraps them with the pack builder into
                                   BASE.pak (about 10 MB)
  lum_driver_zlib.py time PAK      inflates both parts of PAK as the driver does and prints the
                                   throughput in MB/s of unpacked bytes (best of several rounds)"""
import os
import struct
import subprocess
import sys
import time
import zlib
import random

SIX_BITS = bytes(b & 0x3F for b in range(256))

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def data(n, seed):
    # 6 bits of noise per byte: zlib gets about 1.3:1 out of it, as out of picture data
    return random.Random(seed).randbytes(n).translate(SIX_BITS)


def make(base):
    with open(base + ".idx", "wb") as f:
        f.write(data(512 * 1024, 1))
    with open(base + ".idd", "wb") as f:
        f.write(data(12 * 1024 * 1024 + 768 * 1024, 2))
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "packbuilder.py"), "container", base, base + ".pak"],
                   check=True)


def unpack(blob):
    pos, total = 8, 0
    for _ in range(2):
        c, o = struct.unpack_from("<II", blob, pos)
        pos += 8
        total += len(zlib.decompress(blob[pos:pos + c], bufsize=o))
        pos += c
    return total


def timed(pak):
    with open(pak, "rb") as f:
        blob = f.read()
    best = None
    for _ in range(5):
        t = time.perf_counter()
        n = unpack(blob)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    print("%.1f" % (n / best / 1e6))


if __name__ == "__main__":
    {"make": make, "time": timed}[sys.argv[1]](sys.argv[2])
