// The output kinds, one row of a table each: how a block of RGB pixels, as
// every reader gives them (raster_input.h), becomes the bytes of a bitmap
// row at the kind's depth, and how the rows past the end of a short file
// are made white.  The fills (input/fills.h) run the same loop for every
// kind; a new kind of output adds a row here and its BMP header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "palette/exact_palette.h"

// The most pixels a block that a fill hands to a kind may hold: a multiple
// of 8, so that every block but a row's last starts on a whole byte at any
// depth.
constexpr std::int32_t kRowBlockPixels = 16384;
static_assert(kRowBlockPixels % 8 == 0, "blocks start on whole bytes");

// What a fill carries from block to block and from row to row.
struct RowState {
    int depth = 0;
    PaletteTable* table = nullptr;  // indexed kinds: the colors so far, or the fixed palette
    int capacity = 0;               // the most colors that `table` may hold
    IndexedFill* found = nullptr;   // where a pixel was refused, where given
    void* own = nullptr;            // a kind's own state across rows, where it keeps one
    const unsigned char* alpha = nullptr;  // kinds with alpha: the opacity of the block's pixels
};

struct RowKind {
    int depth;     // bits a pixel
    bool indexed;  // pixels index a color table of up to 2^depth colors
    bool alpha;    // pixels keep their opacity, which RowState::alpha gives
    // Writes the `count` pixels of `rgb` (red, green, blue, with one more
    // readable byte after them), which start at pixel `x` of file row `y`,
    // to `out`, where the row's bytes for pixel `x` begin.  Returns the bytes
    // written, or -1 when a pixel cannot be written exactly at this depth
    // (state.found then says which color and where).
    std::int64_t (*convert)(RowState& state, const unsigned char* rgb, std::int64_t count, std::int64_t x,
                            std::int64_t y, unsigned char* out);
    // Writes `count` white pixels into `row` from pixel `x` on, the first of
    // them standing for pixel `x` of file row `y`; false when white cannot be
    // written exactly (as `convert`).
    bool (*white)(RowState& state, std::int64_t count, std::int64_t x, std::int64_t y, unsigned char* row);
};

// The kind of output at `depth`: 1, 4 and 8 bits indexed, 16 bits RGB565
// (the colors whose 5 and 6 bits give them back exactly), 24 bits true
// color, 32 bits true color with alpha.  Null for any other depth.
const RowKind* RowKindFor(int depth);

// How many kinds of output there are: one for each depth that a conversion
// may try.
constexpr int kRowKindCount = 6;

// The red, green, blue and alpha masks of a 32-bit pixel: blue, green,
// red, alpha, a byte each.
constexpr std::uint32_t kBgraMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// The red, green and blue masks of a 16-bit pixel: 5, 6 and 5 bits.
constexpr std::uint32_t kRgb565Masks[3] = {0xF800, 0x07E0, 0x001F};

// Whether a sample is exact in `bits` bits (5 or 6): its top bits, widened
// again by repeating them (v5 << 3 | v5 >> 2, v6 << 2 | v6 >> 4, as
// readers widen them), give the sample back.
constexpr bool ExactInBits(unsigned sample, int bits)
{
    return ((sample >> (8 - bits)) << (8 - bits) | sample >> (8 - bits) >> (2 * bits - 8)) == sample;
}

// The depths a conversion tries, smallest first, each an output kind's;
// the first that holds the image exactly gives the bitmap.
struct DepthList {
    int count;
    int depths[kRowKindCount];
};

// 4 bits for up to 16 distinct colors, 8 bits for up to 256, 24 otherwise.
constexpr DepthList kSmallestExactDepths = {3, {4, 8, 24}};

// The list of the `count` depths given, in any order and with repeats,
// smallest first; false when one of them is no output kind's depth, or
// none is given.
bool MakeDepthList(const int* depths, std::size_t count, DepthList& list);

// "1, 4, 8 and 24": every output kind's depth, for the texts that list them.
std::string OutputDepthNames();
