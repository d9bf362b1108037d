#!/usr/bin/env python3
"""Draws the panel's icon at one size, RGBA: a resonance peak with the laser held on its
top, on a dark rounded square. The shapes are laid out on a 32-unit grid and sampled at
the size asked for, so each size is drawn sharp, not scaled from another. OUT.h is the
same pixels as a C++ header, which the window builds its icon from without an image
reader.
Usage: make-icon.py SIZE OUT.png|OUT.h"""
import math
import struct
import sys
import zlib

GRID = 32.0
SUB = 8  # samples per pixel and axis


def rounded_square(x, y):
    r, lo, hi = 6.0, 1.0, 31.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and lo <= x <= hi and lo <= y <= hi


def peak(x):
    return 26.0 - 17.0 / (1.0 + ((x - 16.0) / 3.2) ** 2)


class Curve:
    """The peak sampled along x from 4 to 28, finer for larger sizes."""

    def __init__(self, size):
        self.step = 0.25 * GRID / size
        n = round(24.0 / self.step)
        self.points = [(4.0 + i * self.step, peak(4.0 + i * self.step)) for i in range(n + 1)]

    def near(self, x, y, width):
        # Only samples within width along x can lie within width.
        first = max(0, math.ceil((x - width - 4.0) / self.step))
        last = min(len(self.points) - 1, math.floor((x + width - 4.0) / self.step))
        return any(math.hypot(x - px, y - py) <= width for px, py in self.points[first:last + 1])


def colour(curve, x, y):
    if not rounded_square(x, y):
        return None
    if math.hypot(x - 16.0, y - peak(16.0)) <= 3.2:
        return (235, 40, 40)  # the laser, locked on the peak
    if abs(y - peak(16.0)) <= 0.8 and 4.0 <= x <= 28.0:
        return (200, 60, 60)  # its beam
    if curve.near(x, y, 1.1):
        return (120, 220, 255)
    if 26.5 <= y <= 27.5 and 4.0 <= x <= 28.0:
        return (90, 110, 140)  # the baseline
    return (28, 43, 69)


def draw(size):
    curve = Curve(size)
    scale = GRID / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = colour(curve, (px + (sx + 0.5) / SUB) * scale,
                               (py + (sy + 0.5) / SUB) * scale)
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
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    out += chunk(b"IEND", b"")
    return out


def header(size, rows):
    words = []
    for row in rows:
        for i in range(1, len(row), 4):
            r, g, b, a = row[i:i + 4]
            words.append("0x%08xu" % (a << 24 | r << 16 | g << 8 | b))
    lines = ["    " + ", ".join(words[i:i + 7]) + "," for i in range(0, len(words), 7)]
    return ("// Drawn by app/make-icon.py %d: the icon's pixels, row by row, as 0xAARRGGBB.\n"
            "#pragma once\n#include <cstdint>\n\nnamespace tarnwick::app {\n\n"
            "inline constexpr int kIconSize = %d;\n"
            "inline constexpr std::uint32_t kIconPixels[%d] = {\n%s\n};\n\n"
            "}  // namespace tarnwick::app\n" % (size, size, size * size, "\n".join(lines)))


def main(size, out):
    rows = draw(size)
    if out.endswith(".h"):
        with open(out, "w") as f:
            f.write(header(size, rows))
        return
    with open(out, "wb") as f:
        f.write(png(size, rows))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(int(sys.argv[1]), sys.argv[2])
