"""Single-precision model of the moving paths, written from their description: every float
operation is rounded to 32 bits the way the client's single-precision arithmetic rounds it.

Output lines for paths_test.cpp:
    bounce X0 Y0 LEFT TOP RIGHT BOTTOM SCALE VX TICKS : x,y,ok x,y,ok ...   (one point per tick,
        the path advanced by one tick before each request)
    line X0 Y0 X1 Y1 N : x,y,ok ...                                          (ticks 0..N+1)
"""
import math
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    return f32(a * b)


def div(a, b):
    return f32(a / b)


G = f32(9.8)
HG = f32(4.9)


def arc(x0, y0, vx, vy, t):
    return add(x0, mul(vx, t)), add(y0, mul(add(mul(HG, t), vy), t))


def crossing(x0, y0, vx, vy, floor):
    c = sub(y0, floor)
    half = div(vy, f32(2.0))
    if sub(mul(half, half), mul(HG, c)) < 0:
        return None
    d = f32(math.sqrt(sub(mul(vy, vy), mul(mul(f32(4.0), HG), c))))
    r1 = div(sub(d, vy), G)
    r2 = div(sub(f32(-vy), d), G)
    if not r1 > 0:
        tau = r2
    elif not r2 > 0:
        tau = r1
    else:
        tau = r1 if r1 < r2 else r2
    x, y = arc(x0, y0, vx, vy, tau)
    return x, y, add(mul(G, tau), vy)


def trunc(v):
    return int(v)  # toward zero


def bounce(x0, y0, rect, scale, vx, ticks):
    left, top, right, bottom = rect
    vx = f32(vx)
    vy = mul(sub(f32(1.0), div(f32(bottom - y0), f32(bottom))), f32(-20.0))
    ax, ay, avx, avy = x0, y0, vx, vy
    elapsed = 0
    out = []
    for _ in range(ticks):
        elapsed += 1
        t = div(f32(elapsed * 33), f32(scale))
        px, py = arc(f32(ax), f32(ay), avx, avy, t)
        if py > bottom:
            cr = crossing(f32(ax), f32(ay), avx, avy, f32(bottom))
            assert cr is not None
            cx, cy, vyat = cr
            ax, ay = trunc(cx), trunc(cy)
            avy = f32(-vyat)
            px, py = cx, cy
            elapsed = 0
        ok = not (px > right or px < left)
        out.append((trunc(px), trunc(py), int(ok)))
    return out


def line(x0, y0, x1, y1, n):
    out = []
    for e in range(n + 2):
        if e >= n:
            out.append((x1, y1, 0))
        else:
            out.append((x0 + math.trunc(e * (x1 - x0) / n), y0 + math.trunc(e * (y1 - y0) / n), 1))
    return out


def fmt(points):
    return " ".join(f"{x},{y},{ok}" for x, y, ok in points)


if __name__ == "__main__":
    rect = (384, 223, 609, 480)
    bounces = [
        (500, 480, rect, 150, 17.0, 400),
        (500, 351, rect, 150, -12.0, 400),
        (420, 300, rect, 1000, 24.0, 300),
        (600, 470, rect, 150, 10.0, 300),
        (390, 240, (0, 0, 1000, 600), 150, -10.0, 200),
    ]
    lines = [(0, 0, 10, 5, 4), (100, 50, 60, 50, 3), (100, 50, 100, 80, 7), (5, 5, -7, 9, 0)]
    with open(sys.argv[1], "w") as f:
        for x0, y0, r, scale, vx, ticks in bounces:
            f.write(f"bounce {x0} {y0} {r[0]} {r[1]} {r[2]} {r[3]} {scale} {vx} {ticks} : "
                    f"{fmt(bounce(x0, y0, r, scale, vx, ticks))}\n")
        for ln in lines:
            f.write("line " + " ".join(map(str, ln)) + " : " + fmt(line(*ln)) + "\n")
