"""Reads a clipboard bitmap that was prefixed with a BMP file header, with PIL, and compares
it with the source PNG blended over white by the documented rule. Prints one JSON object."""
import json
import struct
import sys

from PIL import Image


def blend(c, a):
    v = c * a / 255 + (1 - a / 255) * 255
    return int(v + 0.5)  # v >= 0: half away from zero


def main(bmp_path, png_path):
    raw = open(bmp_path, "rb").read()
    header = struct.unpack("<IiiHHIIiiII", raw[14:54])
    src = Image.open(png_path).convert("RGBA")
    got = Image.open(bmp_path)
    got.load()
    w, h = src.size
    stride = (w * 3 + 3) // 4 * 4
    mismatches = 0
    for y in range(h):
        for x in range(w):
            r, g, b, a = src.getpixel((x, y))
            want = (r, g, b) if a == 255 else (blend(r, a), blend(g, a), blend(b, a))
            if got.getpixel((x, y))[:3] != want:
                mismatches += 1
    # Row order and padding straight from the bytes: stored row j is picture row h-1-j.
    padding_nonzero = 0
    row_order_ok = True
    for j in range(h):
        row = raw[54 + j * stride: 54 + (j + 1) * stride]
        padding_nonzero += sum(1 for byte in row[w * 3:] if byte)
        r, g, b, a = src.getpixel((0, h - 1 - j))
        if a == 255 and (row[0], row[1], row[2]) != (b, g, r):
            row_order_ok = False
    print(json.dumps({
        "format": got.format, "mode": got.mode, "size": list(got.size), "biSize": header[0],
        "biWidth": header[1], "biHeight": header[2], "biPlanes": header[3], "biBitCount": header[4],
        "biCompression": header[5], "biSizeImage": header[6], "tail": list(header[7:]),
        "mismatches": mismatches, "padding_nonzero": padding_nonzero, "row_order_ok": row_order_ok,
        "bytes_after_header": len(raw) - 54, "stride": stride,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
