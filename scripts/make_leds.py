#!/usr/bin/env python3
"""Draws the lamp pictures (15 x 15, 16 colours, 4-bit BMP) into resources/leds/ and writes resources/leds.qrc.

Each lamp is a round light in a grey bezel, bright when lit and dark otherwise; the bulb glows yellow with rays
when lit. The bottom-left pixel holds the background colour, which the lamp control draws as transparent: olive
for every design except yellow, whose dark picture is itself olive and so gets a purple background.

Run it again after changing a drawing; the BMP files and the .qrc are committed."""
import math
import os
import struct

W = H = 15
HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "resources")

# The standard 16-colour palette, in the order of its indices.
PALETTE = [
    ("black", 0x000000), ("maroon", 0x800000), ("green", 0x008000), ("olive", 0x808000),
    ("navy", 0x000080), ("purple", 0x800080), ("teal", 0x008080), ("gray", 0x808080),
    ("silver", 0xC0C0C0), ("red", 0xFF0000), ("lime", 0x00FF00), ("yellow", 0xFFFF00),
    ("blue", 0x0000FF), ("fuchsia", 0xFF00FF), ("aqua", 0x00FFFF), ("white", 0xFFFFFF),
]
INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}

# Kind: (resource stem, bright colour, dark colour, background)
LAMPS = [
    ("RED", "red", "maroon", "olive"),
    ("GREEN", "lime", "green", "olive"),
    ("BLUE", "blue", "navy", "olive"),
    ("YELLOW", "yellow", "olive", "purple"),
    ("PURPLE", "fuchsia", "purple", "olive"),
]


def dist(x, y, cx, cy):
    return math.hypot(x + 0.5 - cx, y + 0.5 - cy)


def lamp(bright, dark, background, lit):
    body, rim, glint = (bright, dark, "white") if lit else (dark, "black", "gray")
    c = [[background] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            d = dist(x, y, 7.5, 7.5)
            if d > 7.3:
                continue
            if d > 5.3:
                # sunken bezel: shadow on the upper left, light on the lower right
                if d > 6.4:
                    c[y][x] = "gray" if x + y < 14 else "white"
                else:
                    c[y][x] = "silver"
            elif dist(x, y, 5.8, 5.8) <= 1.3:
                c[y][x] = glint
            elif d > 4.0 and x + y > 15:
                c[y][x] = rim
            else:
                c[y][x] = body
    return c


def bulb(lit):
    c = [["olive"] * W for _ in range(H)]
    cx, cy = 7.5, 6.0
    if lit:
        for angle in (-90, -45, -135, -10, -170, 30, 150):
            a = math.radians(angle)
            for r in (5.2, 6.3):
                x, y = int(cx + r * math.cos(a)), int(cy + r * math.sin(a))
                if 0 <= x < W and 0 <= y < H:
                    c[y][x] = "yellow"
    for y in range(H):
        for x in range(W):
            d = dist(x, y, cx, cy)
            if d <= 3.8:
                if lit:
                    c[y][x] = "white" if dist(x, y, 6.8, 5.2) <= 1.5 else "yellow"
                else:
                    c[y][x] = "silver" if dist(x, y, 6.8, 5.2) <= 1.2 else "gray"
    for x in range(6, 9):
        c[10][x] = "silver"
        c[11][x] = "gray"
        c[12][x] = "silver"
        c[13][x] = "gray"
    c[14][7] = "black"
    return c


def write_bmp(path, pixels):
    row_bytes = ((W * 4 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(pixels):  # BMP rows run bottom-up
        line = bytearray(row_bytes)
        for x, name in enumerate(row):
            i = INDEX[name]
            line[x // 2] |= i << 4 if x % 2 == 0 else i
        data += line
    palette = b"".join(struct.pack("<BBBB", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0) for _, rgb in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + data)


def main():
    os.makedirs(os.path.join(RES, "leds"), exist_ok=True)
    pictures = {}
    for stem, bright, dark, background in LAMPS:
        pictures["LED%sON" % stem] = lamp(bright, dark, background, True)
        pictures["LED%sOFF" % stem] = lamp(bright, dark, background, False)
    pictures["LEDBULBON"] = bulb(True)
    pictures["LEDBULBOFF"] = bulb(False)
    entries = []
    for name, pixels in pictures.items():
        write_bmp(os.path.join(RES, "leds", name + ".bmp"), pixels)
        entries.append('    <file alias="%s">leds/%s.bmp</file>' % (name, name))
    with open(os.path.join(RES, "leds.qrc"), "w") as f:
        f.write('<RCC>\n  <qresource prefix="/leds">\n%s\n  </qresource>\n</RCC>\n' % "\n".join(entries))


main()
