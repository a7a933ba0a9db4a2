// A color table chosen for an image (--colors N): Wu's quantizer over a
// histogram of the image's colors, refined by k-means in CIELAB.
//
//   histogram  33^3 cells, 5 bits of each sRGB sample, with the count, sums
//              and sum of squares of the pixels in each (1.4 MB), for Wu.
//   Wu         boxes of cells cut in two, the box of largest variance each
//              time, where the cut lowers the sum of squared errors most
//              (X. Wu, "Efficient statistical computations for optimal
//              color quantization", Graphics Gems II, 1991), until there
//              are N boxes; each box's mean is a color.
//   k-means    the non-empty cells of a finer histogram (6 bits a sample,
//              with counts and the sums of the samples' offsets: 4 MiB),
//              each a point at the CIELAB of its mean weighted by its count, assigned to the nearest color
//              and each color moved to its points' mean, up to 10 times or
//              until no point changes color.
// All of it in a fixed order of operations: the same image gives the same
// table everywhere.
#pragma once

#include <cstdint>
#include <memory>

#include "palette/exact_palette.h"

struct HistogramState;  // quantizer.cpp

struct ColorHistogram {
    std::unique_ptr<HistogramState> state;
    ColorHistogram();
    ~ColorHistogram();
};

// An empty histogram; false when there is no memory for it.
bool StartHistogram(ColorHistogram& histogram);

// Counts `count` pixels of `rgb` (red, green, blue), or `count` white ones.
void AddPixels(ColorHistogram& histogram, const unsigned char* rgb, std::int64_t count);
void AddWhitePixels(ColorHistogram& histogram, std::uint64_t count);

// Chooses at most `colors` (2 to 256) colors for the pixels counted, in
// `table`, no two alike.
void ChooseColors(ColorHistogram& histogram, int colors, PaletteTable& table);
