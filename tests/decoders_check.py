#!/usr/bin/python3
"""Reads pixconv's BMP files back with independent decoders.

Generated images and ImageMagick's built-in sample images are converted by
the pixconv binary named on the command line, with the default depths and
with depth lists and palettes (-d, --palette); each BMP must decode, with
both ImageMagick and Pillow, to exactly the input's pixels, at the depth and
with the color table that the input's colors and the options call for.
The opt-in kinds (16 bits, run-length encoding, 32 bits with alpha) are
read by gdk-pixbuf and SDL2 as well.

Exits 77 (skipped) when a decoder is missing, unless PIXCONV_REQUIRE_DECODERS
is set, as CI does.
"""
import ctypes
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import readers

CONVERT = readers.CONVERT


def missing(what):
    print(f"decoder missing: {what}")
    sys.exit(1 if os.environ.get("PIXCONV_REQUIRE_DECODERS") else 77)


try:
    from PIL import Image
except ImportError:
    missing("Pillow (Debian's python3-pil)")
if not os.access(CONVERT, os.X_OK):
    missing("ImageMagick (Debian's imagemagick)")
try:
    import gi
    gi.require_version("GdkPixbuf", "2.0")
except (ImportError, ValueError):
    missing("gdk-pixbuf (Debian's python3-gi and gir1.2-gdkpixbuf-2.0)")
try:
    ctypes.CDLL("libSDL2-2.0.so.0")
except OSError:
    missing("SDL2 (Debian's libsdl2-2.0-0)")


def ppm_bytes(width, height, pixels):
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def header_fields(data):
    """Width, height and maximum value of a P5 or P6 header, and where its
    raster starts."""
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
    return fields, pos + 1


def read_ppm(path):
    """Width, height and RGB bytes of a P6 file with a plain header."""
    data = open(path, "rb").read()
    (width, height, maxval), at = header_fields(data)
    assert maxval == 255, path
    return width, height, data[at:at + width * height * 3]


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
    # Black and white at widths around a byte of 1-bit pixels; gray images
    # on the 4-bit ramp and off it.
    for width in (1, 7, 8, 9, 33):
        write(f"bw-{width}", width, 3, b"".join(b"\0\0\0" if rng.random() < 0.5 else b"\xff\xff\xff"
                                               for _ in range(width * 3)))
    write("gray-ramp16", 20, 4, b"".join(bytes([17 * rng.randrange(16)] * 3) for _ in range(80)))
    write("gray", 30, 9, b"".join(bytes([rng.randrange(256)] * 3) for _ in range(270)))
    # A palette: the colors of "sixteen" in reverse order and two more.
    sixteen = read_ppm(os.path.join(folder, "sixteen.ppm"))[2]
    colors = list(dict.fromkeys(sixteen[i:i + 3] for i in range(0, len(sixteen), 3)))[::-1]
    colors += [b"\x01\x02\x03", b"\xfe\xfd\xfc"]
    write("palette", len(colors), 1, b"".join(colors))
    gradient = b"".join(bytes((x * 4, y * 4, (x + y) * 2)) for y in range(50) for x in range(61))
    write("gradient", 61, 50, gradient)
    # Colors exact at 16 bits: every 5- and 6-bit level, widened.
    write("rgb565", 67, 33, b"".join(bytes((widened(x % 32, 5), widened((x + y) % 64, 6), widened(y % 32, 5)))
                                     for y in range(33) for x in range(67)))


def widened(value, bits):
    """A sample of `bits` bits widened to 8 by repeating its top bits."""
    return (value << (8 - bits) | value >> (2 * bits - 8)) & 0xFF


def exact_565(raster):
    return all(widened(s >> 3, 5) == s if i % 3 != 1 else widened(s >> 2, 6) == s for i, s in enumerate(raster))


def floored_565(raster):
    """The samples as readers that widen by v * 255 / max, rounded down, read
    them back (Pillow, SDL2)."""
    return bytes((s >> 3) * 255 // 31 if i % 3 != 1 else (s >> 2) * 255 // 63 for i, s in enumerate(raster))


def misreading(path, width, height, want, alpha=False):
    """The readers that do not read `path` as `want(reader)`: its size, and
    its pixels as RGB bytes (RGBA with `alpha`)."""
    wrong = []
    for reader, read in readers.READERS.items():
        got = read(path, alpha=alpha)
        if got is None or got[:2] != (width, height) or got[3] != want(reader):
            wrong.append(reader)
    return wrong


def run_length(pixconv, folder, names):
    """--rle: every 4- and 8-bit file encoded, and read exactly by every
    reader; the others as without it."""
    failures = []
    encoded = 0
    for label, options in (("--rle", ["--rle"]), ("--rle -d 1,8,24", ["--rle", "-d", "1,8,24"])):
        out = os.path.join(folder, "out-rle-" + str(len(options)))
        os.mkdir(out)
        subprocess.run([pixconv, "-q", "-o", out] + options + [n + ".ppm" for n in names], cwd=folder, check=True)
        for name in names:
            width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
            path = os.path.join(out, name + ".bmp")
            bmp = open(path, "rb").read()
            depth, compression, image_size = struct.unpack_from("<HII", bmp, 28)
            offset = struct.unpack_from("<I", bmp, 10)[0]
            if compression != {4: 2, 8: 1}.get(depth, 0):
                failures.append(f"{label}: {name}: compression {compression} at {depth} bits")
            if struct.unpack_from("<I", bmp, 2)[0] != len(bmp) or image_size != len(bmp) - offset:
                failures.append(f"{label}: {name}: sizes in the header")
            encoded += compression != 0
            failures += [f"{label}: {name}: {reader} reads other pixels"
                         for reader in misreading(path, width, height, lambda reader: raster)]
    if encoded < 10:
        failures.append(f"--rle: only {encoded} files encoded")
    return failures


def with_alpha(pixconv, folder):
    """-d 32: PAM images with alpha, 8- and 16-bit samples, read back with
    their alpha exactly by every reader."""
    failures = []
    rng = random.Random(32)
    out = os.path.join(folder, "out-32")
    os.mkdir(out)
    images = {}
    for name, width, height, maxval in [("alpha", 37, 11, 255), ("alpha-wide", 300, 2, 255), ("alpha16", 9, 7, 65535)]:
        pixels = []
        for i in range(width * height):
            rgba = [rng.randrange(256) for _ in range(3)] + [(i * 37) % 256]
            pixels.append(rgba)
        if maxval == 255:
            raster = bytes(v for p in pixels for v in p)
        else:
            raster = b"".join(struct.pack(">4H", *(v * 257 for v in p)) for p in pixels)
        with open(os.path.join(folder, name + ".pam"), "wb") as f:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height, maxval)
                    + raster)
        images[name] = (width, height, bytes(v for p in pixels for v in p))
    subprocess.run([pixconv, "-q", "--netpbm", "-d", "4,8,24,32", "-o", out] + [n + ".pam" for n in images],
                   cwd=folder, check=True)
    for name, (width, height, rgba) in images.items():
        path = os.path.join(out, name + ".bmp")
        bmp = open(path, "rb").read()
        header, depth, compression = struct.unpack_from("<I", bmp, 14)[0], *struct.unpack_from("<HI", bmp, 28)
        if (header, depth, compression) != (124, 32, 3) or struct.unpack_from("<I", bmp, 10)[0] != 138:
            failures.append(f"-d 32: {name}: header {header}, depth {depth}, compression {compression}")
        failures += [f"-d 32: {name}: {reader} reads other pixels or alpha"
                     for reader in misreading(path, width, height, lambda reader: rgba, alpha=True)]
    return failures


def rgb565(pixconv, folder, names):
    """-d 16,24: 16 bits exactly where every color is exact there; every
    reader reads the 565 codes, widened its own way."""
    failures = []
    out = os.path.join(folder, "out-16")
    os.mkdir(out)
    subprocess.run([pixconv, "-q", "-o", out, "-d", "16,24"] + [n + ".ppm" for n in names], cwd=folder, check=True)
    sixteen = 0
    for name in names:
        width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
        path = os.path.join(out, name + ".bmp")
        bmp = open(path, "rb").read()
        depth = struct.unpack_from("<H", bmp, 28)[0]
        if depth != (16 if exact_565(raster) else 24):
            failures.append(f"-d 16,24: {name}: depth {depth}")
            continue
        if depth != 16:
            continue
        sixteen += 1
        failures += [f"-d 16,24: {name}: {problem}" for problem in reader_constraints(bmp, width, height)]
        floored = floored_565(raster)
        failures += [f"-d 16,24: {name}: {reader} reads other pixels"
                     for reader in misreading(path, width, height,
                                              lambda reader: floored if reader in ("Pillow", "SDL2") else raster)]
    if sixteen < 3:
        failures.append(f"-d 16,24: only {sixteen} images at 16 bits")
    # Reduced to RGB565: every image at 16 bits, exact ones as they are,
    # and every reader reads the codes written, widened its own way.
    out = os.path.join(folder, "out-16-reduced")
    os.mkdir(out)
    subprocess.run([pixconv, "-q", "-o", out, "-d", "16", "--dither", "floyd-steinberg"] + [n + ".ppm" for n in names],
                   cwd=folder, check=True)
    for name in names:
        width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
        path = os.path.join(out, name + ".bmp")
        bmp = open(path, "rb").read()
        stride = (width * 2 + 3) // 4 * 4
        codes = [struct.unpack_from("<H", bmp, 66 + (height - 1 - y) * stride + 2 * x)[0]
                 for y in range(height) for x in range(width)]
        written = bytes(v for c in codes for v in (widened(c >> 11, 5), widened(c >> 5 & 63, 6), widened(c & 31, 5)))
        if exact_565(raster) and written != raster:
            failures.append(f"--dither to 16 bits: {name}: an exact image was changed")
        floored = floored_565(written)
        failures += [f"--dither to 16 bits: {name}: {reader} reads other pixels"
                     for reader in misreading(path, width, height,
                                              lambda reader: floored if reader in ("Pillow", "SDL2") else written)]
    return failures


def builtin_images(folder):
    for name in ["rose", "logo", "netscape", "wizard", "granite"]:
        out = os.path.join(folder, name + ".ppm")
        subprocess.run([CONVERT, name + ":", "-depth", "8", "ppm:" + out], check=True)


def colors_in_order(raster):
    return list(dict.fromkeys(raster[i:i + 3] for i in range(0, len(raster), 3)))


def gray_ramp(depth):
    levels = 1 << depth
    return [bytes([k * 255 // (levels - 1)] * 3) for k in range(levels)]


def reader_constraints(bmp, width, height):
    """What strict readers demand of a BMP file (firmware splash screens and
    logos, boot loaders, display libraries), as far as the bytes show it:
    the problems found, none when every demand is met."""
    problems = []
    kind, size, _, _, offset = struct.unpack_from("<2sIHHI", bmp, 0)
    (info, w, h, planes, depth, compression, image_size, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", bmp, 14)
    table = 1 << depth if depth <= 8 else 0
    stride = (width * depth + 31) // 32 * 4
    # 16 bits: BI_BITFIELDS, the masks of RGB565 after the header.
    masks = 12 if depth == 16 else 0
    if kind != b"BM" or size != len(bmp):
        problems.append(f"file header: {kind!r}, size {size} of a {len(bmp)}-byte file")
    if info != 40 or planes != 1 or compression != (3 if masks else 0):
        problems.append(f"info header of {info} bytes, {planes} planes, compression {compression}")
    if masks and struct.unpack_from("<3I", bmp, 54) != (0xF800, 0x07E0, 0x001F):
        problems.append(f"masks {struct.unpack_from('<3I', bmp, 54)}")
    if (w, h) != (width, height):
        problems.append(f"{w}x{h}: not {width}x{height} bottom-up")
    if used != table or offset != 54 + 4 * table + masks:
        problems.append(f"a color table of {used} entries at depth {depth}, pixels at {offset}")
    if image_size != stride * height or len(bmp) != offset + stride * height:
        problems.append(f"pixels of {image_size} bytes, not {height} rows of {stride}")
    return problems


def one_bit_table(colors):
    """A 1-bit table of the image's own colors: the darker first by luma
    (first appearance where equal); one color gets black before it when it
    is at least mid-gray, white after it otherwise."""
    luma = lambda c: 299 * c[0] + 587 * c[1] + 114 * c[2]
    if len(colors) == 1:
        c = colors[0]
        return [b"\0\0\0", c] if luma(c) >= 127500 else [c, b"\xff\xff\xff"]
    return sorted(colors, key=luma)


def expected(raster, depths, palette):
    """The depth and the color table (RGB triples) that the options call for."""
    colors = colors_in_order(raster)
    for depth in depths:
        if depth == 24:
            return 24, []
        table = colors if palette is None else gray_ramp(depth) if palette == "gray" else palette
        if len(table) <= 1 << depth and set(colors) <= set(table):
            if depth == 1 and palette is None:
                table = one_bit_table(colors)
            return depth, table
    return None, []


def netpbm_rounding(path):
    """The RGB bytes of a raw PGM or PPM whose maximum value is neither 255
    nor 1, each sample scaled as Netpbm's tools scale it; None otherwise."""
    data = open(path, "rb").read()
    if data[:2] not in (b"P5", b"P6"):
        return None
    (width, height, maxval), at = header_fields(data)
    if maxval in (1, 255):
        return None
    raster = data[at:]
    size = 2 if maxval > 255 else 1
    samples = [int.from_bytes(raster[i:i + size], "big") for i in range(0, len(raster), size)]
    scaled = bytes((v * 255 + maxval // 2) // maxval for v in samples)
    if data[:2] == b"P5":
        scaled = b"".join(bytes([v, v, v]) for v in scaled)
    return scaled[:width * height * 3]


def netpbm_forms(pixconv, folder):
    """Other Netpbm forms of some images, written by ImageMagick, converted
    with --netpbm: each BMP must decode, with both decoders, to what
    ImageMagick reads from the input at 8 bits a sample; for maximum values
    other than 255 and 1, whose samples ImageMagick scales with a rounding of
    its own (it may give one less), to the Netpbm rounding worked out here
    from the raw samples, which ImageMagick's must be within 1 of."""
    forms = {
        "plain.ppm": ["-compress", "none"],
        "16bit.ppm": ["-depth", "16"],
        "10bit.ppm": ["-depth", "10"],
        "gray.pgm": ["-colorspace", "gray"],
        "plain-gray.pgm": ["-colorspace", "gray", "-compress", "none"],
        "16bit-gray.pgm": ["-colorspace", "gray", "-depth", "16"],
        "rgb.pam": [],
        "bits.pbm": ["-monochrome"],
        "plain-bits.pbm": ["-monochrome", "-compress", "none"],
    }
    sources = ["gradient", "sixteen", "two-odd", "wide", "rose"]
    work = os.path.join(folder, "netpbm")
    os.mkdir(work)
    made = []
    for source in sources:
        for suffix, options in forms.items():
            name = f"{source}-{suffix}"
            subprocess.run([CONVERT, os.path.join(folder, source + ".ppm")] + options + [os.path.join(work, name)],
                           check=True)
            made.append(name)
    run = subprocess.run([pixconv, "--netpbm", "-q"] + made, cwd=work, capture_output=True)
    failures = [] if run.returncode == 0 and run.stderr == b"" else [f"--netpbm run: {run}"]
    for name in made:
        wanted = subprocess.run([CONVERT, os.path.join(work, name), "-depth", "8", "rgb:-"], capture_output=True,
                                check=True).stdout
        scaled = netpbm_rounding(os.path.join(work, name))
        if scaled is not None:
            if len(scaled) != len(wanted) or any(abs(a - b) > 1 for a, b in zip(scaled, wanted)):
                failures.append(f"--netpbm {name}: ImageMagick reads it far from the Netpbm rounding")
            wanted = scaled
        bmp_path = os.path.join(work, name.rsplit(".", 1)[0] + ".bmp")
        depth = struct.unpack_from("<H", open(bmp_path, "rb").read(), 28)[0]
        if depth != expected(wanted, [4, 8, 24], None)[0]:
            failures.append(f"--netpbm {name}: depth {depth}")
        with Image.open(bmp_path) as image:
            if image.convert("RGB").tobytes() != wanted:
                failures.append(f"--netpbm {name}: Pillow pixels differ")
        magick = subprocess.run([CONVERT, bmp_path, "-depth", "8", "rgb:-"], capture_output=True, check=True)
        if magick.stdout != wanted:
            failures.append(f"--netpbm {name}: ImageMagick pixels differ")
    print(f"{len(made)} Netpbm images of {len(forms)} forms decoded as ImageMagick reads the inputs")
    return failures


def reductions(pixconv, folder, names):
    """Every image reduced in several ways, read back: a file that strict
    readers take, whose pixels Pillow and ImageMagick read alike, each one a
    color of the table, and the image itself where its colors fit."""
    ways = [
        (["--colors", "16"], None),
        (["--colors", "256", "--dither", "none"], None),
        (["--colors", "2", "-d", "1,8"], None),
        (["--palette", "#000,#fff,#f00,#0f0,#00f,#ff0,#f80", "-d", "4", "--dither", "atkinson"],
         [bytes.fromhex(c) for c in ("000000", "ffffff", "ff0000", "00ff00", "0000ff", "ffff00", "ff8800")]),
        (["--palette", "gray", "-d", "1", "--dither", "bayer"], [b"\0\0\0", b"\xff\xff\xff"]),
    ]
    failures = []
    for k, (options, fixed) in enumerate(ways):
        out = os.path.join(folder, "reduced-%d" % k)
        os.mkdir(out)
        run = subprocess.run([pixconv, "-q", "-o", out] + options + [n + ".ppm" for n in names], cwd=folder,
                             capture_output=True)
        if run.returncode != 0 or run.stderr:
            failures.append(f"{' '.join(options)}: {run}")
            continue
        for name in names:
            width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
            bmp_path = os.path.join(out, name + ".bmp")
            bmp = open(bmp_path, "rb").read()
            where = f"{' '.join(options)}: {name}"
            failures += [f"{where}: {problem}" for problem in reader_constraints(bmp, width, height)]
            depth = struct.unpack_from("<H", bmp, 28)[0]
            if depth > 8:
                failures.append(f"{where}: written at {depth} bits")
                continue
            table = {bytes(reversed(bmp[54 + 4 * i:57 + 4 * i])) for i in range(1 << depth)}
            with Image.open(bmp_path) as image:
                pillow = image.convert("RGB").tobytes()
            magick = subprocess.run([CONVERT, bmp_path, "-depth", "8", "rgb:-"], capture_output=True, check=True)
            if magick.stdout != pillow:
                failures.append(f"{where}: Pillow and ImageMagick read different pixels")
            used = {pillow[i:i + 3] for i in range(0, len(pillow), 3)}
            if not used <= table or (fixed and not used <= set(fixed)):
                failures.append(f"{where}: a color outside the table")
            colors = {raster[i:i + 3] for i in range(0, len(raster), 3)}
            limit = int(options[1]) if options[0] == "--colors" else None
            fits = len(colors) <= limit if limit else colors <= set(fixed)
            if fits and pillow != raster:
                failures.append(f"{where}: an image that fits was not written exactly")
            if limit and len(used) > limit:
                failures.append(f"{where}: {len(used)} colors, not at most {limit}")
    return failures


def main():
    pixconv = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="pixconv-decoders-")
    try:
        generated_images(folder)
        builtin_images(folder)
        names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".ppm"))
        palette = colors_in_order(read_ppm(os.path.join(folder, "palette.ppm"))[2])
        passes = [
            ("default", [], [4, 8, 24], None),
            ("-d 1,4,8,24", ["-d", "1,4,8,24"], [1, 4, 8, 24], None),
            ("-d 8,24", ["-d", "8,24"], [8, 24], None),
            ("--palette gray", ["--palette", "gray", "-d", "1,4,8,24"], [1, 4, 8, 24], "gray"),
            ("--palette palette.ppm", ["--palette", "palette.ppm"], [4, 8, 24], palette),
        ]
        failures, depths = [], {}
        for label, options, depth_list, fixed in passes:
            out = os.path.join(folder, "out-" + str(len(depths)))
            os.mkdir(out)
            run = subprocess.run([pixconv, "-o", out] + options + [n + ".ppm" for n in names], cwd=folder,
                                 capture_output=True)
            assert run.returncode == 0 and run.stderr == b"", run
            for name in names:
                width, height, raster = read_ppm(os.path.join(folder, name + ".ppm"))
                bmp_path = os.path.join(out, name + ".bmp")
                bmp = open(bmp_path, "rb").read()
                depth = struct.unpack_from("<H", bmp, 28)[0]
                depths[label, name] = depth
                want, table = expected(raster, depth_list, fixed)
                where = f"{label}: {name}"
                if depth != want:
                    failures.append(f"{where}: depth {depth}, expected {want}")
                failures += [f"{where}: {problem}" for problem in reader_constraints(bmp, width, height)]
                entries = [bytes(reversed(bmp[54 + 4 * i:57 + 4 * i])) for i in range(len(table))]
                if depth <= 8 and entries != table:
                    failures.append(f"{where}: color table differs")

                with Image.open(bmp_path) as image:
                    if image.size != (width, height):
                        failures.append(f"{where}: Pillow size {image.size}")
                    elif (image.mode in ("P", "L", "1")) != (depth <= 8):
                        failures.append(f"{where}: Pillow mode {image.mode} at depth {depth}")
                    elif image.convert("RGB").tobytes() != raster:
                        failures.append(f"{where}: Pillow pixels differ")

                magick = subprocess.run([CONVERT, bmp_path, "-depth", "8", "rgb:-"], capture_output=True, check=True)
                if magick.stdout != raster:
                    failures.append(f"{where}: ImageMagick pixels differ")

        failures += netpbm_forms(pixconv, folder)
        failures += reductions(pixconv, folder, names)
        failures += rgb565(pixconv, folder, names)
        failures += run_length(pixconv, folder, names)
        failures += with_alpha(pixconv, folder)
        for name in names:
            print(f"{name:>12}: " + ", ".join(f"{depths[p[0], name]:>2}" for p in passes) + " bits")
        if failures:
            print("\n".join(failures))
            return 1
        print(f"{len(names)} images in {len(passes)} ways decoded exactly by Pillow and ImageMagick, reduced in 5 "
              "ways to tables that both read alike, and at 16 bits, run-length encoded and at 32 bits with alpha "
              "read alike by four readers")
        return 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
