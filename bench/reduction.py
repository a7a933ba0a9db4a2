#!/usr/bin/python3
"""Quality and speed of pixconv's color reduction against ImageMagick and
pngquant, in one run.

    bench/reduction.py PIXCONV PHOTO.jpg ... [--out DIR] [--timing-size 6000x4000]

The photographs are decoded to PPM by ImageMagick.  For each one, each
fixed palette (black/white/red, 7 colors, 2 gray levels) and each method,
pixconv writes a BMP; ImageMagick writes PPM for the same reduction and
pngquant PNG.  Every output is read back with Pillow and compared with the
input by the mean CIEDE2000 difference, after a Gaussian blur of sigma 1
pixel in linear light on both (how a dithered image is seen), and without
the blur for the mappings without dithering.  The metric is checked first
on the published CIEDE2000 test pairs.

Then one photograph is upscaled to the timing size, and each tool's
reduction timed in turn, medians and slowest of several rounds, with peak
memory.  ImageMagick's resource policy (threads, memory) is printed as it
is, since its times depend on it.

Needs python3-numpy, python3-pil, imagemagick, pngquant and GNU time
(Debian's time).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

PALETTES = {
    "bwr": ["#000000", "#ffffff", "#ff0000"],
    "seven": ["#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff8000"],
    "gray2": ["#000000", "#ffffff"],
}

# ours, ImageMagick's peer, whether the measure is blurred
FIXED_PAIRS = [
    ("floyd-steinberg", ["-dither", "FloydSteinberg"], True),
    ("atkinson", ["-dither", "FloydSteinberg"], True),
    ("none", ["-dither", "None"], False),
]


# ---- the measure -----------------------------------------------------------

def linear(srgb8):
    s = srgb8.astype(np.float64) / 255.0
    return np.where(s <= 0.04045, s / 12.92, ((s + 0.055) / 1.055) ** 2.4)


def lab_of_linear(rgb):
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = rgb @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > 216 / 24389, np.cbrt(xyz), (24389 / 27 * xyz + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], axis=-1)


def ciede2000(lab1, lab2):
    l1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    l2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    c1 = np.hypot(a1, b1)
    c2 = np.hypot(a2, b2)
    cm7 = ((c1 + c2) / 2) ** 7
    g = 0.5 * (1 - np.sqrt(cm7 / (cm7 + 25.0 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.mod(np.arctan2(b1, a1p), 2 * np.pi)
    h2p = np.mod(np.arctan2(b2, a2p), 2 * np.pi)
    dlp = l2 - l1
    dcp = c2p - c1p
    dhp = h2p - h1p
    dhp = np.where(dhp > np.pi, dhp - 2 * np.pi, dhp)
    dhp = np.where(dhp < -np.pi, dhp + 2 * np.pi, dhp)
    dhp = np.where(c1p * c2p == 0, 0, dhp)
    dHp = 2 * np.sqrt(c1p * c2p) * np.sin(dhp / 2)
    lm = (l1 + l2) / 2
    cmp_ = (c1p + c2p) / 2
    hs = h1p + h2p
    hm = np.where(np.abs(h1p - h2p) <= np.pi, hs / 2,
                  np.where(hs < 2 * np.pi, (hs + 2 * np.pi) / 2, (hs - 2 * np.pi) / 2))
    hm = np.where(c1p * c2p == 0, hs, hm)
    t = (1 - 0.17 * np.cos(hm - np.radians(30)) + 0.24 * np.cos(2 * hm) + 0.32 * np.cos(3 * hm + np.radians(6))
         - 0.20 * np.cos(4 * hm - np.radians(63)))
    dtheta = np.radians(30) * np.exp(-(((np.degrees(hm) - 275) / 25) ** 2))
    cmp7 = cmp_ ** 7
    rc = 2 * np.sqrt(cmp7 / (cmp7 + 25.0 ** 7))
    sl = 1 + 0.015 * (lm - 50) ** 2 / np.sqrt(20 + (lm - 50) ** 2)
    sc = 1 + 0.045 * cmp_
    sh = 1 + 0.015 * cmp_ * t
    rt = -np.sin(2 * dtheta) * rc
    return np.sqrt((dlp / sl) ** 2 + (dcp / sc) ** 2 + (dHp / sh) ** 2 + rt * (dcp / sc) * (dHp / sh))


def check_metric():
    # Sharma, Wu and Dalal (2005), pairs 1, 7, 17 and 25.
    pairs = [((50, 2.6772, -79.7751), (50, 0, -82.7485), 2.0425),
             ((50, 0, 0), (50, -1, 2), 2.3669),
             ((50, 2.5, 0), (73, 25, -18), 27.1492),
             ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644)]
    for one, other, expected in pairs:
        got = float(ciede2000(np.array(one, dtype=np.float64), np.array(other, dtype=np.float64)))
        if abs(got - expected) > 1e-4:
            sys.exit("the CIEDE2000 of %s and %s is %.4f, not %.4f" % (one, other, got, expected))


def blur(rgb, sigma=1.0):
    radius = int(3 * sigma + 0.5)
    x = np.arange(-radius, radius + 1)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    out = rgb
    for axis in (0, 1):
        padded = np.pad(out, [(radius, radius) if a == axis else (0, 0) for a in range(3)], mode="edge")
        acc = np.zeros_like(out)
        for i, w in enumerate(k):
            sl = [slice(None)] * 3
            sl[axis] = slice(i, i + out.shape[axis])
            acc += w * padded[tuple(sl)]
        out = acc
    return out


def error(original, result, blurred):
    a, b = linear(original), linear(result)
    if blurred:
        a, b = blur(a), blur(b)
    return float(ciede2000(lab_of_linear(a), lab_of_linear(b)).mean())


def read_rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


# ---- the tools -------------------------------------------------------------

def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def timed(args):
    """Wall time and peak memory (MiB) of one run.  The peak comes from GNU
    time: a child forked from this process would inherit its high-water
    mark, numpy's arrays and all."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + args, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("failed: " + " ".join(args))
        return elapsed, int(peak.read().split()[-1]) / 1024.0


def palette_png(colors, path):
    img = Image.new("RGB", (len(colors), 1))
    img.putdata([tuple(int(c[i:i + 2], 16) for i in (1, 3, 5)) for c in colors])
    img.save(path)


def ours_fixed(pixconv, ppm, name, method, out):
    if name == "gray2":
        args = [pixconv, "-q", "--palette", "gray", "-d", "1", "--dither", method, "-o", out, ppm]
    else:
        args = [pixconv, "-q", "--palette", ",".join(PALETTES[name]), "-d", "4", "--dither", method, "-o", out, ppm]
    run(args)
    return os.path.join(out, os.path.basename(ppm)[:-4] + ".bmp")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pixconv")
    parser.add_argument("photos", nargs="+")
    parser.add_argument("--out", default=None, help="where to keep the images (default: a temporary folder)")
    parser.add_argument("--timing-size", default="6000x4000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-quality", action="store_true")
    parser.add_argument("--no-timing", action="store_true")
    args = parser.parse_args()
    for tool in ("convert", "pngquant"):
        if not shutil.which(tool):
            sys.exit("needs " + tool)
    check_metric()
    work = args.out or tempfile.mkdtemp(prefix="reduction-")
    os.makedirs(work, exist_ok=True)
    pixconv = os.path.abspath(args.pixconv)

    ppms = []
    for photo in args.photos:
        ppm = os.path.join(work, os.path.splitext(os.path.basename(photo))[0] + ".ppm")
        if not os.path.exists(ppm):
            run(["convert", photo, "-strip", ppm])
        if not os.path.exists(ppm[:-4] + ".png"):
            run(["convert", ppm, ppm[:-4] + ".png"])  # pngquant reads PNG alone
        ppms.append(ppm)
    for name, colors in PALETTES.items():
        palette_png(colors, os.path.join(work, name + ".png"))

    if not args.no_quality:
        quality(pixconv, ppms, work)
    if not args.no_timing:
        timing(pixconv, ppms[0], work, args.timing_size, args.rounds)


def quality(pixconv, ppms, work):
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    rows = []  # (comparison, photo, ours, theirs)
    for ppm in ppms:
        photo = os.path.basename(ppm)[:-4]
        original = read_rgb(ppm)
        for name in PALETTES:
            for method, im_dither, blurred in FIXED_PAIRS:
                ours = read_rgb(ours_fixed(pixconv, ppm, name, method, out))
                theirs_path = os.path.join(out, "%s-%s-im-%s.ppm" % (photo, name, im_dither[1]))
                if not os.path.exists(theirs_path):
                    run(["convert", ppm] + im_dither + ["-remap", os.path.join(work, name + ".png"), theirs_path])
                theirs = read_rgb(theirs_path)
                rows.append(("%s %s vs IM %s" % (name, method, im_dither[1]), photo,
                             error(original, ours, blurred), error(original, theirs, blurred)))
            if name == "gray2":
                ours = read_rgb(ours_fixed(pixconv, ppm, name, "bayer", out))
                theirs_path = os.path.join(out, "%s-gray2-im-o8x8.ppm" % photo)
                run(["convert", ppm, "-colorspace", "gray", "-ordered-dither", "o8x8", theirs_path])
                rows.append(("gray2 bayer vs IM o8x8", photo, error(original, ours, True),
                             error(original, read_rgb(theirs_path), True)))
        for colors in (16, 256):
            for method, im_dither, pq, blurred in (("floyd-steinberg", "FloydSteinberg", [], True),
                                                   ("none", "None", ["--nofs"], False)):
                run([pixconv, "-q", "--colors", str(colors), "--dither", method, "-o", out, ppm])
                ours = read_rgb(os.path.join(out, photo + ".bmp"))
                im_path = os.path.join(out, "%s-%d-im-%s.ppm" % (photo, colors, im_dither))
                run(["convert", ppm, "-dither", im_dither, "-colors", str(colors), im_path])
                pq_path = os.path.join(out, "%s-%d-pq-%s.png" % (photo, colors, method))
                run(["pngquant", "--force", "--speed", "3"] + pq + ["--output", pq_path, str(colors), ppm[:-4] + ".png"])
                ours_error = error(original, ours, blurred)
                rows.append(("%d colors %s vs IM" % (colors, method), photo, ours_error,
                             error(original, read_rgb(im_path), blurred)))
                rows.append(("%d colors %s vs pngquant" % (colors, method), photo, ours_error,
                             error(original, read_rgb(pq_path), blurred)))
        print("measured", photo, file=sys.stderr)

    print("\nMean CIEDE2000 (blurred for dithering), per photograph: pixconv / peer")
    comparisons = []
    for row in rows:
        if row[0] not in comparisons:
            comparisons.append(row[0])
    print("| comparison | pixconv better on | pixconv mean | peer mean | worst ratio |")
    print("|---|---|---|---|---|")
    for comparison in comparisons:
        mine = [r for r in rows if r[0] == comparison]
        better = sum(1 for r in mine if r[2] < r[3])
        worst = max(r[2] / r[3] for r in mine)
        print("| %s | %d of %d | %.2f | %.2f | %.3f |" % (comparison, better, len(mine),
                                                         statistics.mean(r[2] for r in mine),
                                                         statistics.mean(r[3] for r in mine), worst))


def timing(pixconv, ppm, work, size, rounds):
    big = os.path.join(work, "timing-%s.ppm" % size)
    if not os.path.exists(big):
        run(["convert", ppm, "-resize", size + "!", big])
    out = os.path.join(work, "timed")
    os.makedirs(out, exist_ok=True)
    seven = ",".join(PALETTES["seven"])
    pal = os.path.join(work, "seven.png")
    gray = os.path.join(work, "gray2.png")
    cases = [
        ("7 colors, Floyd-Steinberg",
         [pixconv, "-q", "--palette", seven, "-d", "4", "--dither", "floyd-steinberg", "-o", out, big],
         ["convert", big, "-dither", "FloydSteinberg", "-remap", pal, os.path.join(out, "im.ppm")]),
        ("7 colors, none",
         [pixconv, "-q", "--palette", seven, "-d", "4", "--dither", "none", "-o", out, big],
         ["convert", big, "-dither", "None", "-remap", pal, os.path.join(out, "im.ppm")]),
        ("2 gray levels, bayer (-j 2)",
         [pixconv, "-q", "-j", "2", "--palette", "gray", "-d", "1", "--dither", "bayer", "-o", out, big],
         ["convert", big, "-colorspace", "gray", "-ordered-dither", "o8x8", os.path.join(out, "im.ppm")]),
        ("256 colors, Floyd-Steinberg",
         [pixconv, "-q", "--colors", "256", "-o", out, big],
         ["convert", big, "-dither", "FloydSteinberg", "-colors", "256", os.path.join(out, "im.ppm")]),
        ("16 colors, Floyd-Steinberg",
         [pixconv, "-q", "--colors", "16", "-o", out, big],
         ["convert", big, "-dither", "FloydSteinberg", "-colors", "16", os.path.join(out, "im.ppm")]),
    ]
    exact = [pixconv, "-q", "-j", "2", "-d", "24", "-o", out, big]
    print("\nImageMagick's resources:")
    print(subprocess.run(["convert", "-list", "resource"], capture_output=True, text=True).stdout.strip())
    print("\nTimes on %s (%d rounds, in turn): median and slowest seconds, peak MiB" % (size, rounds))
    print("| reduction | pixconv | ImageMagick | ratio of medians | pixconv peak MiB | bitmap MiB |")
    print("|---|---|---|---|---|---|")
    width, height = (int(v) for v in size.split("x"))
    for label, ours, theirs in cases + [("exact 24 bits (-j 2), the baseline for bayer", exact, exact)]:
        mine, peer, peaks = [], [], []
        for _ in range(rounds):
            t, peak = timed(ours)
            mine.append(t)
            peaks.append(peak)
            peer.append(timed(theirs)[0])
        depth = 1 if "gray" in label else 24 if "exact" in label else 8 if "256" in label else 4
        bitmap = ((width * depth + 31) // 32 * 4) * height / 2 ** 20
        print("| %s | %.2f (%.2f) | %.2f (%.2f) | %.2f | %.0f | %.0f |" % (
            label, statistics.median(mine), max(mine), statistics.median(peer), max(peer),
            statistics.median(mine) / statistics.median(peer), max(peaks), bitmap))


if __name__ == "__main__":
    main()
