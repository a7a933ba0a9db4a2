// The widest, tallest and largest images a BMP file admits, and those just
// past its 4 GiB limit, converted by the built program.  Each input is a few
// bytes that claim the size: its colors, then the end of the file, after
// which every sample reads as 255 (white).  Each case writes up to 4 GiB, so
// they carry the CTest label "extreme" and are built only with
// -DPIXCONV_EXTREME_TESTS=ON; CI runs them under the sanitizers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "files/file_ops.h"
#include "test_support.h"

namespace {

struct Shape {
    const char* name;
    std::int64_t width, height;
    int colors;          // distinct colors at the start of the file, none white
    int depth;           // what it converts at, or 0 when it is refused
    int refusedBitmaps;  // "Could not create bitmap." messages on the way
    std::uint64_t stride;  // the BMP's row length at that depth
};

std::ostream& operator<<(std::ostream& out, const Shape& s)
{
    return out << s.width << "x" << s.height << ", " << s.colors << " colors";
}

const Shape kShapes[] = {
    // Widths up to 2^31 - 1 at the indexed depths, and around 2^31 - 16384 =
    // 2147467264: a row one pixel wider reads its last pixel in a read block
    // of 16384 pixels of its own that starts there.
    {"Widest4", 2147483647, 1, 1, 4, 0, 1073741824},
    {"Widest8", 2147483647, 1, 20, 8, 0, 2147483648},
    {"BlockBelow2Pow31At4", 2147467263, 1, 1, 4, 0, 1073733632},
    {"BlockAt2Pow31At4", 2147467264, 1, 1, 4, 0, 1073733632},
    {"BlockPast2Pow31At8", 2147467265, 1, 20, 8, 0, 2147467268},
    // 24 bits: a row of 3 GiB, rows around 2^31 bytes, the widest that fits
    // and one pixel more.
    {"Width2Pow30At24", 1073741824, 1, 300, 24, 0, 3221225472},
    {"RowBelow2Pow31BytesAt24", 715827881, 1, 300, 24, 0, 2147483644},
    {"RowOf2Pow31BytesAt24", 715827882, 1, 300, 24, 0, 2147483648},
    {"Widest24", 1431655746, 1, 300, 24, 0, 4294967240},
    {"PastWidest24", 1431655747, 1, 300, 0, 1, 0},
    // The tallest at each depth; one row more falls through to a depth whose
    // file is smaller, or is refused.
    {"Tallest4", 1, 1073741794, 1, 4, 0, 4},
    {"PastTallest4", 1, 1073741795, 1, 24, 2, 4},
    {"Tallest8", 1, 1073741554, 20, 8, 0, 4},
    {"Tallest24", 1, 1073741810, 300, 24, 2, 4},
    {"PastTallest24", 1, 1073741811, 300, 0, 3, 0},
    // Squares near the limit.
    {"Square4", 92680, 92680, 1, 4, 0, 46340},
    {"Square8", 65535, 65535, 20, 8, 0, 65536},
    {"Square24", 37837, 37837, 300, 24, 0, 113512},
};

Rgb FileColor(int k) { return {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 7}; }

Bytes ClaimingPpm(const Shape& s)
{
    Bytes ppm = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
    for (int k = 0; k < s.colors; ++k) {
        const Rgb c = FileColor(k);
        ppm += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
    return ppm;
}

// Reads `count` bytes at `offset` of a file too large to read whole.
Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t count)
{
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    Bytes bytes(count, '\0');
    if (!file || !SeekFromCurrent(file.get(), static_cast<std::int64_t>(offset)) ||
        std::fread(bytes.data(), 1, count, file.get()) != count) {
        return {};
    }
    return bytes;
}

// The color of pixel `x` of the BMP's stored row `row` (0 is the bottom row).
Rgb PixelAt(const std::string& path, const Shape& s, std::uint64_t row, std::uint64_t x)
{
    const std::uint64_t offBits = 54 + (s.depth == 24 ? 0 : 4u << s.depth);
    const std::uint64_t at = offBits + row * s.stride + x * s.depth / 8;
    const Bytes b = ReadAt(path, at, s.depth == 24 ? 3 : 1);
    if (b.empty()) return {0, 0, 0};
    if (s.depth == 24) return {static_cast<std::uint8_t>(b[2]), static_cast<std::uint8_t>(b[1]), static_cast<std::uint8_t>(b[0])};
    const unsigned byte = static_cast<unsigned char>(b[0]);
    const unsigned index = s.depth == 8 ? byte : x % 2 ? byte & 0x0F : byte >> 4;
    const Bytes entry = ReadAt(path, 54 + 4 * index, 4);
    return {static_cast<std::uint8_t>(entry[2]), static_cast<std::uint8_t>(entry[1]), static_cast<std::uint8_t>(entry[0])};
}

class ExtremeSize : public testing::TestWithParam<Shape> {};

TEST_P(ExtremeSize, ConvertsOrIsRefusedAsTheLimitSays)
{
    const Shape& s = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in.ppm", ClaimingPpm(s));
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = RunPixconv({"in.ppm"}, options);

    std::string err;
    for (int i = 0; i < s.refusedBitmaps; ++i) err += "\nCould not create bitmap.";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err);
    if (s.depth == 0) {
        EXPECT_EQ(r.out, "Loading in.ppm....Invalid PPM\n");
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.ppm"});
        return;
    }
    EXPECT_EQ(r.out, "Loading in.ppm (" + std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                         std::to_string(s.depth) + ")\nWriting in.bmp\n");

    const std::string bmp = dir / "in.bmp";
    const std::uint64_t offBits = 54 + (s.depth == 24 ? 0 : 4u << s.depth);
    const std::uint64_t size = offBits + s.stride * static_cast<std::uint64_t>(s.height);
    ASSERT_LE(size, 0xFFFFFFFFu);
    struct stat info {};
    ASSERT_EQ(stat(bmp.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);

    const Bytes head = ReadAt(bmp, 0, 54);
    ASSERT_EQ(head.size(), 54u);
    EXPECT_EQ(U32At(head, 2), size);
    EXPECT_EQ(U32At(head, 10), offBits);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(head, 18)), s.width);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(head, 22)), s.height);
    EXPECT_EQ(U16At(head, 28), s.depth);
    EXPECT_EQ(U32At(head, 34), s.stride * static_cast<std::uint64_t>(s.height));

    // The top-left pixel is the file's first color; the bottom-right one is
    // past the end of the file, so white.
    const std::uint64_t top = static_cast<std::uint64_t>(s.height) - 1;
    EXPECT_EQ(PixelAt(bmp, s, top, 0), FileColor(0));
    EXPECT_EQ(PixelAt(bmp, s, 0, static_cast<std::uint64_t>(s.width) - 1), (Rgb{255, 255, 255}));
    if (s.width > s.colors) {
        EXPECT_EQ(PixelAt(bmp, s, top, static_cast<std::uint64_t>(s.colors) - 1), FileColor(s.colors - 1));
        EXPECT_EQ(PixelAt(bmp, s, top, static_cast<std::uint64_t>(s.colors)), (Rgb{255, 255, 255}));
    }
    if (s.depth == 4 && s.width % 2) {  // an odd last pixel leaves the low half of its byte zero
        const Bytes last = ReadAt(bmp, offBits + (static_cast<std::uint64_t>(s.width) - 1) / 2, 1);
        EXPECT_EQ(static_cast<unsigned char>(last[0]) & 0x0F, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExtremeSize, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
