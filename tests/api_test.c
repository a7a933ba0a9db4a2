/* The C API as a C program calls it: round trips at every depth, every
 * error code the API can be made to give, the limits, a palette that does
 * not fit, a write callback that fails midway, temporary files told of and
 * refused, and two threads at once.  Prints "N passed, M failed". */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pixconv/pixconv.h"

/* main prints both counts at the end and exits with 1 when `failed` is not zero. */
static int passed, failed;

/* Counts every check, and prints the file, line and text of each that fails; the do-while makes
   the macro one statement, so it can stand alone after an if or else. */
#define CHECK(condition)                                                              \
    do {                                                                              \
        if (condition) {                                                              \
            ++passed;                                                                 \
        } else {                                                                      \
            ++failed;                                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                             \
    } while (0)

/* A little-endian 32-bit field; at[3] is made unsigned before its shift by 24, since as a promoted
   int a byte of 128 or more shifted there would overflow. */
static uint32_t u32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | (uint32_t)at[3] << 24; }

/* The color of pixel (x, y) of a BMP file, y from the top, as 0xRRGGBB. */
static uint32_t bmp_pixel(const uint8_t* bmp, uint32_t x, uint32_t y)
{
    /* Width, height, bits per pixel and the pixel data's offset, at bytes 18, 22, 28 and 10 of the
       file and info headers; the stride rounds each row up to 4 bytes: 37 pixels at 4 bits is 148
       bits, (148 + 31) / 32 * 4 = 20 bytes. */
    const uint32_t width = u32(bmp + 18), height = u32(bmp + 22), depth = bmp[28];
    const uint32_t stride = (width * depth + 31) / 32 * 4;
    /* Rows are stored bottom up, so row y from the top is row height - 1 - y of the data. */
    const uint8_t* row = bmp + u32(bmp + 10) + (size_t)(height - 1 - y) * stride;
    const uint8_t* bgr;
    if (depth == 24) {
        bgr = row + 3 * x;
    } else {
        /* Indexed pixels fill each byte from its high bits: at 4 bits, x = 3 is bit 12, byte 1,
           shifted by 8 - 4 - 4 = 0, the low half of the byte. */
        const uint32_t bit = x * depth;
        const uint32_t index = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
        /* The color table starts at 54, after the 14-byte file header and the 40-byte info header,
           four bytes an entry. */
        bgr = bmp + 54 + 4 * index;
    }
    /* Entries and 24-bit pixels are blue, green, red; put back in the order 0xRRGGBB. */
    return (uint32_t)bgr[2] << 16 | bgr[1] << 8 | bgr[0];
}

/* `width` x `height` RGB pixels of `colors` colors, color k first at pixel k. */
static uint8_t* cycling(uint32_t width, uint32_t height, uint32_t colors)
{
    /* Red is k's low byte, green the next byte and blue 255 minus red, so the colors are distinct
       for k below 65536: k = 257 gives 1, 1, 254. */
    uint8_t* rgb = malloc((size_t)width * height * 3);
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t k = i % colors;
        rgb[3 * i] = (uint8_t)k;
        rgb[3 * i + 1] = (uint8_t)(k >> 8);
        rgb[3 * i + 2] = (uint8_t)(255 - k % 256);
    }
    return rgb;
}

static void round_trips(void)
{
    /* Each count of colors with the smallest depth that holds it when all four depths are allowed:
       2^depth must reach the count, and 257 needs 24 bits. */
    const struct {
        uint32_t colors;
        int depth;
    } cases[] = {{2, 1}, {16, 4}, {17, 8}, {256, 8}, {257, 24}};
    const int all[] = {1, 4, 8, 24};
    pixconv_options* options = pixconv_options_new();
    CHECK(pixconv_options_set_depths(options, all, 4) == PIXCONV_OK);
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        /* At 1 bit a row of 37 pixels is 5 bytes padded to 8; at 24 bits, 111 bytes padded to 112. */
        const uint32_t width = 37, height = 11; /* odd rows, padded at every depth */
        uint8_t* rgb = cycling(width, height, cases[c].colors);
        void* bmp = NULL;
        size_t size = 0;
        pixconv_detail detail;
        CHECK(pixconv_encode(rgb, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_OK);
        const uint8_t* b = bmp;
        /* Indexed files carry 2^depth table entries; at 4 bits the file is 54 + 64 + 20 * 11 = 338
           bytes. */
        const uint32_t entries = cases[c].depth == 24 ? 0 : 1u << cases[c].depth;
        const uint32_t stride = (width * (uint32_t)cases[c].depth + 31) / 32 * 4;
        CHECK(b[0] == 'B' && b[1] == 'M' && u32(b + 2) == size && b[28] == cases[c].depth);
        CHECK(u32(b + 14) == 40 && u32(b + 10) == 54 + 4 * entries && size == 54 + 4 * entries + stride * height);
        int same = 1;
        /* Every pixel, in row order, must read back as the color it was given. */
        for (uint32_t i = 0; i < width * height; ++i) {
            const uint32_t want = (uint32_t)rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
            same = same && bmp_pixel(b, i % width, i / width) == want;
        }
        CHECK(same);
        pixconv_free(bmp);
        free(rgb);
    }
    /* Gray and RGBA, rows with room after them: the same file as RGB. */
    uint8_t gray[2 * 5], rgba[2 * 14], rgb[2 * 9];
    /* Six pixels, 3 by 2, of values 0 to 200; gray rows take 5 bytes and RGBA rows 14, each two
       more than the pixels need, and those lengths are passed to the encoder. */
    for (int i = 0; i < 6; ++i) {
        const int x = i % 3, y = i / 3;
        gray[5 * y + x] = (uint8_t)(i * 40);
        for (int k = 0; k < 3; ++k) rgb[9 * y + 3 * x + k] = rgba[14 * y + 4 * x + k] = (uint8_t)(i * 40);
        rgba[14 * y + 4 * x + 3] = 255;
    }
    void *a = NULL, *g = NULL, *r = NULL;
    size_t as = 0, gs = 0, rs = 0;
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 3, 2, 0, NULL, &r, &rs, NULL) == PIXCONV_OK);
    CHECK(pixconv_encode(gray, PIXCONV_GRAY8, 3, 2, 5, NULL, &g, &gs, NULL) == PIXCONV_OK);
    CHECK(pixconv_encode(rgba, PIXCONV_RGBA8, 3, 2, 14, NULL, &a, &as, NULL) == PIXCONV_OK);
    /* Gray widened to three equal samples, and RGBA that is fully opaque, must give the same bytes
       as the RGB image. */
    CHECK(rs == gs && rs == as && memcmp(r, g, rs) == 0 && memcmp(r, a, rs) == 0);
    pixconv_free(a);
    pixconv_free(g);
    pixconv_free(r);
    pixconv_options_free(options);
}

/* Appends to a buffer of 4096 bytes. */
static int collect(void* context, const void* data, size_t size)
{
    /* The buffer's first sizeof(size_t) bytes hold how many bytes follow them, so it must start
       zeroed; a piece that would pass 4096 bytes in all is refused with 1. */
    uint8_t* buffer = context;
    size_t used;
    memcpy(&used, buffer, sizeof used);
    if (used + size > 4096 - sizeof used) return 1;
    memcpy(buffer + sizeof used + used, data, size);
    used += size;
    memcpy(buffer, &used, sizeof used);
    return 0;
}

/* The opt-in kinds: 16 bits where the list has it and the colors are
 * exact there, and run-length encoding, the same through either encode. */
static void more_kinds(void)
{
    pixconv_options* options = pixconv_options_new();
    const int sixteen[] = {16, 24};
    CHECK(pixconv_options_set_depths(options, sixteen, 2) == PIXCONV_OK);
    /* Green 4 at 6 bits is 1, which widens back to 4, and blue 8 at 5 bits is 1, back to 8, so
       `exact` fits RGB565; green 5 also gives 1, which widens to 4, so `inexact` must fall back to
       24 bits. */
    const uint8_t exact[6] = {0, 4, 8, 255, 255, 255}, inexact[6] = {0, 5, 8, 255, 255, 255};
    void* bmp = NULL;
    size_t size = 0;
    CHECK(pixconv_encode(exact, PIXCONV_RGB8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    const uint8_t* b = bmp;
    /* 70 = 14 + 40 header bytes, 12 of masks (compression 3, red mask 0xF800 first at 54) and one
       row of two 2-byte pixels; the pixels start at 66. */
    CHECK(size == 70 && b[28] == 16 && u32(b + 30) == 3 && u32(b + 10) == 66 && u32(b + 54) == 0xF800);
    /* 0, 4, 8 packs to 1 << 5 | 1 = 0x0021, low byte first; white is 0xFFFF. */
    CHECK(b[66] == 0x21 && b[67] == 0x00 && b[68] == 0xFF && b[69] == 0xFF);
    pixconv_free(bmp);
    CHECK(pixconv_encode(inexact, PIXCONV_RGB8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    CHECK(((const uint8_t*)bmp)[28] == 24);
    pixconv_free(bmp);

    /* 100 x 4 pixels of 20 colors in runs of 5: 8 bits, encoded. */
    uint8_t* rgb = cycling(20, 1, 20);
    uint8_t runs[100 * 4 * 3];
    /* Pixel i of a row takes color i % 100 / 5, so each row is 20 runs of 5 pixels of colors 0 to
       19, and all four rows are alike. */
    for (int i = 0; i < 400; ++i) memcpy(runs + 3 * i, rgb + 3 * (i % 100 / 5), 3);
    free(rgb);
    CHECK(pixconv_options_set_depths(options, (const int[]){4, 8, 24}, 3) == PIXCONV_OK);
    CHECK(pixconv_options_set_rle(options, 1) == PIXCONV_OK);
    CHECK(pixconv_options_set_rle(NULL, 1) == PIXCONV_EINVAL);
    CHECK(pixconv_encode(runs, PIXCONV_RGB8, 100, 4, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    b = bmp;
    /* Each row: 20 runs of two bytes and its end. */
    CHECK(b[28] == 8 && u32(b + 30) == 1 && u32(b + 34) == 4 * 42 && size == 1078 + 4 * 42 && u32(b + 2) == size);
    uint8_t through[4096] = {0};
    CHECK(pixconv_encode_to(runs, PIXCONV_RGB8, 100, 4, 0, options, collect, through, NULL) == PIXCONV_OK);
    size_t used;
    memcpy(&used, through, sizeof used);
    /* The bytes handed to `collect` must be the file that pixconv_encode gives. */
    CHECK(used == size && memcmp(through + sizeof used, bmp, size) == 0);
    pixconv_free(bmp);

    /* RGBA with a transparent pixel: refused without 32 in the list, kept
     * at 32 bits alone where it is, flattened with a background. */
    const uint8_t rgba[8] = {255, 0, 0, 128, 1, 2, 3, 255};
    CHECK(pixconv_options_set_rle(options, 0) == PIXCONV_OK);
    pixconv_detail detail;
    CHECK(pixconv_encode(rgba, PIXCONV_RGBA8, 2, 1, 0, options, &bmp, &size, &detail) == PIXCONV_ETRANSPARENT);
    /* The refused pixel is the first, half-transparent red, and its alpha is reported. */
    CHECK(detail.x == 0 && detail.sample == 128);
    CHECK(pixconv_options_set_depths(options, (const int[]){4, 24, 32}, 3) == PIXCONV_OK);
    CHECK(pixconv_encode(rgba, PIXCONV_RGBA8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    b = bmp;
    /* 138 is the 14-byte file header and a 124-byte info header; the alpha mask sits at 66, after
       the red, green and blue masks from 54. */
    CHECK(size == 138 + 8 && b[28] == 32 && u32(b + 14) == 124 && u32(b + 66) == 0xFF000000u);
    /* Blue, green, red, alpha: the red pixel keeps alpha 128 and its 255 unchanged, and 1, 2, 3 is
       opaque. */
    CHECK(memcmp(b + 138, "\x00\x00\xff\x80\x03\x02\x01\xff", 8) == 0);
    pixconv_free(bmp);
    const uint8_t blue[3] = {0, 0, 255};
    CHECK(pixconv_options_set_background(options, blue) == PIXCONV_OK);
    CHECK(pixconv_encode(rgba, PIXCONV_RGBA8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    b = bmp;
    /* 255 over blue at 128: red 128, blue 127; a 2-entry table at 4 bits. */
    CHECK(b[28] == 4 && b[54] == 127 && b[55] == 0 && b[56] == 128 && b[58] == 3 && b[60] == 1);
    pixconv_free(bmp);
    CHECK(pixconv_options_set_background(NULL, blue) == PIXCONV_EINVAL);

    /* A method alone reduces to RGB565 where 16 is in the list, and is
     * refused where it is not. */
    const uint8_t off[6] = {200, 200, 100, 10, 200, 200};
    /* A null background turns flattening off again, and a dither method is set with no count of
       colors. */
    CHECK(pixconv_options_set_background(options, NULL) == PIXCONV_OK);
    CHECK(pixconv_options_set_dither(options, PIXCONV_DITHER_NONE) == PIXCONV_OK);
    CHECK(pixconv_options_set_depths(options, (const int[]){16, 24}, 2) == PIXCONV_OK);
    CHECK(pixconv_encode(off, PIXCONV_RGB8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    b = bmp;
    /* The nearest levels in linear light: 24, 49, 12 (198, 199, 99) and 1, 49, 24 (8, 199, 198). */
    CHECK(b[28] == 16 && b[66] == 0x2C && b[67] == 0xC6 && b[68] == 0x38 && b[69] == 0x0E);
    pixconv_free(bmp);
    CHECK(pixconv_options_set_depths(options, (const int[]){8, 24}, 2) == PIXCONV_OK);
    CHECK(pixconv_encode(off, PIXCONV_RGB8, 2, 1, 0, options, &bmp, &size, NULL) == PIXCONV_EINVAL);
    pixconv_options_free(options);
}

/* Reduction: an image of more colors than asked for comes out at the
 * depth that holds them, every pixel one of the table's; an image that
 * fits comes out as without reduction; the rules' errors are EINVAL. */
static void reductions(void)
{
    const uint32_t width = 29, height = 7;
    /* 203 colors, more than any of the cases ask for; `few` has 16. */
    uint8_t* many = cycling(width, height, 203);
    uint8_t* few = cycling(width, height, 16);
    pixconv_options* options = pixconv_options_new();
    void *bmp = NULL, *exact = NULL;
    size_t size = 0, exactSize = 0;
    pixconv_detail detail;
    const struct {
        int colors, method, depth;
    } cases[] = {{16, PIXCONV_DITHER_OFF, 4}, {2, PIXCONV_DITHER_BAYER, 1}, {100, PIXCONV_DITHER_NONE, 8},
                 {5, PIXCONV_DITHER_ATKINSON, 4}};
    const int all[] = {1, 4, 8, 24};
    CHECK(pixconv_options_set_depths(options, all, 4) == PIXCONV_OK);
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        CHECK(pixconv_options_set_colors(options, cases[c].colors) == PIXCONV_OK);
        CHECK(pixconv_options_set_dither(options, (pixconv_dither)cases[c].method) == PIXCONV_OK);
        CHECK(pixconv_encode(many, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_OK);
        const uint8_t* b = bmp;
        CHECK(b[28] == cases[c].depth);
        /* Every pixel must equal one of the table's first `colors` entries. */
        int within = 1;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t color = bmp_pixel(b, x, y);
                int found = 0;
                for (uint32_t k = 0; k < (uint32_t)cases[c].colors; ++k) {
                    const uint8_t* entry = b + 54 + 4 * k;
                    found = found || color == ((uint32_t)entry[2] << 16 | entry[1] << 8 | entry[0]);
                }
                within = within && found;
            }
        }
        CHECK(within);
        pixconv_free(bmp);
        /* 16 colors fit every one of these but the 1-bit: exact. */
        if (cases[c].colors >= 16) {
            /* The same options, and none at all, must give the same bytes for the 16-color image. */
            CHECK(pixconv_encode(few, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
            CHECK(pixconv_encode(few, PIXCONV_RGB8, width, height, 0, NULL, &exact, &exactSize, NULL) == PIXCONV_OK);
            CHECK(size == exactSize && memcmp(bmp, exact, size) == 0);
            pixconv_free(bmp);
            pixconv_free(exact);
        }
    }
    /* Counts of colors outside 2 to 256 and an unknown method are refused when set, not at
       encoding. */
    CHECK(pixconv_options_set_colors(options, 1) == PIXCONV_EINVAL);
    CHECK(pixconv_options_set_colors(options, 257) == PIXCONV_EINVAL);
    CHECK(pixconv_options_set_dither(options, (pixconv_dither)5) == PIXCONV_EINVAL);
    /* A method alone, colors with a palette, colors that no depth holds. */
    CHECK(pixconv_options_set_colors(options, 0) == PIXCONV_OK);
    CHECK(pixconv_options_set_dither(options, PIXCONV_DITHER_BAYER) == PIXCONV_OK);
    CHECK(pixconv_encode(many, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_EINVAL);
    CHECK(pixconv_options_set_gray_palette(options, 1) == PIXCONV_OK);
    /* With the gray palette the method has a table to dither to, and the file comes out at 1 bit. */
    CHECK(pixconv_encode(many, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_OK);
    CHECK(((const uint8_t*)bmp)[28] == 1);
    pixconv_free(bmp);
    CHECK(pixconv_options_set_colors(options, 4) == PIXCONV_OK);
    CHECK(pixconv_encode(many, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_EINVAL);
    CHECK(pixconv_options_set_gray_palette(options, 0) == PIXCONV_OK);
    CHECK(pixconv_options_set_depths(options, (const int[]){1, 24}, 2) == PIXCONV_OK);
    /* 4 colors are more than 1 bit holds, and the call shows 24 bits is not taken in its place. */
    CHECK(pixconv_encode(many, PIXCONV_RGB8, width, height, 0, options, &bmp, &size, &detail) == PIXCONV_EINVAL);
    /* On failure no buffer is handed back and the detail repeats the code returned. */
    CHECK(bmp == NULL && detail.error == PIXCONV_EINVAL);
    pixconv_options_free(options);
    free(many);
    free(few);
}

struct sink {
    /* Calls so far, the call that is to fail, and the bytes offered in all. */
    size_t calls, fail_at, size;
};

static int write_failing(void* context, const void* data, size_t size)
{
    struct sink* sink = context;
    (void)data;
    sink->size += size;
    /* The call numbered `fail_at` returns -1; every other returns 0. */
    return ++sink->calls == sink->fail_at ? -1 : 0;
}

/* One count for each temp event, by its value; `temp_refuse` makes on_temp answer 1 to
   PIXCONV_TEMP_CREATING. */
static int temp_events[4];
static int temp_refuse;

static int on_temp(void* context, pixconv_temp_event event, const char* path)
{
    (void)context;
    /* Every path told of must name a file of the form ".pixconv-". */
    CHECK(strstr(path, ".pixconv-") != NULL);
    ++temp_events[event];
    return event == PIXCONV_TEMP_CREATING && temp_refuse;
}

static void write_file(const char* path, const void* data, size_t size)
{
    FILE* f = fopen(path, "wb");
    fwrite(data, 1, size, f);
    fclose(f);
}

static void errors(const char* folder)
{
    pixconv_detail detail;
    /* 400 pixels of 300 colors: more than 256, so no indexed depth holds them. */
    uint8_t* rgb = cycling(20, 20, 300);
    void* bmp = NULL;
    size_t size = 0;
    pixconv_options* options = pixconv_options_new();
    const int indexed[] = {4, 8};
    const int eight[] = {8};

    CHECK(pixconv_encode(NULL, PIXCONV_RGB8, 1, 1, 0, NULL, &bmp, &size, &detail) == PIXCONV_EINVAL);
    /* A row length of 10 is less than the 60 bytes of a 20-pixel row. */
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 10, NULL, &bmp, &size, NULL) == PIXCONV_EINVAL);
    CHECK(pixconv_options_set_depths(options, (const int[]){12}, 1) == PIXCONV_EINVAL);
    /* A palette of 1, 2, 3 twice: its two colors alike. */
    CHECK(pixconv_options_set_palette(options, (const uint8_t[]){1, 2, 3, 1, 2, 3}, 2) == PIXCONV_EINVAL);

    /* More colors than the indexed depths hold, and 24 not in the list. */
    CHECK(pixconv_options_set_depths(options, indexed, 2) == PIXCONV_OK);
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 0, options, &bmp, &size, &detail) == PIXCONV_ECOLORS);
    CHECK(bmp == NULL && detail.error == PIXCONV_ECOLORS && strstr(detail.message, "more than 256 colors"));

    /* A palette without the image's second color. */
    CHECK(pixconv_options_set_depths(options, eight, 1) == PIXCONV_OK);
    /* The palette holds only pixel 0's color, so pixel 1, x 1 of row 0, is the first refused, with
       its color in the detail. */
    CHECK(pixconv_options_set_palette(options, rgb, 1) == PIXCONV_OK);
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 0, options, &bmp, &size, &detail) == PIXCONV_EPALETTE);
    CHECK(detail.color == ((uint32_t)rgb[3] << 16 | rgb[4] << 8 | rgb[5]) && detail.x == 1 && detail.y == 0);
    /* A palette with more colors than any listed depth takes: 24 only. */
    CHECK(pixconv_options_set_depths(options, (const int[]){4, 24}, 2) == PIXCONV_OK);
    /* 20 colors are more than 4 bits hold, so the file is written at 24. */
    CHECK(pixconv_options_set_palette(options, rgb, 20) == PIXCONV_OK);
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 0, options, &bmp, &size, NULL) == PIXCONV_OK);
    CHECK(((uint8_t*)bmp)[28] == 24);
    pixconv_free(bmp);
    /* ...and with no depth of the list that takes it, no file at all. */
    CHECK(pixconv_options_set_depths(options, (const int[]){1, 4}, 2) == PIXCONV_OK);
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 0, options, &bmp, &size, &detail) == PIXCONV_EINVAL);
    CHECK(bmp == NULL && strstr(detail.message, "20 colors fit no depth"));
    /* A null palette of 0 colors clears the palette set before. */
    CHECK(pixconv_options_set_palette(options, NULL, 0) == PIXCONV_OK);

    /* Not opaque. */
    uint8_t rgba[8] = {1, 2, 3, 255, 4, 5, 6, 128};
    CHECK(pixconv_encode(rgba, PIXCONV_RGBA8, 2, 1, 0, NULL, &bmp, &size, &detail) == PIXCONV_ETRANSPARENT);
    /* The second pixel has alpha 128. */
    CHECK(detail.x == 1 && detail.sample == 128);

    /* Limits, before anything is allocated. */
    CHECK(pixconv_options_set_limits(options, 399, 0) == PIXCONV_OK);
    /* A limit of 399 refuses the 400 pixels of a 20 by 20 image. */
    CHECK(pixconv_encode(rgb, PIXCONV_RGB8, 20, 20, 0, options, &bmp, &size, &detail) == PIXCONV_ELIMIT);
    /* The header alone gives 60000 by 60000; the data after it is only three bytes. */
    static const char huge[] = "P6 60000 60000 255\nabc";
    pixconv_image image;
    CHECK(pixconv_options_set_limits(options, 1000000, 0) == PIXCONV_OK);
    CHECK(pixconv_decode_memory(huge, sizeof huge - 1, options, &image, &detail) == PIXCONV_ELIMIT);
    CHECK(pixconv_options_set_limits(options, 0, 1 << 20) == PIXCONV_OK);
    CHECK(pixconv_decode_memory(huge, sizeof huge - 1, options, &image, &detail) == PIXCONV_ELIMIT);
    CHECK(pixconv_options_set_limits(options, 0, 0) == PIXCONV_OK);

    /* Decoding: not Netpbm, too large for any BMP, short and rounded under
     * strict, a file that is not there. */
    CHECK(pixconv_decode_memory("GIF89a", 6, NULL, &image, &detail) == PIXCONV_EFORMAT);
    static const char wide[] = "P6 100000 100000 255\nx";
    CHECK(pixconv_decode_memory(wide, sizeof wide - 1, NULL, &image, &detail) == PIXCONV_ETOOLARGE);
    CHECK(pixconv_options_set_strict(options, 1) == PIXCONV_OK);
    /* Three samples declared, two given: one missing. */
    CHECK(pixconv_decode_memory("P5 3 1 255\nab", 13, options, &image, &detail) == PIXCONV_ESHORT);
    CHECK(detail.missing == 1);
    /* 50 of 100 scales to 127.5 of 255, which is not whole: an error under strict, and 128
       otherwise. */
    CHECK(pixconv_decode_memory("P2 1 1 100\n50\n", 14, options, &image, &detail) == PIXCONV_EROUNDED);
    CHECK(pixconv_decode_memory("P2 1 1 100\n50\n", 14, NULL, &image, &detail) == PIXCONV_OK);
    CHECK(image.width == 1 && image.rgb[0] == 128);
    pixconv_image_free(&image);
    CHECK(pixconv_options_set_strict(options, 0) == PIXCONV_OK);
    char path[512];
    snprintf(path, sizeof path, "%s/missing.ppm", folder);
    CHECK(pixconv_decode_file(path, NULL, &image, &detail) == PIXCONV_EREAD && detail.system_error == ENOENT);

    /* A write callback that fails at its second piece: no more pieces. */
    struct sink sink = {0, 2, 0};
    /* With `fail_at` 2 the second piece fails, and calls must stop at 2. */
    CHECK(pixconv_encode_to(rgb, PIXCONV_RGB8, 20, 20, 0, NULL, write_failing, &sink, &detail) == PIXCONV_ECALLBACK);
    CHECK(sink.calls == 2);

    /* Converting a file: the temporary file told of, or refused. */
    char input[512], output[512];
    snprintf(input, sizeof input, "%s/in.pgm", folder);
    snprintf(output, sizeof output, "%s/out.bmp", folder);
    /* 17 is the length of the PGM text. */
    write_file(input, "P2 2 1 255\n0 255\n", 17);
    pixconv_options* told = pixconv_options_new();
    CHECK(pixconv_options_set_temp_callback(told, on_temp, NULL) == PIXCONV_OK);
    CHECK(pixconv_convert_file(input, output, told, &detail) == PIXCONV_OK);
    /* One successful conversion tells of the temporary file once each: being created, created and
       withdrawn. */
    CHECK(temp_events[PIXCONV_TEMP_CREATING] == 1 && temp_events[PIXCONV_TEMP_CREATED] == 1 &&
          temp_events[PIXCONV_TEMP_WITHDRAWN] == 1);
    CHECK(access(output, F_OK) == 0);
    remove(output);
    temp_refuse = 1;
    /* When the callback refuses, the conversion fails and no output file is left. */
    CHECK(pixconv_convert_file(input, output, told, &detail) == PIXCONV_EREFUSED);
    CHECK(access(output, F_OK) != 0);
    snprintf(output, sizeof output, "%s/no/such/folder/out.bmp", folder);
    CHECK(pixconv_convert_file(input, output, NULL, &detail) == PIXCONV_EWRITE && detail.system_error == ENOENT);
    pixconv_options_free(told);

    /* Even an unknown code has a text. */
    CHECK(strcmp(pixconv_strerror(PIXCONV_OK), "no error") == 0 && pixconv_strerror(999) != NULL);
    CHECK(strcmp(pixconv_version(), PIXCONV_VERSION_STRING) == 0);
    pixconv_options_free(options);
    free(rgb);
}

/* Two threads encode and decode at once, each with its own options. */
static void* work(void* arg)
{
    /* 300 by 200 is 60000 pixels, so the thread given 70000 colors has each pixel a different
       color, all below 65536 and so distinct, and needs 24 bits; the other has 200 colors. */
    const uint32_t colors = *(const uint32_t*)arg;
    uint8_t* rgb = cycling(300, 200, colors);
    /* The result is allocated so it outlives the thread; threads() frees it after the join. */
    int* ok = malloc(sizeof *ok);
    *ok = 1;
    for (int round = 0; round < 20; ++round) {
        pixconv_options* options = pixconv_options_new();
        void* bmp = NULL;
        size_t size = 0;
        *ok = *ok && pixconv_encode(rgb, PIXCONV_RGB8, 300, 200, 0, options, &bmp, &size, NULL) == PIXCONV_OK;
        char ppm[64];
        /* A binary PPM header of the image's size, followed by its pixels; decoding must give the
           same samples back. */
        const int head = snprintf(ppm, sizeof ppm, "P6 300 200 255\n");
        uint8_t* file = malloc((size_t)head + 300 * 200 * 3);
        memcpy(file, ppm, (size_t)head);
        memcpy(file + head, rgb, 300 * 200 * 3);
        pixconv_image image;
        *ok = *ok && pixconv_decode_memory(file, (size_t)head + 300 * 200 * 3, options, &image, NULL) == PIXCONV_OK &&
              memcmp(image.rgb, rgb, 300 * 200 * 3) == 0;
        pixconv_image_free(&image);
        free(file);
        pixconv_free(bmp);
        pixconv_options_free(options);
    }
    free(rgb);
    return ok;
}

static void threads(void)
{
    pthread_t thread[2];
    /* Each thread reads its count through a pointer into this array, which lasts until both are
       joined. */
    uint32_t colors[2] = {200, 70000};
    for (int t = 0; t < 2; ++t) pthread_create(&thread[t], NULL, work, &colors[t]);
    for (int t = 0; t < 2; ++t) {
        void* ok = NULL;
        pthread_join(thread[t], &ok);
        CHECK(*(int*)ok);
        free(ok);
    }
}

int main(int argc, char** argv)
{
    /* The folder for the files that errors() writes and removes, given as the first argument, or
       the current one. */
    const char* folder = argc > 1 ? argv[1] : ".";
    round_trips();
    reductions();
    more_kinds();
    errors(folder);
    threads();
    printf("%d passed, %d failed\n", passed, failed);
    /* Exit status 1 when any check failed. */
    return failed != 0;
}
