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

// Fills a 1-, 4- or 8-bit bitmap from the raster that `raster` reads and
// installs the color table: the image's colors in order of first appearance
// or, where `fixed` is given, that table whole, whose colors alone the image
// may use.  Returns false, having printed nothing, as soon as the image
// shows more distinct colors than 2^depth, or a color that `fixed` lacks;
// the caller then deletes the bitmap.  `bmWidthBytes` is the row length in
// 64 bits (RowLength), since an 8-bit row may reach 2^31 bytes.  `found`,
// where given, tells what the fill found.
struct RasterReader;
bool FillIndexed(RasterReader& raster, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, int depth,
                 const PaletteTable* fixed = nullptr, IndexedFill* found = nullptr);

// The same over bands of rows filled at once, each on a thread of its own:
// band k reads file rows firstRows[k] to firstRows[k + 1] - 1 through
// bands[k], which stands at its first row, into its own palette.  The
// palettes are then merged in order of first appearance and the later
// bands' indexes rewritten, so the bitmap and its color table are those of
// one fill; more colors in all than 2^depth is a refusal, as with one fill.
// The raster must be whole: no band may end early.
bool FillIndexedInBands(RasterReader* bands, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                        unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
                        int depth, const PaletteTable* fixed = nullptr, IndexedFill* found = nullptr);
