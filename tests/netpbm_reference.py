#!/usr/bin/env python3
"""--netpbm against Netpbm's own reading, a table of bytes.

Each row is a file's bytes and what Netpbm 11's pamtopnm makes of it: the
pixels, or None where it refuses the file.  pixconv --netpbm -d 24 must give
the same, but for the rows that say why it departs, where pixconv's answer
stands beside pamtopnm's.  Where pamtopnm is installed (Debian: netpbm), each
row's record of its answer is checked against it too, so the table stays
true; PIXCONV_REQUIRE_DECODERS=1 makes it required.

usage: netpbm_reference.py PIXCONV
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

W, K = (255, 255, 255), (0, 0, 0)
ABC, DEF = (97, 98, 99), (100, 101, 102)


def pam(lines, raster=b"abc"):
    return b"P7\n" + lines + b"ENDHDR\n" + raster


RGB_PAM = b"WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"

# (what, bytes, pamtopnm's pixels or None, pixconv's where it departs, why)
ROWS = [
    # A number ends at the byte after its digits, whatever it is, or at a
    # comment, which goes with it.
    ("a letter ends each number", b"P6 2x1x255xabcdef", [ABC, DEF]),
    ("a comment right after the maximum value", b"P6 2 1 255#c\nabcdef", [ABC, DEF]),
    ("a form feed ends a number", b"P6 2\f1 255\nabcdef", [ABC, DEF]),
    ("a form feed after the maximum value", b"P6 2 1 255\fabcdef", [ABC, DEF]),
    ("a vertical tab after the maximum value", b"P6 2 1 255\vabcdef", [ABC, DEF]),
    ("a letter ends the height of a PBM", b"P4 8 1x\x55", [W, K, W, K, W, K, W, K]),
    # ...but before a number only spaces, tabs, line ends and comments.
    ("a form feed before a number", b"P6\f2 1 255\nabcdef", None),
    ("a vertical tab before a number", b"P6\v2 1 255\nabcdef", None),
    ("no raster byte after the header", b"P6 2 1 255", None),
    ("a maximum value of 0", b"P6 2 1 0\nabcdef", None),
    ("a maximum value of 65536", b"P6 2 1 65536\nabcdef", None),
    ("a number past 32 bits", b"P6 99999999999 1 255\nabc", None),
    # Plain rasters: the same rules for each sample.
    ("a letter ends a plain sample", b"P2 2 1 255\n1x2\n", [(1, 1, 1), (2, 2, 2)]),
    ("a form feed ends a plain sample", b"P2 2 1 255\n1\f2\n", [(1, 1, 1), (2, 2, 2)]),
    ("a comment right after a plain sample", b"P2 2 1 255\n1#c\n2\n", [(1, 1, 1), (2, 2, 2)]),
    ("a form feed before a plain sample", b"P2 2 1 255\n1 \f2\n", None),
    ("a sample above a 16-bit maximum", b"P2 3 1 65535\n1 100000 3\n", None),
    ("a plain PBM, bits without spaces", b"P1 2 1x01", [W, K]),
    ("a form feed between plain PBM bits", b"P1 2 1\n0\f1", None),
    ("the last plain sample and a byte after it", b"P3 1 1 255\n1 2 3x", [(1, 2, 3)]),
    ("the last plain sample ended by the file", b"P3 1 1 255\n1 2 3", None, [(1, 2, 3)],
     "an image whose every sample is there is whole: a missing line end after it loses nothing"),
    # PAM.
    ("anything after P7 on its line", pam(RGB_PAM).replace(b"P7\n", b"P7 junk\n"), [ABC]),
    ("P7 run into the next word", pam(RGB_PAM).replace(b"P7\n", b"P7junk\n"), [ABC]),
    ("anything after ENDHDR on its line", pam(RGB_PAM).replace(b"ENDHDR\n", b"ENDHDR junk\n"), [ABC]),
    ("a header line indented", pam(b" " + RGB_PAM), [ABC]),
    ("an empty TUPLTYPE", pam(b"WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE\n", b"a"), None),
    ("an unknown header line", pam(RGB_PAM + b"COLORS 3\n"), None),
    ("two numbers for WIDTH", pam(RGB_PAM.replace(b"WIDTH 1", b"WIDTH 1 2")), None),
    ("a word for WIDTH", pam(RGB_PAM.replace(b"WIDTH 1", b"WIDTH x")), None),
    ("no TUPLTYPE at DEPTH 3", pam(b"WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"), None, [ABC],
     "pamtopnm asks for -assume to take it as RGB, as the README says pixconv does; Netpbm's library reads it"),
    # Short rasters load with white pixels in pixconv, as every input does.
    ("a raw raster cut short", b"P5 3 1 255\nab", None, [(97, 97, 97), (98, 98, 98), W],
     "a short raster loads with its missing pixels white (-v warns, --strict refuses)"),
]


def bmp_pixels(data):
    """The pixels of a 24-bit BMP file, top row first."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) // 4 * 4
    pixels = []
    for y in range(height):
        row = offset + (height - 1 - y) * stride
        pixels += [(data[row + 3 * x + 2], data[row + 3 * x + 1], data[row + 3 * x]) for x in range(width)]
    return pixels


def pnm_pixels(data):
    """The pixels of the raw PBM, PGM or PPM that pamtopnm writes, at maximum 1 or 255."""
    fields, at = [], 2
    count = 2 if data[:2] == b"P4" else 3
    while len(fields) < count:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while data[at:at + 1].isdigit():
            at += 1
        fields.append(int(data[start:at]))
    at += 1
    width, height = fields[0], fields[1]
    if data[:2] == b"P4":
        stride = (width + 7) // 8
        return [K if data[at + y * stride + x // 8] >> (7 - x % 8) & 1 else W
                for y in range(height) for x in range(width)]
    channels = 3 if data[:2] == b"P6" else 1
    samples = data[at:at + width * height * channels]
    return [tuple(samples[i:i + 3]) if channels == 3 else (samples[i],) * 3
            for i in range(0, len(samples), channels)]


def main():
    pixconv = sys.argv[1]
    pamtopnm = shutil.which("pamtopnm")
    if not pamtopnm and os.environ.get("PIXCONV_REQUIRE_DECODERS") == "1":
        print("pamtopnm is required (Debian: netpbm)")
        return 1
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "in.pnm")
        for row in ROWS:
            what, data, netpbm = row[:3]
            ours = row[3] if len(row) > 3 else netpbm
            with open(path, "wb") as f:
                f.write(data)
            if pamtopnm:
                done = subprocess.run([pamtopnm, path], capture_output=True)
                answer = pnm_pixels(done.stdout) if done.returncode == 0 else None
                if answer != netpbm:
                    problems.append(f"{what}: pamtopnm gives {answer}, the table says {netpbm}")
            out = os.path.join(folder, "in.bmp")
            if os.path.exists(out):
                os.remove(out)
            done = subprocess.run([pixconv, "--netpbm", "-d", "24", "-q", path], capture_output=True)
            got = bmp_pixels(open(out, "rb").read()) if os.path.exists(out) else None
            if got != ours:
                problems.append(f"{what}: pixconv gives {got}, expected {ours} ({done.stderr!r})")
    for problem in problems:
        print("FAIL", problem)
    departures = sum(len(row) > 3 for row in ROWS)
    print(f"{len(ROWS) - len(problems)} passed, {len(problems)} failed; {departures} rows depart from Netpbm on "
          f"purpose; pamtopnm {'checked' if pamtopnm else 'not installed, so not checked'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
