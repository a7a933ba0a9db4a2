#include "rows/row_kinds.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "rows/byte_shuffle.h"

namespace {

// Copies `pixels` pixels of red, green, blue from `rgb` to `bgr` as blue,
// green, red.
void CopySwappingBytewise(unsigned char* bgr, const unsigned char* rgb, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, bgr += 3, rgb += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

#if PIXCONV_X86_SHUFFLE
// The same, five pixels a step with one byte shuffle (SSSE3).  Each 16-byte
// store also writes the first byte of the next pixel, unswapped; the next
// step, or the bytewise tail, writes that pixel whole.
__attribute__((target("ssse3"))) void CopySwappingSsse3(unsigned char* bgr, const unsigned char* rgb,
                                                        std::size_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 6 <= pixels; i += 5) {  // 16 bytes from pixel i stay inside pixel i + 5
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * i), _mm_shuffle_epi8(bytes, order));
    }
    CopySwappingBytewise(bgr + 3 * i, rgb + 3 * i, pixels - i);
}
#endif

// 24 bits: blue, green, red, a byte each.  Every color is exact.
std::int64_t TrueColorBlock(RowState&, const unsigned char* rgb, std::int64_t count, std::int64_t, std::int64_t,
                            unsigned char* out)
{
#if PIXCONV_X86_SHUFFLE
    if (HasByteShuffle()) {
        CopySwappingSsse3(out, rgb, static_cast<std::size_t>(count));
        return count * 3;
    }
#endif
    CopySwappingBytewise(out, rgb, static_cast<std::size_t>(count));
    return count * 3;
}

bool TrueColorWhite(RowState&, std::int64_t count, std::int64_t x, std::int64_t, unsigned char* row)
{
    std::memset(row + static_cast<std::size_t>(x) * 3, 0xFF, static_cast<std::size_t>(count) * 3);
    return true;
}

bool Refuse(RowState& state, ColorKey color, std::int64_t x, std::int64_t y)
{
    if (state.found) *state.found = {0, color, x, y};
    return false;
}

// 1, 4 and 8 bits: each pixel the index of its color in the table, packed.
std::int64_t IndexedBlock(RowState& state, const unsigned char* rgb, std::int64_t count, std::int64_t x,
                          std::int64_t y, unsigned char* out)
{
    unsigned char indexes[kRowBlockPixels];
    const auto pixels = static_cast<std::int32_t>(count);
    const std::int32_t indexed = IndexPixels(*state.table, state.capacity, rgb, pixels, indexes);
    if (indexed < pixels) {
        const unsigned char* refused = rgb + 3 * indexed;
        Refuse(state, MakeColorKey(refused[0], refused[1], refused[2]), x + indexed, y);
        return -1;
    }
    PackIndexes(indexes, pixels, state.depth, out);
    return count * state.depth / 8;
}

// White is a color like any other, found or added here in its turn.
bool IndexedWhite(RowState& state, std::int64_t count, std::int64_t x, std::int64_t y, unsigned char* row)
{
    const ColorKey white = MakeColorKey(0xFF, 0xFF, 0xFF);
    const int index = PaletteIndexOf(*state.table, white, state.capacity);
    if (index < 0) return Refuse(state, white, x, y);
    PackRun(row, x, count, index, state.depth);
    return true;
}

// 16 bits: red, green and blue in 5, 6 and 5 bits (kRgb565Masks), two
// bytes a pixel, low byte first.  A color whose samples the bits do not give
// back exactly is refused, as an indexed depth refuses a color too many.
std::int64_t Rgb565Block(RowState& state, const unsigned char* rgb, std::int64_t count, std::int64_t x,
                         std::int64_t y, unsigned char* out)
{
    for (std::int64_t i = 0; i < count; ++i, rgb += 3, out += 2) {
        const unsigned red = rgb[0], green = rgb[1], blue = rgb[2];
        if (!ExactInBits(red, 5) || !ExactInBits(green, 6) || !ExactInBits(blue, 5)) {
            Refuse(state, MakeColorKey(rgb[0], rgb[1], rgb[2]), x + i, y);
            return -1;
        }
        const unsigned pixel = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
        out[0] = static_cast<unsigned char>(pixel & 0xFF);
        out[1] = static_cast<unsigned char>(pixel >> 8);
    }
    return count * 2;
}

// White is all bits set.
bool Rgb565White(RowState&, std::int64_t count, std::int64_t x, std::int64_t, unsigned char* row)
{
    std::memset(row + static_cast<std::size_t>(x) * 2, 0xFF, static_cast<std::size_t>(count) * 2);
    return true;
}

// 32 bits: blue, green, red and alpha, a byte each (kBgraMasks).  Every
// color and opacity is exact.
std::int64_t BgraBlock(RowState& state, const unsigned char* rgb, std::int64_t count, std::int64_t, std::int64_t,
                       unsigned char* out)
{
    for (std::int64_t i = 0; i < count; ++i, rgb += 3, out += 4) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
        out[3] = state.alpha ? state.alpha[i] : 0xFF;
    }
    return count * 4;
}

// White, and opaque.
bool BgraWhite(RowState&, std::int64_t count, std::int64_t x, std::int64_t, unsigned char* row)
{
    std::memset(row + static_cast<std::size_t>(x) * 4, 0xFF, static_cast<std::size_t>(count) * 4);
    return true;
}

constexpr RowKind kRowKinds[kRowKindCount] = {
    {1, true, false, IndexedBlock, IndexedWhite},
    {4, true, false, IndexedBlock, IndexedWhite},
    {8, true, false, IndexedBlock, IndexedWhite},
    {16, false, false, Rgb565Block, Rgb565White},
    {24, false, false, TrueColorBlock, TrueColorWhite},
    {32, false, true, BgraBlock, BgraWhite},
};

}  // namespace

const RowKind* RowKindFor(int depth)
{
    for (const RowKind& kind : kRowKinds) {
        if (kind.depth == depth) return &kind;
    }
    return nullptr;
}

bool MakeDepthList(const int* depths, std::size_t count, DepthList& list)
{
    bool wanted[kRowKindCount] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const RowKind* kind = RowKindFor(depths[i]);
        if (!kind) return false;
        wanted[kind - kRowKinds] = true;
    }
    // The table is in order of depth.
    list.count = 0;
    for (int k = 0; k < kRowKindCount; ++k) {
        if (wanted[k]) list.depths[list.count++] = kRowKinds[k].depth;
    }
    return list.count > 0;
}

std::string OutputDepthNames()
{
    std::string names;
    for (int k = 0; k < kRowKindCount; ++k) {
        names += (k == 0 ? "" : k + 1 < kRowKindCount ? ", " : " and ") + std::to_string(kRowKinds[k].depth);
    }
    return names;
}
