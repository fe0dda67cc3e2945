#!/usr/bin/env python3
"""Draws the toolbar images and the window icon as XPM files (32 x 32) into resources/, and the icon
once more as SVG for the desktop's icon theme.

Run it again after changing a drawing; the XPM and SVG files are committed."""
import math
import os

W = H = 32
OUT = os.path.join(os.path.dirname(__file__), "..", "resources")


def canvas():
    return [[None] * W for _ in range(H)]


def rect(c, x0, y0, x1, y1, col):
    for y in range(max(0, y0), min(H, y1 + 1)):
        for x in range(max(0, x0), min(W, x1 + 1)):
            c[y][x] = col


def disc(c, cx, cy, r, col):
    for y in range(H):
        for x in range(W):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                c[y][x] = col


def line(c, x0, y0, x1, y1, col, w=1):
    n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
    for i in range(n + 1):
        t = i / n
        x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        rect(c, int(x - w / 2 + 0.5), int(y - w / 2 + 0.5), int(x + w / 2 - 0.5), int(y + w / 2 - 0.5), col)


def plug(c, x, y, col, flip=False):
    # body with two prongs pointing right (or left when flipped)
    rect(c, x, y, x + 7, y + 9, col)
    px = x + 8 if not flip else x - 4
    rect(c, px, y + 2, px + 3, y + 3, "#c0c0c0")
    rect(c, px, y + 6, px + 3, y + 7, "#c0c0c0")


def socket(c, x, y, col):
    rect(c, x, y, x + 7, y + 9, col)
    rect(c, x + 1, y + 2, x + 2, y + 3, "#202020")
    rect(c, x + 1, y + 6, x + 2, y + 7, "#202020")


def connect_image():
    c = canvas()
    line(c, 1, 16, 8, 16, "#404040", 2)
    plug(c, 8, 11, "#1f8f2f")
    socket(c, 20, 11, "#1f8f2f")
    line(c, 28, 16, 31, 16, "#404040", 2)
    return c


def disconnect_image():
    c = canvas()
    line(c, 0, 16, 5, 16, "#404040", 2)
    plug(c, 5, 11, "#b02020")
    socket(c, 23, 11, "#b02020")
    line(c, 31, 16, 31, 16, "#404040", 2)
    line(c, 14, 6, 20, 26, "#b02020", 2)
    return c


def mac_image():
    c = canvas()
    rect(c, 9, 9, 24, 24, "#303030")  # chip
    for i in range(4):
        p = 11 + i * 4
        rect(c, p, 5, p + 1, 8, "#b0b0b0")
        rect(c, p, 25, p + 1, 28, "#b0b0b0")
        rect(c, 5, p, 8, p + 1, "#b0b0b0")
        rect(c, 25, p, 28, p + 1, "#b0b0b0")
    disc(c, 16.5, 16.5, 4, "#2060d0")  # the address going in
    return c


def icon_image():
    c = canvas()
    disc(c, *ICON_RING)
    rect(c, *ICON_CHIP)
    disc(c, *ICON_DOT)
    return c


# The icon's shapes, drawn by icon_image() in pixels and by icon_svg() as vectors.
ICON_RING = (16, 16, 15, "#2060d0")
ICON_CHIP = (9, 9, 23, 23, "#303030")
ICON_DOT = (16, 16, 3.5, "#f0c020")


def icon_svg():
    cx, cy, r, ring = ICON_RING
    x0, y0, x1, y1, chip = ICON_CHIP
    dx, dy, dr, dot = ICON_DOT
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
        '  <circle cx="%g" cy="%g" r="%g" fill="%s"/>\n'
        '  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>\n'
        '  <circle cx="%g" cy="%g" r="%g" fill="%s"/>\n'
        "</svg>\n" % (W, H, W, H, cx, cy, r, ring, x0, y0, x1 - x0 + 1, y1 - y0 + 1, chip, dx, dy, dr, dot)
    )


def write_xpm(name, c):
    colours = sorted({p for row in c for p in row if p})
    keys = "abcdefghijklmnopqrstuvwxyz"
    table = {col: keys[i] for i, col in enumerate(colours)}
    lines = ['"%d %d %d 1"' % (W, H, len(colours) + 1), '"  c None"']
    lines += ['"%s c %s"' % (table[col], col) for col in colours]
    lines += ['"' + "".join(table[p] if p else " " for p in row) + '"' for row in c]
    with open(os.path.join(OUT, name + ".xpm"), "w") as f:
        f.write("/* XPM */\nstatic const char *%s[] = {\n" % name.replace("-", "_"))
        f.write(",\n".join(lines) + "\n};\n")


write_xpm("tb-connect", connect_image())
write_xpm("tb-disconnect", disconnect_image())
write_xpm("tb-mac", mac_image())
write_xpm("app-icon", icon_image())
with open(os.path.join(OUT, "app-icon.svg"), "w") as f:
    f.write(icon_svg())
