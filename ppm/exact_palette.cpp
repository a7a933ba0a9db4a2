#include "ppm/exact_palette.h"

#include <algorithm>
#include <cstring>

#include "ppm/raster_input.h"

namespace {

// Pixels converted per block read; the block lives on the stack.
constexpr std::int32_t kBlockPixels = 4096;

std::uint32_t LookupHash(ColorKey key)
{
    constexpr int kLookupBits = 10;
    static_assert(PaletteTable::kLookupSize == 1 << kLookupBits, "lookup size is 2^kLookupBits");
    return (key * 0x9E3779B1u) >> (32 - kLookupBits);
}

RGBQUAD ColorTableEntry(ColorKey key)
{
    RGBQUAD entry{};
    entry.rgbRed = static_cast<BYTE>(key & 0xFF);
    entry.rgbGreen = static_cast<BYTE>(key >> 8 & 0xFF);
    entry.rgbBlue = static_cast<BYTE>(key >> 16 & 0xFF);
    entry.rgbReserved = 0;
    return entry;
}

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

}  // namespace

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
        if (entry.slotPlusOne == 0) break;
        if (entry.key == key) return static_cast<int>(entry.slotPlusOne) - 1;
        place = (place + 1) & (PaletteTable::kLookupSize - 1);
    }
    if (table.count >= capacity) return -1;
    const int index = table.count++;
    table.slots[index] = key;
    table.lookup[place] = {key, static_cast<std::uint32_t>(index) + 1};
    return index;
}

namespace {

// The palette index of each of `count` pixels; false at the first color past
// the capacity.  `last` remembers the previous pixel's color, since runs of
// one color skip the lookup.
struct LastColor {
    ColorKey key;
    int index;  // -1 before the first pixel
};

bool IndexPixels(PaletteTable& table, int capacity, const unsigned char* rgb, std::int32_t count,
                 unsigned char* indexes, LastColor& last)
{
    for (std::int32_t i = 0; i < count; ++i, rgb += 3) {
        const ColorKey key = MakeColorKey(rgb[0], rgb[1], rgb[2]);
        if (key != last.key || last.index < 0) {
            last.index = PaletteIndexOf(table, key, capacity);
            if (last.index < 0) return false;
            last.key = key;
        }
        indexes[i] = static_cast<unsigned char>(last.index);
    }
    return true;
}

// Writes `count` indexes from the start of a row or of an even pixel:
// at 8 bits a byte each, at 4 bits two to a byte, the left pixel in the high
// half; an odd last pixel leaves the low half zero.
void PackIndexes(const unsigned char* indexes, std::int32_t count, int depth, unsigned char* out)
{
    if (depth == 8) {
        std::memcpy(out, indexes, static_cast<std::size_t>(count));
        return;
    }
    std::int32_t i = 0;
    for (; i + 1 < count; i += 2) *out++ = static_cast<unsigned char>(indexes[i] << 4 | indexes[i + 1]);
    if (i < count) *out = static_cast<unsigned char>(indexes[i] << 4);
}

}  // namespace

bool FillIndexed(std::FILE* stream, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 LONG bmWidthBytes, std::int32_t width, std::int32_t height, int depth)
{
    const int capacity = 1 << depth;
    PaletteTable table;
    ClearPalette(table);
    LastColor last{0, -1};

    const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
    const unsigned char* whiteRow = nullptr;  // once the file has ended, every row is this one
    unsigned char block[3 * kBlockPixels];
    unsigned char indexes[kBlockPixels];
    for (std::int32_t row = 0; row < height; ++row) {
        unsigned char* out = RowStart(bits, bmHeight, bmWidthBytes, row);
        if (whiteRow) {
            std::memcpy(out, whiteRow, rowBytes);
            continue;
        }
        std::size_t bytesRead = 0;
        for (std::int32_t first = 0; first < width; first += kBlockPixels) {
            const std::int32_t count = std::min(kBlockPixels, width - first);
            bytesRead += ReadRasterBytes(stream, block, static_cast<std::size_t>(count) * 3);
            if (!IndexPixels(table, capacity, block, count, indexes, last)) return false;
            PackIndexes(indexes, count, depth, out + static_cast<std::size_t>(first) * depth / 8);
        }
        if (bytesRead == 0) whiteRow = out;
    }
    InstallColorTable(bitmap, table);
    return true;
}
