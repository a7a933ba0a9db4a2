// The BMP file layout and how SaveBmp fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bmp/bmp_writer.h"
#include "input/ppm_reader.h"
#include "test_support.h"

namespace {

// Writes the PPM as in.ppm in the scratch directory and loads it, which is why in.ppm shows in the
// listings below.
UniqueBitmap LoadFixture(const ScratchDir& dir, const Bytes& ppm, int depth)
{
    WriteFile(dir / "in.ppm", ppm);
    return UniqueBitmap(LoadPpm((dir / "in.ppm").c_str(), depth));
}

TEST(SaveBmp, LayoutAtEachDepth)
{
    // offBits is 54 plus 4 bytes per table entry: 1078 for 256 entries, 118 for 16, 54 at 24 bits;
    // 3 pixels at 4 or 8 bits fit one 4-byte row, while 9 at 4 bits need 5 bytes, so 8.
    struct Case {
        int depth;
        int width, height;
        std::uint32_t offBits, stride;
    } cases[] = {{24, 1, 1, 54, 4}, {24, 3, 2, 54, 12}, {8, 3, 2, 1078, 4}, {4, 3, 2, 118, 4}, {4, 9, 1, 118, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        ScratchDir dir;
        UniqueBitmap bitmap = LoadFixture(dir, MakePpm(c.width, c.height, CyclingColors(c.width * c.height, 3)), c.depth);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(SaveBmp(bitmap.get(), (dir / "out.bmp").c_str()), 0);
        const Bytes bmp = ReadFile(dir / "out.bmp");
        const std::uint32_t size = c.offBits + c.stride * c.height;
        ASSERT_EQ(bmp.size(), size);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(U32At(bmp, 2), size);
        EXPECT_EQ(U32At(bmp, 6), 0u);  // both reserved fields
        EXPECT_EQ(U32At(bmp, 10), c.offBits);
        EXPECT_EQ(U32At(bmp, 14), 40u);
        EXPECT_EQ(static_cast<std::int32_t>(U32At(bmp, 18)), c.width);
        EXPECT_EQ(static_cast<std::int32_t>(U32At(bmp, 22)), c.height);
        EXPECT_EQ(U16At(bmp, 26), 1);
        EXPECT_EQ(U16At(bmp, 28), c.depth);
        EXPECT_EQ(U32At(bmp, 30), 0u);
        EXPECT_EQ(U32At(bmp, 34), c.stride * c.height);
        // biClrUsed is the table's size, recovered from offBits: (1078 - 54) / 4 = 256, (118 - 54)
        // / 4 = 16, 0 at 24 bits.
        EXPECT_EQ(U32At(bmp, 46), (c.offBits - 54) / 4);
        EXPECT_EQ(U32At(bmp, 50), 1u);

        // The pixels are the bitmap's buffer byte for byte.
        DIBSECTION ds{};
        GetObjectA(bitmap.get(), sizeof ds, &ds);
        EXPECT_EQ(bmp.substr(c.offBits), Bytes(static_cast<const char*>(ds.dsBm.bmBits), c.stride * c.height));
        // No temporary or other file is left beside the output.
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.ppm", "out.bmp"}));
    }
}

TEST(SaveBmp, FirstFileRowIsTheRastersLast)
{
    ScratchDir dir;
    UniqueBitmap bitmap = LoadFixture(dir, MakePpm(1, 2, {{1, 2, 3}, {4, 5, 6}}), 24);
    ASSERT_EQ(SaveBmp(bitmap.get(), (dir / "out.bmp").c_str()), 0);
    // The bottom pixel 4,5,6 comes first, stored blue first and padded to 4 bytes, then the top
    // pixel 1,2,3.
    EXPECT_EQ(ReadFile(dir / "out.bmp").substr(54), Bytes("\x06\x05\x04\x00\x03\x02\x01\x00", 8));
}

TEST(SaveBmp, ReplacesAnExistingFileWhole)
{
    ScratchDir dir;
    WriteFile(dir / "out.bmp", Bytes(5000, 'z'));
    UniqueBitmap bitmap = LoadFixture(dir, MakePpm(1, 1, {{1, 2, 3}}), 24);
    ASSERT_EQ(SaveBmp(bitmap.get(), (dir / "out.bmp").c_str()), 0);
    // 54 header bytes and one 4-byte row; none of the old 5000 bytes remain after them.
    EXPECT_EQ(ReadFile(dir / "out.bmp").size(), 58u);
}

TEST(SaveBmp, FailureLeavesNothingBehind)
{
    ScratchDir dir;
    UniqueBitmap bitmap = LoadFixture(dir, MakePpm(1, 1, {{1, 2, 3}}), 24);
    WriteFile(dir / "keep", "");
    ASSERT_EQ(mkdir((dir / "folder.bmp").c_str(), 0755), 0);
    EXPECT_EQ(SaveBmp(bitmap.get(), (dir / "missing/out.bmp").c_str()), -1);
    EXPECT_EQ(SaveBmp(bitmap.get(), (dir / "folder.bmp").c_str()), -1);
    // Neither a missing directory nor a directory in the output's place leaves a file behind.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder.bmp", "in.ppm", "keep"}));
}

}  // namespace
