#include "palette/exact_palette.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace {

std::uint32_t LookupHash(ColorKey key)
{
    return (key * 0x9E3779B1u) >> (32 - PaletteTable::kLookupBits);
}

// What a place holds for `key`: the key with a bit above its 24 that marks
// the place as taken, so that one comparison both finds the key and skips
// free places.
std::uint32_t Tagged(ColorKey key) { return key | 1u << 24; }

RGBQUAD ColorTableEntry(ColorKey key)
{
    RGBQUAD entry{};
    entry.rgbRed = static_cast<BYTE>(key & 0xFF);
    entry.rgbGreen = static_cast<BYTE>(key >> 8 & 0xFF);
    entry.rgbBlue = static_cast<BYTE>(key >> 16 & 0xFF);
    entry.rgbReserved = 0;
    return entry;
}

}  // namespace

void InstallColorTable(HBITMAP bitmap, const PaletteTable& table)
{
    if (table.count == 0) return;
    RGBQUAD entries[256];
    for (int i = 0; i < table.count; ++i) entries[i] = ColorTableEntry(table.slots[i]);

    UniqueDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return;
    SelectObject(dc.get(), bitmap);
    SetDIBColorTable(dc.get(), 0, static_cast<UINT>(table.count), entries);
}

void ClearPalette(PaletteTable& table)
{
    table.count = 0;
    std::memset(table.lookup, 0, sizeof table.lookup);
}

int PaletteIndexOf(PaletteTable& table, ColorKey key, int capacity)
{
    std::uint32_t place = LookupHash(key);
    for (;;) {
        const PaletteTable::Place& entry = table.lookup[place];
        if (entry.tagged == 0) break;
        if (entry.tagged == Tagged(key)) return static_cast<int>(entry.index);
        place = (place + 1) & (PaletteTable::kLookupSize - 1);
    }
    if (table.count >= capacity) return -1;
    const int index = table.count++;
    table.slots[index] = key;
    table.lookup[place] = {Tagged(key), static_cast<std::uint32_t>(index)};
    return index;
}

namespace {

// The color key of the pixel at `rgb`.  On little-endian machines one 4-byte
// load and a mask do it; the byte after the pixel must be readable (the
// block keeps a spare byte at its end).
inline ColorKey ReadKey(const unsigned char* rgb)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t word;
    std::memcpy(&word, rgb, sizeof word);
    return word & 0xFFFFFF;
#else
    return MakeColorKey(rgb[0], rgb[1], rgb[2]);
#endif
}

#if defined(__GNUC__)
#define PIXCONV_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#else
#define PIXCONV_LIKELY(condition) (condition)
#endif

// The palette index of each of `count` pixels, one lookup each.  Returns
// `count`, or the position of the first pixel whose color is past the
// capacity.  Nearly every pixel finds its color at the first place it
// looks (256 keys in 4096 places), so that test is the loop's one
// well-predicted branch; colors met for the first time, and the few that
// hashed onto a taken place, go the long way.
std::int32_t IndexEachPixel(PaletteTable& table, int capacity, const unsigned char* rgb, std::int32_t count,
                            unsigned char* indexes)
{
    for (std::int32_t i = 0; i < count; ++i, rgb += 3) {
        const ColorKey key = ReadKey(rgb);
        const PaletteTable::Place& first = table.lookup[LookupHash(key)];
        if (PIXCONV_LIKELY(first.tagged == Tagged(key))) {
            indexes[i] = static_cast<unsigned char>(first.index);
            continue;
        }
        const int index = PaletteIndexOf(table, key, capacity);
        if (index < 0) return i;
        indexes[i] = static_cast<unsigned char>(index);
    }
    return count;
}

// Pixels looked at together for a run of one color.
constexpr std::int32_t kRunPixels = 32;

}  // namespace

// The palette index of each of `count` pixels.  Returns `count`, or the
// position of the first pixel whose color is past the capacity.  A stretch
// of kRunPixels pixels of one color (flat areas, bands, drawings) takes one
// lookup.  Whether a stretch is one color is asked cheaply first (its
// first, middle and last pixels), so where colors change every few pixels
// the question costs next to nothing.
std::int32_t IndexPixels(PaletteTable& table, int capacity, const unsigned char* rgb, std::int32_t count,
                         unsigned char* indexes)
{
    for (std::int32_t i = 0; i < count;) {
        const std::int32_t stretch = std::min(kRunPixels, count - i);
        const ColorKey key = ReadKey(rgb);
        const bool oneColor = key == ReadKey(rgb + 3 * (stretch - 1)) && key == ReadKey(rgb + 3 * (stretch / 2)) &&
                              std::memcmp(rgb, rgb + 3, 3 * static_cast<std::size_t>(stretch - 1)) == 0;
        if (oneColor) {
            const int index = PaletteIndexOf(table, key, capacity);
            if (index < 0) return i;
            std::memset(indexes + i, index, static_cast<std::size_t>(stretch));
        } else {
            const std::int32_t done = IndexEachPixel(table, capacity, rgb, stretch, indexes + i);
            if (done < stretch) return i + done;
        }
        i += stretch;
        rgb += 3 * stretch;
    }
    return count;
}

// Writes `count` indexes from the start of a row or of a pixel whose bits
// start a byte: at 8 bits a byte each, at 4 bits two to a byte and at 1 bit
// eight, the leftmost pixel in the highest bits; the bits after the last
// pixel of a byte stay zero.
void PackIndexes(const unsigned char* indexes, std::int32_t count, int depth, unsigned char* out)
{
    if (depth == 8) {
        std::memcpy(out, indexes, static_cast<std::size_t>(count));
        return;
    }
    if (depth == 4) {
        std::int32_t i = 0;
        for (; i + 1 < count; i += 2) *out++ = static_cast<unsigned char>(indexes[i] << 4 | indexes[i + 1]);
        if (i < count) *out = static_cast<unsigned char>(indexes[i] << 4);
        return;
    }
    for (std::int32_t i = 0; i < count; i += 8) {
        unsigned byte = 0;
        const std::int32_t end = std::min(count, i + 8);
        for (std::int32_t k = i; k < end; ++k) byte |= static_cast<unsigned>(indexes[k]) << (7 - (k - i));
        *out++ = static_cast<unsigned char>(byte);
    }
}

// Writes `count` copies of one index from pixel `first` of a row on; the
// bits of pixel `first` start a byte.
void PackRun(unsigned char* row, std::int64_t first, std::int64_t count, int index, int depth)
{
    const int perByte = 8 / depth;
    unsigned char* out = row + static_cast<std::size_t>(first / perByte);
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k) byte = byte << depth | static_cast<unsigned>(index);
    std::memset(out, static_cast<int>(byte & 0xFF), static_cast<std::size_t>(count / perByte));
    const int rest = static_cast<int>(count % perByte);
    // The last byte: the run's pixels in its high bits, zero after them.
    if (rest) out[count / perByte] = static_cast<unsigned char>(byte >> (8 - rest * depth) << (8 - rest * depth));
}

bool PaletteAtDepth(const FixedPalette& palette, int depth, PaletteTable& table)
{
    const int capacity = 1 << depth;
    if (!palette.gray) {
        if (palette.colors.count > capacity) return false;
        table = palette.colors;
        return true;
    }
    ClearPalette(table);
    for (int level = 0; level < capacity; ++level) {
        const unsigned value = static_cast<unsigned>(level * 255 / (capacity - 1));
        PaletteIndexOf(table, MakeColorKey(value, value, value), capacity);
    }
    return true;
}
