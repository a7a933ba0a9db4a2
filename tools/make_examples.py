#!/usr/bin/python3
"""Writes the example images in examples/: one for each output depth."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def write(name, width, height, pixel):
    raster = bytearray()
    for y in range(height):
        for x in range(width):
            raster += bytes(pixel(x, y))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"P6\n# pixconv example\n%d %d\n255\n" % (width, height) + raster)


def flag(x, y):
    # Three bands and a disc: 4 colors, written at 4 bits.
    if (x - 30) ** 2 + (y - 30) ** 2 < 144:
        return (250, 200, 0)
    return [(0, 85, 164), (255, 255, 255), (239, 65, 53)][x * 3 // 90]


def bands(x, y):
    # 200 shades in vertical bands: written at 8 bits.
    k = x * 200 // 120
    return (k, 255 - k, (k * 3 + y // 40) % 256)


def sunset(x, y):
    # A smooth gradient with thousands of colors: written at 24 bits.
    return (255 - y * 2, 40 + x + y, 128 + (x * y) % 128)


os.makedirs(HERE, exist_ok=True)
write("flag.ppm", 90, 60, flag)
write("bands.ppm", 120, 80, bands)
write("sunset.ppm", 100, 100, sunset)
