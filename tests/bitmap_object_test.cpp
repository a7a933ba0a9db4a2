// The stand-in bitmap object: sizes it refuses, what it reports, and its
// color table.
#include <gtest/gtest.h>

#include <cstring>

#include "bitmap/bitmap_object.h"

namespace {

// Fills a one-plane header with the given size and depth, biClrUsed and biClrImportant both 1, and
// passes it to CreateDIBSection with no device context and no file mapping; when bits is given it
// receives the pixel buffer's address.
UniqueBitmap Create(LONG width, LONG height, int depth, void** bits = nullptr)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(depth);
    info.bmiHeader.biClrUsed = 1;
    info.bmiHeader.biClrImportant = 1;
    return UniqueBitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0));
}

struct SizeCase {
    LONG width, height;
    int depth;
    LONG stride;  // 0: refused
};

TEST(BitmapObject, AcceptsAndRefusesSizes)
{
    // Rows round up to whole 4-byte units: 3 pixels at 24 bits are 9 bytes, so 12; 9 pixels at 4
    // bits are 36 bits, so 5 bytes, so 8; 33 pixels at 1 bit are 5 bytes, so 8. Zero or negative
    // sizes and depths 0, 2 and 12 are refused.
    const SizeCase cases[] = {
        {1, 1, 24, 4},      {3, 1, 24, 12},     {4, 2, 24, 12},   {1, 1, 4, 4},
        {9, 1, 4, 8},       {5, 5, 8, 8},       {33, 1, 1, 8},    {1, 1, 32, 4},
        {0, 1, 24, 0},      {1, 0, 24, 0},      {-1, 1, 24, 0},   {1, -1, 8, 0},
        {1, 1, 2, 0},       {1, 1, 0, 0},       {1, 1, 12, 0},
        // the BMP file would pass 4 GiB
        {2147483647, 1, 24, 0}, {2147483647, 2147483647, 4, 0}, {65536, 65536, 8, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        // A non-null starting value, so a refusal is seen to clear the pointer rather than leave
        // it alone.
        void* bits = reinterpret_cast<void*>(1);
        UniqueBitmap bitmap = Create(c.width, c.height, c.depth, &bits);
        if (c.stride == 0) {
            EXPECT_FALSE(bitmap);
            EXPECT_EQ(bits, nullptr);
            continue;
        }
        ASSERT_TRUE(bitmap);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(bitmap.get(), sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmHeight, c.height);
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        EXPECT_EQ(bm.bmBitsPixel, c.depth);
        EXPECT_EQ(bm.bmBits, bits);
    }
}

TEST(BitmapObject, RefusesJustPastTheFileLimit)
{
    // 54 + 64 + stride * height with stride 4: the largest height that fits
    // and one more.  Neither size is allocated when refused.
    const LONG fits = (0xFFFFFFFFLL - 54 - 64) / 4;
    // (4294967295 - 118) / 4 rounds down to 1073741794, whose file is 4294967294 bytes; one row
    // more makes 4294967298, past the 32-bit size field.
    EXPECT_FALSE(Create(1, fits + 1, 4));
}

TEST(BitmapObject, FitsInBmpFileAtTheFourGigabyteBound)
{
    // The check is on file size alone: 0x0 passes at 54 bytes though Create refuses it;
    // 65536x65535 at 8 bits is 1078 + 4294901760 = 4294902838 bytes, while 65536 square needs
    // 4294967296 for its pixels alone; a 2147483647-wide row at 4 bits rounds to 1073741824 bytes
    // and fits, but at 24 bits it is 6442450941 bytes.
    const struct {
        std::int64_t width, height;
        int depth;
        bool fits;
    } cases[] = {
        // 54 + 64 + 4 * height for one 4-bit column, 54 + 4 * height at 24 bits
        {1, 1073741794, 4, true},   {1, 1073741795, 4, false},
        {1, 1073741810, 24, true},  {1, 1073741811, 24, false},
        {1, 1073741809, 4, false},  {1, 1073741809, 8, false}, {1, 1073741809, 24, true},
        {65536, 65535, 8, true},    {65536, 65536, 8, false},
        {2147483647, 2147483647, 32, false},  {2147483647, 1, 4, true}, {2147483647, 1, 24, false},
        {0, 0, 24, true},           {-1, 1, 24, false},         {1, 1, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitsInBmpFile(c.width, c.height, c.depth), c.fits) << c.width << "x" << c.height << "x" << c.depth;
    }
}

TEST(BitmapObject, ReportsItsHeaderAndStartsZeroed)
{
    // 5 pixels take 20, 40 or 120 bits, so rows of 3, 5 or 15 bytes padded to 4, 8 and 16; the
    // indexed depths report a full table of 16 or 256 though Create asked for 1, and 24 bits
    // reports none.
    struct Case {
        int depth;
        DWORD clrUsed;
        UINT tableEntries;
        LONG stride;  // of a row of 5 pixels
    } cases[] = {{4, 16, 16, 4}, {8, 256, 256, 8}, {24, 0, 0, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        void* bits = nullptr;
        UniqueBitmap bitmap = Create(5, 3, c.depth, &bits);
        ASSERT_TRUE(bitmap);
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectA(bitmap.get(), sizeof(DIBSECTION), &ds), static_cast<int>(sizeof(DIBSECTION)));
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
        EXPECT_EQ(ds.dsBm.bmBits, bits);
        EXPECT_EQ(ds.dsBmih.biSize, 40u);
        EXPECT_EQ(ds.dsBmih.biWidth, 5);
        EXPECT_EQ(ds.dsBmih.biHeight, 3);
        EXPECT_EQ(ds.dsBmih.biPlanes, 1);
        EXPECT_EQ(ds.dsBmih.biBitCount, c.depth);
        EXPECT_EQ(ds.dsBmih.biCompression, BI_RGB);
        EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.stride * 3));
        EXPECT_EQ(ds.dsBmih.biXPelsPerMeter, 0);
        EXPECT_EQ(ds.dsBmih.biYPelsPerMeter, 0);
        EXPECT_EQ(ds.dsBmih.biClrUsed, c.clrUsed);
        EXPECT_EQ(ds.dsBmih.biClrImportant, 1u);

        const unsigned char* pixels = static_cast<const unsigned char*>(bits);
        // Every byte of the buffer, padding included, starts at zero.
        for (LONG i = 0; i < c.stride * 3; ++i) ASSERT_EQ(pixels[i], 0) << i;

        // The color table is read through a memory context with the bitmap selected into it.
        UniqueDc dc(CreateCompatibleDC(nullptr));
        SelectObject(dc.get(), bitmap.get());
        RGBQUAD table[256];
        // Filled with 0xAB first, so zeros read back were written by the call.
        std::memset(table, 0xAB, sizeof table);
        EXPECT_EQ(GetDIBColorTable(dc.get(), 0, 256, table), c.tableEntries);
        for (UINT i = 0; i < c.tableEntries; ++i) {
            ASSERT_EQ(table[i].rgbBlue | table[i].rgbGreen | table[i].rgbRed | table[i].rgbReserved, 0);
        }
    }
}

TEST(BitmapObject, ColorTableCallsStopAtTheTableEnd)
{
    UniqueBitmap bitmap = Create(2, 2, 4);
    UniqueDc dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(bitmap && dc);
    SelectObject(dc.get(), bitmap.get());

    RGBQUAD colors[20];
    // RGBQUAD lists blue first, so colors[i] has rgbBlue i.
    for (int i = 0; i < 20; ++i) colors[i] = {static_cast<BYTE>(i), 2, 3, 0};
    EXPECT_EQ(SetDIBColorTable(dc.get(), 0, 3, colors), 3u);
    // Starting at 10 only entries 10 to 15 remain, so 6 of the 20 are set, from colors[0] to
    // colors[5]; starting at 16 none are.
    EXPECT_EQ(SetDIBColorTable(dc.get(), 10, 20, colors), 6u);
    EXPECT_EQ(SetDIBColorTable(dc.get(), 16, 1, colors), 0u);

    // The table outlives the context it was set through.
    dc.reset();
    UniqueDc again(CreateCompatibleDC(nullptr));
    SelectObject(again.get(), bitmap.get());
    RGBQUAD back[256];
    EXPECT_EQ(GetDIBColorTable(again.get(), 0, 256, back), 16u);
    // Entry 2 holds colors[2]; entry 3 was never set and is still black; entry 15 holds colors[5].
    EXPECT_EQ(back[2].rgbBlue, 2);
    EXPECT_EQ(back[3].rgbBlue, 0);
    EXPECT_EQ(back[15].rgbBlue, 5);
    // Reading from 14 puts the last two entries in back[0] and back[1]; entry 14 holds colors[4].
    EXPECT_EQ(GetDIBColorTable(again.get(), 14, 256, back), 2u);
    EXPECT_EQ(back[0].rgbBlue, 4);
}

TEST(BitmapObject, RecordSizesDecideWhatIsFilled)
{
    UniqueBitmap bitmap = Create(1, 1, 24);
    DIBSECTION ds{};
    // A size one byte short of a BITMAP, or a null handle, makes GetObjectA return 0.
    EXPECT_EQ(GetObjectA(bitmap.get(), sizeof(BITMAP) - 1, &ds), 0);
    EXPECT_EQ(GetObjectA(nullptr, sizeof(DIBSECTION), &ds), 0);
}

TEST(BitmapObject, CountsWhatIsAlive)
{
    const int before = StandInLiveObjects();
    {
        UniqueBitmap bitmap = Create(1, 1, 8);
        UniqueDc dc(CreateCompatibleDC(nullptr));
        // The bitmap and the context each add one; the count is back once both wrappers leave the
        // block.
        EXPECT_EQ(StandInLiveObjects(), before + 2);
    }
    EXPECT_EQ(StandInLiveObjects(), before);
}

}  // namespace
