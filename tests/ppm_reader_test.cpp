// The PPM header grammar, the 24-bit fill and LoadPpm's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "files/file_ops.h"
#include "input/ppm_reader.h"
#include "test_support.h"

namespace {

struct HeaderResult {
    bool ok = false;
    std::int32_t width = -1, height = -1, maxValue = -1;
    Bytes rest;  // what the stream yields after the header
};

Bytes Drain(std::FILE* stream)
{
    Bytes rest;
    for (int ch; (ch = std::getc(stream)) != EOF;) rest += static_cast<char>(ch);
    return rest;
}

// The ScratchDir is declared before the UniqueFile, so the file is closed before the directory
// goes away when the function returns; the header is read from a regular file, whose length is
// known.
HeaderResult ReadHeaderFromFile(const Bytes& bytes)
{
    ScratchDir dir;
    WriteFile(dir / "h.ppm", bytes);
    UniqueFile file(std::fopen((dir / "h.ppm").c_str(), "rb"));
    HeaderResult r;
    r.ok = ReadPpmHeader(file.get(), r.width, r.height, r.maxValue);
    if (r.ok) r.rest = Drain(file.get());
    return r;
}

// The same bytes through a pipe, whose length cannot be known in advance.
HeaderResult ReadHeaderFromPipe(const Bytes& bytes)
{
    // All bytes are written before anything is read, so each input must fit in the pipe's buffer
    // or the write would block with no reader.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing the write end lets the reader see end of file right after the last byte.
    close(fds[1]);
    UniqueFile file(fdopen(fds[0], "rb"));
    HeaderResult r;
    r.ok = ReadPpmHeader(file.get(), r.width, r.height, r.maxValue);
    if (r.ok) r.rest = Drain(file.get());
    return r;
}

struct HeaderCase {
    const char* what;
    Bytes bytes;
    bool ok;
    std::int32_t width, height, maxValue;
    Bytes rest;
};

// For regular files the skip after the max value stops once exactly width*height*3 bytes are left:
// in "a separator beyond the one byte" the one separator after 255 is taken, four bytes "\n#bc"
// remain, a 1x1 raster needs three, so only the extra "\n" goes. When fewer bytes remain than the
// raster needs, as in the 2x1 case with " \tab", every separator is skipped. Expected fields of
// failing cases are zero and never checked.
const HeaderCase kHeaderCases[] = {
    {"plain", Bytes("P6\n3 2\n255\n") + Bytes(18, 'x'), true, 3, 2, 255, Bytes(18, 'x')},
    {"digits right after the magic", "P61 1 255 abc", true, 1, 1, 255, "abc"},
    {"any non-digit ends a number", "P6 1x1x255xabc", true, 1, 1, 255, "abc"},
    {"comments everywhere", "P6#a\n1#b\r1 #c\n255#d\n#e\rabc", true, 1, 1, 255, "abc"},
    {"leading zeros", "P6 0001 01 0255 abc", true, 1, 1, 255, "abc"},
    {"largest width", "P6 2147483647 1 255 abc", true, 2147483647, 1, 255, "abc"},
    {"max value 0", "P6 1 1 0 abc", true, 1, 1, 0, "abc"},
    {"max value 15 is kept", "P6 1 1 15 abc", true, 1, 1, 15, "abc"},
    {"vertical tab ends the skip", "P6 1 1 255\n \vbcd", true, 1, 1, 255, "\vbcd"},
    {"form feed ends the skip", "P6 1 1 255\n\n\fbcd", true, 1, 1, 255, "\fbcd"},
    {"CRLF line ends", "P6\r\n1 1\r\n255\r\nabc", true, 1, 1, 255, "abc"},
    {"blank lines before the raster", "P6 1 1 255\n\n \t\nabc", true, 1, 1, 255, "abc"},
    // The skip stops where the raster needs every byte left.
    {"raster starting with a space", "P6 1 1 255\n bc", true, 1, 1, 255, " bc"},
    {"raster starting with a line end", "P6 1 1 255\n\nbc", true, 1, 1, 255, "\nbc"},
    {"raster starting with #", "P6 1 1 255\n#bc", true, 1, 1, 255, "#bc"},
    {"a comment may not reach into the raster", "P6 1 1 255\n#b\nc", true, 1, 1, 255, "#b\nc"},
    {"a separator beyond the one byte", "P6 1 1 255\n\n#bc", true, 1, 1, 255, "#bc"},
    // A short raster: the skip passes every separator, as ever.
    {"short raster skips separators", "P6 2 1 255\n \tab", true, 2, 1, 255, "ab"},

    {"empty file", "", false, 0, 0, 0, ""},
    {"one byte", "P", false, 0, 0, 0, ""},
    {"whitespace before the magic", " P6 1 1 255 abc", false, 0, 0, 0, ""},
    {"lower-case magic", "p6 1 1 255 abc", false, 0, 0, 0, ""},
    {"plain-text variant", "P3 1 1 255 abc", false, 0, 0, 0, ""},
    {"sign before a number", "P6 +1 1 255 abc", false, 0, 0, 0, ""},
    {"minus before a number", "P6 1 -1 255 abc", false, 0, 0, 0, ""},
    {"letter instead of a number", "P6 1 x 255 abc", false, 0, 0, 0, ""},
    {"width above 2^31-1", "P6 2147483648 1 255 abc", false, 0, 0, 0, ""},
    {"height far above 2^63", "P6 1 99999999999999999999999 255 abc", false, 0, 0, 0, ""},
    {"max value 256", "P6 1 1 256 abc", false, 0, 0, 0, ""},
    {"max value 65535", "P6 1 1 65535 abcabc", false, 0, 0, 0, ""},
    {"ends after the max value's digits", "P6 1 1 255", false, 0, 0, 0, ""},
    {"ends inside a number", "P6 1 1", false, 0, 0, 0, ""},
    {"only separators after the max value", "P6 2 2 255\n \r\t\n", false, 0, 0, 0, ""},
    {"only a comment after the max value", "P6 2 1 255\n#abc", false, 0, 0, 0, ""},
    {"end of file inside a comment", "P6 1#abc", false, 0, 0, 0, ""},
};

// Failing cases stop after the ok check, since the outputs are then unspecified.
TEST(PpmHeader, GrammarOnRegularFiles)
{
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.what);
        const HeaderResult r = ReadHeaderFromFile(c.bytes);
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.maxValue, c.maxValue);
        EXPECT_EQ(r.rest, c.rest);
    }
}

// With a pipe a leading "#" in the raster is taken as a comment, so "#bc\n" is dropped and "def"
// remains; a comment running to the end leaves no raster and fails.
TEST(PpmHeader, PipesSkipEverySeparator)
{
    // Where the length cannot be known, the whole run of separators and
    // comments goes, and the raster may come out late.
    const HeaderCase cases[] = {
        {"plain", "P6 1 1 255\nabc", true, 1, 1, 255, "abc"},
        {"raster starting with a space", "P6 1 1 255\n bcd", true, 1, 1, 255, "bcd"},
        {"raster starting with #", "P6 1 1 255\n#bc\ndef", true, 1, 1, 255, "def"},
        {"raster of only #", "P6 1 1 255\n#bc", false, 0, 0, 0, ""},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const HeaderResult r = ReadHeaderFromPipe(c.bytes);
        ASSERT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.rest, c.rest);
        }
    }
}

// The caller's UniqueBitmap owns the handle so that bm.bmBits stays valid after this returns; bm
// stays zeroed when the load fails.
BITMAP LoadAndDescribe(const Bytes& ppm, int depth, UniqueBitmap& bitmap)
{
    ScratchDir dir;
    WriteFile(dir / "i.ppm", ppm);
    bitmap.reset(LoadPpm((dir / "i.ppm").c_str(), depth));
    BITMAP bm{};
    // bmBits and bmWidthBytes come from the bitmap itself, so the test sees the real row layout.
    if (bitmap) GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    return bm;
}

TEST(LoadPpm, TrueColorRowsAreBottomUpBgrWithUntouchedPadding)
{
    // 2x2: top row red, green; bottom row blue, white.
    UniqueBitmap bitmap;
    const BITMAP bm = LoadAndDescribe(
        MakePpm(2, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}), 24, bitmap);
    ASSERT_TRUE(bitmap);
    // A 24-bit row of two pixels is 6 bytes, rounded up to the 4-byte multiple 8.
    ASSERT_EQ(bm.bmWidthBytes, 8);
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    // Each row is stored as blue, green, red: blue is 255,0,0, white 255,255,255, red 0,0,255,
    // green 0,255,0, and each row ends in two zero padding bytes.
    const unsigned char expected[16] = {255, 0, 0, 255, 255, 255, 0, 0,   // bottom row first
                                        0, 0, 255, 0, 255, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bits, expected, 16));
}

TEST(LoadPpm, ShortRasterReadsAs255AndTrailingBytesAreIgnored)
{
    UniqueBitmap bitmap;
    // The 2x1 raster has four bytes, so the first pixel is 1,2,3, stored as 3,2,1, and the second
    // has red 4 with green and blue missing, giving 255,255,4.
    BITMAP bm = LoadAndDescribe("P6 2 1 255\n\x01\x02\x03\x04", 24, bitmap);
    ASSERT_TRUE(bitmap);
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    const unsigned char shortRow[8] = {3, 2, 1, 255, 255, 4, 0, 0};
    EXPECT_EQ(0, std::memcmp(bits, shortRow, 8));

    // Reusing the same UniqueBitmap releases the first bitmap; the five bytes after the only pixel
    // are not read into it.
    bm = LoadAndDescribe("P6 1 1 255\n\x01\x02\x03trailing", 24, bitmap);
    ASSERT_TRUE(bitmap);
    bits = static_cast<const unsigned char*>(bm.bmBits);
    const unsigned char fullRow[4] = {3, 2, 1, 0};
    EXPECT_EQ(0, std::memcmp(bits, fullRow, 4));
}

// A color for pixel `i` of `colors` distinct ones, none of them white, in a
// pattern that changes from pixel to pixel and does not repeat with the
// read block.
Rgb PatternColor(std::int64_t i, int colors)
{
    // Blue is always 0x5A, so no pattern color is white. For example i=6 gives (42+1)%16=11 at 16
    // colors, so red 11 and green 0.
    const std::int64_t k = (i * 7 + i / 5) % colors;
    return {static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>(k >> 8 & 0xFF), 0x5A};
}

// Expected strides are the bits per row rounded up to whole bytes, then to a multiple of 4: 16385
// pixels at 4 bits is 8192.5 bytes, then 8193, then 8196; at 24 bits 49155 becomes 49156. The
// color counts are 16 for depth 4 and 256 for depth 8, and 70000 at depth 24 is more than 16 bits
// can index.
TEST(LoadPpm, RowsWiderThanOneReadBlock)
{
    // Every pixel of two rows that span two and three read blocks.
    struct Case {
        int width;
        int depth;
        int colors;
        LONG stride;
    } cases[] = {
        {16385, 4, 16, 8196},  {16385, 8, 256, 16388}, {16385, 24, 70000, 49156},
        {32769, 4, 16, 16388}, {32769, 8, 256, 32772}, {32769, 24, 70000, 98308},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.depth));
        const int height = 2;
        std::vector<Rgb> pixels;
        for (std::int64_t i = 0; i < std::int64_t{c.width} * height; ++i) pixels.push_back(PatternColor(i, c.colors));
        UniqueBitmap bitmap;
        const BITMAP bm = LoadAndDescribe(MakePpm(c.width, height, pixels), c.depth, bitmap);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bm.bmWidthBytes, c.stride);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Pixels are compared in file order, row y of the PPM against row y reported by
                // PixelOf, across the whole width of each row.
                ASSERT_EQ(PixelOf(bitmap.get(), x, y), pixels[std::size_t(y) * c.width + x]) << x << "," << y;
            }
        }
        // Padding must be zero even when a row spans several read blocks.
        EXPECT_TRUE(PaddingIsZero(bitmap.get()));
    }
}

TEST(LoadPpm, ShortRastersEndInWhite)
{
    // Files that end inside a pixel, inside a row, at a row's end, and in a
    // row's second read block, with several rows missing after them.
    struct Case {
        int width, height;
        std::int64_t bytes;  // raster bytes present
    } cases[] = {
        {2, 4, 3}, {5, 6, 1}, {5, 6, 21}, {5, 6, 22}, {5, 6, 23}, {5, 6, 30}, {16385, 3, 3 * (16385 + 16390)},
    };
    for (const Case& c : cases) {
        for (int depth : {4, 8, 24}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " +
                         std::to_string(c.bytes) + " bytes at " + std::to_string(depth));
            Bytes ppm = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
            const Bytes header = ppm;
            // Whole pixels are appended until they cover the byte count, then the resize trims the
            // last one: for 22 bytes, eight pixels give 24 bytes, cut back to 22.
            for (std::int64_t i = 0; i * 3 < c.bytes; ++i) {
                const Rgb p = PatternColor(i, 3);
                ppm += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
            }
            ppm.resize(header.size() + static_cast<std::size_t>(c.bytes));
            UniqueBitmap bitmap;
            LoadAndDescribe(ppm, depth, bitmap);
            ASSERT_TRUE(bitmap);
            for (std::int64_t i = 0; i < std::int64_t{c.width} * c.height; ++i) {
                const auto sample = [&](int k) {
                    const std::size_t at = header.size() + static_cast<std::size_t>(3 * i + k);
                    // Samples past the end of the file are expected as 255, so a partial pixel
                    // keeps its present channels and becomes white in the rest.
                    return at < ppm.size() ? static_cast<std::uint8_t>(ppm[at]) : std::uint8_t{255};
                };
                // Pixel i lies at column i % width of row i / width.
                ASSERT_EQ(PixelOf(bitmap.get(), i % c.width, i / c.width), (Rgb{sample(0), sample(1), sample(2)}))
                    << "pixel " << i;
            }
            EXPECT_TRUE(PaddingIsZero(bitmap.get()));
        }
    }
}

#if defined(__GLIBC__)
// A stream that gives its bytes and then fails, as a failing disk does.
struct FailingSource {
    Bytes bytes;
    std::size_t at = 0;
};

// Once its bytes are used up each later read fails with EIO rather than returning 0, so the stream
// never reaches a plain end of file.
ssize_t ReadThenFail(void* cookie, char* out, std::size_t size)
{
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->at == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(size, source->bytes.size() - source->at);
    std::memcpy(out, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<ssize_t>(count);
}

// A read error inside the raster fails the load at every depth, where the
// end of the file there would have loaded with white pixels.
TEST(LoadPpm, ReadErrorInTheRasterFailsTheLoad)
{
    const Bytes ppm = MakePpm(3, 2, CyclingColors(6, 2));
    // After each failed load the count from StandInLiveObjects must be back to this value, so
    // nothing created during the load is left behind.
    const int alive = StandInLiveObjects();
    for (int depth : {4, 8, 24}) {
        SCOPED_TRACE(depth);
        // Dropping the last 8 bytes puts the failure inside the 18-byte raster of the 3x2 image.
        FailingSource source{ppm.substr(0, ppm.size() - 8)};
        UniqueFile stream(fopencookie(&source, "rb", cookie_io_functions_t{ReadThenFail, nullptr, nullptr, nullptr}));
        ASSERT_TRUE(stream);
        PpmLoadReport report;
        // LoadOpenedPpm takes ownership of the stream and must report the failure kind and the
        // errno it saw.
        EXPECT_EQ(LoadOpenedPpm(std::move(stream), depth, &report), nullptr);
        EXPECT_EQ(report.problem, PpmProblem::kReadError);
        EXPECT_EQ(report.systemError, EIO);
        EXPECT_EQ(StandInLiveObjects(), alive);
    }
}
#endif

// Each bad case returns no bitmap and prints a specific message or nothing: a missing file names
// its path, a wrong magic fails silently, and a zero width or the depths 12 and 5 each fail bitmap
// creation.
TEST(LoadPpm, FailuresAndTheirMessages)
{
    ScratchDir dir;
    WriteFile(dir / "bad.ppm", "P5 1 1 255\nabc");
    WriteFile(dir / "zero.ppm", "P6 0 1 255\nabc");
    WriteFile(dir / "good.ppm", "P6 1 1 255\nabc");
    struct Case {
        std::string path;
        int depth;
        std::string err;
    } cases[] = {
        {dir / "missing.ppm", 24, "\nCannot find " + (dir / "missing.ppm") + "."},
        {dir / "bad.ppm", 24, ""},
        {dir / "zero.ppm", 8, "\nCould not create bitmap."},
        {dir / "good.ppm", 12, "\nCould not create bitmap."},
        {dir / "good.ppm", 5, "\nCould not create bitmap."},
    };
    const int alive = StandInLiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.depth));
        // Only stderr written during LoadPpm is captured, so the comparison sees just that call's
        // message.
        testing::internal::CaptureStderr();
        HBITMAP bitmap = LoadPpm(c.path.c_str(), c.depth);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(StandInLiveObjects(), alive);
    }
}

}  // namespace
