#include "input/fills.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "input/ppm_reader.h"
#include "input/raster_input.h"

bool FillRows(RasterReader& raster, const RowKind& kind, RowState& state, unsigned char* bits, LONG bmHeight,
              std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, std::int32_t* copiesFrom)
{
    if (copiesFrom) *copiesFrom = height;
    unsigned char block[3 * kRasterBlockPixels + 1];  // a spare byte: the kinds may load 4 bytes a pixel
    block[3 * kRasterBlockPixels] = 0;
    // The pixels' opacity, for the kinds that keep it.
    unsigned char alphaBlock[kRasterBlockPixels];
    unsigned char* alpha = kind.alpha ? alphaBlock : nullptr;
    state.alpha = alpha;
    for (std::int32_t row = 0; row < height; ++row) {
        unsigned char* out = RowStart(bits, bmHeight, bmWidthBytes, row);
        // 64 bits: the last block of a row of nearly 2^31 pixels ends past 2^31 - 1.
        std::int64_t next = 0;
        std::uint64_t written = 0;
        bool ended = false;
        while (next < width && !ended) {
            const std::int64_t count = ReadRowBlock(raster, block, width - next, ended, alpha);
            const std::int64_t bytes = kind.convert(state, block, count, next, row, out + written);
            if (bytes < 0) return false;
            written += static_cast<std::uint64_t>(bytes);
            next += count;
        }
        const std::int64_t rowsLeft = std::int64_t{height} - 1 - row;
        if (!ended || (next == width && rowsLeft == 0)) continue;

        // The file has ended: the rest of this row and every later row are white.
        if (next < width && !kind.white(state, width - next, next, row, out)) return false;
        if (rowsLeft > 0) {
            unsigned char* lowest = RowStart(bits, bmHeight, bmWidthBytes, height - 1);
            if (!kind.white(state, width, 0, row + 1, lowest)) return false;
            RepeatRow(lowest, bmWidthBytes, static_cast<std::uint64_t>(rowsLeft));
            if (copiesFrom) *copiesFrom = row + 1;
        }
        break;
    }
    return true;
}

void FillTrueColor(RasterReader& raster, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                   std::int32_t width, std::int32_t height)
{
    RowState state;
    state.depth = 24;
    FillRows(raster, *RowKindFor(24), state, bits, bmHeight, bmWidthBytes, width, height);
}

namespace {

// Rewrites the indexes of `height` rows through `remap`: a band's own
// palette indexes become those of the merged palette.  Only the bits of
// pixels change; padding stays zero.  Rows from `copiesFrom` on are copies
// of the last row (FillRows): that one is rewritten and copied again, so a
// short file's white rows cost what they cost the fill.
void RemapRows(unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
               std::int32_t height, int depth, const unsigned char* remap, std::int32_t copiesFrom)
{
    // A whole byte's pixels at once: 1 pixel at 8 bits, 2 at 4, 8 at 1.
    unsigned char byteRemap[256];
    const int perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned mapped = 0;
        for (int k = 0; k < perByte; ++k) {
            const int shift = 8 - depth * (k + 1);
            mapped |= static_cast<unsigned>(remap[byte >> shift & mask]) << shift;
        }
        byteRemap[byte] = static_cast<unsigned char>(mapped);
    }
    const std::int64_t wholeBytes = std::int64_t{width} / perByte;
    const int rest = static_cast<int>(std::int64_t{width} % perByte);
    const auto remapRow = [&](std::int32_t row) {
        unsigned char* out = RowStart(bits, bmHeight, bmWidthBytes, row);
        for (std::int64_t i = 0; i < wholeBytes; ++i) out[i] = byteRemap[out[i]];
        if (rest) {  // the last byte's pixels, and zero after them
            const unsigned keep = 0xFFu << (8 - rest * depth) & 0xFF;
            out[wholeBytes] = static_cast<unsigned char>(byteRemap[out[wholeBytes]] & keep);
        }
    };
    for (std::int32_t row = 0; row < copiesFrom && row < height; ++row) remapRow(row);
    if (copiesFrom < height) {
        remapRow(height - 1);
        RepeatRow(RowStart(bits, bmHeight, bmWidthBytes, height - 1), bmWidthBytes,
                  static_cast<std::uint64_t>(height - copiesFrom));
    }
}

// What an indexed fill carries across rows: `table`, taking up to
// `capacity` colors.
RowState IndexedState(int depth, PaletteTable& table, int capacity, IndexedFill* found)
{
    RowState state;
    state.depth = depth;
    state.table = &table;
    state.capacity = capacity;
    state.found = found;
    return state;
}

// A 1-bit table that the image chose itself, put in the order that readers
// which ignore the table assume: index 0 the darker color, index 1 the
// lighter, by luma (299 R + 587 G + 114 B on the stored values; equal luma
// keeps the order of first appearance).  An image of one color c gets
// black, c where c is lighter than mid-gray (luma 127500 or more), and
// c, white otherwise.  The pixels' bits follow their colors.
void OrderOneBitTable(PaletteTable& table, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                      std::int32_t width, std::int32_t height, std::int32_t copiesFrom)
{
    const auto luma = [](ColorKey key) {
        return 299 * (key & 0xFF) + 587 * (key >> 8 & 0xFF) + 114 * (key >> 16 & 0xFF);
    };
    ColorKey order[2];
    unsigned char remap[2] = {0, 1};
    if (table.count == 1) {
        const ColorKey only = table.slots[0];
        const bool light = luma(only) >= 127500;
        order[0] = light ? MakeColorKey(0, 0, 0) : only;
        order[1] = light ? only : MakeColorKey(0xFF, 0xFF, 0xFF);
        remap[0] = light ? 1 : 0;
    } else {
        const bool swap = luma(table.slots[1]) < luma(table.slots[0]);
        order[0] = table.slots[swap ? 1 : 0];
        order[1] = table.slots[swap ? 0 : 1];
        remap[0] = swap ? 1 : 0;
        remap[1] = swap ? 0 : 1;
    }
    ClearPalette(table);
    for (const ColorKey key : order) PaletteIndexOf(table, key, 2);
    if (remap[0] != 0) RemapRows(bits, bmHeight, bmWidthBytes, width, height, 1, remap, copiesFrom);
}

}  // namespace

bool FillIndexed(RasterReader& raster, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, int depth,
                 const PaletteTable* fixed, IndexedFill* found)
{
    // A fixed palette takes no color that it does not hold already.
    PaletteTable table;
    if (fixed) {
        table = *fixed;
    } else {
        ClearPalette(table);
    }
    RowState state = IndexedState(depth, table, fixed ? fixed->count : 1 << depth, found);
    std::int32_t copiesFrom = height;
    if (!FillRows(raster, *RowKindFor(depth), state, bits, bmHeight, bmWidthBytes, width, height, &copiesFrom)) {
        return false;
    }
    const int colors = table.count;
    if (depth == 1 && !fixed) OrderOneBitTable(table, bits, bmHeight, bmWidthBytes, width, height, copiesFrom);
    InstallColorTable(bitmap, table);
    if (found) *found = {colors, 0, 0, 0};
    return true;
}

bool FillIndexedInBands(RasterReader* bands, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                        unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
                        int depth, const PaletteTable* fixed, IndexedFill* found)
{
    const int capacity = fixed ? fixed->count : 1 << depth;
    std::vector<PaletteTable> tables(static_cast<std::size_t>(bandCount));
    std::vector<IndexedFill> founds(static_cast<std::size_t>(bandCount));
    std::vector<char> filled(static_cast<std::size_t>(bandCount));
    const auto fill = [&](int k) {
        PaletteTable& table = tables[static_cast<std::size_t>(k)];
        if (fixed) {
            table = *fixed;
        } else {
            ClearPalette(table);
        }
        // Band k's rows, as rows 0 on of a bitmap that ends where it starts.
        const std::int32_t first = firstRows[k];
        RowState state = IndexedState(depth, table, capacity, &founds[static_cast<std::size_t>(k)]);
        filled[static_cast<std::size_t>(k)] = FillRows(bands[k], *RowKindFor(depth), state, bits, bmHeight - first,
                                                       bmWidthBytes, width, firstRows[k + 1] - first);
    };
    RunInBands(bandCount, fill);
    // The first band in the image's order that refused says where.
    for (int k = 0; k < bandCount; ++k) {
        if (filled[static_cast<std::size_t>(k)]) continue;
        if (found) {
            *found = founds[static_cast<std::size_t>(k)];
            found->y += firstRows[k];
        }
        return false;
    }

    // The bands' colors merged in order of first appearance: band 0's, then
    // each later band's that are new.  Too many in all is a refusal, as
    // with one thread; a fixed palette is every band's already.
    PaletteTable merged = tables[0];
    for (int k = 1; k < bandCount && !fixed; ++k) {
        const PaletteTable& own = tables[static_cast<std::size_t>(k)];
        unsigned char remap[256];
        bool same = true;
        for (int i = 0; i < own.count; ++i) {
            const int index = PaletteIndexOf(merged, own.slots[i], capacity);
            if (index < 0) {
                if (found) *found = {0, own.slots[i], 0, firstRows[k]};
                return false;
            }
            remap[i] = static_cast<unsigned char>(index);
            same = same && index == i;
        }
        if (!same) {
            const std::int32_t rows = firstRows[k + 1] - firstRows[k];
            RemapRows(bits, bmHeight - firstRows[k], bmWidthBytes, width, rows, depth, remap, rows);
        }
    }
    const int colors = merged.count;
    if (depth == 1 && !fixed) {
        OrderOneBitTable(merged, bits, bmHeight, bmWidthBytes, width, firstRows[bandCount], firstRows[bandCount]);
    }
    InstallColorTable(bitmap, merged);
    if (found) *found = {colors, 0, 0, 0};
    return true;
}

bool FillAtDepth(RasterReader* readers, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                 unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
                 std::int32_t height, int depth, const PaletteTable* fixed, IndexedFill& found)
{
    if (RowKindFor(depth)->indexed) {
        return bandCount > 1 ? FillIndexedInBands(readers, firstRows, bandCount, bitmap, bits, bmHeight, bmWidthBytes,
                                                  width, depth, fixed, &found)
                             : FillIndexed(readers[0], bitmap, bits, bmHeight, bmWidthBytes, width, height, depth,
                                           fixed, &found);
    }
    // The kinds without a table (16, 24 and 32 bits), of which 16 may refuse
    // a color: each band stops at its first refusal, and the first band's
    // in file order is the one told.
    const RowKind& kind = *RowKindFor(depth);
    if (bandCount <= 1) {
        RowState state;
        state.depth = depth;
        state.found = &found;
        return FillRows(readers[0], kind, state, bits, bmHeight, bmWidthBytes, width, height);
    }
    std::vector<IndexedFill> bandFound(static_cast<std::size_t>(bandCount));
    std::vector<char> filled(static_cast<std::size_t>(bandCount));
    RunInBands(bandCount, [&](int k) {
        RowState state;
        state.depth = depth;
        state.found = &bandFound[static_cast<std::size_t>(k)];
        filled[static_cast<std::size_t>(k)] = FillRows(readers[k], kind, state, bits, bmHeight - firstRows[k], bmWidthBytes,
                                                       width, firstRows[k + 1] - firstRows[k]);
    });
    for (int k = 0; k < bandCount; ++k) {
        if (filled[static_cast<std::size_t>(k)]) continue;
        found = bandFound[static_cast<std::size_t>(k)];
        found.y += firstRows[k];
        return false;
    }
    return true;
}

void HistogramOfRaster(RasterReader& raster, std::int64_t width, std::int32_t height, ColorHistogram& histogram)
{
    unsigned char block[3 * kRasterBlockPixels + 1];
    for (std::int32_t row = 0; row < height; ++row) {
        std::int64_t next = 0;
        bool ended = false;
        while (next < width && !ended) {
            const std::int64_t count = ReadRowBlock(raster, block, width - next, ended);
            AddPixels(histogram, block, count);
            next += count;
        }
        if (ended) {
            // The rest of the image is white, counted at once.
            const std::uint64_t rest = static_cast<std::uint64_t>(width - next) +
                                       static_cast<std::uint64_t>(height - 1 - row) * static_cast<std::uint64_t>(width);
            AddWhitePixels(histogram, rest);
            return;
        }
    }
}

namespace {

// Reads the next whole row of `width` pixels into `rgb`; the pixels after
// the end of the file read as white.  True when the file ended in it.
bool ReadWholeRow(RasterReader& raster, unsigned char* rgb, std::int64_t width)
{
    std::int64_t next = 0;
    bool ended = false;
    while (next < width && !ended) next += ReadRowBlock(raster, rgb + 3 * next, width - next, ended);
    if (next < width) std::memset(rgb + 3 * next, 0xFF, 3 * static_cast<std::size_t>(width - next));
    return ended;
}

}  // namespace

bool FillReducedTo565(RasterReader& raster, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                      std::int32_t width, std::int32_t height, DitherMethod method)
{
    Rgb565Reducer reducer;
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[3 * static_cast<std::size_t>(width)]);
    if (!rgb || !StartRgb565Reduction(reducer, method, width)) return false;
    for (std::int32_t row = 0; row < height; ++row) {
        const bool ended = ReadWholeRow(raster, rgb.get(), width);
        ReduceRowTo565(reducer, rgb.get(), RowStart(bits, bmHeight, bmWidthBytes, row));
        const std::int32_t rowsLeft = height - 1 - row;
        if (!ended || rowsLeft == 0) continue;
        // The rows after the end of the file: white, one row copied.
        unsigned char* lowest = RowStart(bits, bmHeight, bmWidthBytes, height - 1);
        std::memset(lowest, 0, static_cast<std::size_t>(bmWidthBytes));
        std::memset(lowest, 0xFF, 2 * static_cast<std::size_t>(width));
        RepeatRow(lowest, bmWidthBytes, static_cast<std::uint64_t>(rowsLeft));
        break;
    }
    return true;
}

bool FillReduced(RasterReader& raster, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, int depth,
                 const ReductionRequest& request, PaletteTable& table, ReductionMeasure* measure)
{
    const bool chosen = request.colors > 0;
    Reducer reducer;
    if (!StartReduction(reducer, table, request.method, width, chosen, measure != nullptr)) return false;
    // A whole row is read before it is mapped: serpentine rows run both ways.
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[rowBytes + 1]);
    if (!rgb) return false;
    std::int32_t copiesFrom = height;
    for (std::int32_t row = 0; row < height; ++row) {
        const bool ended = ReadWholeRow(raster, rgb.get(), width);
        ReduceRow(reducer, rgb.get(), depth, RowStart(bits, bmHeight, bmWidthBytes, row));
        const std::int32_t rowsLeft = height - 1 - row;
        if (!ended || rowsLeft == 0) continue;
        // The rows after the end of the file: white, one index, one row copied.
        const int white = WhiteIndex(reducer, static_cast<std::uint64_t>(rowsLeft) * static_cast<std::uint64_t>(width));
        unsigned char* lowest = RowStart(bits, bmHeight, bmWidthBytes, height - 1);
        std::memset(lowest, 0, static_cast<std::size_t>(bmWidthBytes));
        PackRun(lowest, 0, width, white, depth);
        RepeatRow(lowest, bmWidthBytes, static_cast<std::uint64_t>(rowsLeft));
        copiesFrom = row + 1;
        break;
    }
    FinishReduction(reducer, table, measure);
    if (depth == 1 && chosen) OrderOneBitTable(table, bits, bmHeight, bmWidthBytes, width, height, copiesFrom);
    InstallColorTable(bitmap, table);
    return true;
}

bool FillReducedInBands(RasterReader* bands, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                        unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width, int depth,
                        const ReductionRequest& request, PaletteTable& table)
{
    const bool chosen = request.colors > 0;
    std::vector<PaletteTable> tables(static_cast<std::size_t>(bandCount), table);
    std::vector<char> filled(static_cast<std::size_t>(bandCount));
    RunInBands(bandCount, [&](int k) {
        Reducer reducer;
        const std::int32_t first = firstRows[k];
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
        std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[rowBytes + 1]);
        if (!rgb || !StartReduction(reducer, table, request.method, width, chosen, false, first)) return;
        for (std::int32_t row = first; row < firstRows[k + 1]; ++row) {
            ReadWholeRow(bands[k], rgb.get(), width);
            ReduceRow(reducer, rgb.get(), depth, RowStart(bits, bmHeight, bmWidthBytes, row));
        }
        FinishReduction(reducer, tables[static_cast<std::size_t>(k)], nullptr);
        filled[static_cast<std::size_t>(k)] = 1;
    });
    for (int k = 0; k < bandCount; ++k) {
        if (!filled[static_cast<std::size_t>(k)]) return false;
    }
    // A chosen table: the bands' orders of first appearance merged, and the
    // later bands' indexes rewritten, as one fill would have them.
    PaletteTable merged = tables[0];
    for (int k = 1; k < bandCount && chosen; ++k) {
        const PaletteTable& own = tables[static_cast<std::size_t>(k)];
        unsigned char remap[256];
        bool same = true;
        for (int i = 0; i < own.count; ++i) {
            remap[i] = static_cast<unsigned char>(PaletteIndexOf(merged, own.slots[i], 256));
            same = same && remap[i] == i;
        }
        const std::int32_t rows = firstRows[k + 1] - firstRows[k];
        if (!same) RemapRows(bits, bmHeight - firstRows[k], bmWidthBytes, width, rows, depth, remap, rows);
    }
    table = merged;
    const std::int32_t height = firstRows[bandCount];
    if (depth == 1 && chosen) OrderOneBitTable(table, bits, bmHeight, bmWidthBytes, width, height, height);
    InstallColorTable(bitmap, table);
    return true;
}
