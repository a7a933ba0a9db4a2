#!/usr/bin/python3
"""Reads pixconv's BMP files back with two independent decoders.

Generated images and ImageMagick's built-in sample images are converted by
the pixconv binary named on the command line; each BMP must decode, with both
ImageMagick and Pillow, to exactly the input's pixels, at the depth that the
input's color count calls for.

Exits 77 (skipped) when a decoder is missing, unless PIXCONV_REQUIRE_DECODERS
is set, as CI does.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; another `convert` may come first on PATH


def missing(what):
    print(f"decoder missing: {what}")
    sys.exit(1 if os.environ.get("PIXCONV_REQUIRE_DECODERS") else 77)


try:
    from PIL import Image
except ImportError:
    missing("Pillow (Debian's python3-pil)")
if not os.access(CONVERT, os.X_OK):
    missing("ImageMagick (Debian's imagemagick)")


def ppm_bytes(width, height, pixels):
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def read_ppm(path):
    """Width, height and RGB bytes of a P6 file with a plain header."""
    data = open(path, "rb").read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    assert maxval == 255, path
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def generated_images(folder):
    rng = random.Random(2026)

    def palette_image(name, width, height, colors):
        palette = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(colors)]
        while len(set(palette)) < colors:
            palette = list(dict.fromkeys(palette))
            palette.append(bytes(rng.randrange(256) for _ in range(3)))
        pixels = [palette[i % colors] if i < colors else rng.choice(palette) for i in range(width * height)]
        write(name, width, height, b"".join(pixels))

    def write(name, width, height, raster):
        with open(os.path.join(folder, name + ".ppm"), "wb") as f:
            f.write(ppm_bytes(width, height, raster))

    for name, w, h, colors in [
        ("one", 1, 1, 1), ("two-odd", 7, 5, 2), ("sixteen", 17, 3, 16), ("seventeen", 16, 16, 17),
        ("full-256", 33, 9, 256), ("over-256", 31, 31, 257), ("wide", 1001, 2, 40), ("tall", 3, 700, 5),
    ]:
        palette_image(name, w, h, colors)
    write("noise", 64, 48, bytes(rng.randrange(256) for _ in range(64 * 48 * 3)))
    gradient = b"".join(bytes((x * 4, y * 4, (x + y) * 2)) for y in range(50) for x in range(61))
    write("gradient", 61, 50, gradient)


def builtin_images(folder):
    for name in ["rose", "logo", "netscape", "wizard", "granite"]:
        out = os.path.join(folder, name + ".ppm")
        subprocess.run([CONVERT, name + ":", "-depth", "8", "ppm:" + out], check=True)


def expected_depth(raster):
    colors = len({raster[i:i + 3] for i in range(0, len(raster), 3)})
    return 4 if colors <= 16 else 8 if colors <= 256 else 24


def main():
    pixconv = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="pixconv-decoders-")
    try:
        generated_images(folder)
        builtin_images(folder)
        names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".ppm"))
        run = subprocess.run([pixconv] + [n + ".ppm" for n in names], cwd=folder, capture_output=True)
        assert run.returncode == 0 and run.stderr == b"", run

        failures, depths = [], {}
        for name in names:
            width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
            bmp_path = os.path.join(folder, name + ".bmp")
            bmp = open(bmp_path, "rb").read()
            depth = struct.unpack_from("<H", bmp, 28)[0]
            depths[name] = depth
            if depth != expected_depth(raster):
                failures.append(f"{name}: depth {depth}, expected {expected_depth(raster)}")

            with Image.open(bmp_path) as image:
                if image.size != (width, height):
                    failures.append(f"{name}: Pillow size {image.size}")
                elif (image.mode == "P") != (depth <= 8):
                    failures.append(f"{name}: Pillow mode {image.mode} at depth {depth}")
                elif image.convert("RGB").tobytes() != raster:
                    failures.append(f"{name}: Pillow pixels differ")

            magick = subprocess.run([CONVERT, bmp_path, "-depth", "8", "rgb:-"], capture_output=True, check=True)
            if magick.stdout != raster:
                failures.append(f"{name}: ImageMagick pixels differ")

        for name in names:
            print(f"{name:>10}: {depths[name]:>2} bits")
        if failures:
            print("\n".join(failures))
            return 1
        print(f"{len(names)} images decoded exactly by Pillow and ImageMagick")
        return 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
