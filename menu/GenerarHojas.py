#!/usr/bin/env python3
"""Draws Hojas.bmp, the strip of tree-node pictures of the menu editor.

One 144 x 16 bitmap in 16 colours (4 bits per pixel, the standard 16-colour palette), cut by the
form into nine 16 x 16 pictures: 0 a leaf, 1 the selected leaf, 2..8 the parents of levels 1 to 7.
Olive (128, 128, 0) is the background that the form makes transparent.

Run it from anywhere: python3 menu/GenerarHojas.py  (it writes Hojas.bmp beside itself).
"""

import os
import struct

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (128, 128, 128),
    (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, GRAY = range(8)
SILVER, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

SIZE = 16
COUNT = 9


def blank():
    return [[OLIVE] * SIZE for _ in range(SIZE)]


def rect(pic, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pic[y][x] = colour


def frame(pic, x0, y0, x1, y1, colour):
    for x in range(x0, x1 + 1):
        pic[y0][x] = pic[y1][x] = colour
    for y in range(y0, y1 + 1):
        pic[y][x0] = pic[y][x1] = colour


def leaf(lines, corner):
    """A sheet of paper with a folded corner and written lines."""
    pic = blank()
    rect(pic, 3, 1, 12, 14, WHITE)
    frame(pic, 3, 1, 12, 14, BLACK)
    for i in range(4):  # folded corner
        for x in range(12 - 3 + i, 13):
            pic[1 + i][x] = OLIVE if x > 12 - 3 + i else BLACK
    rect(pic, 9, 2, 11, 4, corner)
    for y in (5, 7, 9, 11):
        rect(pic, 5, y, 10, y, lines)
    return pic


def folder(body, level):
    """A closed folder in the level's colour, with one dot per level on its tab."""
    pic = blank()
    rect(pic, 1, 3, 7, 5, body)
    frame(pic, 1, 3, 7, 5, BLACK)
    rect(pic, 1, 5, 14, 13, body)
    frame(pic, 1, 5, 14, 13, BLACK)
    rect(pic, 2, 6, 13, 6, WHITE)
    for i in range(min(level, 6)):
        pic[4][2 + i] = BLACK if i % 2 == 0 else WHITE
    if level == 7:
        pic[9][7] = pic[9][8] = BLACK
    return pic


def pictures():
    pics = [leaf(GRAY, SILVER), leaf(NAVY, AQUA)]
    for level, colour in enumerate((YELLOW, LIME, AQUA, FUCHSIA, RED, BLUE, SILVER), start=1):
        pics.append(folder(colour, level))
    return pics


def bmp(pics):
    width, height = SIZE * len(pics), SIZE
    row_bytes = ((width * 4 + 31) // 32) * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up
        row = []
        for pic in pics:
            row.extend(pic[y])
        packed = bytearray((row[i] << 4) | row[i + 1] for i in range(0, width, 2))
        packed.extend(b"\0" * (row_bytes - len(packed)))
        pixels.extend(packed)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    return header + info + palette + bytes(pixels)


def main():
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Hojas.bmp")
    with open(target, "wb") as out:
        out.write(bmp(pictures()))


if __name__ == "__main__":
    main()
