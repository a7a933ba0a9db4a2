/* Encodes a gradient held in memory as BMP files, at 8 bits (its 256 grays
 * fit a color table) and at 24 bits, with libpixconv. */
#include <stdint.h>
#include <stdio.h>

#include <pixconv/pixconv.h>

int main(void)
{
    enum { WIDTH = 256, HEIGHT = 64 };
    /* Static storage keeps these 49152 bytes (64 rows of 256 pixels, 3 bytes each) off the stack;
       each row runs from gray 0 at the left to gray 255 at the right. */
    static uint8_t rgb[HEIGHT][WIDTH][3];
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) rgb[y][x][0] = rgb[y][x][1] = rgb[y][x][2] = (uint8_t)x;
    }
    /* Each entry is a one-depth list, so pass 0 may use only 8 bits and pass 1 only 24. */
    const int depths[2][1] = {{8}, {24}};
    const char* names[2] = {"gradient-8.bmp", "gradient-24.bmp"};
    for (int k = 0; k < 2; ++k) {
        pixconv_options* options = pixconv_options_new();
        pixconv_options_set_depths(options, depths[k], 1);
        void* bmp = NULL;
        size_t size = 0;
        pixconv_detail detail;
        const int error = pixconv_encode(rgb, PIXCONV_RGB8, WIDTH, HEIGHT, 0, options, &bmp, &size, &detail);
        /* Freed before the error check, so both the failing and the succeeding path release the
           options. */
        pixconv_options_free(options);
        if (error != PIXCONV_OK) {
            fprintf(stderr, "embed: %s\n", detail.message);
            return 1;
        }
        FILE* file = fopen(names[k], "wb");
        /* True only when the file opened and all `size` bytes were written; the buffer is freed
           either way. */
        const int written = file && fwrite(bmp, 1, size, file) == size;
        if (file) fclose(file);
        pixconv_free(bmp);
        if (!written) return 1;
        printf("%s: %zu bytes\n", names[k], size);
    }
    printf("libpixconv %s\n", pixconv_version());
    return 0;
}
