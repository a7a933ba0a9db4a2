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
        const int entry = table.lookup[place];
        if (entry == 0) break;
        if (table.slots[entry - 1] == key) return entry - 1;
        place = (place + 1) & (PaletteTable::kLookupSize - 1);
    }
    if (table.count >= capacity) return -1;
    const int index = table.count++;
    table.slots[index] = key;
    table.lookup[place] = static_cast<std::uint16_t>(index + 1);
    return index;
}

bool FillIndexed(std::FILE* stream, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 LONG bmWidthBytes, std::int32_t width, std::int32_t height, int depth)
{
    const int capacity = 1 << depth;
    PaletteTable table;
    ClearPalette(table);

    // Runs of one color are common; they skip the lookup.
    ColorKey lastKey = 0;
    int lastIndex = -1;

    const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
    const unsigned char* whiteRow = nullptr;  // once the file has ended, every row is this one
    unsigned char block[3 * kBlockPixels];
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
            const unsigned char* in = block;
            for (std::int32_t i = first; i < first + count; ++i, in += 3) {
                const ColorKey key = MakeColorKey(in[0], in[1], in[2]);
                if (key != lastKey || lastIndex < 0) {
                    lastIndex = PaletteIndexOf(table, key, capacity);
                    if (lastIndex < 0) return false;
                    lastKey = key;
                }
                const unsigned index = static_cast<unsigned>(lastIndex);
                if (depth == 8) {
                    out[i] = static_cast<unsigned char>(index);
                } else if (i % 2 == 0) {
                    out[i / 2] = static_cast<unsigned char>(index << 4);
                } else {
                    out[i / 2] = static_cast<unsigned char>(out[i / 2] | (index & 0x0F));
                }
            }
        }
        if (bytesRead == 0) whiteRow = out;
    }
    InstallColorTable(bitmap, table);
    return true;
}
