#!/usr/bin/env python3
"""Draws the application icon and writes it as one .ico with the seven sizes the runner
ships (16 to 256 px, 32 bits per pixel). Standard library only: the small sizes are
bottom-up BGRA bitmaps with their AND mask, 256 px is a PNG, as Windows expects.

The picture: a teal rounded square with a white speech bubble, drawn by sampling each
pixel 4x4 times so the edges stay smooth at every size.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
TEAL = (0x14, 0xB8, 0xA6)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_bubble(x, y):
    # The bubble's body and its tail at the lower left, in units of the icon's side.
    if inside_rounded(x, y, 0.22, 0.24, 0.78, 0.66, 0.12):
        return True
    # Tail: a triangle below the body.
    ax, ay, bx, by, cx, cy = 0.30, 0.62, 0.46, 0.64, 0.26, 0.80
    d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
    l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d
    l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d
    return l1 >= 0 and l2 >= 0 and l1 + l2 <= 1


def pixels(size):
    """Rows top-down of (r, g, b, a)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            bg = fg = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded(x, y, 0.02, 0.02, 0.98, 0.98, 0.2):
                        bg += 1
                        if inside_bubble(x, y):
                            fg += 1
            n = SAMPLES * SAMPLES
            a = bg / n
            if bg == 0:
                row.append((0, 0, 0, 0))
                continue
            t = fg / bg
            rgb = tuple(round(TEAL[i] * (1 - t) + WHITE[i] * t) for i in range(3))
            row.append(rgb + (round(a * 255),))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(xor) + bytes(mask)


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def main(out):
    images = []
    for size in SIZES:
        rows = pixels(size)
        images.append((size, png_entry(size, rows) if size == 256 else bmp_entry(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        side = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        data += blob
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
