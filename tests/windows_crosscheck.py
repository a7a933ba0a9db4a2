#!/usr/bin/python3
"""Runs the end-to-end fixtures through the native pixconv and through the
Windows pixconv.exe under Wine, whose GDI is an independent implementation
of the bitmap object, and requires the same standard output, standard error
and exit status, and byte-identical files.

    /usr/bin/python3 tests/windows_crosscheck.py build/pixconv build-windows/pixconv.exe

The Windows program writes its messages in text mode, so its line ends are
CR LF; they are compared as LF.  Each group of fixtures is one run of each
program, so Wine starts only a few times.  Names outside code page 1252
(Chinese, Greek, Cyrillic, an emoji) and a path past 260 characters must
convert and print the same UTF-8 bytes on both.  The options for scripts
take the same effect, with the same causes under -v; "-" reads a pipe and
writes the same BMP bytes; wildcards, which Windows leaves to the program,
expand on Windows to what a shell gives the native program.  Last, a Ctrl-C (Wine turns
SIGINT into one) in the middle of a Windows write must leave no temporary
file and the existing output as it was.
"""
import collections
import fnmatch
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def ppm(width, height, pixels, maxval=255):
    return b"P6\n%d %d\n%d\n" % (width, height, maxval) + b"".join(bytes(p) for p in pixels)


def cycling(count, colors):
    return [((k * 7) & 255, (k // 3) & 255, (255 - k) & 255) for k in (i % colors for i in range(count))]


RED = ppm(1, 1, [(255, 0, 0)])
LONG_STEM = "L" * 251
UNICODE_NAMES = ["图片.ppm", "café.ppm", "Ελληνικά.PPM", "Кириллица.ppm", "😀.ppm", "Mixed.PpM", "日本語 ファイル.pnm"]
# Three folders and a name: 298 characters in all.
LONG_FOLDERS = ["a" * 100, "ß" * 80, "c" * 100]
LONG_PATH = "/".join(LONG_FOLDERS) + "/Long Name.PPM"

# Each group is one run of each program: its name, files to lay out, folders
# to make, arguments, a file-size limit, the arguments for the native program
# where they differ (a shell would have expanded the wildcards), and the
# bytes for the standard input, sent through a pipe.
Group = collections.namedtuple("Group", "name files folders args limit native_args stdin",
                               defaults=(None, None, None))


def expanded(folder_files, patterns):
    """The patterns as a shell would expand them, matching case-insensitively
    as Windows does; a pattern that matches nothing stays as it is."""
    out = []
    for pattern in patterns:
        folder, _, name = pattern.rpartition("/")
        prefix = folder + "/" if folder else ""
        found = sorted(prefix + f.rpartition("/")[2] for f in folder_files
                       if f.rpartition("/")[0] == folder and fnmatch.fnmatch(f.rpartition("/")[2].lower(), name.lower()))
        out += found or [pattern]
    return out


WILDCARD_FILES = {name: ppm(3, 2, cycling(6, 1 + k)) for k, name in enumerate(UNICODE_NAMES)}
WILDCARD_FILES.update({"sub/b.ppm": RED, "sub/a.PPM": RED, "sub/ab.ppm": RED, "notes.txt": b"not an image"})
WILDCARD_PATTERNS = ["*.ppm", "sub/?.ppm", "*.nothing", "caf?.*"]

# A photograph's kind of image for reduction: smooth ramps and a little
# deterministic noise, thousands of colors.
def photo(width, height):
    pixels = []
    for y in range(height):
        for x in range(width):
            noise = (x * 7919 + y * 104729) % 23
            pixels.append(((x * 255 // width + noise) & 255, (y * 255 // height + 2 * noise) & 255,
                           ((x + y) * 128 // (width + height) + 64 - noise) & 255))
    return ppm(width, height, pixels)


PHOTO = {"photo.ppm": photo(97, 61), "short.ppm": photo(41, 30)[:-1500]}


def widened(value, bits):
    return (value << (8 - bits) | value >> (2 * bits - 8)) & 0xFF


# Colors exact at 16 bits; a large one is filled in bands under -j 2.
def rgb565(width, height):
    return ppm(width, height, [(widened(x % 32, 5), widened((x + y) % 64, 6), widened(y % 32, 5))
                               for y in range(height) for x in range(width)])


# PAM images with alpha, of 8- and 16-bit samples.
def rgba_pam(width, height, maxval):
    pixels = [((x * 40) % 256, (y * 90) % 256, 200, (x * 37 + y * 11) % 256) for y in range(height) for x in range(width)]
    raster = b"".join(bytes(p) if maxval == 255 else b"".join((v * 257).to_bytes(2, "big") for v in p) for p in pixels)
    return b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height, maxval) + raster


ALPHA = {"a.pam": rgba_pam(13, 5, 255), "a16.pam": rgba_pam(4, 3, 65535), "red.ppm": RED}

SIXTEEN = {"c565.ppm": rgb565(37, 5), "off.ppm": photo(20, 10), "large565.ppm": rgb565(2048, 1400),
           "short565.ppm": rgb565(9, 4)[:-7]}
REDUCED = ["photo.ppm", "short.ppm"]

GROUPS = [
    ("usage", {}, [], [], None),
    ("reduce to 16 colors", PHOTO, [], ["-v", "--colors", "16"] + REDUCED, None),
    ("reduce to 256 colors, none", PHOTO, [], ["--colors", "256", "--dither", "none"] + REDUCED, None),
    ("reduce to a palette, atkinson", PHOTO, [], ["-v", "--palette", "#000,#fff,#f00,#0f0,#00f,#ff0,#f80",
                                                  "-d", "4", "--dither", "atkinson"] + REDUCED, None),
    ("reduce to gray, bayer", PHOTO, [], ["--palette", "gray", "-d", "1", "--dither", "bayer"] + REDUCED, None),
    ("16 bits", SIXTEEN, [], ["-v", "-j", "2", "-d", "16,24", "c565.ppm", "off.ppm", "large565.ppm", "short565.ppm"],
     None),
    ("16 bits alone", SIXTEEN, [], ["-v", "-d", "16", "c565.ppm", "off.ppm"], None),
    ("reduce to 16 bits, floyd-steinberg", PHOTO, [], ["-v", "-d", "16", "--dither", "floyd-steinberg"] + REDUCED, None),
    ("reduce to 16 bits, bayer", PHOTO, [], ["-d", "8,16", "--dither", "bayer"] + REDUCED, None),
    ("reduce to 16 bits, atkinson", PHOTO, [], ["-d", "16", "--dither", "atkinson"] + REDUCED, None),
    ("run-length encoded", {"flag.ppm": ppm(90, 3, [(255 * (x // 30 % 2), 0, 200) for x in range(270)]),
                            "gray.ppm": ppm(300, 2, [(x % 256,) * 3 for x in range(600)]), "red.ppm": RED,
                            "photo.ppm": photo(40, 20)},
     [], ["-v", "--rle", "-d", "4,8,24", "flag.ppm", "gray.ppm", "red.ppm", "photo.ppm"], None),
    ("frames", {"clip.ppm": ppm(3, 2, cycling(6, 3)) + b"\n" + b"P5 2 1 255\n\x10\x20" + b"P3 1 1 255 1 2 3\n" +
                photo(20, 10) + ppm(2, 2, cycling(4, 4))[:-3]},
     ["out"], ["-v", "--frames", "-o", "out", "clip.ppm", "-"], None, None, ppm(3, 1, cycling(3, 3)) * 3),
    ("32 bits with alpha", ALPHA, [], ["-v", "--netpbm", "-d", "8,24,32", "a.pam", "a16.pam", "red.ppm"], None),
    ("transparency refused", ALPHA, [], ["-v", "--netpbm", "a.pam"], None),
    ("transparency flattened", ALPHA, [], ["-v", "--netpbm", "--background", "#3a7", "-d", "4,8,24,32", "a.pam",
                                           "a16.pam"], None),
    ("version", {}, [], ["--version"], None),
    ("help", {}, [], ["-h"], None),
    ("depths", {
        "one.ppm": RED,
        "c16.ppm": ppm(16, 3, cycling(48, 16)),
        "c17.ppm": ppm(17, 3, cycling(51, 17)),
        "c256.ppm": ppm(31, 17, cycling(527, 256)),
        "c257.ppm": ppm(31, 17, cycling(527, 257)),
        "odd4.ppm": ppm(7, 5, cycling(35, 3)),
        # Bytes that text mode would turn: CR, LF, Ctrl-Z, NUL.
        "binary.ppm": ppm(2, 2, [(13, 10, 26), (0, 13, 10), (26, 26, 0), (10, 13, 13)]),
    }, [], ["one.ppm", "c16.ppm", "c17.ppm", "c256.ppm", "c257.ppm", "odd4.ppm", "binary.ppm"], None),
    ("names", {
        "a": RED, "UP.PPM": RED, "mix.Ppm": RED, "x.pnm": RED, "d.ppm.ppm": RED, "sub/in.ppm": RED,
        LONG_STEM + ".ppm": RED,
    }, ["sub"], ["a", "UP.PPM", "mix.Ppm", "x.pnm", "d.ppm.ppm", "sub/in.ppm", LONG_STEM + ".ppm"], None),
    ("failures", {
        "bad.ppm": b"P3 1 1 255\n0 0 0\n",
        "zero.ppm": b"P6 0 0 255\nabc",
        "deep.ppm": b"P6 1 1 65535\n\0\1\0\2\0\3",
        "wide.ppm": b"P6 2147483648 1 255\nabc",
        "huge.ppm": b"P6 2147483647 2147483647 255\nx",
        "ok.ppm": RED,
    }, [], ["missing.ppm", "bad.ppm", "zero.ppm", "deep.ppm", "wide.ppm", "huge.ppm", "ok.ppm"], None),
    ("header quirks", {
        "comments.ppm": b"P6#a\n2#b\r1 #c\n255#d\n#e\rabcdef",
        "crlf.ppm": b"P6\r\n2 1\r\n255\r\nabcdef",
        "x.ppm": b"P62x1x255xabcdef",
        "space.ppm": b"P6 2 1 255\n bcdef",
        "hash.ppm": b"P6 2 1 255\n#bcdef",
        "short.ppm": b"P6 2 1 255\n\x01\x02\x03",
        "max15.ppm": ppm(2, 1, [(15, 1, 2), (0, 0, 0)], maxval=15),
        "trailing.ppm": RED + b"trailing bytes",
        "vtab.ppm": b"P6 1 1 255\n\x0bbc",
    }, [], ["comments.ppm", "crlf.ppm", "x.ppm", "space.ppm", "hash.ppm", "short.ppm", "max15.ppm",
            "trailing.ppm", "vtab.ppm"], None),
    ("names outside code page 1252", {name: ppm(3, 2, cycling(6, 1 + k)) for k, name in enumerate(UNICODE_NAMES)},
     [], UNICODE_NAMES + ["缺失.ppm"], None),
    ("a path past 260 characters", {LONG_PATH: RED},
     ["/".join(LONG_FOLDERS[:n]) for n in (1, 2, 3)], [LONG_PATH], None),
    ("replacing", {"out.ppm": RED, "out.bmp": b"an older file, longer than the new one" * 10}, [],
     ["out.ppm"], None),
    ("write failures", {
        "folder.ppm": RED,
        "big.ppm": ppm(100, 100, cycling(10000, 1000)),
        "big.bmp": b"precious",
        "claim.ppm": b"P6 20000 20000 255\nx",
        "small.ppm": RED,
    }, ["folder.bmp"], ["folder.ppm", "big.ppm", "claim.ppm", "small.ppm"], 10000),
    # The options for scripts and pipelines.
    ("options", {"red.ppm": RED, "sub/red.ppm": RED, "many.ppm": ppm(31, 17, cycling(527, 257)), "-q": RED},
     ["out", "sub"], ["--strict", "-o", "out", "red.ppm", "missing.ppm", "many.ppm", "sub/red.ppm", "--", "-q"], None),
    ("quiet and verbose", {
        "red.ppm": RED,
        "plain.ppm": b"P3 1 1 255\n0 0 0\n",
        "gray.ppm": b"P5 1 1 255\nx",
        "gif.ppm": b"GIF89a",
        "empty.ppm": b"",
        "deep.ppm": b"P6 1 1 65535\n\0\1\0\2\0\3",
        "wide.ppm": b"P6 2147483648 1 255\nabc",
        "sign.ppm": b"P6 1 -1 255\nabc",
        "early.ppm": b"P6 1 1 25",
        "zero.ppm": b"P6 0 5 255\nabc",
        "huge.ppm": b"P6 100000 100000 255\nx",
        "short.ppm": b"P6 2 1 255\nabc",
        "folder.ppm": RED,
    }, ["folder.bmp"], ["-q", "-v", "--output-dir=.", "red.ppm", "missing.ppm", "plain.ppm", "gray.ppm",
                                   "gif.ppm", "empty.ppm", "deep.ppm", "wide.ppm", "sign.ppm", "early.ppm", "zero.ppm",
                                   "huge.ppm", "short.ppm", "folder.ppm", "red.ppm"], None),
    ("no such output folder", {"red.ppm": RED}, [], ["-o", "nowhere", "red.ppm"], None),
    # Depths and palettes: 1-bit rows around a byte, the gray ramps, a palette file.
    ("depths", {
        "bw1.ppm": ppm(1, 2, [(0, 0, 0), (255, 255, 255)]),
        "bw9.ppm": ppm(9, 3, [(255 * ((i // 3) % 2),) * 3 for i in range(27)]),
        "bw33.ppm": ppm(33, 2, cycling(66, 2)),
        "c16.ppm": ppm(16, 3, cycling(48, 16)),
        "c300.ppm": ppm(31, 17, cycling(527, 300)),
    }, [], ["-v", "-d", "1,8", "bw1.ppm", "bw9.ppm", "bw33.ppm", "c16.ppm", "c300.ppm", "missing.ppm"], None),
    ("palettes", {
        "palette.ppm": ppm(4, 1, cycling(4, 4)[::-1]),
        "in.ppm": ppm(5, 3, cycling(15, 3)),
        "out.ppm": ppm(5, 3, cycling(15, 5)),
        "g.ppm": ppm(3, 1, [(0, 0, 0), (17, 17, 17), (255, 255, 255)]),
    }, ["gray"], ["-v", "--depths=1,4,8", "--palette", "palette.ppm", "in.ppm", "out.ppm", "g.ppm"], None),
    ("gray palette", {
        "g.ppm": ppm(3, 1, [(0, 0, 0), (17, 17, 17), (255, 255, 255)]),
        "g8.ppm": ppm(3, 1, [(0, 0, 0), (16, 16, 16), (255, 255, 255)]),
        "c.ppm": RED,
    }, [], ["--palette=gray", "g.ppm", "g8.ppm", "c.ppm"], None),
    ("a palette that cannot be used", {"red.ppm": RED}, [], ["-d", "24", "--palette", "gray", "red.ppm"], None),
    ("bundled options", {"red.ppm": RED, "-qv": RED}, ["out"], ["-vqo", "out", "red.ppm", "missing.ppm", "-qv"], None),
    # -j: files at once and a large image in bands, as one thread would.
    ("jobs", {
        "a.ppm": RED,
        "b.ppm": ppm(31, 17, cycling(527, 200)),
        "c.ppm": ppm(31, 17, cycling(527, 300)),
        "bad.ppm": b"P3 1 1 255\n0 0 0\n",
        "sub/a.ppm": ppm(2, 1, [(1, 2, 3), (4, 5, 6)]),
        # 8.6 MB of raster: 10 colors in the top half, 7 new in the bottom.
        "large.ppm": b"P6\n2048 1400\n255\n" + bytes(sum(cycling(2048, 10), ())) * 700 +
                     bytes(sum(((r, g, 99) for r, g, _ in cycling(2048, 7)), ())) * 700,
    }, ["sub", "out"], ["-j", "2", "-v", "-o", "out", "a.ppm", "missing.ppm", "b.ppm", "bad.ppm", "c.ppm", "sub/a.ppm",
                        "large.ppm"], None),
    # Every Netpbm form, in binary and text; CR LF in a plain raster.
    ("netpbm", {
        "p1.pbm": b"P1\r\n3 2\r\n1 0 1\r\n0 1 0\r\n",
        "p4.PBM": b"P4 9 2\n\xff\x80\x55\x00",
        "p2.pgm": b"P2 3 1 100\n0 50 100\n",
        "p5.pgm": b"P5 2 2 1023\n\x00\x00\x03\xff\x02\x00\x01\x01",
        "p3.pnm": b"P3\n2 1\n255\n1 2 3\n4 5 6\n",
        "p6.ppm": b"P6 1 1 65535\n\x01\x01\x02\x02\x03\x03",
        "p7.pam": b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabc\xffdef\xff",
        "bad.pam": b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabc",
        "p6.pgm": b"P5 1 1 255\nx",
    }, [], ["-v", "--netpbm", "p1.pbm", "p4.PBM", "p2.pgm", "p5.pgm", "p3.pnm", "p6.ppm", "p7.pam", "bad.pam",
            "p6.pgm"], None),
    ("netpbm from a pipe", {}, [], ["--netpbm", "-v", "-"], None, None, b"P2 2 1 255\n1 2" + b"\0" * 70000),
    ("a bundle without its value", {}, [], ["-qo"], None),
    # Windows takes \ in the folder as well (quiet: the lines would show it).
    ("output folder with backslashes", {"red.ppm": RED, "many.ppm": ppm(31, 17, cycling(527, 300))}, ["sub/out"],
     ["-q", "-o", "sub\\out\\", "red.ppm", "many.ppm"], None, ["-q", "-o", "sub/out/", "red.ppm", "many.ppm"]),
    ("standard input to standard output", {"red.ppm": RED}, ["out"], ["-v", "-o", "out", "red.ppm", "-"], None,
     None, ppm(31, 17, cycling(527, 300))),
    ("an empty standard input", {}, [], ["-"], None, None, b""),
    ("wildcards", WILDCARD_FILES, ["sub"], WILDCARD_PATTERNS, None,
     expanded(WILDCARD_FILES, WILDCARD_PATTERNS)),
]


def lay_out(folder, files, folders):
    os.makedirs(folder, exist_ok=True)
    for name in folders:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def snapshot(folder):
    """Every file below the folder with its bytes; folders as None."""
    found = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder)] = None
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def run(argv, cwd, limit, stdin):
    def child_setup():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    done = subprocess.run(argv, cwd=cwd, capture_output=True, preexec_fn=child_setup,
                          **({"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}))
    return done.returncode, done.stdout, done.stderr


def version_resource(native, windows):
    """The exe's version resource names the product and the version that
    the native --version prints."""
    version = subprocess.run([native, "--version"], capture_output=True, text=True).stdout.split()[-1]
    with open(windows, "rb") as f:
        exe = f.read()
    wanted = [("ProductName", "pixconv"), ("FileVersion", version), ("ProductVersion", version)]
    return [f"no {key} {value!r} in the version resource" for key, value in wanted
            if (key + "\0").encode("utf-16-le") not in exe
            or exe.find((value + "\0").encode("utf-16-le"), exe.find(key.encode("utf-16-le"))) < 0]


def interrupt_windows_write(windows, folder):
    """Ctrl-C while pixconv.exe writes a 1.8 GB BMP (a 20-byte file that
    claims 60000 x 60000 pixels of two colors)."""
    lay_out(folder, {"big.ppm": b"P6 60000 60000 255\nx", "big.bmp": b"older"}, [])
    child = subprocess.Popen(["wine", windows, "big.ppm"], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and child.poll() is None:
        if any(n.endswith(".tmp") for n in os.listdir(folder)):
            break
        time.sleep(0.05)
    temporary = [n for n in os.listdir(folder) if n.endswith(".tmp")]
    if not temporary:
        child.kill()
        child.wait()
        return ["the write never started, or finished before it could be interrupted"]
    time.sleep(0.3)
    # The process that runs the program is the one named after it.
    found = subprocess.run(["pgrep", "-f", "pixconv.exe big.ppm"], capture_output=True, text=True).stdout.split()
    for pid in found:
        os.kill(int(pid), signal.SIGINT)
    out = child.communicate(timeout=60)[0].replace(b"\r\n", b"\n")
    problems = []
    if not out.startswith(b"Loading big.ppm (60000x60000x4)\nWriting big.bmp") or out.endswith(b"\n"):
        problems.append(f"not interrupted while writing: {out!r}")
    left = sorted(os.listdir(folder))
    if left != ["big.bmp", "big.ppm"]:
        problems.append(f"left behind: {left}")
    with open(os.path.join(folder, "big.bmp"), "rb") as f:
        if f.read() != b"older":
            problems.append("the existing big.bmp was changed")
    return problems


# Windows names, checked on the Windows program alone, since a POSIX shell
# and file system mean them otherwise: its files, arguments, standard input,
# and what must come out (line ends as LF), the files it must leave, and a
# file that another program holds open meanwhile.
WindowsCase = collections.namedtuple("WindowsCase", "name files args stdin out err made held readonly",
                                     defaults=(None, None, None))
WINDOWS_CASES = [
    # A - that a wildcard finds is the file .\-, never the standard input.
    WindowsCase("a file named - under a wildcard", {"-": RED, "a.ppm": RED}, ["-q", "*"], RED, b"", b"",
                ["-", "-.bmp", "a.bmp", "a.ppm"]),
    # Files on disk with devices' names: the files, not the devices.
    WindowsCase("device names on disk", {n: RED for n in ["LPT1.ppm", "NUL.ppm", "aux.PPM", "com1.ppm", "con.ppm"]},
                ["-q", "-v", "*.ppm"], None, b"", b"5 converted, 0 failed\n",
                sorted(["LPT1.ppm", "NUL.ppm", "aux.PPM", "com1.ppm", "con.ppm", "LPT1.bmp", "NUL.bmp", "aux.bmp",
                        "com1.bmp", "con.bmp"])),
    WindowsCase("a typed device", {}, ["-v", "-d", "8,24", "aux"], None, b"Loading aux....Invalid PPM\n",
                b"\nCannot find aux.\nCannot find aux.\npixconv: aux: is a device, not a file\n", []),
    # Outputs that differ only in case are one file: the later one waits
    # for the earlier, large one, with any -j, and is then not written.
    *[WindowsCase("one output in two cases, -j " + jobs, {"\u00c9.ppm": ppm(2048, 1400, [(10, 20, 30)] * (2048 * 1400)),
                                                         "\u00e9.ppm": RED, "o/.keep": b""},
                  ["-v", "-j", jobs, "-o", "o", "\u00c9.ppm", "\u00e9.ppm"], None,
                  "Loading \u00c9.ppm (2048x1400x4)\nWriting o/\u00c9.bmp\nLoading \u00e9.ppm (1x1x4)\n"
                  "Writing o/\u00e9.bmp...ERROR WRITING FILE\n".encode(),
                  "pixconv: o/\u00e9.bmp: not replaced: written from an earlier file in this run\n"
                  "1 converted, 1 failed\n".encode(),
                  ["o", "\u00c9.ppm", "\u00e9.ppm"])
      for jobs in ["1", "2"]],
    # The console's names, which opening refuses as a denied access.
    *[WindowsCase("a typed " + name, {}, ["-v", "-d", "24", name], None, b"Loading " + name.encode() + b"....Invalid PPM\n",
                  b"\nCannot find " + name.encode() + b".\npixconv: " + name.encode() + b": is a device, not a file\n", [])
      for name in ["CON", "CONIN$", "con.ppm"]],
    WindowsCase("a read-only target", {"a.ppm": RED, "a.bmp": b"older"}, ["-v", "a.ppm"], None,
                b"Loading a.ppm (1x1x4)\nWriting a.bmp...ERROR WRITING FILE\n",
                b"pixconv: a.bmp: permission denied: the output file is read-only\n", ["a.bmp", "a.ppm"],
                None, "a.bmp"),
    WindowsCase("a target in use", {"a.ppm": RED, "a.bmp": b"older"}, ["-v", "a.ppm"], None,
                b"Loading a.ppm (1x1x4)\nWriting a.bmp...ERROR WRITING FILE\n",
                b"pixconv: a.bmp: the output file is in use by another program\n", ["a.bmp", "a.ppm"], "a.bmp"),
    # Windows drops trailing dots and spaces: a.ppm. is a.ppm, and gives a.bmp.
    WindowsCase("trailing dots and spaces", {"a.ppm": RED, "b.ppm": RED}, ["-q", "-v", "a.ppm.", "b.ppm ", "a.ppm"],
                None, b"Writing a.bmp...ERROR WRITING FILE\n",
                b"pixconv: a.bmp: not replaced: written from an earlier file in this run\n2 converted, 1 failed\n",
                ["a.bmp", "a.ppm", "b.bmp", "b.ppm"]),
    # cmd's wildcards: *. the names without a dot, ? one character however wide.
    WindowsCase("*. and ?", {"noext": RED, "a.ppm": RED, "x😀.ppm": RED, "xy.ppm": RED, "xyz.ppm": RED},
                ["-q", "*.", "x?.ppm"], None, b"", b"",
                sorted(["noext", "noext.bmp", "a.ppm", "x😀.ppm", "x😀.bmp", "xy.ppm", "xy.bmp", "xyz.ppm"])),
    WindowsCase("*.*", {"noext": RED, "a.ppm": RED}, ["-q", "*.*"], None, b"", b"",
                ["a.bmp", "a.ppm", "noext", "noext.bmp"]),
]


def read_by_wic(windows, folder):
    """The opt-in kinds written by pixconv.exe, read back through Wine's
    Windows Imaging Component, every pixel, alpha included, as the PPM or
    PAM gives it (16 bits widened by repeating bits, as WIC widens them),
    and the run-length ones through Wine's GDI too."""
    wic_read = os.path.join(os.path.dirname(windows), "wic_read.exe")
    def widened(value, bits):
        return (value << (8 - bits) | value >> (2 * bits - 8)) & 0xFF
    exact565 = [(widened(x % 32, 5), widened((x * 3) % 64, 6), widened((x * 7) % 32, 5), 255) for x in range(67)]
    pixels = {
        "c565": (67, 1, exact565, ["-d", "16"]),
        "rle4": (30, 2, [(255 * (x // 7 % 2), 0, 200, 255) for x in range(60)], ["--rle"]),
        "rle8": (41, 3, [(x % 40 * 5, 7, 9, 255) for x in range(123)], ["--rle"]),
        "alpha": (13, 5, [((x * 40) % 256, (x * 90) % 256, 200, (x * 37) % 256) for x in range(65)], ["--netpbm", "-d", "32"]),
    }
    problems = []
    os.makedirs(folder)
    for name, (width, height, want, args) in pixels.items():
        if args[-1] == "32":
            data = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height)
            data += bytes(v for p in want for v in p)
        else:
            data = ppm(width, height, [p[:3] for p in want])
        with open(os.path.join(folder, name + ".ppm"), "wb") as f:
            f.write(data)
        status, _, err = run(["wine", windows, "-q"] + args + [name + ".ppm"], folder, None, None)
        read = subprocess.run(["wine", wic_read, name + ".bmp"], cwd=folder, capture_output=True, text=True)
        lines = read.stdout.split()
        expected = [f"{width}", f"{height}"] + [f"{a:02x}{r:02x}{g:02x}{b:02x}" for r, g, b, a in want]
        if status != 0 or lines != expected:
            problems.append(f"{name}: WIC reads {' '.join(lines[:6])} ...; exit {status}, {err!r}")
        # GDI, which keeps no alpha, reads the run-length files too.  (Wine's
        # GDI reads 16-bit files with 5 bits of green, so those are left out.)
        if args == ["--rle"]:
            read = subprocess.run(["wine", wic_read, "--gdi", name + ".bmp"], cwd=folder, capture_output=True, text=True)
            lines = read.stdout.split()
            expected = [f"{width}", f"{height}"] + [f"00{r:02x}{g:02x}{b:02x}" for r, g, b, _ in want]
            if lines != expected:
                problems.append(f"{name}: GDI reads {' '.join(lines[:6])} ...")
    return problems


def windows_names(windows, folder):
    """The Windows program alone on WINDOWS_CASES."""
    hold_open = os.path.join(os.path.dirname(windows), "hold_open.exe")
    problems = []
    for case in WINDOWS_CASES:
        where = os.path.join(folder, case.name.replace(" ", "-").replace("*", "star").replace("?", "q"))
        lay_out(where, case.files, [])
        if case.readonly:
            os.chmod(os.path.join(where, case.readonly), 0o444)
        holder = None
        if case.held:
            holder = subprocess.Popen(["wine", hold_open, case.held], cwd=where, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
            if holder.stdout.readline().strip() != b"held":
                problems.append(f"{case.name}: the helper did not hold the file")
        status, out, err = run(["wine", windows] + case.args, where, None, case.stdin)
        if holder:
            holder.communicate(b"")
        out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        made = sorted(os.listdir(where))
        for what, got, wanted in (("standard output", out, case.out), ("standard error", err, case.err),
                                  ("files", made, case.made)):
            if got != wanted:
                problems.append(f"{case.name}: {what}:\n       got      {got!r}\n       expected {wanted!r}")
        if status != 0:
            problems.append(f"{case.name}: exit status {status}")
    return problems


def console_names(windows, folder):
    """On a console (a pseudo-terminal, which Wine makes one), names in any
    script show right: the text goes through the console's wide API."""
    import re
    import shlex
    lay_out(folder, {"ü中.ppm": RED}, [])
    done = subprocess.run(["script", "-qfc", "wine " + shlex.quote(windows) + " ü中.ppm", "/dev/null"], cwd=folder,
                          capture_output=True, stdin=subprocess.DEVNULL)
    shown = re.sub(rb"\x1b\[[?0-9;]*[a-zA-Z]", b"", done.stdout).replace(b"\r", b"")
    wanted = "Loading ü中.ppm (1x1x4)\nWriting ü中.bmp\n".encode()
    return [] if wanted in shown else [f"the console showed {shown!r}"]


def pattern_without_match(windows, folder):
    """A wildcard that matches nothing stays a name, and -v says so: the
    cause is Windows' own, since there a shell leaves patterns alone."""
    lay_out(folder, {"a.ppm": RED}, [])
    status, out, err = run(["wine", windows, "-v", "*.nothing", "a?.ppm"], folder, None, None)
    out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
    problems = []
    if not out.startswith(b"Loading *.nothing....Invalid PPM\nLoading a?.ppm....Invalid PPM\n"):
        problems.append(f"standard output: {out!r}")
    for name in (b"*.nothing", b"a?.ppm"):
        if b"pixconv: " + name + b": no file matches\n" not in err:
            problems.append(f"no cause for {name!r}: {err!r}")
    return problems


def main():
    native, windows = (os.path.abspath(p) for p in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="pixconv-crosscheck-")
    # Wine reads the command line and file names in the Unix locale's encoding.
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(work, "wineprefix"), LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    os.environ.update(env)
    failures = 0
    server = None
    try:
        # Start Wine once: a server that stays up between runs (with its own
        # output, so that no run waits for it to close ours), and the prefix.
        server = subprocess.Popen(["wineserver", "-f", "-p"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        for group in GROUPS:
            name, files, folders, args, limit, native_args, stdin = Group(*group)
            results = {}
            for side, program in (("native", [native]), ("windows", ["wine", windows])):
                folder = os.path.join(work, name.replace(" ", "-"), side)
                lay_out(folder, files, folders)
                side_args = native_args if side == "native" and native_args is not None else args
                status, out, err = run(program + side_args, folder, limit, stdin)
                if side == "windows":
                    # The standard output carries a BMP, in binary, when "-" is
                    # named (but for --frames, which writes files).
                    if "-" not in args or "--frames" in args:
                        out = out.replace(b"\r\n", b"\n")
                    err = err.replace(b"\r\n", b"\n")
                results[side] = (status, out, err, snapshot(folder))
            (ns, no, ne, nf), (ws, wo, we, wf) = results["native"], results["windows"]
            problems = []
            if ns != ws:
                problems.append(f"exit status {ns} native, {ws} Windows")
            if no != wo:
                problems.append(f"standard output differs:\n  native:  {no!r}\n  Windows: {wo!r}")
            if ne != we:
                problems.append(f"standard error differs:\n  native:  {ne!r}\n  Windows: {we!r}")
            if sorted(nf) != sorted(wf):
                problems.append(f"files differ: native {sorted(nf)}, Windows {sorted(wf)}")
            else:
                problems += [f"{f} differs" for f in sorted(nf) if nf[f] != wf[f]]
            print(f"{'ok  ' if not problems else 'FAIL'} {name}: exit {ns}, {len(nf)} files")
            for p in problems:
                print("     " + p)
            failures += bool(problems)
        checks = [
            ("version resource", lambda: version_resource(native, windows)),
            (f"Windows names ({len(WINDOWS_CASES)} cases)",
             lambda: windows_names(windows, os.path.join(work, "windows-names"))),
            ("names on a console", lambda: console_names(windows, os.path.join(work, "console"))),
            ("a pattern that matches nothing", lambda: pattern_without_match(windows, os.path.join(work, "no-match"))),
            ("Ctrl-C during a Windows write", lambda: interrupt_windows_write(windows, os.path.join(work, "interrupt"))),
            ("16 bits, run-length and alpha read by WIC, run-length by GDI",
             lambda: read_by_wic(windows, os.path.join(work, "wic"))),
        ]
        for label, check in checks:
            problems = check()
            print(f"{'ok  ' if not problems else 'FAIL'} {label}")
            for p in problems:
                print("     " + p)
            failures += bool(problems)
    finally:
        subprocess.run(["wineserver", "-k"], capture_output=True)
        if server:
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(GROUPS) + len(checks) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
