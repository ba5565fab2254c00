#!/usr/bin/python3
"""Draws the application logo, app/assets/images/app_icon.png, once; the PNG is kept in the
tree. A teal square (the view rounds its corners) with a white speech bubble."""
import os
from PIL import Image, ImageDraw

S = 512
img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
d = ImageDraw.Draw(img)
top, bottom = (0x2D, 0xD4, 0xBF), (0x0F, 0x9A, 0x8A)
for y in range(S):
    t = y / (S - 1)
    d.line([(0, y), (S, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
d.rounded_rectangle([104, 124, 408, 356], radius=84, fill=(255, 255, 255, 255))
d.polygon([(150, 330), (124, 414), (236, 350)], fill=(255, 255, 255, 255))
for x in (186, 256, 326):
    d.ellipse([x - 22, 218, x + 22, 262], fill=(0x14, 0xB8, 0xA6, 255))
out = os.path.join(os.path.dirname(__file__), "..", "..", "app", "assets", "images", "app_icon.png")
os.makedirs(os.path.dirname(out), exist_ok=True)
img.save(out, optimize=True)
