#!/usr/bin/env python3
"""Draws Tolvarin's icon and writes it as tolvarin.ico (16, 32, 48 and 256 pixels).

The icon is an orange rounded square (the window's accent colour) with a dark arrow coming down
into a tray: the launcher fetches and installs. Everything is drawn here from plain shapes, each
pixel the average of 4 x 4 samples; the small sizes are stored as 32-bit bitmaps, the large one
as PNG, as Windows expects them in an icon file.

    python3 resources/make_icon.py [OUTPUT.ico]    (default: tolvarin.ico beside this script)
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SAMPLES = 4
ORANGE = (245, 140, 33)
DARK = (28, 22, 18)


def inside_rounded_square(x, y, margin, radius):
    """Whether the point (x, y) of the unit square lies in the rounded square."""
    lo, hi = margin, 1.0 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow_and_tray(x, y):
    """Whether the point lies in the dark mark: a down arrow above a tray."""
    # The arrow's stem and head.
    if 0.43 <= x <= 0.57 and 0.18 <= y <= 0.48:
        return True
    if 0.44 <= y <= 0.68:
        half = 0.23 * (0.68 - y) / 0.24  # the head narrows from 0.23 to a point at y = 0.68
        if abs(x - 0.5) <= half:
            return True
    # The tray: a bar with two short sides.
    if 0.74 <= y <= 0.82 and 0.22 <= x <= 0.78:
        return True
    if 0.60 <= y <= 0.82 and (0.22 <= x <= 0.30 or 0.70 <= x <= 0.78):
        return True
    return False


def draw(size):
    """The icon at size x size pixels as rows of (r, g, b, a)."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            coverage = 0
            mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    if inside_rounded_square(x, y, 0.04, 0.2):
                        coverage += 1
                        if inside_arrow_and_tray(x, y):
                            mark += 1
            n = SAMPLES * SAMPLES
            if coverage == 0:
                row.append((0, 0, 0, 0))
                continue
            t = mark / coverage
            colour = tuple(round(o + (d - o) * t) for o, d in zip(ORANGE, DARK))
            row.append(colour + (round(255 * coverage / n),))
        rows.append(row)
    return rows


def png(rows):
    """A PNG file of RGBA rows."""
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    """An icon bitmap: a BITMAPINFOHEADER, BGRA rows bottom-up, then the 1-bit mask."""
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def icon_file():
    images = [(size, png(draw(size)) if size >= 256 else bitmap(draw(size))) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "tolvarin.ico")
    with open(target, "wb") as f:
        f.write(icon_file())


if __name__ == "__main__":
    main()
