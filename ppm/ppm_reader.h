// Reads binary PPM ("P6") files into bitmap objects.
//
// The format as pixconv reads it:
//
//   +------+-------+--------+----------+-----------+--------------------+
//   | "P6" | width | height | maxValue | separator | raster             |
//   +------+-------+--------+----------+-----------+--------------------+
//
//   magic      the bytes 0x50 0x36 at the very start of the file.
//   numbers    width, height and maxValue: decimal digits only, each after
//              any run of whitespace (space, \t, \n, \v, \f, \r) and
//              comments.  Any non-digit ends a number and is consumed with
//              it, so "P6 3x2x255x" is a valid header.  A number above
//              2147483647 or a maxValue above 255 makes the header invalid.
//              maxValue is checked, not used: samples are taken unchanged.
//   comment    "#" up to the next \n or \r; it stands for that line end.
//   separator  the character that ended maxValue, then every further
//              space, \t, \n, \r and comment -- but on a regular file that
//              holds at least width * height * 3 bytes after that character,
//              only while more than width * height * 3 bytes are left, so
//              the skip never eats raster bytes.
//   raster     height rows, top row first; width pixels a row; three bytes
//              a pixel: red, green, blue.  Samples missing at the end of the
//              file read as 255; bytes after the raster are ignored.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap_object.h"
#include "ppm/exact_palette.h"

// Loads `path` into a new bitmap of `depth` bits per pixel (4, 8 or 24).
// Returns null when the file cannot be opened, its header is invalid, the
// bitmap cannot be created, or the image has more colors than an indexed
// depth can hold; the first and third print a message to the standard error.
// On success the caller owns the bitmap and deletes it with DeleteObject.
HBITMAP LoadPpm(const char* path, int depth);

// Reads the header.  On success the stream stands at the first raster byte.
bool ReadPpmHeader(std::FILE* stream, std::int32_t& width, std::int32_t& height,
                   std::int32_t& maxValue);

// Reads one header number with the whitespace and comments before it, and
// consumes the character that ends it.
bool ReadHeaderNumber(std::FILE* stream, std::int32_t& value);

// Reads one header character; a comment reads as the line end that ends it.
// Fails at the end of the file.
bool ReadHeaderChar(std::FILE* stream, int& ch);

// Fills a 24-bit bitmap's rows, whose first byte is `bits` and which are
// `bmWidthBytes` long (RowLength: 64 bits, since a row may pass 2^31 bytes),
// bottom row first, from the raster at the stream's position.  Bytes beyond
// 3 * width in each row are not written, except that the rows after the end
// of the file are made as copies of one row, padding included.
void FillTrueColor(std::FILE* stream, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                   std::int32_t width, std::int32_t height);
