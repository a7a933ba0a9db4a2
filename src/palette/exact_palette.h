// Exact-color palettes: every distinct color of an image gets an index in
// the order in which the colors first appear, top row first and each row
// from the left, so the top-left pixel's color is always index 0; or each
// color gets its index in a palette fixed in advance.  Nothing is
// approximated: an image with more colors than the depth can index, or with
// a color that the fixed palette lacks, is refused.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap_object.h"

// One pixel's color: red | green << 8 | blue << 16.
using ColorKey = std::uint32_t;

inline ColorKey MakeColorKey(unsigned red, unsigned green, unsigned blue)
{
    return red | green << 8 | blue << 16;
}

// The distinct colors met so far, in order of first appearance; a color's
// slot number is its palette index.  `lookup` finds a key's slot in about
// the same time for 2 colors as for 256: an open-addressing hash table whose
// taken places hold the key, tagged with bit 24, and its slot number; a free
// place is all zero.  At 4096 places for at most 256 keys, nearly every key
// sits at the place it hashes to.
struct PaletteTable {
    static constexpr int kLookupBits = 12;
    static constexpr int kLookupSize = 1 << kLookupBits;

    struct Place {
        std::uint32_t tagged;  // key | 1 << 24, or 0 for a free place
        std::uint32_t index;
    };

    ColorKey slots[256];
    int count;
    Place lookup[kLookupSize];
};

void ClearPalette(PaletteTable& table);

// The palette index of `key`, adding it as a new color when it is not in the
// table yet; -1 when it is new and the table already holds `capacity` colors.
int PaletteIndexOf(PaletteTable& table, ColorKey key, int capacity);

// A palette fixed in advance (--palette): at each indexed depth that it
// fits it is the whole color table, in its order, and holds an image only
// when every color of the image is in it.
struct FixedPalette {
    bool gray = false;    // the gray ramp of each depth: 2, 16 or 256 levels
    PaletteTable colors;  // otherwise: 1 to 256 colors, in order
};

// The color table that `palette` gives `depth` (1, 4 or 8) in `table`; false
// when the palette has more colors than that depth indexes.
bool PaletteAtDepth(const FixedPalette& palette, int depth, PaletteTable& table);

// What an indexed fill found: the number of colors in the color table or,
// when it refused the image, the first color that it could not index and
// where that color first appears (x from the left, y from the top row).
struct IndexedFill {
    int colors = 0;
    ColorKey refused = 0;
    std::int64_t x = 0, y = 0;
};

// The palette index of each of `count` pixels of `rgb` (red, green, blue,
// with one more readable byte after them) into `indexes`, adding new colors
// to the table up to `capacity`.  Returns `count`, or the position of the
// first pixel whose color is past the capacity.
std::int32_t IndexPixels(PaletteTable& table, int capacity, const unsigned char* rgb, std::int32_t count,
                         unsigned char* indexes);

// Writes `count` indexes from the start of a row or of a pixel whose bits
// start a byte: at 8 bits a byte each, at 4 bits two to a byte and at 1 bit
// eight, the leftmost pixel in the highest bits; the bits after the last
// pixel of a byte stay zero.
void PackIndexes(const unsigned char* indexes, std::int32_t count, int depth, unsigned char* out);

// Writes `count` copies of one index from pixel `first` of a row on; the
// bits of pixel `first` start a byte.
void PackRun(unsigned char* row, std::int64_t first, std::int64_t count, int index, int depth);

// Gives the bitmap `table` as its color table.
void InstallColorTable(HBITMAP bitmap, const PaletteTable& table);
