#!/usr/bin/env python3
"""Draws the panel's icon, tarnwick.png: 32 x 32, RGBA. A resonance peak with the
laser held on its top, on a dark rounded square. Usage: make-icon.py OUT.png"""
import math
import struct
import sys
import zlib

SIZE = 32
SUB = 8  # samples per pixel and axis


def rounded_square(x, y):
    r, lo, hi = 6.0, 1.0, 31.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and lo <= x <= hi and lo <= y <= hi


def peak(x):
    return 26.0 - 17.0 / (1.0 + ((x - 16.0) / 3.2) ** 2)


def near_curve(x, y, width):
    # distance to the curve, sampled along it
    best = min(math.hypot(x - t / 4.0, y - peak(t / 4.0)) for t in range(16, 113))
    return best <= width


def colour(x, y):
    if not rounded_square(x, y):
        return None
    if math.hypot(x - 16.0, y - peak(16.0)) <= 3.2:
        return (235, 40, 40)  # the laser, locked on the peak
    if abs(y - peak(16.0)) <= 0.8 and 4.0 <= x <= 28.0:
        return (200, 60, 60)  # its beam
    if near_curve(x, y, 1.1):
        return (120, 220, 255)
    if 26.5 <= y <= 27.5 and 4.0 <= x <= 28.0:
        return (90, 110, 140)  # the baseline
    return (28, 43, 69)


def main(out):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = colour(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, n * 255 // (SUB * SUB)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tarnwick.png")
