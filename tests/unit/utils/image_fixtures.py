#!/usr/bin/python3
"""Writes the image fixtures into the folder given as the only argument and prints a JSON
manifest: for each file its format, size and SHA-256, and the grey value of every pixel of
the TIFF files (which are written by hand so that both byte orders exist).
"""
import hashlib
import json
import os
import struct
import sys

from PIL import Image

out = sys.argv[1]
manifest = {}


def record(name, width, height, **extra):
    data = open(os.path.join(out, name), "rb").read()
    manifest[name] = {"width": width, "height": height, "sha256": hashlib.sha256(data).hexdigest(), **extra}


def gradient(w, h):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256) for y in range(h) for x in range(w)])
    return im


base = gradient(23, 17)
base.save(os.path.join(out, "a.png"))
record("a.png", 23, 17)
base.save(os.path.join(out, "a.jpg"), quality=61)
record("a.jpg", 23, 17)
base.save(os.path.join(out, "a.bmp"))
record("a.bmp", 23, 17)

# Animated GIF and WebP: kept bytes must keep every frame.
frames = [gradient(19, 11), gradient(19, 11).transpose(Image.Transpose.FLIP_LEFT_RIGHT)]
frames[0].save(os.path.join(out, "anim.gif"), save_all=True, append_images=frames[1:], duration=80, loop=0)
record("anim.gif", 19, 11)
frames[0].save(os.path.join(out, "anim.webp"), save_all=True, append_images=frames[1:], duration=80, loop=0)
record("anim.webp", 19, 11)


def tiff(name, order, w, h):
    """An uncompressed 8-bit greyscale TIFF, one strip, in the given byte order."""
    pixels = bytes((x * 29 + y * 7) % 256 for y in range(h) for x in range(w))
    e = "<" if order == b"II" else ">"
    entries = [  # tag, type (3 short, 4 long), value
        (256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1),
        (273, 4, 0), (277, 3, 1), (278, 4, h), (279, 4, len(pixels)),
    ]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    ifd = struct.pack(e + "H", len(entries))
    for tag, typ, value in entries:
        if tag == 273:
            value = data_offset
        if typ == 3:
            ifd += struct.pack(e + "HHIHH", tag, typ, 1, value, 0)
        else:
            ifd += struct.pack(e + "HHII", tag, typ, 1, value)
    ifd += struct.pack(e + "I", 0)
    head = order + struct.pack(e + "HI", 42, ifd_offset)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + ifd + pixels)
    # Another reader agrees that the hand-written file is what it should be.
    with Image.open(os.path.join(out, name)) as check:
        assert check.size == (w, h) and check.tobytes() == pixels, name
    record(name, w, h, grey=list(pixels))


tiff("le.tiff", b"II", 13, 9)
tiff("be.tif", b"MM", 13, 9)

with open(os.path.join(out, "notes.txt"), "wb") as f:
    f.write("这不是图片\n".encode())
record("notes.txt", 0, 0)

json.dump(manifest, sys.stdout)
