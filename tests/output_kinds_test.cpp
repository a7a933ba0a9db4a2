// The opt-in kinds of output: 16 bits (RGB565).
#include <gtest/gtest.h>

#include "input/ppm_reader.h"
#include "test_support.h"

namespace {

// A sample widened from `bits` bits as readers widen it, by repeating its
// top bits.
std::uint8_t Widened(unsigned value, int bits)
{
    return static_cast<std::uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// The color of a 16-bit code.
Rgb ColorOf565(unsigned code)
{
    return {Widened(code >> 11, 5), Widened(code >> 5 & 63, 6), Widened(code & 31, 5)};
}

TEST(Rgb565, EveryCodeRoundTripsAndLandsAtItsPlace)
{
    // All 65536 colors that 16 bits hold, pixel i the color of code i.
    std::vector<Rgb> pixels;
    for (unsigned code = 0; code < 65536; ++code) pixels.push_back(ColorOf565(code));
    ScratchDir dir;
    WriteFile(dir / "all.ppm", MakePpm(256, 256, pixels));
    RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(RunPixconv({"-q", "-d", "16,24", "all.ppm"}, options).status, 0);
    const Bytes bmp = ReadFile(dir / "all.bmp");
    ASSERT_EQ(bmp.size(), 66u + 2 * 65536);
    EXPECT_EQ(U32At(bmp, 2), bmp.size());
    EXPECT_EQ(U32At(bmp, 10), 66u);
    EXPECT_EQ(U32At(bmp, 14), 40u);
    EXPECT_EQ(U16At(bmp, 28), 16);
    EXPECT_EQ(U32At(bmp, 30), 3u);  // BI_BITFIELDS
    EXPECT_EQ(U32At(bmp, 34), 2u * 65536);
    EXPECT_EQ(U32At(bmp, 46), 0u);  // no color table
    EXPECT_EQ(U32At(bmp, 54), 0xF800u);
    EXPECT_EQ(U32At(bmp, 58), 0x07E0u);
    EXPECT_EQ(U32At(bmp, 62), 0x001Fu);
    // Rows bottom-up, each pixel its code, low byte first.
    for (unsigned y = 0; y < 256; ++y) {
        for (unsigned x = 0; x < 256; ++x) {
            const std::size_t at = 66 + (255 - y) * 512 + 2 * x;
            ASSERT_EQ(U16At(bmp, at), y * 256 + x) << x << ", " << y;
        }
    }
}

TEST(Rgb565, DepthRuleAndRefusals)
{
    // Widened green 4 is exact; 5 to 7 are not.  White ends a short file.
    const Bytes exact = MakePpm(3, 1, {{0, 4, 8}, {255, 255, 255}, {8, 0, 255}});
    const Bytes off = MakePpm(3, 2, {{0, 4, 8}, {255, 255, 255}, {8, 0, 255}, {0, 0, 0}, {0, 5, 0}, {1, 0, 0}});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        int depth;
    } cases[] = {
        {{"-d", "16", "exact.ppm"}, 0, "", 16},
        {{"-d", "16,24", "off.ppm"}, 0, "", 24},
        {{"-d", "4,16,24", "exact.ppm"}, 0, "", 4},  // indexed first, where it fits
        {{"-d", "16", "off.ppm"}, 0,
         "pixconv: off.ppm: the color #000500, first at (1, 1), is not exact in 16 bits (RGB565)\n", 0},
        {{"-d", "1,16", "off.ppm"}, 0,
         "pixconv: off.ppm: the color #000500, first at (1, 1), is not exact in 16 bits (RGB565)\n", 0},
        {{"-d", "16", "--strict", "off.ppm"}, 1,
         "pixconv: off.ppm: the color #000500, first at (1, 1), is not exact in 16 bits (RGB565)\n", 0},
        {{"-d", "16", "--strict", "short.ppm"}, 1,
         "pixconv: short.ppm: the file ends 3 bytes short of its raster (--strict)\n", 0},
        {{"-d", "16", "short.ppm"}, 0,
         "pixconv: short.ppm: warning: the file ends 3 bytes short of its raster; the missing pixels are white\n", 16},
        // With --colors, only indexed depths are tried, 16 bits among the listed ones not.
        {{"-d", "1,16", "--colors", "2", "exact.ppm"}, 0, "pixconv: exact.ppm: reduced from 3 colors to 2, mean error dE 12.9\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        WriteFile(dir / "exact.ppm", exact);
        WriteFile(dir / "off.ppm", off);
        WriteFile(dir / "short.ppm", exact.substr(0, exact.size() - 3));
        RunOptions options;
        options.cwd = dir.path();
        std::vector<std::string> args = {"-qv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const std::string out = dir / (c.args.back().substr(0, c.args.back().size() - 4) + ".bmp");
        ASSERT_EQ(FileExists(out), c.depth > 0);
        if (c.depth == 0) continue;
        const Bytes bmp = ReadFile(out);
        EXPECT_EQ(U16At(bmp, 28), c.depth);
        if (c.depth == 16) {
            // 0,4,8 -> 0x0021; white; 8,0,255 -> 0x081F; then padding.
            EXPECT_EQ(bmp.substr(66), Bytes("\x21\x00\xFF\xFF", 4) +
                                          (c.args.back() == "short.ppm" ? Bytes("\xFF\xFF", 2) : Bytes("\x1F\x08", 2)) +
                                          Bytes(2, '\0'));
        }
    }
}

}  // namespace
