#!/usr/bin/python3
"""Times pixconv against copying the file with cat, in the same run.

    /usr/bin/python3 bench/run.py [--build build] [--rounds 9] [--no-huge] [--only NAME] [--dir DIR] [--chart SVG]

Makes deterministic PPM images with the build's make_bench_images, then for
each image runs `cat in > out`, `pixconv in` and `pixconv -j 2 in` in turn, several rounds,
and prints the median wall time of each, their ratio, the slowest pixconv
run against the median cat (what a user feels on a bad run), and pixconv's
peak resident memory against the size of the bitmap's pixel buffer.  Then,
in a pass of its own, the same against `dd` copying the file through one
buffer of its size: a copy that, like any converter holding the whole image,
needs that much memory, so its figures show what the memory alone costs on
the machine.  Then pairs of large images that arrive together, converted in
one run with and without -j 2, against cat of both.  Last, 2000 small
images converted in one run against `cp -r` of their folder.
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
    # name, kind, width, height
    ("photo 1500x1000", "photo", 1500, 1000),
    ("photo 6000x4000", "photo", 6000, 4000),
    ("textured photo 6000x4000", "textured", 6000, 4000),
    ("photo to 256 colors 6000x4000", "quant256", 6000, 4000),
    ("photo to 16 colors 6000x4000", "quant16", 6000, 4000),
    ("photo to 16 colors 4999x3331", "quant16", 4999, 3331),
    ("noise of 256 colors 6000x4000", "noise256", 6000, 4000),
    ("noise of 16 colors 6000x4000", "noise16", 6000, 4000),
    ("spread-256 6000x4000", "spread", 6000, 4000),
    ("sixteen 6000x4000", "sixteen", 6000, 4000),
    ("cycle-256 6000x4000", "cycle", 6000, 4000),
    ("photo 20000x20000", "photo", 20000, 20000),
]
# Two large images converted in one run: name, and each one's kind and size.
PAIRS = [
    ("photo and photo to 16 colors", ("photo", 6000, 4000), ("quant16", 6000, 4000)),
    ("photo to 256 colors, twice", ("quant256", 6000, 4000), ("quant256", 6000, 3999)),
]
SMALL_COUNT = 2000
# Netpbm forms of one image (--netpbm), each against cat of the same file and
# against pixconv on the same image as P6 at maximum value 255: name, kind,
# size, form, and the P6 form it is measured against.
NETPBM = [
    ("netpbm: P6 at 255", "photo", 6000, 4000, "p6", "p6"),
    ("netpbm: P6 of 16 bits", "photo", 6000, 4000, "p6-16", "p6"),
    ("netpbm: PAM RGB", "photo", 6000, 4000, "pam", "p6"),
    ("netpbm: P3", "photo", 6000, 4000, "p3", "p6"),
    ("netpbm: P5 gray", "photo", 6000, 4000, "p5-gray", "p6-gray"),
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


def alternate(rounds, *commands):
    """Runs the commands in turn, `rounds` times after one warm-up each, and
    returns each one's times."""
    for command in commands:
        command()
    times = [[] for _ in commands]
    for _ in range(rounds):
        for command, kept in zip(commands, times):
            kept.append(command())
    return times


def bench_image(args, folder, pixconv, make_images, name, kind, width, height):
    ppm = os.path.join(folder, f"{kind}-{width}x{height}.ppm")
    if not os.path.exists(ppm):
        subprocess.run([make_images, kind, str(width), str(height), ppm], check=True)
    bmp = ppm[:-4] + ".bmp"
    copy = ppm + ".copy"
    huge = width * height > 100_000_000
    rounds = max(3, args.rounds // 2) if huge else args.rounds
    buffered = ppm + ".buffered"
    one_buffer = ["dd", f"if={ppm}", f"bs={os.path.getsize(ppm)}", "iflag=fullblock", "status=none"]
    cat_times, pix_times, jobs_times = alternate(rounds, lambda: timed(["cat", ppm], copy), lambda: timed([pixconv, ppm]),
                                                 lambda: timed([pixconv, "-j", "2", ppm]))
    dd_cat_times, dd_times = alternate(rounds, lambda: timed(["cat", ppm], copy), lambda: timed(one_buffer, buffered))
    rss = [peak_rss_kib([pixconv, ppm]) for _ in range(2)]
    jobs_rss = [peak_rss_kib([pixconv, "-j", "2", ppm]) for _ in range(2)]
    with open(bmp, "rb") as f:
        header = f.read(54)
    depth = struct.unpack_from("<H", header, 28)[0]
    buffer_bytes = struct.unpack_from("<I", header, 34)[0]
    for path in (bmp, copy, buffered):
        os.remove(path)
    if huge and not args.dir:
        os.remove(ppm)
    return (name, os.path.getsize(ppm) if os.path.exists(ppm) else width * height * 3, depth,
            cat_times, pix_times, (dd_cat_times, dd_times), max(rss) * 1024, buffer_bytes, jobs_times,
            max(jobs_rss) * 1024)


def bench_netpbm(args, folder, pixconv, make_images, name, kind, width, height, form, base):
    """One Netpbm form: pixconv --netpbm against cat of the same file, and
    against pixconv without --netpbm on the same image as P6."""
    paths = {}
    for f in (form, base):
        paths[f] = os.path.join(folder, f"{kind}-{width}x{height}-{f}.pnm")
        if not os.path.exists(paths[f]):
            subprocess.run([make_images, kind, str(width), str(height), paths[f], f], check=True)
    copy = paths[form] + ".copy"
    cat_times, pix_times, base_times = alternate(
        args.rounds, lambda: timed(["cat", paths[form]], copy), lambda: timed([pixconv, "--netpbm", paths[form]]),
        lambda: timed([pixconv, paths[base]]))
    for path in [copy] + [p[:-4] + ".bmp" for p in paths.values()]:
        if os.path.exists(path):
            os.remove(path)
    return name, os.path.getsize(paths[form]), cat_times, pix_times, base_times


def bench_pair(args, folder, pixconv, make_images, name, first, second):
    """Two images in one run, -j 1 and -j 2, against cat of both into two files."""
    ppms = []
    for kind, width, height in (first, second):
        ppm = os.path.join(folder, f"{kind}-{width}x{height}.ppm")
        if not os.path.exists(ppm):
            subprocess.run([make_images, kind, str(width), str(height), ppm], check=True)
        ppms.append(ppm)

    def cat_both():
        return sum(timed(["cat", ppm], ppm + ".copy") for ppm in ppms)

    cat_times, pix_times, jobs_times = alternate(args.rounds, cat_both, lambda: timed([pixconv] + ppms),
                                                 lambda: timed([pixconv, "-j", "2"] + ppms))
    for ppm in ppms:
        for path in (ppm + ".copy", ppm[:-4] + ".bmp"):
            if os.path.exists(path):
                os.remove(path)
    return name, sum(os.path.getsize(p) for p in ppms), cat_times, pix_times, jobs_times


def bench_small(args, folder, pixconv, make_images):
    """SMALL_COUNT images of 64 x 48 of every kind, converted by one pixconv,
    against cp -r of their folder."""
    small = os.path.join(folder, "small")
    kinds = ["photo", "textured", "quant256", "quant16", "noise16", "noise256", "spread", "sixteen", "cycle"]
    if not os.path.isdir(small):
        os.makedirs(small)
        for i in range(SMALL_COUNT):
            subprocess.run([make_images, kinds[i % len(kinds)], str(64 + i % 7), str(48 + i % 5),
                            os.path.join(small, f"img{i:04d}.ppm")], check=True)
    names = sorted(n for n in os.listdir(small) if n.endswith(".ppm"))
    copy = os.path.join(folder, "small-copy")

    def cp():
        shutil.rmtree(copy, ignore_errors=True)
        return timed(["cp", "-r", small, copy])

    def convert(*options):
        # Both sides write new files: cp into a fresh folder, pixconv once
        # the previous round's BMP files are gone.
        for n in os.listdir(small):
            if n.endswith(".bmp"):
                os.remove(os.path.join(small, n))
        return timed([pixconv] + list(options) + [os.path.join(small, n) for n in names])

    cp_times, pix_times, jobs_times = alternate(args.rounds, cp, convert, lambda: convert("-j", "2"))
    shutil.rmtree(copy, ignore_errors=True)
    for n in os.listdir(small):
        if n.endswith(".bmp"):
            os.remove(os.path.join(small, n))
    return cp_times, pix_times, jobs_times


def chart(rows, small, path):
    """A bar chart of the median ratios to cat, an image class a group:
    pixconv, pixconv -j 2, and cat itself at 1, written as SVG."""
    groups = [(name, statistics.median(pix) / statistics.median(cat), statistics.median(jobs) / statistics.median(cat))
              for name, _, _, cat, pix, _, _, _, jobs, _ in rows]
    if small:
        cp_times, pix_times, jobs_times = small
        cp_med = statistics.median(cp_times)
        groups.append((f"{SMALL_COUNT} small images (against cp -r)", statistics.median(pix_times) / cp_med,
                       statistics.median(jobs_times) / cp_med))
    top = max(2.0, max(max(a, b) for _, a, b in groups) * 1.1)
    width, left, bar, gap, height, base = 900, 250, 14, 12, 0, 40
    height = base + len(groups) * (2 * bar + gap) + 40
    scale = (width - left - 30) / top
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           'font-size="12">',
           f'<text x="{left}" y="20">median time as a multiple of cat\'s (of cp -r\'s for the small images)</text>']
    for tick in range(0, int(top) + 1):
        x = left + tick * scale
        out.append(f'<line x1="{x:.1f}" y1="{base - 8}" x2="{x:.1f}" y2="{height - 30}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{height - 15}" text-anchor="middle">{tick}</text>')
    x1 = left + scale
    out.append(f'<line x1="{x1:.1f}" y1="{base - 8}" x2="{x1:.1f}" y2="{height - 30}" stroke="#444" '
               'stroke-dasharray="4 3"/>')
    for i, (name, one, two) in enumerate(groups):
        y = base + i * (2 * bar + gap)
        out.append(f'<text x="{left - 6}" y="{y + bar + 4}" text-anchor="end">{name}</text>')
        for k, (value, color) in enumerate(((one, "#4878a8"), (two, "#e08a3c"))):
            out.append(f'<rect x="{left}" y="{y + k * bar}" width="{value * scale:.1f}" height="{bar - 2}" '
                       f'fill="{color}"/>')
            out.append(f'<text x="{left + value * scale + 4:.1f}" y="{y + k * bar + bar - 4}">{value:.2f}</text>')
    legend = height - 30
    out.append(f'<rect x="10" y="{legend - 10}" width="10" height="10" fill="#4878a8"/>'
               f'<text x="24" y="{legend}">pixconv</text>')
    out.append(f'<rect x="90" y="{legend - 10}" width="10" height="10" fill="#e08a3c"/>'
               f'<text x="104" y="{legend}">pixconv -j 2</text>')
    out.append(f'<text x="190" y="{legend}">dashed: cat</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--no-huge", action="store_true", help="leave out the 1.2 GB image")
    parser.add_argument("--only", help="only the images whose name contains this")
    parser.add_argument("--dir", help="where to put the images (default: a temporary folder)")
    parser.add_argument("--chart", help="write the ratios to cat as an SVG chart here")
    args = parser.parse_args()

    pixconv = os.path.abspath(os.path.join(args.build, "pixconv"))
    make_images = os.path.abspath(os.path.join(args.build, "make_bench_images"))
    if not os.access(make_images, os.X_OK):
        # Not part of a default build: made here, in the same build folder.
        subprocess.run(["cmake", "--build", args.build, "--target", "make_bench_images"], check=True)
    for tool in (pixconv, make_images):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build first")
    folder = args.dir or tempfile.mkdtemp(prefix="pixconv-bench-")
    os.makedirs(folder, exist_ok=True)

    rows = []
    netpbm_rows = []
    pair_rows = []
    small = None
    try:
        for name, kind, width, height in IMAGES:
            if (args.no_huge and width * height > 100_000_000) or (args.only and args.only not in name):
                continue
            rows.append(bench_image(args, folder, pixconv, make_images, name, kind, width, height))
        netpbm_rows = [bench_netpbm(args, folder, pixconv, make_images, *row) for row in NETPBM
                       if not args.only or args.only in row[0]]
        pair_rows = [bench_pair(args, folder, pixconv, make_images, *row) for row in PAIRS
                     if not args.only or args.only in row[0]]
        if not args.only or args.only in "small":
            small = bench_small(args, folder, pixconv, make_images)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)

    mib = 1024 * 1024
    print("| image | PPM MB | depth | pixconv ms | cat ms | median ratio | slowest pixconv / median cat "
          "| -j 2 / -j 1, median and slowest | one-buffer dd: median ratio, slowest / median cat "
          "| peak RSS - buffer MiB, -j 1 and -j 2 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, size, depth, cat, pix, (dd_cat, dd), peak, buf, jobs, jobs_peak in rows:
        cat_med, pix_med = statistics.median(cat), statistics.median(pix)
        dd_cat_med = statistics.median(dd_cat)
        pairs = sorted(j / p for j, p in zip(jobs, pix))
        print(f"| {name} | {size / 1e6:.0f} | {depth} | {pix_med * 1000:.0f} | {cat_med * 1000:.0f} "
              f"| {pix_med / cat_med:.2f} | {max(pix) / cat_med:.2f} "
              f"| {statistics.median(pairs):.2f}, {max(jobs) / pix_med:.2f} "
              f"| {statistics.median(dd) / dd_cat_med:.2f}, {max(dd) / dd_cat_med:.2f} "
              f"| {(peak - buf) / mib:.1f}, {(jobs_peak - buf) / mib:.1f} |")
    if small:
        cp_times, pix_times, jobs_times = small
        cp_med, pix_med = statistics.median(cp_times), statistics.median(pix_times)
        pairs = sorted(j / p for j, p in zip(jobs_times, pix_times))
        print(f"| {SMALL_COUNT} small images, one run, against cp -r | - | - | {pix_med * 1000:.0f} | "
              f"{cp_med * 1000:.0f} | {pix_med / cp_med:.2f} | {max(pix_times) / cp_med:.2f} "
              f"| {statistics.median(pairs):.2f}, {max(jobs_times) / pix_med:.2f} | - | - |")
    if args.chart and (rows or small):
        chart(rows, small, args.chart)
    print(f"\nmedians of {args.rounds} rounds ({max(3, args.rounds // 2)} for images over 100 Mpixel), "
          f"cat and pixconv in turn, then cat and dd; {os.cpu_count()} cores")
    if pair_rows:
        print("\n| two images in one run | PPM MB | pixconv ms | -j 2 ms | cat of both ms | pixconv / cat "
              "| -j 2 / cat | -j 2 / -j 1, median and slowest |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|")
        for name, size, cat, pix, jobs in pair_rows:
            cat_med, pix_med, jobs_med = statistics.median(cat), statistics.median(pix), statistics.median(jobs)
            pairs = sorted(j / p for j, p in zip(jobs, pix))
            print(f"| {name} | {size / 1e6:.0f} | {pix_med * 1000:.0f} | {jobs_med * 1000:.0f} | {cat_med * 1000:.0f} "
                  f"| {pix_med / cat_med:.2f} | {jobs_med / cat_med:.2f} "
                  f"| {statistics.median(pairs):.2f}, {max(jobs) / pix_med:.2f} |")
        print(f"\nmedians of {args.rounds} rounds: cat of both, pixconv and pixconv -j 2 in turn")
    if netpbm_rows:
        print("\n| form (--netpbm) | file MB | pixconv ms | cat ms | median ratio to cat "
              "| median ratio to P6 at 255 | slowest / median P6 |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for name, size, cat, pix, base in netpbm_rows:
            cat_med, pix_med, base_med = statistics.median(cat), statistics.median(pix), statistics.median(base)
            print(f"| {name} | {size / 1e6:.0f} | {pix_med * 1000:.0f} | {cat_med * 1000:.0f} | {pix_med / cat_med:.2f} "
                  f"| {pix_med / base_med:.2f} | {max(pix) / base_med:.2f} |")
        print(f"\nmedians of {args.rounds} rounds: cat, pixconv --netpbm and pixconv on the P6 form in turn")


if __name__ == "__main__":
    main()
