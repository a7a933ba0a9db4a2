#!/usr/bin/python3
"""Times --frames from a pipe against converting one such image as a file,
in the same run.

    /usr/bin/python3 bench/frames.py [--build build] [--rounds 11] [--frames 20]

Makes 1920x1080 images of a photograph's kind, of 256 colors and of 16
colors with the build's make_bench_images.  For each kind, each round
times `cat stream | pixconv -q --frames -o DIR -` over a stream of that
image repeated N times, per frame, and then `pixconv -q -o DIR image.ppm`
five times, per run, in turn; it prints the median of each, their ratio,
and the worst round's ratio.  The file's time includes starting the
program once per image, as a script converting frames one by one pays it.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KINDS = [("photograph", "photo"), ("256 colors", "quant256"), ("16 colors", "quant16")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--frames", type=int, default=20)
    args = parser.parse_args()
    pixconv = os.path.abspath(os.path.join(args.build, "pixconv"))
    make_images = os.path.abspath(os.path.join(args.build, "make_bench_images"))
    if not os.access(make_images, os.X_OK):
        subprocess.run(["cmake", "--build", args.build, "--target", "make_bench_images"], check=True)
    folder = tempfile.mkdtemp(prefix="pixconv-frames-bench-")
    try:
        print(f"{'1920x1080':<12} {'pipe, a frame':>14} {'file, an image':>15} {'ratio':>7} {'worst':>7}")
        for label, kind in KINDS:
            image = os.path.join(folder, kind + ".ppm")
            subprocess.run([make_images, kind, "1920", "1080", image], check=True)
            stream = os.path.join(folder, kind + "-stream.ppm")
            with open(image, "rb") as one, open(stream, "wb") as many:
                data = one.read()
                for _ in range(args.frames):
                    many.write(data)
            out = os.path.join(folder, "out")
            pipe_times, file_times = [], []
            for _ in range(args.rounds):
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                start = time.perf_counter()
                subprocess.run(f"cat '{stream}' | '{pixconv}' -q --frames -o '{out}' -", shell=True, check=True)
                pipe_times.append((time.perf_counter() - start) / args.frames)
                start = time.perf_counter()
                for _ in range(5):
                    subprocess.run([pixconv, "-q", "-o", out, image], check=True)
                file_times.append((time.perf_counter() - start) / 5)
            ratios = [p / f for p, f in zip(pipe_times, file_times)]
            print(f"{label:<12} {statistics.median(pipe_times) * 1000:>11.1f} ms {statistics.median(file_times) * 1000:>12.1f} ms "
                  f"{statistics.median(pipe_times) / statistics.median(file_times):>7.2f} {max(ratios):>7.2f}")
    finally:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
