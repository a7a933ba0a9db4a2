// Mapping an image's pixels to a color table that cannot hold them all:
// each pixel gets the table's nearest color, with the error spread to its
// neighbours (Floyd-Steinberg, Atkinson) or an ordered threshold added
// (Bayer), or neither.  Only images that do not fit their table come here:
// the exact fills take the others.
//
// The rules:
//   distance   nearest colors by CIELAB distance, except that `none` takes
//              the CIEDE2000 nearest, and `bayer` the nearest in linear
//              light, where its thresholds are.
//   error      carried in linear light, row by row; the pixel plus the
//              error it receives is clamped to the gamut before its color
//              is chosen, so the error cannot build up at the gamut's edge.
//              Even rows run left to right and odd rows right to left.
//   bayer      the 8x8 threshold matrix, (m + 0.5) / 64 - 0.5 times the
//              table's spacing added to each channel in linear light; the
//              spacing is the mean distance from each table color to its
//              nearest other, per channel (1 for black and white).
//   short      rows after the end of a short file are white, each pixel the
//              table's color nearest white, with no error carried in.
//
// The same input gives the same indexes on every platform (color_space.h)
// and at every -j: reduction runs on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "palette/exact_palette.h"
#include "reduce/color_space.h"

enum class DitherMethod { kNone, kFloydSteinberg, kAtkinson, kBayer };

// The method named `name` ("none", "floyd-steinberg", "atkinson", "bayer");
// false for any other name.
bool DitherMethodNamed(const char* name, DitherMethod& method);
const char* DitherMethodName(DitherMethod method);

// The sum and count of the CIEDE2000 differences between the pixels taken
// in and the colors given them, and the distinct colors taken in.
struct ReductionMeasure {
    double deltaSum = 0;
    std::uint64_t pixels = 0;
    std::uint64_t distinctColors = 0;
};

struct ReducerState;  // dither.cpp

// One reduction in progress, row by row, top row first.
struct Reducer {
    std::unique_ptr<ReducerState> state;
    Reducer();
    ~Reducer();
};

// Starts reducing rows of `width` pixels to `table` (1 to 256 colors) by
// `method`, from row `firstRow` of the image on (bayer's pattern and the
// serpentine's direction follow the image's rows).  With `byAppearance` the table is put in order of first
// appearance in the output and keeps only the colors used (FinishReduction).
// With `measure`, ReduceRow keeps a ReductionMeasure.  False when there is
// no memory for it.
bool StartReduction(Reducer& reducer, const PaletteTable& table, DitherMethod method, std::int64_t width,
                    bool byAppearance, bool measure, std::int64_t firstRow = 0);

// Maps the row `rgb` (red, green, blue) and writes its indexes packed at
// `depth` bits (PackIndexes) to `out`.
void ReduceRow(Reducer& reducer, const unsigned char* rgb, int depth, unsigned char* out);

// The index, in the finished table, that `pixels` white pixels take in the
// rows after the end of a short file.
int WhiteIndex(Reducer& reducer, std::uint64_t pixels);

// The color table that the rows' indexes refer to, and the measure.
void FinishReduction(Reducer& reducer, PaletteTable& table, ReductionMeasure* measure);

// Reduction to the 65536 colors of 16 bits (RGB565), whose red and blue
// take 32 levels and green 64, each level its bits widened by repeating
// them.  Each channel goes to its own nearest level in linear light (the
// levels are a lattice, so that is the nearest color), error carried in
// linear light as for a table: floyd-steinberg and atkinson row by row,
// odd rows right to left; bayer between the two levels around the value.
struct Rgb565Reducer {
    DitherMethod method = DitherMethod::kFloydSteinberg;
    std::int64_t width = 0;
    std::int64_t row = 0;         // the next row's number, for the direction and the pattern
    std::unique_ptr<float[]> errors;  // three rows of error, this one and the next two, 3 channels a pixel
};

// False when there is no memory for the error rows.
bool StartRgb565Reduction(Rgb565Reducer& reducer, DitherMethod method, std::int64_t width);

// Reduces the next row's `width` pixels of `rgb` (red, green, blue) into
// `out`, two bytes a pixel, low byte first.
void ReduceRowTo565(Rgb565Reducer& reducer, const unsigned char* rgb, unsigned char* out);
