// Writes bitmap objects as BMP files.
//
// The file, every integer little-endian, no gaps between fields:
//
//   offset  size        field
//   ------  ----------  -------------------------------------------------
//        0           2  bfType       "BM"
//        2           4  bfSize       54 + 4 * n + stride * height
//        6           2  bfReserved1  0
//        8           2  bfReserved2  0
//       10           4  bfOffBits    54 + 4 * n, where the pixels begin
//       14          40  the bitmap's own BITMAPINFOHEADER, as it reports it
//       54       4 * n  color table: n entries of blue, green, red, 0
//   54+4*n  stride*hgt  pixel rows, bottom row first, each `stride` bytes
//                       long including the padding beyond the last pixel
//
// n is the number of color-table entries the bitmap object reports (none for
// 16 and 24 bits); stride is its row length (bmWidthBytes, taken in 64
// bits).  At 16 bits the header says BI_BITFIELDS, and the masks of red,
// green and blue (F800, 07E0, 001F: RGB565) take the table's place, 12
// bytes, so the pixels begin at 66.
//
// Run-length encoded (BmpWriteOptions::rle, 4 and 8 bits only): the header
// says BI_RLE4 or BI_RLE8, biSizeImage and the pixels are the encoded
// stream's (bmp/run_length.h), and bfSize is bfOffBits plus its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap_object.h"
#include "files/file_ops.h"

// How the file is written, beyond what the bitmap says.
struct BmpWriteOptions {
    bool rle = false;  // 4- and 8-bit bitmaps run-length encoded; the others as ever
};

// Writes `bitmap` to `path`, replacing any file of that name.  The file is
// written under a temporary name beside `path` and takes its name only when
// complete.  Returns 0 on success and -1 on any failure, with errno telling
// why, in which case no partial or temporary file is left and an existing
// file at `path` is as it was.  Prints nothing; the bitmap stays the
// caller's, unchanged.
int SaveBmp(HBITMAP bitmap, const char* path);

// Writes `bitmap` as BMP to an open stream (the standard output) and flushes
// it.  Returns 0 when every byte was handed on, -1 with errno set otherwise;
// what was written before a failure stays written.
int WriteBmp(HBITMAP bitmap, std::FILE* stream, const BmpWriteOptions& options = {});

// Hands the BMP file of `bitmap` to `write` in pieces, in order: the headers
// and color table, then the pixel rows.  Returns 0 once every piece was
// taken, -1 when `write` returned false (then no more pieces follow) or no
// BMP file can hold the bitmap (errno EFBIG).
int WriteBmpThrough(HBITMAP bitmap, bool (*write)(void* context, const void* data, std::size_t size), void* context,
                    const BmpWriteOptions& options = {});

// Like SaveBmp, with `notify` told of the temporary file (PendingFile).
int SaveBmpNotifying(HBITMAP bitmap, const char* path, const TemporaryNotice& notify,
                     const BmpWriteOptions& options = {});

// The size of the BMP file of `bitmap`, or 0 when none can hold it.  Run-
// length encoded, it takes a pass over the pixels.
std::uint64_t BmpFileSize(HBITMAP bitmap, const BmpWriteOptions& options = {});
