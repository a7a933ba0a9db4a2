// Raster access shared by the true-color and the indexed fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_object.h"

// Reads `count` raster bytes into `out`; bytes past the end of the file read
// as 255.  Returns how many bytes came from the file.
inline std::size_t ReadRasterBytes(std::FILE* stream, unsigned char* out, std::size_t count)
{
    const std::size_t got = std::fread(out, 1, count, stream);
    if (got < count) std::memset(out + got, 0xFF, count - got);
    return got;
}

// The first byte of the bitmap row that holds file row `fileRow`: rows are
// stored bottom-up, so file row 0 is the last row of the buffer.
inline unsigned char* RowStart(unsigned char* bits, LONG bmHeight, LONG bmWidthBytes,
                               std::int32_t fileRow)
{
    const std::int64_t bufferRow = std::int64_t{bmHeight} - 1 - fileRow;
    return bits + bufferRow * bmWidthBytes;
}
