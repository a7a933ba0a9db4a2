#!/usr/bin/env python3
"""Encodes a gradient held in memory as BMP files at 8 and at 24 bits with
libpixconv, through ctypes.  usage: embed.py [PATH-OF-LIBPIXCONV]"""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libpixconv.so.1")
lib.pixconv_version.restype = ctypes.c_char_p
lib.pixconv_options_new.restype = ctypes.c_void_p
lib.pixconv_options_free.argtypes = [ctypes.c_void_p]
lib.pixconv_options_set_depths.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_size_t]
lib.pixconv_encode.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_size_t,
                               ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                               ctypes.c_void_p]
lib.pixconv_free.argtypes = [ctypes.c_void_p]
PIXCONV_RGB8 = 1

width, height = 256, 64
pixels = bytes(x for _ in range(height) for x in range(width) for _ in range(3))
for depth in (8, 24):
    options = lib.pixconv_options_new()
    lib.pixconv_options_set_depths(options, (ctypes.c_int * 1)(depth), 1)
    bmp, size = ctypes.c_void_p(), ctypes.c_size_t()
    error = lib.pixconv_encode(pixels, PIXCONV_RGB8, width, height, 0, options, ctypes.byref(bmp),
                               ctypes.byref(size), None)
    lib.pixconv_options_free(options)
    if error:
        sys.exit(f"embed.py: error {error}")
    data = ctypes.string_at(bmp, size.value)
    lib.pixconv_free(bmp)
    with open(f"gradient-{depth}.bmp", "wb") as f:
        f.write(data)
    print(f"gradient-{depth}.bmp: {len(data)} bytes at {data[28]} bits")
print("libpixconv", lib.pixconv_version().decode())
