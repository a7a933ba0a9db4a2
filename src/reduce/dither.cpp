/*
 * Maps rows of 24-bit pixels onto a fixed color table of up to 256 colors, or onto 16-bit 5-6-5
 * codes, by one of four methods: the nearest color without dithering, an 8x8 ordered (Bayer)
 * dither, or Floyd–Steinberg or Atkinson error diffusion in linear light along serpentine rows.
 * StartReduction builds the ReducerState the Reducer owns; ReduceRow is then called once per row
 * in order, since its row count picks the Bayer row and the direction, and the carried error moves
 * down a row each call. WhiteIndex gives the index for white pixels counted in bulk, and
 * FinishReduction writes the final color table and, where asked, the measure. The 5-6-5 path keeps
 * its own state, set up by StartRgb565Reduction.
 */
#include "reduce/dither.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Nearest colors are looked up by the cell of a color: 6 bits of each
// sRGB sample, so 4 sample values a side.  A cell's nearest color is that
// of its center, worked out the first time the cell is met.
constexpr int kCellBits = 6;
// 2^18 cells of 2 bytes each; kUnknown cannot clash with an index, which stays below 256.
constexpr int kCells = 1 << (3 * kCellBits);
constexpr std::uint16_t kUnknown = 0xFFFF;

// The cell coordinate of linear-light values 0 to 1, in steps of 1/16383:
// fine enough that the darkest cells, 4 sample values wide, span 5 steps.
constexpr int kCellSteps = 16383;

// Entry i holds the cell coordinate (the top kCellBits bits of the nearest sRGB sample) of linear
// value i / kCellSteps; e.g. entry 16383 is 1.0, sample 255, cell 63. Built once, on first use.
const unsigned char* CellOfLinearTable()
{
    static const auto table = [] {
        static unsigned char cells[kCellSteps + 1];
        for (int i = 0; i <= kCellSteps; ++i) {
            cells[i] = static_cast<unsigned char>(SampleOfLinear(static_cast<float>(i) / kCellSteps) >> (8 - kCellBits));
        }
        return cells;
    }();
    return table;
}

// The exact colors of `none` and their nearest, in a table of 2^19 places
// (2.5 MiB), emptied when 3/4 full.
constexpr int kExactBits = 19;

// Pairs of color taken in and index given, with their CIEDE2000 difference,
// for the measure; cleared when half full.
constexpr int kPairBits = 18;

// The longest error that error diffusion carries from a pixel, in linear
// light, as a multiple of the table's spacing (ReducerState::spacing).
constexpr float kErrorReach = 3;

// Ordered-dither thresholds 0 to 63, picked by row & 7 and x & 7; (v + 0.5) / 64 turns each into a
// fraction strictly between 0 and 1.
constexpr unsigned char kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

inline float Clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Multiplicative hashing: the top `bits` bits of the 64-bit product, a place from 0 to 2^bits - 1.
inline std::uint32_t Hash(std::uint64_t key, int bits)
{
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

// What one reduction keeps between rows: the table in three forms (keys, linear light, CIELAB),
// the nearest-color caches, the error rows, the renumbering by first use and the measure's
// tallies.
struct ReducerState {
    DitherMethod method = DitherMethod::kNone;
    std::int64_t width = 0;
    bool byAppearance = false;

    int count = 0;
    ColorKey keys[256] = {};
    LinearRgb linear[256] = {};
    Lab lab[256] = {};
    // The mean distance in linear light from each table color to its
    // nearest other (Spacing), and whether every color is a gray.
    float spacing = 0;
    bool neutral = true;

    std::unique_ptr<std::uint16_t[]> cells;  // nearest index by cell, or kUnknown
    std::unique_ptr<std::uint32_t[]> exactKeys;  // none: color | 1 << 24, or 0
    std::unique_ptr<unsigned char[]> exactIndexes;
    int exactCount = 0;

    // Error carried in linear light: this row's, the next's and the one
    // after (Atkinson), each with 2 pixels of margin at both ends.
    std::unique_ptr<LinearRgb[]> error[3];
    // Scratch for one row's indexes, width + 4 bytes.
    std::unique_ptr<unsigned char[]> indexes;
    // Row number of the next ReduceRow call, from firstRow; its parity sets the serpentine
    // direction and its low 3 bits the Bayer row.
    std::int64_t row = 0;

    int order[256] = {};  // byAppearance: the index in the finished table, or -1
    // How many output indexes OutputIndex has handed out so far.
    int used = 0;

    bool measuring = false;
    std::unique_ptr<std::uint64_t[]> seen;  // a bit per 24-bit color
    // Keys of the pair cache: color | index << 24, plus 1 so that color 0 with index 0 is never
    // taken for a free place.
    std::unique_ptr<std::uint64_t[]> pairKeys;
    std::unique_ptr<float[]> pairDeltas;
    int pairCount = 0;
    ReductionMeasure measure;

    // The nearest table color to a linear-light color, by CIELAB distance
    // or, for bayer, by distance in linear light; ties to the lower index.
    int Nearest(const LinearRgb& c) const
    {
        int best = 0;
        float bestDistance = 0;
        if (method == DitherMethod::kBayer) {
            for (int i = 0; i < count; ++i) {
                const float dr = c.r - linear[i].r, dg = c.g - linear[i].g, db = c.b - linear[i].b;
                const float d = dr * dr + dg * dg + db * db;
                if (i == 0 || d < bestDistance) best = i, bestDistance = d;
            }
            return best;
        }
        const Lab l = LabOf(c);
        for (int i = 0; i < count; ++i) {
            const float dl = l.l - lab[i].l, da = l.a - lab[i].a, db = l.b - lab[i].b;
            const float d = dl * dl + da * da + db * db;
            if (i == 0 || d < bestDistance) best = i, bestDistance = d;
        }
        return best;
    }

    const unsigned char* cellOf = CellOfLinearTable();

    int NearestInCell(const LinearRgb& c)
    {
        // Channels must already lie in 0..1 (callers clamp), so the rounded positions stay within
        // 0..kCellSteps.
        const int r = cellOf[static_cast<int>(c.r * kCellSteps + 0.5f)];
        const int g = cellOf[static_cast<int>(c.g * kCellSteps + 0.5f)];
        const int b = cellOf[static_cast<int>(c.b * kCellSteps + 0.5f)];
        const int cell = (r << (2 * kCellBits)) | (g << kCellBits) | b;
        std::uint16_t& known = cells[static_cast<std::size_t>(cell)];
        if (known == kUnknown) {
            // A cell's center in sample values: cell v covers samples 4v to 4v + 3, so cell 0 is
            // judged at 2 and cell 63 at 254.
            const auto center = [](int v) { return static_cast<unsigned>((v << (8 - kCellBits)) + (1 << (7 - kCellBits))); };
            // Worked out once per cell and cached, so later colors in the cell cost three table
            // reads.
            known = static_cast<std::uint16_t>(Nearest(LinearOf(center(r), center(g), center(b))));
        }
        return known;
    }

    // none: the CIEDE2000 nearest of the four nearest by CIELAB distance.
    int NearestExact(ColorKey key)
    {
        const std::uint32_t tagged = key | 1u << 24;
        const std::uint32_t mask = (1u << kExactBits) - 1;
        std::uint32_t at = Hash(key, kExactBits);
        // Linear probing: a hit returns the cached index; reaching a free place leaves `at` where
        // the new key will go.
        for (; exactKeys[at] != 0; at = (at + 1) & mask) {
            if (exactKeys[at] == tagged) return exactIndexes[at];
        }
        const Lab l = LabOf(LinearOf(key & 0xFF, key >> 8 & 0xFF, key >> 16 & 0xFF));
        int nearest[4] = {0, 0, 0, 0};
        float distances[4] = {0, 0, 0, 0};
        int found = 0;
        for (int i = 0; i < count; ++i) {
            const float dl = l.l - lab[i].l, da = l.a - lab[i].a, db = l.b - lab[i].b;
            const float d = dl * dl + da * da + db * db;
            // Insertion into the four nearest, kept sorted by squared CIELAB distance: with fewer
            // than four the color starts at the end, with four it replaces the last only when
            // nearer.
            int k = std::min(found, 3);
            if (found == 4 && !(d < distances[3])) continue;
            while (k > 0 && d < distances[k - 1]) {
                distances[k] = distances[k - 1];
                nearest[k] = nearest[k - 1];
                --k;
            }
            distances[k] = d;
            nearest[k] = i;
            found = std::min(found + 1, 4);
        }
        int best = nearest[0];
        double bestDelta = Ciede2000(l, lab[best]);
        // Only a difference lower by more than kDeltaTie displaces an earlier candidate, so
        // near-ties go to the one nearer by CIELAB distance.
        for (int k = 1; k < found; ++k) {
            const double delta = Ciede2000(l, lab[nearest[k]]);
            if (delta < bestDelta - kDeltaTie) best = nearest[k], bestDelta = delta;
        }
        // At 3/4 full (393216 of 524288 places) the cache is emptied and the key goes to its own
        // hash place, free after the clear.
        if (exactCount >= (3 << kExactBits) / 4) {
            std::memset(exactKeys.get(), 0, sizeof(std::uint32_t) << kExactBits);
            exactCount = 0;
            for (at = Hash(key, kExactBits); exactKeys[at] != 0; at = (at + 1) & mask) {
            }
        }
        exactKeys[at] = tagged;
        exactIndexes[at] = static_cast<unsigned char>(best);
        ++exactCount;
        return best;
    }

    void Measure(ColorKey key, int index, std::uint64_t pixels)
    {
        // Marks the color in `seen` (word key >> 6, bit key & 63) for the distinct-color count.
        seen[key >> 6] |= std::uint64_t{1} << (key & 63);
        const std::uint64_t tagged = (key | static_cast<std::uint64_t>(index) << 24) + 1;
        const std::uint32_t mask = (1u << kPairBits) - 1;
        std::uint32_t at = Hash(tagged, kPairBits);
        for (; pairKeys[at] != 0; at = (at + 1) & mask) {
            if (pairKeys[at] == tagged) break;
        }
        // A pair not cached yet has its CIEDE2000 difference computed once; at half full (131072
        // places) the cache is emptied first.
        if (pairKeys[at] != tagged) {
            if (pairCount >= (1 << kPairBits) / 2) {
                std::memset(pairKeys.get(), 0, sizeof(std::uint64_t) << kPairBits);
                pairCount = 0;
                for (at = Hash(tagged, kPairBits); pairKeys[at] != 0; at = (at + 1) & mask) {
                }
            }
            const Lab l = LabOf(LinearOf(key & 0xFF, key >> 8 & 0xFF, key >> 16 & 0xFF));
            pairKeys[at] = tagged;
            pairDeltas[at] = static_cast<float>(Ciede2000(l, lab[index]));
            ++pairCount;
        }
        // Each pixel adds its pair's difference, so deltaSum / pixels is the mean difference per
        // pixel.
        measure.deltaSum += static_cast<double>(pairDeltas[at]) * static_cast<double>(pixels);
        measure.pixels += pixels;
    }

    // The index that the output gives table color `index`.
    int OutputIndex(int index)
    {
        // By appearance, indexes are numbered as first used: if table colors 5 and then 2 are used
        // first, 5 becomes 0 and 2 becomes 1.
        if (!byAppearance) return index;
        if (order[index] < 0) order[index] = used++;
        return order[index];
    }
};

Reducer::Reducer() = default;
Reducer::~Reducer() = default;

bool DitherMethodNamed(const char* name, DitherMethod& method)
{
    // Exact, case-sensitive comparison with each method's name; `method` is left alone when none
    // matches.
    for (const DitherMethod m :
         {DitherMethod::kNone, DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kBayer}) {
        if (std::strcmp(name, DitherMethodName(m)) == 0) {
            method = m;
            return true;
        }
    }
    return false;
}

const char* DitherMethodName(DitherMethod method)
{
    switch (method) {
    case DitherMethod::kNone:
        return "none";
    case DitherMethod::kFloydSteinberg:
        return "floyd-steinberg";
    case DitherMethod::kAtkinson:
        return "atkinson";
    case DitherMethod::kBayer:
        return "bayer";
    }
    return "";
}

bool StartReduction(Reducer& reducer, const PaletteTable& table, DitherMethod method, std::int64_t width,
                    bool byAppearance, bool measure, std::int64_t firstRow)
{
    // Any earlier state is replaced; on a false return the reducer may hold a partly built state
    // that is not ready for ReduceRow.
    reducer.state.reset(new (std::nothrow) ReducerState);
    ReducerState* s = reducer.state.get();
    if (!s || table.count < 1) return false;
    s->method = method;
    s->width = width;
    s->row = firstRow;
    s->byAppearance = byAppearance;
    s->count = table.count;
    for (int i = 0; i < table.count; ++i) {
        const ColorKey key = table.slots[i];
        s->keys[i] = key;
        s->linear[i] = LinearOf(key & 0xFF, key >> 8 & 0xFF, key >> 16 & 0xFF);
        s->lab[i] = LabOf(s->linear[i]);
        s->order[i] = -1;
    }
    // spacing is the mean over all colors of the linear-light distance to the nearest other.
    // Example: black and white are sqrt(3), about 1.732, apart, so spacing is 1.732; a lone color,
    // or one with a duplicate, adds 0 but still counts in the mean.
    double sum = 0;
    for (int i = 0; i < s->count; ++i) {
        float closest = -1;
        for (int j = 0; j < s->count; ++j) {
            if (j == i) continue;
            const float dr = s->linear[i].r - s->linear[j].r, dg = s->linear[i].g - s->linear[j].g;
            const float db = s->linear[i].b - s->linear[j].b;
            const float d = dr * dr + dg * dg + db * db;
            if (closest < 0 || d < closest) closest = d;
        }
        if (closest > 0) sum += std::sqrt(static_cast<double>(closest));
        // A table of grays makes linearAt use luminance.
        s->neutral = s->neutral && s->linear[i].r == s->linear[i].g && s->linear[i].g == s->linear[i].b;
    }
    s->spacing = static_cast<float>(sum / s->count);

    // Each row buffer holds width + 4 entries: 2 of margin on either side for spreads past the
    // ends.
    const std::size_t row = static_cast<std::size_t>(width) + 4;
    if (method == DitherMethod::kNone) {
        // The () zeroes the keys, since a free place is 0; the indexes are written before they are
        // read.
        s->exactKeys.reset(new (std::nothrow) std::uint32_t[std::size_t{1} << kExactBits]());
        s->exactIndexes.reset(new (std::nothrow) unsigned char[std::size_t{1} << kExactBits]);
        if (!s->exactKeys || !s->exactIndexes) return false;
    } else {
        s->cells.reset(new (std::nothrow) std::uint16_t[kCells]);
        if (!s->cells) return false;
        std::fill(s->cells.get(), s->cells.get() + kCells, kUnknown);
    }
    // Three error rows serve both diffusions; Atkinson reaches two rows down.
    if (method == DitherMethod::kFloydSteinberg || method == DitherMethod::kAtkinson) {
        for (auto& error : s->error) {
            error.reset(new (std::nothrow) LinearRgb[row]());
            if (!error) return false;
        }
    }
    s->indexes.reset(new (std::nothrow) unsigned char[row]);
    if (!s->indexes) return false;
    if (measure) {
        s->measuring = true;
        s->seen.reset(new (std::nothrow) std::uint64_t[(1 << 24) / 64]());
        s->pairKeys.reset(new (std::nothrow) std::uint64_t[std::size_t{1} << kPairBits]());
        s->pairDeltas.reset(new (std::nothrow) float[std::size_t{1} << kPairBits]);
        if (!s->seen || !s->pairKeys || !s->pairDeltas) return false;
    }
    return true;
}

// Each method fills `indexes` with table indexes; then the measure sees the original colors
// against those indexes, the indexes are renumbered for output, and the row is packed at `depth`
// bits into `out`.
void ReduceRow(Reducer& reducer, const unsigned char* rgb, int depth, unsigned char* out)
{
    ReducerState& s = *reducer.state;
    const float* linearOf = LinearOfSample();
    unsigned char* indexes = s.indexes.get();
    const std::int64_t width = s.width;

    // A pixel in linear light; against a table of grays, its luminance,
    // so that a gray table keeps the image's lightness whatever its hues.
    const auto linearAt = [&](std::int64_t x) {
        const unsigned char* p = rgb + 3 * x;
        const LinearRgb c{linearOf[p[0]], linearOf[p[1]], linearOf[p[2]]};
        if (!s.neutral) return c;
        const float y = 0.2126729f * c.r + 0.7151522f * c.g + 0.0721750f * c.b;
        return LinearRgb{y, y, y};
    };

    // Without dithering each exact color is looked up, so grays are not replaced by luminance
    // here.
    if (s.method == DitherMethod::kNone) {
        for (std::int64_t x = 0; x < width; ++x) {
            const unsigned char* p = rgb + 3 * x;
            indexes[x] = static_cast<unsigned char>(s.NearestExact(MakeColorKey(p[0], p[1], p[2])));
        }
    } else if (s.method == DitherMethod::kBayer) {
        const unsigned char* bayerRow = kBayer[s.row & 7];
        const float perChannel = s.spacing * 0.57735027f;  // / sqrt(3)
        for (std::int64_t x = 0; x < width; ++x) {
            // The threshold shifts all three channels alike, by about -0.49 to +0.49 of
            // perChannel; e.g. threshold 0 gives (0.5 / 64 - 0.5) = -0.492.
            const float offset = ((static_cast<float>(bayerRow[x & 7]) + 0.5f) / 64 - 0.5f) * perChannel;
            const LinearRgb c = linearAt(x);
            indexes[x] = static_cast<unsigned char>(
                s.NearestInCell({Clamp01(c.r + offset), Clamp01(c.g + offset), Clamp01(c.b + offset)}));
        }
    } else {
        // Serpentine: even rows from the left, odd rows from the right.
        const bool atkinson = s.method == DitherMethod::kAtkinson;
        const std::int64_t step = (s.row & 1) ? -1 : 1;
        // +2 skips the margin, so here[x ± 2] and below[x ± 1] stay inside the buffer for every x
        // of the row.
        LinearRgb* here = s.error[0].get() + 2;
        LinearRgb* below = s.error[1].get() + 2;
        LinearRgb* further = s.error[2].get() + 2;
        const float most = kErrorReach * s.spacing;
        const auto spread = [](LinearRgb& to, const LinearRgb& e, float share) {
            to.r += e.r * share;
            to.g += e.g * share;
            to.b += e.b * share;
        };
        for (std::int64_t i = 0; i < width; ++i) {
            const std::int64_t x = step > 0 ? i : width - 1 - i;
            const LinearRgb c = linearAt(x);
            const LinearRgb v{c.r + here[x].r, c.g + here[x].g, c.b + here[x].b};
            // The lookup is clamped to the gamut, but the error below is taken from the unclamped
            // value, which is why it needs the cut.
            const int index = s.NearestInCell({Clamp01(v.r), Clamp01(v.g), Clamp01(v.b)});
            indexes[x] = static_cast<unsigned char>(index);
            LinearRgb e{v.r - s.linear[index].r, v.g - s.linear[index].g, v.b - s.linear[index].b};
            // An error past the table's reach, where the image leaves the
            // table's gamut, is cut to it: carried whole it would pile up
            // into streaks of a far color.
            const float squared = e.r * e.r + e.g * e.g + e.b * e.b;
            if (squared > most * most) {
                const float cut = most / std::sqrt(squared);
                e = {e.r * cut, e.g * cut, e.b * cut};
            }
            // Atkinson gives six neighbours 1/8 each and drops the other 2/8; Floyd–Steinberg's 7,
            // 3, 5 and 1 sixteenths pass on the whole error.
            if (atkinson) {
                spread(here[x + step], e, 0.125f);
                spread(here[x + 2 * step], e, 0.125f);
                spread(below[x - step], e, 0.125f);
                spread(below[x], e, 0.125f);
                spread(below[x + step], e, 0.125f);
                spread(further[x], e, 0.125f);
            } else {
                spread(here[x + step], e, 0.4375f);
                spread(below[x - step], e, 0.1875f);
                spread(below[x], e, 0.3125f);
                spread(below[x + step], e, 0.0625f);
            }
        }
        // The rows move up one; the freed one is the furthest, cleared.
        std::unique_ptr<LinearRgb[]> done = std::move(s.error[0]);
        s.error[0] = std::move(s.error[1]);
        s.error[1] = std::move(s.error[2]);
        // Cleared whole, margins included, so no old error leaks into the row it becomes.
        std::fill(done.get(), done.get() + width + 4, LinearRgb{0, 0, 0});
        s.error[2] = std::move(done);
    }

    for (std::int64_t x = 0; x < width; ++x) {
        if (s.measuring) {
            const unsigned char* p = rgb + 3 * x;
            s.Measure(MakeColorKey(p[0], p[1], p[2]), indexes[x], 1);
        }
        indexes[x] = static_cast<unsigned char>(s.OutputIndex(indexes[x]));
    }
    PackIndexes(indexes, static_cast<std::int32_t>(width), depth, out);
    ++s.row;
}

int WhiteIndex(Reducer& reducer, std::uint64_t pixels)
{
    ReducerState& s = *reducer.state;
    const ColorKey white = MakeColorKey(0xFF, 0xFF, 0xFF);
    // White is not dithered: the exact-color cache without dithering, otherwise Nearest over the
    // whole table.
    const int index = s.method == DitherMethod::kNone ? s.NearestExact(white) : s.Nearest(LinearOf(255, 255, 255));
    if (s.measuring && pixels > 0) s.Measure(white, index, pixels);
    // Through OutputIndex, so white takes its place in the first-use order.
    return s.OutputIndex(index);
}

void FinishReduction(Reducer& reducer, PaletteTable& table, ReductionMeasure* measure)
{
    ReducerState& s = *reducer.state;
    ClearPalette(table);
    // By appearance the table holds only the colors used, in order of first use; order values run
    // 0 to used - 1 without gaps, so the first `used` entries of inOrder are all set.
    if (s.byAppearance) {
        ColorKey inOrder[256];
        for (int i = 0; i < s.count; ++i) {
            if (s.order[i] >= 0) inOrder[s.order[i]] = s.keys[i];
        }
        for (int i = 0; i < s.used; ++i) PaletteIndexOf(table, inOrder[i], 256);
    } else {
        for (int i = 0; i < s.count; ++i) PaletteIndexOf(table, s.keys[i], 256);
    }
    if (measure) {
        *measure = s.measure;
        // seen exists only when measuring was asked for at the start; distinctColors counts its
        // set bits.
        if (s.seen) {
            std::uint64_t distinct = 0;
            for (std::size_t i = 0; i < (1 << 24) / 64; ++i) {
                distinct += static_cast<std::uint64_t>(__builtin_popcountll(s.seen[i]));
            }
            measure->distinctColors = distinct;
        }
    }
}

namespace {

// The linear light of each level of `bits` bits (5 or 6), in order.
struct Levels {
    float linear[64];
    int count;
};

Levels LevelsOf(int bits)
{
    Levels levels{};
    levels.count = 1 << bits;
    for (int k = 0; k < levels.count; ++k) {
        // Bit replication fills the low bits from the high ones, so the top level reaches 255: at
        // 5 bits level 31 gives 248 | 7 = 255, at 6 bits level 63 gives 252 | 3 = 255.
        const unsigned sample = static_cast<unsigned>(k) << (8 - bits) | static_cast<unsigned>(k) >> (2 * bits - 8);
        levels.linear[k] = LinearOfSample()[sample];
    }
    return levels;
}

// The last level at or below `value` (0 below the first).
int LevelBelow(const Levels& levels, float value)
{
    int low = 0, high = levels.count - 1;
    while (low < high) {
        // The middle rounds up so that low = middle always moves forward and the loop ends.
        const int middle = (low + high + 1) / 2;
        if (levels.linear[middle] <= value) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The level nearest `value`; the lower one where both are as near.
int NearestLevel(const Levels& levels, float value)
{
    const int below = LevelBelow(levels, value);
    // Strict < sends a value exactly halfway to the lower level.
    if (below + 1 < levels.count && levels.linear[below + 1] - value < value - levels.linear[below]) return below + 1;
    return below;
}

}  // namespace

bool StartRgb565Reduction(Rgb565Reducer& reducer, DitherMethod method, std::int64_t width)
{
    reducer.method = method;
    reducer.width = width;
    reducer.row = 0;
    // Two pixels of margin on each side, so that no spread needs a test.
    const std::size_t floats = 3 * 3 * (static_cast<std::size_t>(width) + 4);
    // Without diffusion there is no error to carry and nothing is allocated.
    if (method == DitherMethod::kNone || method == DitherMethod::kBayer) return true;
    reducer.errors.reset(new (std::nothrow) float[floats]());
    return reducer.errors != nullptr;
}

// Quantizes each channel on its own to its grid of linear-light levels, red and blue at 5 bits and
// green at 6, writing 2 bytes a pixel.
void ReduceRowTo565(Rgb565Reducer& reducer, const unsigned char* rgb, unsigned char* out)
{
    static const Levels kFive = LevelsOf(5);
    static const Levels kSix = LevelsOf(6);
    const Levels* levels[3] = {&kFive, &kSix, &kFive};
    const float* linear = LinearOfSample();
    const std::int64_t width = reducer.width;
    const DitherMethod method = reducer.method;
    const bool diffuses = method == DitherMethod::kFloydSteinberg || method == DitherMethod::kAtkinson;
    const std::size_t stride = 3 * (static_cast<std::size_t>(width) + 4);
    float* here = diffuses ? reducer.errors.get() : nullptr;
    float* next = diffuses ? here + stride : nullptr;
    float* after = diffuses ? next + stride : nullptr;
    // Only the diffusions alternate direction; Bayer and none always run left to right.
    const bool leftward = diffuses && reducer.row % 2 == 1;
    const int step = leftward ? -1 : 1;
    const unsigned char* bayerRow = kBayer[reducer.row & 7];
    for (std::int64_t i = 0; i < width; ++i) {
        const std::int64_t x = leftward ? width - 1 - i : i;
        const std::size_t at = 3 * static_cast<std::size_t>(x + 2);
        unsigned code[3];
        for (int c = 0; c < 3; ++c) {
            const Levels& lattice = *levels[c];
            float value = linear[rgb[3 * x + c]];
            // The carried error is added and clamped before quantizing, so the error then taken is
            // at most half the gap between two levels.
            if (diffuses) value = Clamp01(value + here[at + c]);
            int level;
            if (method == DitherMethod::kBayer) {
                // Between the level below and the one above, by how far up the value lies.
                level = LevelBelow(lattice, value);
                if (level + 1 < lattice.count) {
                    const float fraction =
                        (value - lattice.linear[level]) / (lattice.linear[level + 1] - lattice.linear[level]);
                    // Example: a value halfway between levels has fraction 0.5 and goes up where
                    // the threshold entry is 31 or less, at 32 of the 64 positions.
                    if (fraction > (static_cast<float>(bayerRow[x & 7]) + 0.5f) / 64) ++level;
                }
            } else {
                level = NearestLevel(lattice, value);
            }
            code[c] = static_cast<unsigned>(level);
            if (!diffuses) continue;
            const float error = value - lattice.linear[level];
            const std::ptrdiff_t ahead = 3 * step, behind = -3 * step;
            if (method == DitherMethod::kFloydSteinberg) {
                here[at + ahead + c] += error * (7.0f / 16);
                next[at + behind + c] += error * (3.0f / 16);
                next[at + c] += error * (5.0f / 16);
                next[at + ahead + c] += error * (1.0f / 16);
            } else {
                const float eighth = error / 8;
                here[at + ahead + c] += eighth;
                here[at + 2 * ahead + c] += eighth;
                next[at + behind + c] += eighth;
                next[at + c] += eighth;
                next[at + ahead + c] += eighth;
                after[at + c] += eighth;
            }
        }
        // Red in bits 11 to 15, green 5 to 10, blue 0 to 4, written low byte first.
        const unsigned pixel = code[0] << 11 | code[1] << 5 | code[2];
        out[2 * x] = static_cast<unsigned char>(pixel & 0xFF);
        out[2 * x + 1] = static_cast<unsigned char>(pixel >> 8);
    }
    if (diffuses) {
        // This row's error is spent: the next two rows move up, and a clear one comes last.
        std::memmove(here, next, 2 * stride * sizeof(float));
        std::fill(after, after + stride, 0.0f);
    }
    ++reducer.row;
}
