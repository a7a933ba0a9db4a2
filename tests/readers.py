"""BMP readers other than pixconv, each as a function from a file's path to
its pixels: (width, height, mode, bytes) with mode "RGB" or "RGBA", rows top
first, or None where the reader refuses the file.  Used as black boxes by
the decoders' check."""
import ctypes
import subprocess

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; another `convert` may come first on PATH


def pillow(path, alpha=False):
    from PIL import Image
    try:
        with Image.open(path) as image:
            mode = "RGBA" if alpha else "RGB"
            return image.size[0], image.size[1], mode, image.convert(mode).tobytes()
    except Exception:
        return None


def magick(path, alpha=False):
    mode = "RGBA" if alpha else "RGB"
    size = subprocess.run([CONVERT, path, "-format", "%w %h", "info:"], capture_output=True)
    pixels = subprocess.run([CONVERT, path, "-depth", "8", mode.lower() + ":-"], capture_output=True)
    if size.returncode != 0 or pixels.returncode != 0:
        return None
    width, height = map(int, size.stdout.split())
    return width, height, mode, pixels.stdout


def gdk_pixbuf(path, alpha=False):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    except Exception:
        return None
    if alpha and not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    width, height, stride, channels = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    keep = 4 if alpha else 3
    rows = []
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        rows.append(b"".join(row[x * channels:x * channels + keep] for x in range(width)) if channels != keep else row)
    return width, height, "RGBA" if alpha else "RGB", b"".join(rows)


_sdl = None


def sdl2(path, alpha=False):
    global _sdl
    if _sdl is None:
        _sdl = ctypes.CDLL("libSDL2-2.0.so.0")
        _sdl.SDL_RWFromFile.restype = ctypes.c_void_p
        _sdl.SDL_LoadBMP_RW.restype = ctypes.c_void_p
        _sdl.SDL_LoadBMP_RW.argtypes = [ctypes.c_void_p, ctypes.c_int]
        _sdl.SDL_ConvertSurfaceFormat.restype = ctypes.c_void_p
        _sdl.SDL_ConvertSurfaceFormat.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
        _sdl.SDL_FreeSurface.argtypes = [ctypes.c_void_p]
    rw = _sdl.SDL_RWFromFile(path.encode(), b"rb")
    surface = _sdl.SDL_LoadBMP_RW(rw, 1) if rw else None
    if not surface:
        return None
    # SDL_PIXELFORMAT_RGB24, or SDL_PIXELFORMAT_RGBA32 (bytes R, G, B, A)
    converted = _sdl.SDL_ConvertSurfaceFormat(surface, 0x16762004 if alpha else 0x17101803, 0)
    _sdl.SDL_FreeSurface(surface)
    if not converted:
        return None

    class Surface(ctypes.Structure):
        _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.c_void_p), ("w", ctypes.c_int), ("h", ctypes.c_int),
                    ("pitch", ctypes.c_int), ("pixels", ctypes.c_void_p)]

    s = Surface.from_address(converted)
    keep = 4 if alpha else 3
    data = ctypes.string_at(s.pixels, s.pitch * s.h)
    pixels = b"".join(data[y * s.pitch:y * s.pitch + s.w * keep] for y in range(s.h))
    width, height = s.w, s.h
    _sdl.SDL_FreeSurface(converted)
    return width, height, "RGBA" if alpha else "RGB", pixels


READERS = {"Pillow": pillow, "ImageMagick": magick, "gdk-pixbuf": gdk_pixbuf, "SDL2": sdl2}
