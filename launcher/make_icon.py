#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as a .ico file with one 32x32 256-colour image.

The drawing: a blue pit board with a white border, a white "P" and a chequered strip below it.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32


def palette():
    """The 6x6x6 colour cube followed by 40 greys: 256 entries of (red, green, blue)."""
    colours = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def cube(r, g, b):
    """Palette index of a colour of the cube, each channel 0..5."""
    return r * 36 + g * 6 + b


BOARD = cube(0, 1, 3)
WHITE = cube(5, 5, 5)
BLACK = cube(0, 0, 0)
ORANGE = cube(5, 3, 0)

LETTER_P = [
    "#####.",
    "##..##",
    "##..##",
    "#####.",
    "##....",
    "##....",
    "##....",
]


def inside_board(x, y):
    """A square with rounded corners of radius 4, one pixel in from the edge."""
    lo, hi, radius = 1, SIZE - 2, 4
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def draw():
    """Rows top to bottom of (palette index, transparent)."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not inside_board(x, y):
                row.append((BLACK, True))
                continue
            colour = BOARD
            if not (inside_board(x - 2, y) and inside_board(x + 2, y)
                    and inside_board(x, y - 2) and inside_board(x, y + 2)):
                colour = WHITE
            lx, ly = (x - 10) // 2, (y - 4) // 2
            if 0 <= lx < 6 and 0 <= ly < 7 and x >= 10 and y >= 4 and LETTER_P[ly][lx] == "#":
                colour = WHITE
            if 21 <= y <= 26 and 5 <= x <= 26:
                colour = WHITE if ((x - 5) // 3 + (y - 21) // 3) % 2 == 0 else BLACK
            if y == 19 and 5 <= x <= 26:
                colour = ORANGE
            row.append((colour, False))
        rows.append(row)
    return rows


def icon_bytes():
    rows = draw()
    colours = palette()
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    # Bitmaps run bottom-up; 32 pixels of 8 bits and 32 mask bits are whole 32-bit rows.
    pixels = b"".join(bytes(index for index, _ in row) for row in reversed(rows))
    mask = b"".join(
        sum(1 << (31 - x) for x, (_, clear) in enumerate(row) if clear).to_bytes(4, "big")
        for row in reversed(rows))
    image = header + table + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    # Width, height, colour count (0 stands for 256), reserved, planes, bits per pixel.
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
