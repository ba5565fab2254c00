#!/usr/bin/python3
"""Writes pictures the way phones write them into the folder given as the first argument, and
prints a JSON manifest of each file's stored size, the size it shows at and its byte count.

  portrait6.jpg, portrait8.jpg  a 3:4 portrait stored sideways, 2016 x 1512, with EXIF
                                orientation 6 (turn right to show) or 8 (turn left)
  photo48.jpg                   an 8000 x 6000 (48 Mpx) photo; with --full its content is
                                grainy, as a phone's is, and the file about 20 MB
  bomb.jpg                      a small JPEG whose header claims 30000 x 30000 pixels

and pictures a hostile peer sends, each small on the wire and large to decode:
  prog14000.jpg, prog11000.jpg  progressive JPEGs whose frame claims 14000 or 11000 pixels square
                                (the decoder keeps every coefficient, whatever the scale)
  prog6.jpg                     a real progressive 3000 x 2000 photo, which must still show
  lossless4500.webp             a flat 4500 x 4500 lossless WebP with alpha (its decoder keeps a plane of
                                its own beside the picture)
  deep5000.png                  a flat 5000 x 5000 PNG of 16 bits per channel

What the portraits show, as a person sees them: a red band over the top quarter, below it
blue on the left half and yellow on the right (so a turn the wrong way or a mirror shows).
"""
import json
import os
import sys

from PIL import Image

out = sys.argv[1]
full = "--full" in sys.argv[2:]
manifest = {}

RED, BLUE, YELLOW = (230, 20, 20), (20, 40, 230), (240, 220, 20)


def shown_portrait(w, h):
    im = Image.new("RGB", (w, h), BLUE)
    im.paste(YELLOW, (w // 2, h // 4, w, h))
    im.paste(RED, (0, 0, w, h // 4))
    return im


def record(name, stored, shown):
    manifest[name] = {"stored": list(stored), "shown": list(shown),
                      "bytes": os.path.getsize(os.path.join(out, name))}


def with_orientation(shown, orientation, name):
    # What the camera stored: the shown picture turned back.
    stored = shown.transpose(Image.Transpose.ROTATE_90 if orientation == 6 else Image.Transpose.ROTATE_270)
    exif = Image.Exif()
    exif[0x0112] = orientation
    stored.save(os.path.join(out, name), quality=90, exif=exif.tobytes())
    record(name, stored.size, shown.size)


portrait = shown_portrait(1512, 2016)
with_orientation(portrait, 6, "portrait6.jpg")
with_orientation(portrait, 8, "portrait8.jpg")

if full:
    tile = Image.frombytes("RGB", (1000, 750), os.urandom(1000 * 750 * 3))
    big = Image.new("RGB", (8000, 6000))
    for y in range(8):
        for x in range(8):
            big.paste(tile, (x * 1000, y * 750))
    big.paste(RED, (0, 0, 8000, 600))
    big.save(os.path.join(out, "photo48.jpg"), quality=50)
else:
    big = Image.new("RGB", (8000, 6000), BLUE)
    big.paste(RED, (0, 0, 8000, 1500))
    big.save(os.path.join(out, "photo48.jpg"), quality=80)
record("photo48.jpg", (8000, 6000), (8000, 6000))

# The frame header (SOF0) of a small JPEG made to claim 30000 x 30000.
small = Image.new("RGB", (16, 16), BLUE)
small.save(os.path.join(out, "bomb.jpg"), quality=80)
data = bytearray(open(os.path.join(out, "bomb.jpg"), "rb").read())
sof = data.index(b"\xff\xc0")
data[sof + 5:sof + 9] = (30000).to_bytes(2, "big") + (30000).to_bytes(2, "big")
open(os.path.join(out, "bomb.jpg"), "wb").write(bytes(data))
record("bomb.jpg", (30000, 30000), (30000, 30000))



def claiming(source, name, size, marker):
    data = bytearray(open(os.path.join(out, source), "rb").read())
    sof = data.index(marker)
    data[sof + 5:sof + 9] = size.to_bytes(2, "big") + size.to_bytes(2, "big")
    open(os.path.join(out, name), "wb").write(bytes(data))
    record(name, (size, size), (size, size))


Image.new("RGB", (16, 16), BLUE).save(os.path.join(out, "prog16.jpg"), quality=80, progressive=True)
claiming("prog16.jpg", "prog14000.jpg", 14000, b"\xff\xc2")
claiming("prog16.jpg", "prog11000.jpg", 11000, b"\xff\xc2")
os.remove(os.path.join(out, "prog16.jpg"))
prog = Image.new("RGB", (3000, 2000), BLUE)
prog.paste(RED, (0, 0, 3000, 500))
prog.save(os.path.join(out, "prog6.jpg"), quality=80, progressive=True)
record("prog6.jpg", (3000, 2000), (3000, 2000))
Image.new("RGBA", (4500, 4500), BLUE + (200,)).save(os.path.join(out, "lossless4500.webp"), lossless=True)
record("lossless4500.webp", (4500, 4500), (4500, 4500))
Image.new("I;16", (5000, 5000), 300).save(os.path.join(out, "deep5000.png"))
record("deep5000.png", (5000, 5000), (5000, 5000))

json.dump(manifest, sys.stdout)
