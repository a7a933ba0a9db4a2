// The Netpbm family as Netpbm reads it (--netpbm): one header reader for
// PBM, PGM, PPM and PAM, and one raster reader that turns any of them into
// the rows of red, green, blue bytes that the fills take.
//
//   P1 P4   PBM, plain and raw: 1 is black; raw rows are packed 8 pixels a
//           byte, the leftmost in the high bit, each row starting a byte
//   P2 P5   PGM: gray samples
//   P3 P6   PPM: red, green, blue samples
//   P7      PAM: a header of lines ("WIDTH 3", "HEIGHT 2", "DEPTH 3",
//           "MAXVAL 255", "TUPLTYPE RGB", "ENDHDR"; "#" lines are comments),
//           tuple types BLACKANDWHITE (MAXVAL 1, 0 is black), GRAYSCALE and
//           RGB, each also _ALPHA; without TUPLTYPE, DEPTH 1 is GRAYSCALE
//           and DEPTH 3 is RGB
//
// Header (but PAM's): the magic, then width, height and (but for PBM) the
// maximum value, decimal digits only, each after spaces, tabs, line ends
// and comments ("#" to the line's end), each ended by the one byte after
// its digits, whatever it is, or by a comment; after the maximum value
// (PBM: the height) that byte is all, then the raster.  So a raster that
// starts with bytes that look like whitespace or "#" is never shifted.
// Maximum values are 1 to 65535; raw samples take two bytes, big-endian,
// above 255.  A sample above the maximum makes the file invalid.  Every
// maximum but 255 is scaled to 0 to 255 as (v * 255 + max / 2) / max.
// Plain rasters are decimal samples read as the header's numbers are (PBM:
// the characters 0 and 1, with or without spaces between); the end of the
// file ends the last one.  Missing pixels are white.  Only the first image
// of a file is read.  The PAM header's first line is "P7" and anything
// after it.  tests/netpbm_reference.py holds these rules against Netpbm's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/load_report.h"

// What a Netpbm header says.
struct NetpbmHeader {
    char kind = 0;             // the magic's digit, '1' to '7'
    bool plain = false;        // P1 to P3: a raster of text
    bool bits = false;         // PBM: one bit a pixel
    int channels = 0;          // samples per pixel: 1 (gray, PBM), 2 (gray, alpha), 3 (RGB), 4 (RGB, alpha)
    bool alpha = false;        // the last channel is opacity
    std::int32_t width = 0, height = 0;
    std::int32_t maxValue = 0;  // PBM: 1
    // Raw rasters: the bytes the raster takes.  Plain ones: 0.
    std::uint64_t rasterBytes = 0;
    std::uint64_t samples = 0;  // samples the raster holds
};

// Netpbm's whitespace: space, \t, \n, \v, \f, \r.
inline bool IsNetpbmSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// A sample `sample` of opacity `alpha`, both of maximum `maxValue`, over
// the 8-bit background sample `background`: in the values as stored, scaled
// to 0 to 255 once and rounded, 255 (c a + b (max - a)) / max^2 with b the
// background scaled to max.  In 64 bits: max^2 * 255 stays below 2^40.
inline unsigned char OverBackground(std::uint64_t sample, std::uint64_t alpha, unsigned background,
                                    std::uint64_t maxValue)
{
    const std::uint64_t square = maxValue * maxValue;
    const std::uint64_t over = 255 * sample * alpha + std::uint64_t{background} * (maxValue - alpha) * maxValue;
    return static_cast<unsigned char>((over + square / 2) / square);
}

// Reads the header of any Netpbm image, leaving the stream at the first
// raster byte.  False, with the report saying why, when it is not valid.
bool ReadNetpbmHeader(std::FILE* stream, NetpbmHeader& header, PpmLoadReport* report);

// Whether the raster is P6's at maximum value 255: three bytes a pixel,
// taken as they are, which the fills read straight from the stream.
bool IsPlainRgb(const NetpbmHeader& header);

// Reads a Netpbm raster of any form as red, green, blue bytes.
struct NetpbmRaster {
    std::FILE* stream = nullptr;
    NetpbmHeader header;
    std::uint64_t pixel = 0;          // pixels read so far, the next one's number
    std::vector<std::uint16_t> scale;  // sample -> 8-bit value, | 0x100 where not exact
    std::vector<unsigned char> bytes;  // a block's raw samples
    std::uint64_t rounded = 0;        // samples that did not map exactly
    std::uint64_t samplesRead = 0;    // plain rasters: samples found
    bool ended = false;               // the file ended before the raster did
    // Why the raster is not valid (kNone: it is), and at which pixel.
    PpmProblem problem = PpmProblem::kNone;
    std::uint32_t found = 0;          // the sample, or the character, at fault
    // Where set, the opacity of each pixel of the block being read goes
    // here, scaled to 0 to 255, and a pixel that is not opaque is taken;
    // otherwise it makes the raster not valid (kNotOpaque).
    unsigned char* alpha = nullptr;
    // Where set (red, green, blue), every pixel is flattened onto this
    // color by its opacity instead (PutPixel), and is opaque.
    const unsigned char* background = nullptr;
    // Plain rasters: the text read ahead.
    std::vector<unsigned char> text;
    std::size_t textAt = 0, textEnd = 0;
};

// Makes ready to read the raster that `header` describes from the stream.
// A plain raster's text is read ahead in large pieces, unless `readsAhead`
// is false: then the stream stays right after the last sample read, where
// the next image of a stream begins.
void StartNetpbmRaster(NetpbmRaster& raster, std::FILE* stream, const NetpbmHeader& header, bool readsAhead = true);

// Reads the next `count` pixels of the raster, all in one row, as red,
// green, blue bytes into `rgb`.  False when the file ended or the raster
// proved not valid before all were read; the rest are then white.
bool ReadNetpbmPixels(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count);
