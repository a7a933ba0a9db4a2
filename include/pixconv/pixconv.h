/* libpixconv: exact BMP files from pixels in memory, Netpbm images decoded,
 * and files converted with a safe replace.
 *
 * Encoding writes the smallest depth of a list (4, 8, 24 bits by default;
 * 1 bit on request) that holds the image's colors exactly, with a color
 * table of the colors in order of first appearance (at 1 bit the darker
 * first, by luma) or one fixed in advance: a 14-byte file header, a 40-byte info header, a full color table
 * (2^depth entries up to 8 bits), bottom-up rows padded to 4 bytes and an
 * exact file size.  Nothing is approximated.
 *
 * C only, no global state: any number of threads may encode, decode and
 * convert at once, each with its own options.  The library prints nothing.
 * Every function that can fail returns a pixconv_error (PIXCONV_OK is 0)
 * and, where a pixconv_detail is given, fills in what went wrong.
 * doc/library.md has an example of each function. */
#ifndef PIXCONV_PIXCONV_H
#define PIXCONV_PIXCONV_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(PIXCONV_SHARED)
#if defined(PIXCONV_BUILDING)
#define PIXCONV_API __declspec(dllexport)
#else
#define PIXCONV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(PIXCONV_BUILDING)
#define PIXCONV_API __attribute__((visibility("default")))
#else
#define PIXCONV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* PIXCONV_VERSION_MAJOR, _MINOR, _PATCH and _STRING ("1.3.0"): the
 * version of the header. */
#include "pixconv/pixconv_version.h"

/* The library's version, as PIXCONV_VERSION_STRING: that of the library
 * loaded, which may be newer than the header's. */
PIXCONV_API const char* pixconv_version(void);

typedef enum pixconv_error {
    PIXCONV_OK = 0,
    PIXCONV_EINVAL = 1,        /* an argument that cannot be used */
    PIXCONV_ENOMEM = 2,        /* no memory */
    PIXCONV_ELIMIT = 3,        /* more pixels or bytes than the limits allow */
    PIXCONV_ETOOLARGE = 4,     /* no BMP file holds it at any depth of the list (4 GiB) */
    PIXCONV_ECOLORS = 5,       /* more colors than any depth of the list holds exactly */
    PIXCONV_EPALETTE = 6,      /* a color that the fixed palette lacks, and no 24 in the list */
    PIXCONV_ETRANSPARENT = 7,  /* a pixel that is not opaque: these depths hold no alpha */
    PIXCONV_EFORMAT = 8,       /* not a Netpbm image, or not a valid one */
    PIXCONV_ESHORT = 9,        /* strict: a raster shorter than its header says */
    PIXCONV_EROUNDED = 10,     /* strict: samples that do not map exactly to 8 bits */
    PIXCONV_EREAD = 11,        /* a file that cannot be opened or read: system_error */
    PIXCONV_EWRITE = 12,       /* the output cannot be written: system_error */
    PIXCONV_ECALLBACK = 13,    /* the write callback reported a failure */
    PIXCONV_EREFUSED = 14      /* the temporary-file callback refused a new file */
} pixconv_error;

/* What an error code means, as a sentence without a final stop; never
 * null. */
PIXCONV_API const char* pixconv_strerror(int error);

/* What went wrong, beyond the code. */
typedef struct pixconv_detail {
    int error;            /* the code returned */
    int system_error;     /* errno for EREAD and EWRITE, else 0 */
    int depth;            /* the depth the cause was met at, or 0 */
    uint32_t color;       /* ECOLORS, EPALETTE: the color, 0xRRGGBB */
    int64_t x, y;         /* ...where it, or the sample at fault, first is (y from the top) */
    uint32_t sample;      /* EFORMAT: the sample at fault; ETRANSPARENT: the alpha */
    uint64_t missing;     /* ESHORT: the bytes (or plain samples) missing */
    char message[256];    /* the whole cause as one line, as pixconv -v says it */
} pixconv_detail;

/* The pixels given to pixconv_encode: 8 bits a sample, rows top first. */
typedef enum pixconv_format {
    PIXCONV_RGB8 = 1,   /* red, green, blue */
    PIXCONV_GRAY8 = 2,  /* one gray sample */
    PIXCONV_RGBA8 = 3   /* red, green, blue, alpha: transparent pixels need 32 in the depths, or a background */
} pixconv_format;

/* Options, opaque so that new ones come without breaking the ABI.  A null
 * options pointer means the defaults: depths 4, 8, 24, no fixed palette, no
 * limits, not strict. */
typedef struct pixconv_options pixconv_options;

PIXCONV_API pixconv_options* pixconv_options_new(void); /* null without memory */
PIXCONV_API void pixconv_options_free(pixconv_options* options);

/* The depths to try, from 1, 4, 8, 16 (RGB565), 24 and 32 (with alpha),
 * tried smallest first; the first that holds the image exactly is
 * written, and only 32 holds transparency.  EINVAL for another depth or
 * none. */
PIXCONV_API int pixconv_options_set_depths(pixconv_options* options, const int* depths, size_t count);

/* A fixed color table for the indexed depths: `count` colors (1 to 256) of
 * three bytes, red, green, blue, in order, with no repeats.  A depth with
 * fewer entries is skipped; a depth that takes it holds an image only when
 * every color of the image is in it.  Null and 0 take it away. */
PIXCONV_API int pixconv_options_set_palette(pixconv_options* options, const uint8_t* rgb, size_t count);

/* The gray ramp of each depth as its color table (0 and 255 at 1 bit,
 * 0, 17, ..., 255 at 4, 0 to 255 at 8), when `on` is not 0. */
PIXCONV_API int pixconv_options_set_gray_palette(pixconv_options* options, int on);

/* The most pixels an image may have and the most bytes the library may
 * allocate for one (its bitmap), checked before anything is allocated;
 * 0: no limit. */
PIXCONV_API int pixconv_options_set_limits(pixconv_options* options, uint64_t max_pixels, uint64_t max_bytes);

/* Decoding and converting: a raster shorter than its header says, or a
 * sample that does not map exactly to 8 bits, fails instead of loading
 * (the missing pixels white, the sample rounded). */
PIXCONV_API int pixconv_options_set_strict(pixconv_options* options, int on);

/* Reduction, for images that no depth of the list holds exactly; an image
 * that one holds is written exactly whatever these say.  The rules are the
 * command line's --colors and --dither: with `colors` (2 to 256; 0 turns it
 * off) an image of more colors is reduced to that many colors chosen for
 * it, at the smallest listed depth of 1, 4 and 8 that holds them, by
 * Floyd-Steinberg unless a method is set; with a method and a fixed
 * palette, an image that the palette does not hold is reduced to it at the
 * first listed depth that takes it; with a method alone and 16 in the
 * depths, an image that 16 bits do not hold is reduced to their colors
 * (RGB565).  Colors with a palette, a method with neither and no 16, or
 * colors that no listed depth holds: EINVAL when encoding. */
typedef enum pixconv_dither {
    PIXCONV_DITHER_OFF = 0,              /* no method set */
    PIXCONV_DITHER_NONE = 1,             /* each pixel the nearest color */
    PIXCONV_DITHER_FLOYD_STEINBERG = 2,
    PIXCONV_DITHER_ATKINSON = 3,
    PIXCONV_DITHER_BAYER = 4             /* ordered, 8x8 */
} pixconv_dither;
PIXCONV_API int pixconv_options_set_colors(pixconv_options* options, int colors);
PIXCONV_API int pixconv_options_set_dither(pixconv_options* options, pixconv_dither method);

/* Nonzero: 4- and 8-bit files are written run-length encoded (BI_RLE4,
 * BI_RLE8), as the command line's --rle; other depths as ever. */
PIXCONV_API int pixconv_options_set_rle(pixconv_options* options, int on);

/* Transparency flattened onto `rgb` (red, green, blue) before the depth
 * rule, as --background: RGBA pixels and files with alpha alike; null
 * turns it off. */
PIXCONV_API int pixconv_options_set_background(pixconv_options* options, const uint8_t* rgb);

/* Writes `size` bytes; returns 0 when they were written, anything else to
 * stop (the encode then returns ECALLBACK). */
typedef int (*pixconv_write_fn)(void* context, const void* data, size_t size);

/* Encodes `width` x `height` pixels of `format`, rows `stride` bytes apart
 * (0: packed), as a BMP file into a buffer the library allocates, to be
 * released with pixconv_free; on failure *bmp is null. */
PIXCONV_API int pixconv_encode(const void* pixels, pixconv_format format, uint32_t width, uint32_t height,
                               size_t stride, const pixconv_options* options, void** bmp, size_t* bmp_size,
                               pixconv_detail* detail);

/* The same, the file handed to `write` in pieces, in order. */
PIXCONV_API int pixconv_encode_to(const void* pixels, pixconv_format format, uint32_t width, uint32_t height,
                                  size_t stride, const pixconv_options* options, pixconv_write_fn write,
                                  void* context, pixconv_detail* detail);

PIXCONV_API void pixconv_free(void* memory);

/* A decoded image: packed rows of red, green, blue, top row first. */
typedef struct pixconv_image {
    uint32_t width, height;
    uint8_t* rgb; /* width * height * 3 bytes, to be released with pixconv_image_free */
} pixconv_image;

/* Decodes any Netpbm image (PBM, PGM, PPM, PAM; plain or raw; samples up to
 * 16 bits, scaled to 8) the way Netpbm reads it. */
PIXCONV_API int pixconv_decode_memory(const void* data, size_t size, const pixconv_options* options,
                                      pixconv_image* image, pixconv_detail* detail);
PIXCONV_API int pixconv_decode_file(const char* path, const pixconv_options* options, pixconv_image* image,
                                    pixconv_detail* detail);
PIXCONV_API void pixconv_image_free(pixconv_image* image);

/* What happens to a temporary file of pixconv_convert_file.  Each CREATING
 * that is not refused is followed by CREATED and later WITHDRAWN, or, when
 * the file could not be made under that name, by WITHDRAWN at once (another
 * name may follow).  All are told on the thread that converts. */
typedef enum pixconv_temp_event {
    PIXCONV_TEMP_CREATING = 1,  /* about to be created: return non-zero to refuse */
    PIXCONV_TEMP_CREATED = 2,   /* it exists, under `path` */
    PIXCONV_TEMP_WITHDRAWN = 3  /* renamed into place, removed, or never made: gone */
} pixconv_temp_event;
typedef int (*pixconv_temp_fn)(void* context, pixconv_temp_event event, const char* path);

/* Tells `notify` of each temporary file that pixconv_convert_file creates
 * and withdraws, so that a program can remove them when it is ended by a
 * signal, and refuse new ones from then on. */
PIXCONV_API int pixconv_options_set_temp_callback(pixconv_options* options, pixconv_temp_fn notify,
                                                  void* context);

/* Converts the Netpbm image at `input` into a BMP file at `output`, as the
 * command line does with --netpbm: written under a temporary name in the
 * output's folder and renamed over it once complete, taking the mode,
 * owner and ACL of the file it replaces where the system allows; on
 * failure an existing output is as it was. */
PIXCONV_API int pixconv_convert_file(const char* input, const char* output, const pixconv_options* options,
                                     pixconv_detail* detail);

#ifdef __cplusplus
}
#endif

#endif /* PIXCONV_PIXCONV_H */
