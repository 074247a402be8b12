#!/usr/bin/env python3
"""Writes the launcher's icon file: 16x16 and 32x32 images of the project's mark, a
white ring with a tail (a "Q") on a rounded blue square, drawn from plain geometry.

usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZES = (16, 32)
SAMPLES = 4  # per axis and pixel, for smooth edges

BACKGROUND = (0x1f, 0x4e, 0x79)  # red, green, blue
MARK = (0xff, 0xff, 0xff)


def rounded_square(x, y):
    """True inside a square of side 1 with corners rounded at radius 0.2."""
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    return dx * dx + dy * dy <= r * r


def mark(x, y):
    """True on the ring or on its tail; y grows downwards."""
    d = math.hypot(x - 0.47, y - 0.45)
    if 0.19 <= d <= 0.31:
        return True
    # The tail: a thick stroke from inside the ring towards the lower right corner.
    ax, ay, bx, by = 0.55, 0.55, 0.82, 0.82
    t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= 0.06


def render(size):
    """Rows top to bottom of (red, green, blue, alpha) pixels."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            inside = on_mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if rounded_square(x, y):
                        inside += 1
                        on_mark += mark(x, y)
            alpha = round(255 * inside / n)
            w = on_mark / inside if inside else 0.0
            rgb = tuple(round(b + (m - b) * w) for b, m in zip(BACKGROUND, MARK))
            row.append(rgb + (alpha,))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: a 32-bit bitmap header, the colour rows and the mask rows,
    both bottom to top, as icon files store them."""
    rows = render(size)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:  # fully transparent pixels are masked out for old readers
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def icon_file():
    images = [dib(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main())
