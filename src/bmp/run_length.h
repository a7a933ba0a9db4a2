// Run-length encoding of 4- and 8-bit rows, as BMP files hold it (BI_RLE4,
// BI_RLE8).  The stream is a sequence of byte pairs:
//
//   n c          encoded run: n pixels (1 to 255); at 8 bits each is c, at
//                4 bits they alternate between c's high and low nibble
//   0 0          end of line: the next pixel is the first of the next row
//   0 1          end of bitmap
//   0 2 dx dy    delta (never written here)
//   0 n ...      absolute run: n pixels (3 to 255) as they are, a byte each
//                at 8 bits, two to a byte at 4 bits, padded with a zero
//                byte to a 16-bit boundary
//
// What is written: rows bottom-up as the bitmap holds them; every row but
// the last ended by an end of line and the last by the end of bitmap;
// runs never cross a row, and a row's pixels are all written (no end of
// line before its last pixel, no delta).  At 4 bits every absolute run has
// an even number of pixels: some readers misread odd ones.
#pragma once

#include <cstddef>
#include <cstdint>

// Where encoded bytes go: `write(context, data, size)` takes them in order
// and returns false to stop.  Null: they are only counted.
struct RleSink {
    bool (*write)(void* context, const void* data, std::size_t size) = nullptr;
    void* context = nullptr;
};

// Encodes the `height` rows of a 4- or 8-bit bitmap, `rowLength` bytes
// apart from `bits` (the bottom row first), each `width` pixels, into
// `sink`.  Returns the bytes of the stream, or -1 when the sink stopped.
std::int64_t EncodeRunLength(const unsigned char* bits, std::uint64_t rowLength, std::int64_t width,
                             std::int64_t height, int depth, const RleSink& sink);
