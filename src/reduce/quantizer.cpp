/*
 * Chooses up to `colors` table colors for an image from its pixels. AddPixels fills two
 * histograms: a grid of 32 levels a sample holding each cell's count, sums and sum of squares, and
 * a finer grid of 64 levels holding counts and offsets within the cell. ChooseColors turns the
 * coarse grid into running sums in place, then repeatedly cuts the box with the largest squared
 * error where the cut leaves least error, taking each non-empty box's mean as a starting center.
 * It refines those centers by weighted k-means in CIELAB over the fine cells' points and writes
 * them to the table. StartHistogram comes first, and all pixels must be added before ChooseColors.
 */
#include "reduce/quantizer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "reduce/color_space.h"

namespace {

constexpr int kSide = 33;  // 32 levels a sample, and a zero plane for the sums
constexpr int kCellCount = kSide * kSide * kSide;
// At most this many k-means rounds; ChooseColors stops sooner once no point changes its center.
constexpr int kRounds = 10;

// Per cell: w the pixel count, r, g and b the sums of the 8-bit samples, m2 the sum of their
// squares over all three channels.
struct Moments {
    std::int64_t w = 0, r = 0, g = 0, b = 0, m2 = 0;

    Moments& operator+=(const Moments& o)
    {
        w += o.w, r += o.r, g += o.g, b += o.b, m2 += o.m2;
        return *this;
    }
    Moments& operator-=(const Moments& o)
    {
        w -= o.w, r -= o.r, g -= o.g, b -= o.b, m2 -= o.m2;
        return *this;
    }
};

// Index of cell (r, g, b), each coordinate 0 to 32; e.g. At(1, 2, 3) = (1*33 + 2)*33 + 3 = 1158.
inline int At(int r, int g, int b)
{
    return (r * kSide + g) * kSide + b;
}

// A box of cells: r0 < r <= r1, and so on.
struct Box {
    int r0, r1, g0, g1, b0, b1;
};

// The moments of a box, from the sums over every cell up to each cell.
Moments Volume(const Box& c, const Moments* m)
{
    // Inclusion-exclusion over the box's eight corners; the r0, g0 and b0 planes are excluded, so
    // {0, 32, 0, 32, 0, 32} covers cells 1 to 32 on each axis.
    Moments v = m[At(c.r1, c.g1, c.b1)];
    v -= m[At(c.r1, c.g1, c.b0)];
    v -= m[At(c.r1, c.g0, c.b1)];
    v += m[At(c.r1, c.g0, c.b0)];
    v -= m[At(c.r0, c.g1, c.b1)];
    v += m[At(c.r0, c.g1, c.b0)];
    v += m[At(c.r0, c.g0, c.b1)];
    v -= m[At(c.r0, c.g0, c.b0)];
    return v;
}

// The box's part up to plane `at` of axis `axis` (0 red, 1 green, 2 blue).
Moments Below(const Box& c, int axis, int at, const Moments* m)
{
    Box part = c;
    (axis == 0 ? part.r1 : axis == 1 ? part.g1 : part.b1) = at;
    return Volume(part, m);
}

// Squared distance of the box's samples from their mean, m2 minus |sum|^2 / w, not divided by the
// count; e.g. red samples 0 and 10 give 100 - 100/2 = 50 = 25 + 25.
double Variance(const Box& c, const Moments* m)
{
    const Moments v = Volume(c, m);
    if (v.w == 0) return 0;
    const double r = static_cast<double>(v.r), g = static_cast<double>(v.g), b = static_cast<double>(v.b);
    return static_cast<double>(v.m2) - (r * r + g * g + b * b) / static_cast<double>(v.w);
}

// The sum over the two halves of |sum|^2 / count: the larger, the lower the
// squared error left.  The best cut of the box along `axis`, or -1.
double BestCut(const Box& c, int axis, const Moments& whole, const Moments* m, int& cut)
{
    const int first = axis == 0 ? c.r0 : axis == 1 ? c.g0 : c.b0;
    const int last = axis == 0 ? c.r1 : axis == 1 ? c.g1 : c.b1;
    double best = 0;
    cut = -1;
    // Cuts lie strictly inside the box, so a box one cell thick on this axis offers none and
    // leaves cut at -1.
    for (int at = first + 1; at < last; ++at) {
        const Moments low = Below(c, axis, at, m);
        Moments high = whole;
        high -= low;
        // A cut that leaves one half empty cannot lower the error.
        if (low.w == 0 || high.w == 0) continue;
        const auto score = [](const Moments& h) {
            const double r = static_cast<double>(h.r), g = static_cast<double>(h.g), b = static_cast<double>(h.b);
            return (r * r + g * g + b * b) / static_cast<double>(h.w);
        };
        // The box's m2 is fixed, so the larger this sum, the smaller the squared error of the two
        // halves together.
        const double value = score(low) + score(high);
        if (value > best) best = value, cut = at;
    }
    return best;
}

bool Split(Box& one, Box& other, const Moments* m)
{
    const Moments whole = Volume(one, m);
    int cuts[3];
    double scores[3];
    for (int axis = 0; axis < 3; ++axis) scores[axis] = BestCut(one, axis, whole, m, cuts[axis]);
    // Ties go to the lower axis, red before green before blue.
    int axis = 0;
    if (scores[1] > scores[axis]) axis = 1;
    if (scores[2] > scores[axis]) axis = 2;
    // With no usable cut on the best axis, both boxes are left as they were.
    if (cuts[axis] < 0) return false;
    // `one` keeps the part up to the cut and `other` the part beyond it.
    other = one;
    if (axis == 0) {
        one.r1 = other.r0 = cuts[0];
    } else if (axis == 1) {
        one.g1 = other.g0 = cuts[1];
    } else {
        one.b1 = other.b0 = cuts[2];
    }
    return true;
}

int CellCount(const Box& c)
{
    return (c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0);
}

float LabDistance(const Lab& x, const Lab& y)
{
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

ColorKey KeyOfLinear(const LinearRgb& c)
{
    return MakeColorKey(static_cast<unsigned>(SampleOfLinear(c.r)), static_cast<unsigned>(SampleOfLinear(c.g)),
                        static_cast<unsigned>(SampleOfLinear(c.b)));
}

}  // namespace

// The finer histogram that k-means takes its points from: 6 bits a sample.
constexpr int kFineBits = 6;
// 64 levels a sample, 262144 cells.
constexpr int kFineCount = 1 << (3 * kFineBits);

inline int FineAt(int r, int g, int b)
{
    // Keeps each sample's top six bits; FineAt(255, 255, 255) = 63<<12 | 63<<6 | 63 = 262143, the
    // last cell.
    return ((r >> (8 - kFineBits)) << (2 * kFineBits)) | ((g >> (8 - kFineBits)) << kFineBits) | (b >> (8 - kFineBits));
}

// A finer cell: its pixels, and the sums of their samples' offsets within
// the cell (0 to 3), whose means place the cell's point.  The count stops
// at its largest value; float sums keep the means close enough.
struct FineCell {
    std::uint32_t count;
    float offsets[3];
};

struct HistogramState {
    Moments cells[kCellCount];
    FineCell fine[kFineCount];
};

ColorHistogram::ColorHistogram() = default;
ColorHistogram::~ColorHistogram() = default;

bool StartHistogram(ColorHistogram& histogram)
{
    // The cells start at zero; the histogram's other calls read state, so this must succeed first.
    histogram.state.reset(new (std::nothrow) HistogramState());
    return histogram.state != nullptr;
}

void AddPixels(ColorHistogram& histogram, const unsigned char* rgb, std::int64_t count)
{
    Moments* cells = histogram.state->cells;
    for (std::int64_t i = 0; i < count; ++i, rgb += 3) {
        const int r = rgb[0], g = rgb[1], b = rgb[2];
        // Coarse cells run 1 to 32 (200 goes to 200 >> 3 + 1 = 26), leaving plane 0 at zero for
        // the running sums.
        Moments& cell = cells[At((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1)];
        ++cell.w;
        cell.r += r;
        cell.g += g;
        cell.b += b;
        cell.m2 += r * r + g * g + b * b;
        FineCell& fine = histogram.state->fine[FineAt(r, g, b)];
        // Once the count is full the offsets stop as well, so their mean stays that of the pixels
        // counted.
        if (fine.count == UINT32_MAX) continue;
        ++fine.count;
        fine.offsets[0] += static_cast<float>(r & 3);
        fine.offsets[1] += static_cast<float>(g & 3);
        fine.offsets[2] += static_cast<float>(b & 3);
    }
}

void AddWhitePixels(ColorHistogram& histogram, std::uint64_t count)
{
    // White falls in the top cell, 255 >> 3 + 1 = 32 on every axis.
    Moments& cell = histogram.state->cells[At(32, 32, 32)];
    const auto n = static_cast<std::int64_t>(count);
    cell.w += n;
    cell.r += 255 * n;
    cell.g += 255 * n;
    cell.b += 255 * n;
    cell.m2 += 3 * 255 * 255 * n;
    FineCell& fine = histogram.state->fine[FineAt(255, 255, 255)];
    // The fine count is held at its largest value; each white pixel's offset is 255 & 3 = 3 on
    // every channel.
    const std::uint32_t room = UINT32_MAX - fine.count;
    const auto added = static_cast<std::uint32_t>(count < room ? count : room);
    fine.count += added;
    for (float& offset : fine.offsets) offset += 3.0f * static_cast<float>(added);
}

void ChooseColors(ColorHistogram& histogram, int colors, PaletteTable& table)
{
    // These cells become running sums below, so pixels added after this call, or a second call,
    // would be mixed with sums rather than counts.
    Moments* m = histogram.state->cells;

    // The non-empty cells of the finer histogram as points in CIELAB, at
    // their centers, each weighted by its count.
    struct Point {
        Lab lab;
        float weight;
    };
    std::vector<Point> points;
    const FineCell* fine = histogram.state->fine;
    const float* linearOf = LinearOfSample();
    for (int i = 0; i < kFineCount; ++i) {
        if (fine[i].count == 0) continue;
        // The cell's mean sample, between two 8-bit values: linear light
        // interpolated between theirs.
        const int mask = (1 << kFineBits) - 1;
        const int base[3] = {i >> (2 * kFineBits) << (8 - kFineBits), (i >> kFineBits & mask) << (8 - kFineBits),
                             (i & mask) << (8 - kFineBits)};
        float channel[3];
        for (int k = 0; k < 3; ++k) {
            const float mean = fine[i].offsets[k] / static_cast<float>(fine[i].count);
            // E.g. offsets summing 3 over 2 pixels give mean 1.5: low is base + 1 and part 0.5,
            // halfway between the linear values of base + 1 and base + 2; at 255 high stays 255.
            const int low = base[k] + static_cast<int>(mean);
            const float part = mean - static_cast<float>(static_cast<int>(mean));
            const int high = low < 255 ? low + 1 : 255;
            channel[k] = linearOf[low] + (linearOf[high] - linearOf[low]) * part;
        }
        points.push_back({LabOf({channel[0], channel[1], channel[2]}), static_cast<float>(fine[i].count)});
    }

    // Each cell's moments become the sums over every cell up to it.
    for (int r = 1; r < kSide; ++r) {
        for (int g = 1; g < kSide; ++g) {
            for (int b = 1; b < kSide; ++b) {
                // Cells are visited in rising order, so the seven lower neighbours already hold
                // running sums; starting at 1 keeps the zero planes at zero.
                Moments& c = m[At(r, g, b)];
                c += m[At(r - 1, g, b)];
                c += m[At(r, g - 1, b)];
                c -= m[At(r - 1, g - 1, b)];
                c += m[At(r, g, b - 1)];
                c -= m[At(r - 1, g, b - 1)];
                c -= m[At(r, g - 1, b - 1)];
                c += m[At(r - 1, g - 1, b - 1)];
            }
        }
    }

    std::vector<Box> boxes(1, Box{0, 32, 0, 32, 0, 32});
    std::vector<double> variances(1, 0.0);
    // A single cell cannot be cut, so its variance counts as 0 and it is never chosen for
    // splitting.
    variances[0] = CellCount(boxes[0]) > 1 ? Variance(boxes[0], m) : 0;
    std::size_t next = 0;
    while (static_cast<int>(boxes.size()) < colors) {
        Box other{};
        if (Split(boxes[next], other, m)) {
            boxes.push_back(other);
            variances[next] = CellCount(boxes[next]) > 1 ? Variance(boxes[next], m) : 0;
            variances.push_back(CellCount(other) > 1 ? Variance(other, m) : 0);
        } else {
            // A box that cannot be cut drops out of the choice.
            variances[next] = 0;
        }
        next = static_cast<std::size_t>(std::max_element(variances.begin(), variances.end()) - variances.begin());
        // Stops short of `colors` when every box is uncuttable or has no error left.
        if (variances[next] <= 0) break;
    }

    std::vector<Lab> centers;
    for (const Box& box : boxes) {
        const Moments v = Volume(box, m);
        // Empty boxes give no center, so there may be fewer centers than boxes.
        if (v.w == 0) continue;
        // Rounded mean sample; e.g. a sum of 301 over 2 pixels gives (301 + 1) / 2 = 151.
        const auto mean = [&](std::int64_t sum) { return static_cast<unsigned>((sum + v.w / 2) / v.w); };
        centers.push_back(LabOf(LinearOf(mean(v.r), mean(v.g), mean(v.b))));
    }

    // k-means: points to their nearest center, centers to their points' mean.
    std::vector<int> owner(points.size(), -1);
    for (int round = 0; round < kRounds; ++round) {
        bool changed = false;
        for (std::size_t p = 0; p < points.size(); ++p) {
            int best = 0;
            // Squared Lab distance orders the centers as the distance does; ties keep the lower
            // index.
            float bestDistance = LabDistance(points[p].lab, centers[0]);
            for (std::size_t k = 1; k < centers.size(); ++k) {
                const float d = LabDistance(points[p].lab, centers[k]);
                if (d < bestDistance) best = static_cast<int>(k), bestDistance = d;
            }
            changed = changed || owner[p] != best;
            owner[p] = best;
        }
        // Unchanged assignments mean the centers would not move either.
        if (!changed) break;
        std::vector<double> sums(centers.size() * 4, 0.0);
        for (std::size_t p = 0; p < points.size(); ++p) {
            double* s = &sums[static_cast<std::size_t>(owner[p]) * 4];
            s[0] += static_cast<double>(points[p].weight) * points[p].lab.l;
            s[1] += static_cast<double>(points[p].weight) * points[p].lab.a;
            s[2] += static_cast<double>(points[p].weight) * points[p].lab.b;
            s[3] += points[p].weight;
        }
        for (std::size_t k = 0; k < centers.size(); ++k) {
            const double* s = &sums[k * 4];
            // A center that won no points keeps its place.
            if (s[3] > 0) {
                centers[k] = {static_cast<float>(s[0] / s[3]), static_cast<float>(s[1] / s[3]),
                              static_cast<float>(s[2] / s[3])};
            }
        }
    }

    ClearPalette(table);
    // Centers go back through linear light to 8-bit samples and enter the table in box order.
    for (const Lab& center : centers) PaletteIndexOf(table, KeyOfLinear(LinearOfLab(center)), 256);
}
