// Exact-color palettes: indexes in first-appearance order, refusal past the
// depth's capacity, packing at 4 and 8 bits, and the installed color table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "input/ppm_reader.h"
#include "test_support.h"

namespace {

struct Loaded {
    UniqueBitmap bitmap;
    BITMAP bm{};
    RGBQUAD table[256]{};
    UINT entries = 0;
};

Loaded Load(const Bytes& ppm, int depth)
{
    ScratchDir dir;
    WriteFile(dir / "i.ppm", ppm);
    Loaded l;
    l.bitmap.reset(LoadPpm((dir / "i.ppm").c_str(), depth));
    if (!l.bitmap) return l;
    GetObjectA(l.bitmap.get(), sizeof(BITMAP), &l.bm);
    UniqueDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.get(), l.bitmap.get());
    l.entries = GetDIBColorTable(dc.get(), 0, 256, l.table);
    return l;
}

const unsigned char* Row(const Loaded& l, int bufferRow)
{
    return static_cast<const unsigned char*>(l.bm.bmBits) + bufferRow * l.bm.bmWidthBytes;
}

TEST(ExactPalette, CapacityDecidesTheDepth)
{
    struct Case {
        int colors;
        bool at4, at8;
    } cases[] = {{1, true, true}, {16, true, true}, {17, false, true}, {256, false, true}, {257, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + " colors");
        // Each color appears twice, so refusal cannot hinge on the last pixel.
        const Bytes ppm = MakePpm(c.colors, 2, CyclingColors(2 * c.colors, c.colors));
        EXPECT_EQ(static_cast<bool>(Load(ppm, 4).bitmap), c.at4);
        EXPECT_EQ(static_cast<bool>(Load(ppm, 8).bitmap), c.at8);
    }
}

TEST(ExactPalette, RefusesAtTheFirstColorPastCapacity)
{
    PaletteTable table;
    ClearPalette(table);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(PaletteIndexOf(table, 1000u + k, 16), k);
    EXPECT_EQ(PaletteIndexOf(table, 5000, 16), -1);
    EXPECT_EQ(PaletteIndexOf(table, 1007, 16), 7);  // known colors are still found
    EXPECT_EQ(table.count, 16);
}

TEST(ExactPalette, LookupAgreesWithALinearSearch)
{
    // Keys drawn from a small range collide often in the hash.
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        PaletteTable table;
        ClearPalette(table);
        std::vector<ColorKey> order;
        for (int i = 0; i < 3000; ++i) {
            const ColorKey key = round % 2 ? random() % 300 : random() & 0xFFFFFF;
            const auto found = std::find(order.begin(), order.end(), key);
            int expected = static_cast<int>(found - order.begin());
            if (found == order.end()) {
                if (order.size() == 256) expected = -1;
                else order.push_back(key);
            }
            ASSERT_EQ(PaletteIndexOf(table, key, 256), expected) << "key " << key;
            if (expected < 0) break;
        }
    }
}

TEST(ExactPalette, IndexesFollowFirstAppearanceAndEntriesAreBgr0)
{
    // 3x2, top row: A B A; bottom row: C A B.
    const Rgb a{0x10, 0x20, 0x30}, b{1, 2, 3}, c{0xFF, 0, 0x80};
    for (int depth : {4, 8}) {
        SCOPED_TRACE(depth);
        const Loaded l = Load(MakePpm(3, 2, {a, b, a, c, a, b}), depth);
        ASSERT_TRUE(l.bitmap);
        const unsigned char a0[4] = {0x30, 0x20, 0x10, 0x00};
        EXPECT_EQ(0, std::memcmp(&l.table[0], a0, 4));
        EXPECT_EQ(l.table[1].rgbRed, 1);
        EXPECT_EQ(l.table[1].rgbBlue, 3);
        EXPECT_EQ(l.table[2].rgbRed, 0xFF);
        EXPECT_EQ(l.table[2].rgbBlue, 0x80);
        for (UINT i = 3; i < l.entries; ++i) {
            ASSERT_EQ(l.table[i].rgbBlue | l.table[i].rgbGreen | l.table[i].rgbRed, 0);
        }
        if (depth == 8) {
            const unsigned char bottom[3] = {2, 0, 1}, top[3] = {0, 1, 0};
            EXPECT_EQ(0, std::memcmp(Row(l, 0), bottom, 3));
            EXPECT_EQ(0, std::memcmp(Row(l, 1), top, 3));
        } else {
            // Odd width: the last pixel in a high half, a zero low half.
            const unsigned char bottom[2] = {0x20, 0x10}, top[2] = {0x01, 0x00};
            EXPECT_EQ(0, std::memcmp(Row(l, 0), bottom, 2));
            EXPECT_EQ(0, std::memcmp(Row(l, 1), top, 2));
        }
    }
}

TEST(ExactPalette, SingleColorGivesIndexZeroEverywhere)
{
    const Loaded l = Load(MakePpm(7, 3, std::vector<Rgb>(21, Rgb{9, 8, 7})), 4);
    ASSERT_TRUE(l.bitmap);
    EXPECT_EQ(l.table[0].rgbRed, 9);
    EXPECT_EQ(l.table[1].rgbRed | l.table[1].rgbGreen | l.table[1].rgbBlue, 0);
    const auto* bits = static_cast<const unsigned char*>(l.bm.bmBits);
    EXPECT_TRUE(std::all_of(bits, bits + l.bm.bmWidthBytes * 3, [](unsigned char v) { return v == 0; }));
}

TEST(ExactPalette, ColorChangesOnEveryPixelOfLongRows)
{
    const int width = 9001;
    const Loaded l = Load(MakePpm(width, 2, CyclingColors(2 * width, 200)), 8);
    ASSERT_TRUE(l.bitmap);
    for (int row = 0; row < 2; ++row) {
        const unsigned char* bits = Row(l, 1 - row);
        for (int i = 0; i < width; ++i) ASSERT_EQ(bits[i], (row * width + i) % 200) << row << "," << i;
    }
}

}  // namespace

namespace {

TEST(ExactPalette, OneBitPacksEightPixelsToAByteLeftmostHigh)
{
    // Two colors, A first and the darker, so index 0; B at the pixels whose
    // number has a 1 in bit 1 or 3 of (x + row), so every bit position of a
    // byte sees both.
    const Rgb a{20, 20, 200}, b{200, 20, 20};
    struct Case {
        int width;
        LONG stride;
    } cases[] = {{1, 4}, {8, 4}, {31, 4}, {32, 4}, {33, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const int height = 3;
        std::vector<Rgb> pixels;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) pixels.push_back((x + y) & 0xA ? b : a);
        }
        const Loaded l = Load(MakePpm(c.width, height, pixels), 1);
        ASSERT_TRUE(l.bitmap);
        EXPECT_EQ(l.bm.bmWidthBytes, c.stride);
        EXPECT_EQ(l.entries, 2u);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(PixelOf(l.bitmap.get(), x, y), pixels[y * c.width + x]) << x;
        }
        EXPECT_TRUE(PaddingIsZero(l.bitmap.get()));
    }
    // The top row of the 8-pixel image, A A B B A A B B, is the buffer's last.
    const Loaded l = Load(MakePpm(8, 3, {a, a, b, b, a, a, b, b, a, b, b, a, a, b, b, a, b, b, a, a, b, b, a, a}), 1);
    ASSERT_TRUE(l.bitmap);
    EXPECT_EQ(Row(l, 2)[0], 0x33);
    EXPECT_EQ(Row(l, 0)[0], 0xCC);
    EXPECT_FALSE(Load(MakePpm(3, 1, {a, b, Rgb{1, 2, 3}}), 1).bitmap);

    // A short file: the rows after its end are runs of white.
    const Loaded cut = Load(MakePpm(11, 3, {a, a}), 1);
    ASSERT_TRUE(cut.bitmap);
    for (int i = 0; i < 33; ++i) {
        ASSERT_EQ(PixelOf(cut.bitmap.get(), i % 11, i / 11), (i < 2 ? a : Rgb{255, 255, 255})) << i;
    }
    EXPECT_TRUE(PaddingIsZero(cut.bitmap.get()));
}

// At 1 bit a table that the image chose is darker first, by luma, as the
// readers that ignore the table assume (0 black); the pixels keep their
// colors.
TEST(ExactPalette, OneBitTablesAreDarkerFirst)
{
    const Rgb white{255, 255, 255}, black{0, 0, 0}, light{200, 200, 200}, dark{60, 60, 60};
    const Rgb mid{128, 128, 128}, belowMid{127, 127, 127}, blueish{1, 0, 157}, green{0, 31, 0};
    struct Case {
        const char* what;
        std::vector<Rgb> pixels;
        Rgb first, second;
    } cases[] = {
        {"white first", {white, black, white}, black, white},
        {"black first", {black, white, white}, black, white},
        {"two grays, the lighter first", {light, dark, dark}, dark, light},
        {"equal luma: first appearance", {blueish, green}, blueish, green},
        {"one white", {white, white}, black, white},
        {"one black", {black}, black, white},
        {"one mid-gray: black below it", {mid, mid, mid}, black, mid},
        {"one just below mid-gray: white above it", {belowMid}, belowMid, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int width = static_cast<int>(c.pixels.size());
        const Loaded l = Load(MakePpm(width, 1, c.pixels), 1);
        ASSERT_TRUE(l.bitmap);
        ASSERT_EQ(l.entries, 2u);
        EXPECT_EQ((Rgb{l.table[0].rgbRed, l.table[0].rgbGreen, l.table[0].rgbBlue}), c.first);
        EXPECT_EQ((Rgb{l.table[1].rgbRed, l.table[1].rgbGreen, l.table[1].rgbBlue}), c.second);
        for (int x = 0; x < width; ++x) EXPECT_EQ(PixelOf(l.bitmap.get(), x, 0), c.pixels[x]) << x;
        EXPECT_TRUE(PaddingIsZero(l.bitmap.get()));
    }

    // A short file whose white came first: the white of the rest of its
    // row and of the rows after it follows white to index 1 too.
    const Loaded cut = Load(MakePpm(11, 4, {white, dark}), 1);
    ASSERT_TRUE(cut.bitmap);
    EXPECT_EQ((Rgb{cut.table[0].rgbRed, cut.table[0].rgbGreen, cut.table[0].rgbBlue}), dark);
    for (int i = 0; i < 44; ++i) ASSERT_EQ(PixelOf(cut.bitmap.get(), i % 11, i / 11), (i == 1 ? dark : white)) << i;
    EXPECT_TRUE(PaddingIsZero(cut.bitmap.get()));
}

TEST(ExactPalette, FixedPalettesGiveTheirOwnOrder)
{
    const Rgb a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9}, white{255, 255, 255};
    FixedPalette fixed;
    ClearPalette(fixed.colors);
    for (const Rgb& p : {c, white, a, b}) PaletteIndexOf(fixed.colors, MakeColorKey(p.r, p.g, p.b), 256);
    FixedPalette gray;
    gray.gray = true;
    struct Case {
        const char* what;
        const FixedPalette& palette;
        int depth;
        Bytes ppm;
        bool fits;            // the palette fits the depth
        std::string indexes;  // the top row's, or "" when refused
    } cases[] = {
        {"in the palette's order", fixed, 4, MakePpm(4, 1, {a, b, c, a}), true, "\x02\x03\x00\x02"},
        {"short raster: white is in it", fixed, 8, "P6 3 1 255\n\x04\x05\x06", true, "\x03\x01\x01"},
        {"a color not in it", fixed, 8, MakePpm(2, 1, {a, Rgb{0, 0, 0}}), true, ""},
        {"too many colors for 1 bit", fixed, 1, MakePpm(1, 1, {a}), false, ""},
        {"gray ramp at 1 bit", gray, 1, MakePpm(2, 1, {white, Rgb{0, 0, 0}}), true, "\x01\x00"},
        {"gray ramp at 4 bits", gray, 4, MakePpm(3, 1, {Rgb{17, 17, 17}, Rgb{255, 255, 255}, Rgb{0, 0, 0}}), true,
         "\x01\x0F\x00"},
        {"off the 4-bit ramp", gray, 4, MakePpm(1, 1, {Rgb{16, 16, 16}}), true, ""},
        {"gray ramp at 8 bits", gray, 8, MakePpm(3, 1, {Rgb{16, 16, 16}, Rgb{200, 200, 200}, Rgb{0, 0, 0}}), true,
         "\x10\xC8\x00"},
        {"color is off every ramp", gray, 8, MakePpm(1, 1, {Rgb{16, 16, 17}}), true, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PaletteTable table;
        ASSERT_EQ(PaletteAtDepth(k.palette, k.depth, table), k.fits);
        if (!k.fits) continue;
        ScratchDir dir;
        WriteFile(dir / "i.ppm", k.ppm);
        PpmLoadReport report;
        UniqueBitmap bitmap(LoadPpm((dir / "i.ppm").c_str(), k.depth, &report, {&table}));
        ASSERT_EQ(static_cast<bool>(bitmap), !k.indexes.empty());
        if (!bitmap) {
            EXPECT_EQ(report.problem, PpmProblem::kNotInPalette);
            continue;
        }
        // The whole palette is the color table, the rest black.
        UniqueDc dc(CreateCompatibleDC(nullptr));
        SelectObject(dc.get(), bitmap.get());
        RGBQUAD entries[256];
        const UINT count = GetDIBColorTable(dc.get(), 0, 256, entries);
        ASSERT_EQ(count, 1u << k.depth);
        for (UINT i = 0; i < count; ++i) {
            const ColorKey key = MakeColorKey(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
            EXPECT_EQ(key, i < UINT(table.count) ? table.slots[i] : 0u) << i;
        }
        EXPECT_EQ(report.colors, table.count);
        for (std::size_t x = 0; x < k.indexes.size(); ++x) {
            const ColorKey key = table.slots[static_cast<unsigned char>(k.indexes[x])];
            EXPECT_EQ(PixelOf(bitmap.get(), static_cast<std::int64_t>(x), 0),
                      (Rgb{std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16)}))
                << x;
        }
    }
}

}  // namespace

namespace {

// A large image filled in bands, one a thread, must come out as one fill
// makes it: the same pixels, color table and refusals, where the bands'
// boundaries split the colors' first appearances.
TEST(ExactPalette, BandsFillAsOneFillDoes)
{
    const int height = 1400;  // 8.6 MB of raster: filled in bands
    const auto color = [](int set, int k) {
        return Rgb{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(set * 100 + k % 7),
                   static_cast<std::uint8_t>(255 - k)};
    };
    struct Case {
        int top;     // colors in the top half, set 0
        int bottom;  // new colors in the bottom half (set 1), among some of the top's
        int depth;
        int bands;
        bool fixed;  // a fixed palette of the top's colors and half the bottom's
        int width = 2048;
    } cases[] = {
        {10, 6, 4, 2, false}, {10, 7, 4, 2, false}, {10, 7, 8, 2, false}, {200, 56, 8, 2, false},
        {200, 57, 8, 2, false}, {5, 3, 1, 2, false}, {1, 1, 1, 3, false}, {300, 300, 24, 2, false},
        {12, 40, 8, 3, false}, {10, 4, 4, 2, true},
        // An odd width: at 4 bits each row ends in half a byte.
        {10, 6, 4, 2, false, 2049}, {10, 7, 8, 3, false, 2049},
    };
    for (const Case& c : cases) {
        const int width = c.width;
        SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(c.top) + " + " + std::to_string(c.bottom) + " colors at " +
                     std::to_string(c.depth) + " bits in " + std::to_string(c.bands) + " bands");
        std::vector<Rgb> pixels;
        pixels.reserve(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (y < height / 2) {
                    pixels.push_back(color(0, (x * 7 + y) % c.top));
                } else {
                    const int k = (x * 3 + y) % (c.bottom + 5);
                    pixels.push_back(k < c.bottom ? color(1, k) : color(0, (k - c.bottom) % c.top));
                }
            }
        }
        ScratchDir dir;
        WriteFile(dir / "i.ppm", MakePpm(width, height, pixels));
        PaletteTable palette;
        ClearPalette(palette);
        for (int k = 0; k < c.top; ++k) PaletteIndexOf(palette, MakeColorKey(color(0, k).r, color(0, k).g, color(0, k).b), 256);
        for (int k = 0; k < c.bottom / 2; ++k) {
            PaletteIndexOf(palette, MakeColorKey(color(1, k).r, color(1, k).g, color(1, k).b), 256);
        }
        PpmLoadReport reports[2];
        UniqueBitmap bitmaps[2];
        for (int way = 0; way < 2; ++way) {
            LoadOptions options;
            options.bands = way ? c.bands : 1;
            options.palette = c.fixed ? &palette : nullptr;
            bitmaps[way].reset(LoadPpm((dir / "i.ppm").c_str(), c.depth, &reports[way], options));
        }
        ASSERT_EQ(static_cast<bool>(bitmaps[0]), static_cast<bool>(bitmaps[1]));
        EXPECT_EQ(reports[0].problem, reports[1].problem);
        if (!bitmaps[0]) {
            if (c.fixed) {
                EXPECT_EQ(reports[0].refusedColor, reports[1].refusedColor);
                EXPECT_EQ(reports[0].refusedX, reports[1].refusedX);
                EXPECT_EQ(reports[0].refusedY, reports[1].refusedY);
            }
            continue;
        }
        BITMAP bm[2];
        RGBQUAD tables[2][256];
        UINT entries[2];
        for (int way = 0; way < 2; ++way) {
            GetObjectA(bitmaps[way].get(), sizeof(BITMAP), &bm[way]);
            UniqueDc dc(CreateCompatibleDC(nullptr));
            SelectObject(dc.get(), bitmaps[way].get());
            entries[way] = GetDIBColorTable(dc.get(), 0, 256, tables[way]);
        }
        ASSERT_EQ(entries[0], entries[1]);
        EXPECT_EQ(0, std::memcmp(tables[0], tables[1], entries[0] * sizeof(RGBQUAD)));
        EXPECT_EQ(0, std::memcmp(bm[0].bmBits, bm[1].bmBits, static_cast<std::size_t>(RowLength(bm[0])) * height));
        EXPECT_EQ(reports[0].colors, reports[1].colors);
    }
}

}  // namespace
