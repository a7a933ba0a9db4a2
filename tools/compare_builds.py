#!/usr/bin/python3
"""Runs two pixconv builds over the same inputs and requires the same
standard output, standard error, exit status and byte-identical BMP files.

    /usr/bin/python3 tools/compare_builds.py OLD_PIXCONV NEW_PIXCONV [FILE ...] [--random N] [--wine] [--options "-q -v"]

Each input is copied into a scratch folder for each build and converted
there.  --random N adds N small generated PPM files (seeded, so repeatable)
cut short at every kind of place: inside the header, inside a pixel, at a
row's end, with and without white among their colors, at widths and heights
that make 4- and 8-bit rows odd, blocks of several thousand pixels, and
colors around 16 and 256.  --wine runs both programs, Windows builds, under
Wine (started once, with a prefix of its own).  --options gives both
programs the same options, split at spaces, before each file name.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile


def generated(count):
    rng = random.Random(20261212)
    for n in range(count):
        width = rng.choice([1, 2, 3, 7, 8, 9, 31, 33, 64, rng.randint(1, 200), 4095, 4097, 16383, 16385, 33000])
        height = rng.choice([1, 2, 3, rng.randint(1, 40)])
        colors = rng.choice([1, 2, 15, 16, 17, 255, 256, 257, 1000])
        palette = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(colors)]
        if rng.random() < 0.3:
            palette[rng.randrange(colors)] = b"\xff\xff\xff"
        pixels = width * height
        run = rng.choice([1, 1, 3, 50])
        raster = b"".join(palette[(i // run) % colors if rng.random() < 0.7 else rng.randrange(colors)]
                          for i in range(min(pixels, 20000)))
        raster += b"\x07\x08\x09" * (pixels - min(pixels, 20000))
        cut = rng.choice([len(raster), len(raster), rng.randint(0, len(raster)), 3 * width * rng.randint(0, height),
                          rng.randint(0, len(raster)) // 3 * 3 + rng.choice([1, 2])])
        data = b"P6\n%d %d\n255\n" % (width, height) + raster[:cut]
        if rng.random() < 0.05:
            data = data[:rng.randint(0, 12)]
        yield f"gen{n:04d}.ppm", data


def run(program, folder, name):
    done = subprocess.run(program + OPTIONS + [name], cwd=folder, capture_output=True, stdin=subprocess.DEVNULL)
    files = {}
    for entry in sorted(os.listdir(folder)):
        if entry != name:
            with open(os.path.join(folder, entry), "rb") as f:
                files[entry] = f.read()
            os.remove(os.path.join(folder, entry))
    return done.returncode, done.stdout, done.stderr, files


OPTIONS = []


def main():
    args = sys.argv[1:]
    if "--options" in args:
        at = args.index("--options")
        OPTIONS.extend(args[at + 1].split())
        del args[at:at + 2]
    extra = 0
    if "--random" in args:
        at = args.index("--random")
        extra = int(args[at + 1])
        del args[at:at + 2]
    wine = "--wine" in args
    if wine:
        args.remove("--wine")
    runner = ["wine"] if wine else []
    old, new = (runner + [os.path.abspath(p)] for p in args[:2])
    inputs = [(os.path.basename(p), open(p, "rb").read()) for p in args[2:]]
    inputs += list(generated(extra))
    work = tempfile.mkdtemp(prefix="pixconv-compare-")
    differ = 0
    server = None
    if wine:
        os.environ.update(WINEDEBUG="-all", WINEPREFIX=os.path.join(work, "wineprefix"))
        server = subprocess.Popen(["wineserver", "-f", "-p"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    try:
        folders = [os.path.join(work, side) for side in ("old", "new")]
        for folder in folders:
            os.makedirs(folder)
        for name, data in inputs:
            results = []
            for program, folder in zip((old, new), folders):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                results.append(run(program, folder, name))
                os.remove(os.path.join(folder, name))
            if results[0] != results[1]:
                differ += 1
                print(f"DIFFERENT: {name}")
    finally:
        if server:
            subprocess.run(["wineserver", "-k"], capture_output=True)
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(inputs) - differ} passed, {differ} failed")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
