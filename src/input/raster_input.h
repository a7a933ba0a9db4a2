// Raster access shared by the true-color and the indexed fills.
//
// Sizes: a row holds up to 2^31 - 1 pixels and may be longer than 2^31 bytes
// (the widest 24-bit rows a BMP file admits are nearly 4 GiB), and the buffer
// may reach 4 GiB.  So pixel positions, row numbers and byte offsets are all
// 64-bit here, whatever the 32-bit fields of the bitmap object hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/bitmap_object.h"
#include "input/netpbm.h"
#include "rows/byte_shuffle.h"
#include "rows/row_kinds.h"
#include "threads/threads.h"

// Pixels read per block by the fills (the row kinds' block); the block
// lives on the stack.  Large enough that the per-block work is spread thin.
constexpr std::int32_t kRasterBlockPixels = kRowBlockPixels;

// Reads `count` raster bytes into `out`; bytes past the end of the file read
// as 255.  Returns how many bytes came from the file.
inline std::size_t ReadRasterBytes(std::FILE* stream, unsigned char* out, std::size_t count)
{
    const std::size_t got = std::fread(out, 1, count, stream);
    if (got < count) std::memset(out + got, 0xFF, count - got);
    return got;
}

// A raster read at explicit offsets of an open file, through a buffer of
// its own: the bands of one fill read their one file at once this way, and
// none moves the position that the streams on the file share.
struct OffsetInput {
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;  // in the file, of the next byte read from it
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t at = 0, end = 0;  // the buffered bytes not yet taken
    int error = 0;                // errno of a read that failed, or 0
};

// Reads `count` raster bytes into `out`; bytes past the end of the file, or
// after a read error (`error` tells), read as 255.  Returns how many bytes
// came from the file.
std::size_t ReadOffsetBytes(OffsetInput& input, unsigned char* out, std::size_t count);

// Pixels in memory as a raster: rows `stride` bytes apart, top row first,
// of 1 (gray), 3 (red, green, blue) or 4 (and alpha, left out) bytes a
// pixel; read in order, row by row.  At 3 bytes a pixel, rows packed, the
// memory may end early: pixels from byte `bytes` on read as white, as a
// short file's do.
struct MemoryRaster {
    const unsigned char* pixels = nullptr;
    int bytesPerPixel = 3;
    std::int64_t width = 0;
    std::size_t stride = 0;
    std::int64_t row = 0, x = 0;  // the next pixel
    std::uint64_t bytes = UINT64_MAX;
};

// Reads the next `count` pixels of the current row as red, green, blue,
// and where given their alpha (255 but at 4 bytes a pixel).
inline void ReadMemoryPixels(MemoryRaster& memory, unsigned char* rgb, std::int64_t count, unsigned char* alpha = nullptr)
{
    const unsigned char* in = memory.pixels + static_cast<std::size_t>(memory.row) * memory.stride +
                              static_cast<std::size_t>(memory.x) * static_cast<std::size_t>(memory.bytesPerPixel);
    const std::size_t n = static_cast<std::size_t>(count);
    if (memory.bytesPerPixel == 3) {
        std::memcpy(rgb, in, n * 3);
    } else {
        for (std::size_t i = 0; i < n; ++i, in += memory.bytesPerPixel) {
            const bool gray = memory.bytesPerPixel == 1;
            rgb[3 * i] = in[0];
            rgb[3 * i + 1] = gray ? in[0] : in[1];
            rgb[3 * i + 2] = gray ? in[0] : in[2];
            if (alpha && memory.bytesPerPixel == 4) alpha[i] = in[3];
        }
    }
    memory.x += count;
    if (memory.x == memory.width) {
        memory.x = 0;
        ++memory.row;
    }
}

// Where the fills read a raster from: the stream, or the file at offsets,
// three bytes a pixel taken as they are (P6), or through a reader of
// another Netpbm form (netpbm.h).
struct RasterReader {
    std::FILE* stream;
    NetpbmRaster* netpbm = nullptr;
    OffsetInput* atOffsets = nullptr;  // where set, read instead of `stream`
    MemoryRaster* memory = nullptr;    // where set, pixels in memory instead
};

// Reads the next block of a row into `block` as red, green, blue bytes: as
// many of the row's `left` pixels as a block holds.  Returns that count;
// `ended` tells whether the file ended inside the block (the rest then
// reads as 255), or the raster proved not valid.  Where `alpha` is given,
// each pixel's opacity goes there: 255 but where the raster has alpha (a
// PAM with it, RGBA pixels in memory), whose transparent pixels are then
// taken.
inline std::int64_t ReadRowBlock(RasterReader& raster, unsigned char* block, std::int64_t left, bool& ended,
                                 unsigned char* alpha = nullptr)
{
    const std::int64_t count = std::min<std::int64_t>(kRasterBlockPixels, left);
    if (alpha) std::memset(alpha, 0xFF, static_cast<std::size_t>(count));
    if (raster.memory) {
        MemoryRaster& memory = *raster.memory;
        const std::uint64_t at = static_cast<std::uint64_t>(memory.row) * memory.stride + static_cast<std::uint64_t>(memory.x) * 3;
        const std::uint64_t wanted = static_cast<std::uint64_t>(count) * 3;
        ended = memory.bytes - std::min(at, memory.bytes) < wanted;
        if (!ended) {
            ReadMemoryPixels(memory, block, count, alpha);
        } else {
            // The memory ends in this block: what there is, then white.
            const std::size_t got = static_cast<std::size_t>(memory.bytes - std::min(at, memory.bytes));
            if (got > 0) std::memcpy(block, memory.pixels + at, got);
            std::memset(block + got, 0xFF, static_cast<std::size_t>(wanted) - got);
        }
        return count;
    }
    if (raster.netpbm) {
        raster.netpbm->alpha = alpha;
        ended = !ReadNetpbmPixels(*raster.netpbm, block, count);
        raster.netpbm->alpha = nullptr;
        return count;
    }
    const std::size_t wanted = static_cast<std::size_t>(count) * 3;
    const std::size_t got = raster.atOffsets ? ReadOffsetBytes(*raster.atOffsets, block, wanted)
                                             : ReadRasterBytes(raster.stream, block, wanted);
    ended = got < wanted;
    return count;
}

// The first byte of the bitmap row that holds file row `fileRow`: rows are
// stored bottom-up, so file row 0 is the last row of the buffer.
inline unsigned char* RowStart(unsigned char* bits, LONG bmHeight, std::uint64_t rowLength,
                               std::int64_t fileRow)
{
    const std::uint64_t bufferRow = static_cast<std::uint64_t>(std::int64_t{bmHeight} - 1 - fileRow);
    return bits + static_cast<std::size_t>(bufferRow * rowLength);
}

// Makes the `rows` - 1 rows above `first` in the buffer copies of it, whole
// rows with their padding, doubling what is copied each time.  Used for the
// rows after the end of the file, which are all alike.
inline void RepeatRow(unsigned char* first, std::uint64_t rowLength, std::uint64_t rows)
{
    for (std::uint64_t done = 1; done < rows;) {
        const std::uint64_t more = std::min(done, rows - done);
        std::memcpy(first + static_cast<std::size_t>(done * rowLength), first,
                    static_cast<std::size_t>(more * rowLength));
        done += more;
    }
}
