// Why a load failed and what it found out: the problems, the report that
// carries them and their texts (load_problems.cpp).  Below every reader,
// which all fill it in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "palette/exact_palette.h"

// Why a load failed.
enum class PpmProblem {
    kNone,
    kCannotOpen,       // systemError tells why
    kReadError,        // systemError tells why
    kEmpty,            // the file has no byte at all
    kNotPpm,           // found: the first bytes of the file
    kNotNetpbm,        // the same, read as any Netpbm image
    kOtherNetpbm,      // P1 to P5 or P7: found[1] is the digit
    kEndsEarly,        // the file ends inside the header, at `field`
    kNotANumber,       // found[0]: the byte where the number `field` should begin
    kNumberTooLarge,   // the number `field` is above 2147483647
    kTwoByteSamples,   // maxValue is above 255
    kNoPixels,         // width or height is 0
    kTooLargeForBmp,   // width x height at `depth` makes a BMP file over 4 GiB
    kNoMemory,         // the bitmap could not be created at `depth`
    kTooManyColors,    // more distinct colors than `depth` can index; refused*: the first one past
    kNotInPalette,     // a color that the fixed palette lacks: refused*
    kShortRaster,      // strict: the file lacks missingBytes of its raster
    kTerminal,         // the path names a terminal, not a file
    kNotKept,          // an input read once could not be kept in `tempFolder`: systemError
    kNoRoomToKeep,     // ...nor fit where it would be kept: `detail` gives the sizes
    kKeptBound,        // ...went on past a bound of keeping, which `detail` names
    // With --netpbm:
    kMaxValueRange,    // maxValue is not 1 to 65535
    kPamHeader,        // `detail` says what is wrong with the PAM header
    kSampleAboveMax,   // the sample `sample` at (refusedX, refusedY) is above maxValue
    kNotOpaque,        // the pixel at (refusedX, refusedY) has alpha `sample` of maxValue
    kRasterJunk,       // found[0] where a plain raster's sample should be, at (refusedX, refusedY)
    kRounded,          // strict: `rounded` samples of maxValue did not map exactly
    kOverLimit,        // more pixels, or a larger bitmap, than the load's limits allow
    kTooWideToReduce,  // a reduction's rows would be wider than kMostReducedWidth
    kNotRgb565,        // a color that 16 bits (RGB565) do not hold exactly: refused*
    kMoreImages,       // strict, with --netpbm: more images follow the first
};

// The parts of the header, in order; kRaster is the separator before it.
enum class HeaderField { kWidth, kHeight, kMaxValue, kRaster };

// What one load found out, for messages that say why a file failed.  Give
// each load a fresh report.
struct PpmLoadReport {
    PpmProblem problem = PpmProblem::kNone;
    HeaderField field = HeaderField::kWidth;
    int systemError = 0;
    unsigned char found[4] = {};
    int foundLength = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxValue = 0;
    int depth = 0;
    // On success: raster bytes that the file lacks (they read as 255), and
    // at an indexed depth the entries of the color table set.
    std::uint64_t missingBytes = 0;
    int colors = 0;
    // A color that an indexed depth could not take, and where it first
    // appears (x from the left, y from the top row).
    ColorKey refusedColor = 0;
    std::int64_t refusedX = 0, refusedY = 0;
    // On success after a fixed palette missed a color at an indexed depth:
    // that depth's refusal, which refusedColor, refusedX and refusedY tell.
    int missedDepth = 0;
    std::string tempFolder;
    // With --netpbm: the format read, a sample at fault, what a PAM header
    // lacks, the samples that were rounded to 8 bits, and a plain raster's
    // missing samples (raw ones count missingBytes).
    char netpbmKind = 0;
    std::uint32_t sample = 0;
    std::string detail;
    std::uint64_t rounded = 0;
    std::uint64_t missingSamples = 0;
    bool missingAtLeast = false;  // a plain raster refused by the file's length: at least that many
    // After a reduction (--colors, --dither): that it happened and, where
    // measured, the image's distinct colors and the mean CIEDE2000
    // difference between its pixels and the colors written.
    // With --netpbm: bytes after the raster begin another image.
    bool moreImages = false;
    bool reduced = false;
    std::uint64_t colorsBefore = 0;
    double meanDelta = 0;
    // When set, the load's messages are collected in `messages`, exactly as
    // they would have been printed, instead of going to the standard error.
    bool holdMessages = false;
    std::string messages;
};

// Whether a depth refused the image for its colors alone (too many, one
// that the fixed palette lacks, one that 16 bits do not hold): a deeper
// depth may still take it.
inline bool IsColorRefusal(PpmProblem problem)
{
    return problem == PpmProblem::kTooManyColors || problem == PpmProblem::kNotInPalette ||
           problem == PpmProblem::kNotRgb565;
}

// Records why a load failed, where a report is kept; returns false.
inline bool FailLoad(PpmLoadReport* report, PpmProblem problem)
{
    if (report) report->problem = problem;
    return false;
}

// A file that could not be read further: it ended (kEndsEarly), or reading
// failed (kReadError, with errno).  Returns false.
bool FailToReadLoad(std::FILE* stream, PpmLoadReport* report);

// Why a load failed, as the user reads it after "pixconv: NAME: ": "no such
// file", "a plain-text PPM (P3): only binary PPM (P6) is supported", and so
// on.  `path` is the input as named; `standardInput` tells that the image
// came from the standard input, kept in a temporary file.
std::string DescribeLoadProblem(const PpmLoadReport& report, const char* path, bool standardInput);

// The bytes as text between quotes, with anything but printable ASCII as
// \xNN, so that bytes from a file never reach a terminal as they are.
std::string QuotedBytes(const std::string& bytes);

// What a short raster lacks: "9 bytes", or for a plain Netpbm raster "3
// samples".
std::string MissingPart(const PpmLoadReport& report);
