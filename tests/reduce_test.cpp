// Reduction on request: the worked examples, the promise that an image
// which fits is written exactly, and the command line's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "input/ppm_reader.h"
#include "reduce/color_space.h"
#include "reduce/dither.h"
#include "test_support.h"

namespace {

// Loads `ppm` as a conversion with the given reduction would.
UniqueBitmap Reduce(const Bytes& ppm, const DepthList& depths, const FixedPalette* palette,
                    const ReductionRequest& request, PpmLoadReport* report = nullptr)
{
    ScratchDir dir;
    WriteFile(dir / "i.ppm", ppm);
    Conversion conversion;
    conversion.depths = depths;
    conversion.palette = palette;
    conversion.reduce = &request;
    const std::string path = dir / "i.ppm";
    return UniqueBitmap(LoadPpmAtSmallestDepth({path.c_str()}, conversion, report));
}

DepthList Depths(std::vector<int> list)
{
    DepthList depths;
    EXPECT_TRUE(MakeDepthList(list.data(), list.size(), depths));
    return depths;
}

FixedPalette Gray()
{
    FixedPalette gray;
    gray.gray = true;
    return gray;
}

BITMAP BitmapOf(HBITMAP bitmap)
{
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    return bm;
}

// The colors of sRGB 8-bit gray 128 in linear light, and the CIELAB
// lightness of those that the worked examples meet.
TEST(ColorSpace, LinearLightAndLightness)
{
    EXPECT_NEAR(LinearOfSample()[128], 0.2158605, 1e-6);
    EXPECT_EQ(LinearOfSample()[0], 0.0f);
    EXPECT_EQ(LinearOfSample()[255], 1.0f);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(SampleOfLinear(LinearOfSample()[v]), v);
    EXPECT_NEAR(LabOf({0.2158605f, 0.2158605f, 0.2158605f}).l, 53.59, 0.01);
    EXPECT_NEAR(LabOf({1, 1, 1}).l, 100, 1e-3);
    EXPECT_NEAR(LabOf({1, 1, 1}).a, 0, 1e-3);
    // Sharma, Wu and Dalal's test data for CIEDE2000, pairs 1, 7 and 17.
    EXPECT_NEAR(Ciede2000({50, 2.6772f, -79.7751f}, {50, 0, -82.7485f}), 2.0425, 1e-4);
    EXPECT_NEAR(Ciede2000({50, 0, 0}, {50, -1, 2}), 2.3669, 1e-4);
    EXPECT_NEAR(Ciede2000({50, 2.5f, 0}, {73, 25, -18}), 27.1492, 1e-4);
}

// Floyd-Steinberg on a 2x2 image of gray 128 to black and white, worked by
// hand.  Gray 128 is 0.21586 in linear light, lightness 53.6; the nearest
// of black and white is the one on the same side of lightness 50.
//   (0,0): 0.21586 -> white.  Error 0.21586 - 1 = -0.78414: 7/16 to the
//          right = -0.34306, 5/16 below = -0.24504, 1/16 below right =
//          -0.04901 (3/16 below left falls off the image).
//   (1,0): 0.21586 - 0.34306 = -0.12720 -> black, error -0.12720: 3/16
//          below left = -0.02385, 5/16 below = -0.03975.
//   row 1 runs right to left:
//   (1,1): 0.21586 - 0.04901 - 0.03975 = 0.12710, lightness 42.3 -> black;
//          error 0.12710: 7/16 to its left = 0.05561.
//   (0,1): 0.21586 - 0.24504 - 0.02385 + 0.05561 = 0.00258 -> black.
// So one white pixel in four: 0.25 of full light for 0.216.
TEST(Reduce, FloydSteinbergWorkedByHand)
{
    const Rgb gray{128, 128, 128};
    const FixedPalette palette = Gray();
    ReductionRequest request;
    request.method = DitherMethod::kFloydSteinberg;
    const UniqueBitmap bitmap = Reduce(MakePpm(2, 2, {gray, gray, gray, gray}), Depths({1}), &palette, request);
    ASSERT_TRUE(bitmap);
    const BITMAP bm = BitmapOf(bitmap.get());
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    EXPECT_EQ(bits[bm.bmWidthBytes], 0x80);  // top row, last in the buffer: white, black
    EXPECT_EQ(bits[0], 0x00);                // bottom row: black, black
}

// Bayer at a flat gray 128 to black and white.  The thresholds are applied
// in linear light, where gray 128 is 0.21586: cell m of the matrix adds
// (m + 0.5) / 64 - 0.5 and the pixel is white when the sum passes 0.5,
// so for m + 0.5 > 0.78414 * 64 = 50.19, the 14 cells 50 to 63 of 64.
// (Thresholds on the sRGB value 128 would make half the pixels white.)
TEST(Reduce, BayerAtFlatGray)
{
    static const int kMatrix[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
    };
    const int size = 16;
    const FixedPalette palette = Gray();
    ReductionRequest request;
    request.method = DitherMethod::kBayer;
    const UniqueBitmap bitmap =
        Reduce(MakePpm(size, size, std::vector<Rgb>(size * size, Rgb{128, 128, 128})), Depths({1}), &palette, request);
    ASSERT_TRUE(bitmap);
    int white = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool isWhite = PixelOf(bitmap.get(), x, y) == Rgb{255, 255, 255};
            ASSERT_EQ(isWhite, kMatrix[y & 7][x & 7] >= 50) << x << "," << y;
            white += isWhite;
        }
    }
    EXPECT_EQ(white, 4 * 14);
}

// Every output of a reduction uses only the table's colors, its indexes
// within the table; a chosen table is in order of first appearance and
// holds only the colors used.
TEST(Reduce, IndexesStayInTheTable)
{
    std::vector<Rgb> photo;
    for (int i = 0; i < 37 * 23; ++i) {
        photo.push_back(Rgb{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13 / 5),
                            static_cast<std::uint8_t>(255 - i % 200)});
    }
    const Bytes ppm = MakePpm(37, 23, photo);
    FixedPalette three;
    ClearPalette(three.colors);
    for (const ColorKey key : {MakeColorKey(255, 255, 255), MakeColorKey(0, 0, 0), MakeColorKey(255, 0, 0)}) {
        PaletteIndexOf(three.colors, key, 256);
    }
    for (const DitherMethod method :
         {DitherMethod::kNone, DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kBayer}) {
        for (const int colors : {0, 2, 7, 16, 200}) {
            SCOPED_TRACE(std::string(DitherMethodName(method)) + " " + std::to_string(colors));
            ReductionRequest request;
            request.method = method;
            request.colors = colors;
            request.measure = true;
            PpmLoadReport report;
            const UniqueBitmap bitmap =
                Reduce(ppm, Depths({1, 4, 8, 24}), colors ? nullptr : &three, request, &report);
            ASSERT_TRUE(bitmap);
            const BITMAP bm = BitmapOf(bitmap.get());
            const int expectedDepth = colors == 0 ? 4 : colors <= 2 ? 1 : colors <= 16 ? 4 : 8;
            ASSERT_EQ(bm.bmBitsPixel, expectedDepth);
            EXPECT_TRUE(report.reduced);
            EXPECT_EQ(report.colorsBefore, 37u * 23);
            EXPECT_GT(report.meanDelta, 0);
            const int tableSize = colors ? report.colors : 3;
            ASSERT_LE(report.colors, colors ? colors : 3);
            const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
            std::set<int> seen;
            std::vector<int> firstSeen;
            for (int y = 0; y < bm.bmHeight; ++y) {
                const unsigned char* row = bits + static_cast<std::size_t>(bm.bmHeight - 1 - y) * bm.bmWidthBytes;
                for (int x = 0; x < bm.bmWidth; ++x) {
                    const int shift = 8 - bm.bmBitsPixel * (x % (8 / bm.bmBitsPixel) + 1);
                    const int index = row[x * bm.bmBitsPixel / 8] >> shift & ((1 << bm.bmBitsPixel) - 1);
                    ASSERT_LT(index, tableSize) << x << "," << y;
                    if (seen.insert(index).second) firstSeen.push_back(index);
                }
            }
            EXPECT_TRUE(PaddingIsZero(bitmap.get()));
            if (colors > 2) {
                // Chosen tables: every color used, met in index order.
                EXPECT_EQ(static_cast<int>(seen.size()), report.colors);
                for (std::size_t i = 0; i < firstSeen.size(); ++i) EXPECT_EQ(firstSeen[i], static_cast<int>(i));
            }
            if (colors == 2) {
                RGBQUAD entries[2];
                UniqueDc dc(CreateCompatibleDC(nullptr));
                SelectObject(dc.get(), bitmap.get());
                ASSERT_EQ(GetDIBColorTable(dc.get(), 0, 2, entries), 2u);
                const auto luma = [](const RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; };
                EXPECT_LE(luma(entries[0]), luma(entries[1]));  // darker first
            }
        }
    }
}

// A short file's rows after its end are white, the table's color nearest
// white, whatever the method.
TEST(Reduce, ShortFileEndsInWhite)
{
    const Bytes ppm = MakePpm(9, 40, CyclingColors(9 * 3, 27));  // 3 rows of 40
    for (const DitherMethod method : {DitherMethod::kNone, DitherMethod::kFloydSteinberg, DitherMethod::kBayer}) {
        SCOPED_TRACE(DitherMethodName(method));
        ReductionRequest request;
        request.method = method;
        request.colors = 4;
        const UniqueBitmap bitmap = Reduce(ppm, Depths({1, 4, 8}), nullptr, request);
        ASSERT_TRUE(bitmap);
        for (int y = 3; y < 40; ++y) {
            for (int x = 0; x < 9; ++x) ASSERT_EQ(PixelOf(bitmap.get(), x, y), PixelOf(bitmap.get(), 0, 39)) << y;
        }
        EXPECT_TRUE(PaddingIsZero(bitmap.get()));
    }
}

// The promise: an image that fits its table comes out exactly as without
// reduction, byte for byte, under every method and option mix.
TEST(Reduce, ImagesThatFitAreWrittenExactly)
{
    struct Image {
        const char* name;
        int colors;
    } images[] = {{"two", 2}, {"seven", 7}, {"sixteen", 16}, {"many", 256}};
    ScratchDir dir;
    for (const Image& image : images) {
        WriteFile(dir / (std::string(image.name) + ".ppm"), MakePpm(23, 13, CyclingColors(23 * 13, image.colors)));
    }
    // The 7-color image's colors, and white and black besides, as a palette.
    WriteFile(dir / "palette.ppm", MakePpm(9, 1, [] {
                  std::vector<Rgb> colors = CyclingColors(7, 7);
                  colors.push_back(Rgb{1, 2, 3});
                  colors.push_back(Rgb{255, 255, 255});
                  return colors;
              }()));
    struct Mix {
        std::vector<std::string> plain, reduced;
        std::vector<const char*> images;
    } mixes[] = {
        {{}, {"--colors", "256"}, {"two", "seven", "sixteen", "many"}},
        {{"-d", "1,4,8,24"}, {"--colors", "16", "-d", "1,4,8,24"}, {"two", "seven", "sixteen"}},
        {{"-d", "1"}, {"--colors", "2", "-d", "1"}, {"two"}},
        {{"-d", "8"}, {"--colors", "7", "-d", "8"}, {"two", "seven"}},
        {{"--palette", "palette.ppm"}, {"--palette", "palette.ppm", "--dither", "floyd-steinberg"}, {"seven"}},
        {{"--palette", "palette.ppm", "-d", "4"}, {"--palette", "palette.ppm", "-d", "4", "--dither", "bayer"},
         {"seven"}},
    };
    for (const char* method : {"none", "floyd-steinberg", "atkinson", "bayer"}) {
        for (const Mix& mix : mixes) {
            std::vector<std::string> reduced = mix.reduced;
            if (std::find(reduced.begin(), reduced.end(), "--dither") == reduced.end()) {
                reduced.insert(reduced.end(), {"--dither", method});
            }
            for (const char* image : mix.images) {
                SCOPED_TRACE(Joined(reduced) + " " + image);
                const std::string ppm = std::string(image) + ".ppm";
                std::vector<std::string> plainArgs = mix.plain;
                plainArgs.insert(plainArgs.end(), {"-q", "-o", "plain", ppm});
                std::vector<std::string> reducedArgs = reduced;
                reducedArgs.insert(reducedArgs.end(), {"-q", "-o", "reduced", ppm});
                RunShell("mkdir -p '" + dir.path() + "/plain' '" + dir.path() + "/reduced'");
                RunOptions options;
                options.cwd = dir.path();
                ASSERT_EQ(RunPixconv(plainArgs, options).status, 0);
                ASSERT_EQ(RunPixconv(reducedArgs, options).status, 0);
                const std::string bmp = std::string(image) + ".bmp";
                ASSERT_TRUE(FileExists(dir / ("plain/" + bmp)));
                EXPECT_EQ(ReadFile(dir / ("reduced/" + bmp)), ReadFile(dir / ("plain/" + bmp)));
            }
        }
    }
}

// What the command line makes of the options: usage errors before anything
// is converted, the depth a reduction is written at, and its -v line.
TEST(Reduce, CommandLines)
{
    const std::string usage = "Try 'pixconv --help'.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;  // the first line of the standard error
        int depth;             // of photo.bmp, where written
    } cases[] = {
        {{"--dither", "bayer", "photo.ppm"}, 2,
         "pixconv: --dither needs --colors, --palette or 16 in the depths: the colors to reduce to", 0},
        {{"-qv", "--dither", "bayer", "-d", "4,16,24", "photo.ppm"}, 0,
         "pixconv: photo.ppm: reduced to the colors of 16 bits (RGB565)", 16},
        {{"--dither", "sierra", "photo.ppm"}, 2,
         "pixconv: --dither: not a method of dithering (none, floyd-steinberg, atkinson, bayer): \"sierra\"", 0},
        {{"--colors", "1", "photo.ppm"}, 2, "pixconv: --colors: not a number of colors from 2 to 256: \"1\"", 0},
        {{"--colors", "0", "photo.ppm"}, 2, "pixconv: --colors: not a number of colors from 2 to 256: \"0\"", 0},
        {{"--colors=257", "photo.ppm"}, 2, "pixconv: --colors: not a number of colors from 2 to 256: \"257\"", 0},
        {{"--colors", "30", "-d", "4", "photo.ppm"}, 2,
         "pixconv: --colors 30: no depth in the list 4 holds that many colors (1 bit holds 2, 4 bits 16, 8 bits 256)",
         0},
        {{"--colors", "4", "-d", "1,24", "photo.ppm"}, 2,
         "pixconv: --colors 4: no depth in the list 1,24 holds that many colors (1 bit holds 2, 4 bits 16, 8 bits 256)",
         0},
        {{"--colors", "4", "--palette", "gray", "photo.ppm"}, 2,
         "pixconv: --colors and --palette cannot be used together: --colors chooses the colors for each image", 0},
        // Reduced where no listed depth holds the image, never at 24 bits.
        {{"-q", "--colors", "16", "photo.ppm"}, 0, "", 4},
        {{"-q", "--colors", "17", "photo.ppm"}, 0, "", 8},
        {{"-q", "--colors", "2", "-d", "1,8,24", "photo.ppm"}, 0, "", 1},
        {{"-q", "--palette", "gray", "--dither", "atkinson", "photo.ppm"}, 0, "", 4},
        {{"-q", "--palette", "gray", "--dither", "none", "-d", "8,24", "photo.ppm"}, 0, "", 8},
        // Without --dither a palette is exact or skipped, as before.
        {{"-q", "--palette", "gray", "photo.ppm"}, 0, "", 24},
        {{"-qv", "--colors", "5", "photo.ppm"}, 0, "pixconv: photo.ppm: reduced from 400 colors to 5, mean error dE ",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        WriteFile(dir / "photo.ppm", MakePpm(20, 20, CyclingColors(400, 400)));
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunPixconv(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
        if (c.status == 2) {
            EXPECT_NE(r.err.find(usage), std::string::npos);
        }
        EXPECT_EQ(FileExists(dir / "photo.bmp"), c.depth > 0);
        if (c.depth > 0) {
            EXPECT_EQ(U16At(ReadFile(dir / "photo.bmp"), 28), c.depth);
        }
    }
}

}  // namespace
