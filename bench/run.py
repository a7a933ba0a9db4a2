#!/usr/bin/python3
"""Times pixconv against copying the file with cat, in the same run.

    /usr/bin/python3 bench/run.py [--build build] [--rounds 7] [--no-huge] [--dir DIR]

Makes deterministic PPM images with the build's make_bench_images, then for
each image runs `cat in > out` and `pixconv in` alternately, several rounds,
and prints the median wall time of each, their ratio, and pixconv's peak
resident memory against the size of the bitmap's pixel buffer.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

IMAGES = [
    # name, kind, width, height, rounds factor
    ("photo 1500x1000", "photo", 1500, 1000),
    ("photo 6000x4000", "photo", 6000, 4000),
    ("spread-256 6000x4000", "spread", 6000, 4000),
    ("sixteen 6000x4000", "sixteen", 6000, 4000),
    ("cycle-256 6000x4000", "cycle", 6000, 4000),
    ("photo 20000x20000", "photo", 20000, 20000),
]


def timed(argv, stdout_path=None):
    """Wall seconds of one run, opening any output inside the timing."""
    start = time.perf_counter()
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if stdout_path else subprocess.DEVNULL
    try:
        status = subprocess.Popen(argv, stdout=out).wait()
    finally:
        if stdout_path:
            os.close(out)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv} failed with status {status}")
    return seconds


def peak_rss_kib(argv):
    """Peak resident memory of one run, measured by GNU time in a run of its own:
    a child forked from this Python would count Python's own pages too."""
    run = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(run.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--no-huge", action="store_true", help="leave out the 1.2 GB image")
    parser.add_argument("--dir", help="where to put the images (default: a temporary folder)")
    args = parser.parse_args()

    pixconv = os.path.abspath(os.path.join(args.build, "pixconv"))
    make_images = os.path.abspath(os.path.join(args.build, "make_bench_images"))
    for tool in (pixconv, make_images):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build first")
    folder = args.dir or tempfile.mkdtemp(prefix="pixconv-bench-")
    os.makedirs(folder, exist_ok=True)

    rows = []
    try:
        for name, kind, width, height in IMAGES:
            huge = width * height > 100_000_000
            if huge and args.no_huge:
                continue
            ppm = os.path.join(folder, f"{kind}-{width}x{height}.ppm")
            if not os.path.exists(ppm):
                subprocess.run([make_images, kind, str(width), str(height), ppm], check=True)
            bmp = ppm[:-4] + ".bmp"
            copy = ppm + ".copy"
            rounds = max(3, args.rounds // 2) if huge else args.rounds

            timed([pixconv, ppm])  # warm the page cache and the output file
            timed(["cat", ppm], copy)
            cat_times, pix_times = [], []
            for _ in range(rounds):
                cat_times.append(timed(["cat", ppm], copy))
                pix_times.append(timed([pixconv, ppm]))
            rss = [peak_rss_kib([pixconv, ppm]) for _ in range(2)]
            with open(bmp, "rb") as f:
                header = f.read(54)
            depth = struct.unpack_from("<H", header, 28)[0]
            buffer_bytes = struct.unpack_from("<I", header, 34)[0]
            cat_med, pix_med = statistics.median(cat_times), statistics.median(pix_times)
            rows.append((name, os.path.getsize(ppm), width * height / 1e6, depth, pix_med, cat_med,
                         max(rss) * 1024, buffer_bytes))
            for path in (bmp, copy):
                os.remove(path)
            if huge and not args.dir:
                os.remove(ppm)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)

    mib = 1024 * 1024
    print("| image | PPM MB | depth | pixconv ms | cat ms | ratio | pixconv ms/Mpixel | cat ms/Mpixel "
          "| peak RSS MiB | buffer MiB | RSS - buffer MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, size, mpixels, depth, pix, cat, peak, buf in rows:
        print(f"| {name} | {size / 1e6:.0f} | {depth} | {pix * 1000:.0f} | {cat * 1000:.0f} | {pix / cat:.2f} "
              f"| {pix * 1000 / mpixels:.1f} | {cat * 1000 / mpixels:.1f} | {peak / mib:.1f} | {buf / mib:.1f} | {(peak - buf) / mib:.1f} |")
    print(f"\nmedians of {args.rounds} rounds ({max(3, args.rounds // 2)} for images over 100 Mpixel), "
          f"cat and pixconv alternating; {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
