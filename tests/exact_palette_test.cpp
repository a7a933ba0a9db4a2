// Exact-color palettes: indexes in first-appearance order, refusal past the
// depth's capacity, packing at 4 and 8 bits, and the installed color table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ppm/ppm_reader.h"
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
