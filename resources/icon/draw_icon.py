#!/usr/bin/env python3
"""Draws the Vemora application icon and writes it as resources/Vemora.ico.

The artwork is described below in unit coordinates (0..1, y downwards): a rounded tile
with a blue-to-teal gradient, a white "V" and an amber spark. Each size is rendered
from that description with 4x4 supersampling and stored as a 32-bit uncompressed bitmap
with its mask, largest first, as Windows expects of an application icon.

    python3 resources/icon/draw_icon.py [output.ico]
"""

import math
import os
import struct
import sys

SIZES = [96, 72, 64, 48, 32, 16]
SUPERSAMPLING = 4

TILE_MARGIN = 0.04
TILE_RADIUS = 0.22
TOP_COLOUR = (0x2B, 0x4F, 0xD8)
BOTTOM_COLOUR = (0x12, 0xB3, 0xA0)
V_STROKES = [((0.27, 0.30), (0.50, 0.75)), ((0.73, 0.30), (0.50, 0.75))]
V_WIDTH = 0.125
V_COLOUR = (0xFF, 0xFF, 0xFF)
SPARK_CENTRE = (0.50, 0.29)
SPARK_RADIUS = 0.085
SPARK_COLOUR = (0xFF, 0xB5, 0x3D)


def inside_tile(x, y):
    low, high = TILE_MARGIN + TILE_RADIUS, 1 - TILE_MARGIN - TILE_RADIUS
    dx = max(low - x, 0, x - high)
    dy = max(low - y, 0, y - high)
    return dx * dx + dy * dy <= TILE_RADIUS * TILE_RADIUS and TILE_MARGIN <= x <= 1 - TILE_MARGIN and TILE_MARGIN <= y <= 1 - TILE_MARGIN


def distance_to_segment(x, y, start, end):
    (ax, ay), (bx, by) = start, end
    length_squared = (bx - ax) ** 2 + (by - ay) ** 2
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / length_squared))
    return math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)))


def sample(x, y):
    """Colour and opacity of the artwork at one point."""
    if not inside_tile(x, y):
        return (0, 0, 0), 0.0
    if math.hypot(x - SPARK_CENTRE[0], y - SPARK_CENTRE[1]) <= SPARK_RADIUS:
        return SPARK_COLOUR, 1.0
    if any(distance_to_segment(x, y, start, end) <= V_WIDTH / 2 for start, end in V_STROKES):
        return V_COLOUR, 1.0
    t = (x + y) / 2
    gradient = tuple(round(top + (bottom - top) * t) for top, bottom in zip(TOP_COLOUR, BOTTOM_COLOUR))
    return gradient, 1.0


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUPERSAMPLING
    for row in range(size):
        pixels = []
        for column in range(size):
            totals = [0.0, 0.0, 0.0]
            coverage = 0.0
            for i in range(n):
                for j in range(n):
                    colour, alpha = sample((column + (j + 0.5) / n) / size, (row + (i + 0.5) / n) / size)
                    coverage += alpha
                    for k in range(3):
                        totals[k] += colour[k] * alpha
            if coverage == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append(tuple(round(total / coverage) for total in totals) + (round(255 * coverage / (n * n)),))
        rows.append(pixels)
    return rows


def bitmap(size):
    """One icon image: BITMAPINFOHEADER, BGRA pixels bottom-up, then the AND mask."""
    rows = render(size)
    mask_stride = (size + 31) // 32 * 4
    pixels = bytearray()
    mask = bytearray()
    for pixel_row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for column, (r, g, b, a) in enumerate(pixel_row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                mask_row[column // 8] |= 0x80 >> (column % 8)
        mask += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def icon_file(sizes):
    images = [bitmap(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Vemora.ico")
    output = sys.argv[1] if len(sys.argv) > 1 else default
    with open(output, "wb") as file:
        file.write(icon_file(SIZES))


if __name__ == "__main__":
    main()
