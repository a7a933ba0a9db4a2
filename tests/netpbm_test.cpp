// Every Netpbm form as --netpbm reads it: headers, samples and their scaling,
// PAM's tuple types, short rasters, and what makes a file invalid.
#include <gtest/gtest.h>

#include "input/ppm_reader.h"
#include "test_support.h"

namespace {

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
// Expected color for a gray sample already scaled to 0-255: the same value in all three channels.
Rgb Gray(std::uint8_t v) { return {v, v, v}; }

// Two-byte samples, big-endian.
Bytes Wide(std::initializer_list<unsigned> samples)
{
    // Each value is split high byte first, so 1023 becomes 0x03 0xFF and 257 becomes 0x01 0x01.
    Bytes bytes;
    for (unsigned v : samples) bytes += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    return bytes;
}

// The caller's header lines must each end in a newline; the raster follows ENDHDR's newline
// directly.
Bytes Pam(const std::string& lines, const Bytes& raster) { return "P7\n" + lines + "ENDHDR\n" + raster; }

struct Case {
    const char* what;
    Bytes file;
    std::vector<Rgb> pixels;  // every pixel, top row first; empty when the file is not valid
    PpmProblem problem;       // why not, where it is not
    // How many samples must be reported as rounded; zero unless the case says otherwise.
    std::uint64_t rounded = 0;
    std::uint64_t missing = 0;  // bytes (raw) or samples (plain)
};

// Expected pixels are samples scaled to 0-255 as value*255/maximum, rounded to the nearest, and
// rounded counts each sample where that is not whole. At maximum 100, 50 gives 127.5, so 128 and
// one rounded, while 20 gives exactly 51. At 65535, 256 gives about 0.996, so 1, and 128 gives
// about 0.498, so 0, which makes two rounded. A raw PBM packs a row from the high bit, so 0xA0
// reads 1,0,1, and each row starts a fresh byte. Bytes(text, n) keeps an explicit length so that
// bytes such as \0 stay in the file.
const Case kCases[] = {
    // PBM: 1 is black.
    {"plain PBM", "P1\n3 2\n1 0 1\n0 1 0\n", {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}, PpmProblem::kNone},
    {"plain PBM without spaces", "P1 3 2 101010", {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}, PpmProblem::kNone},
    {"plain PBM with a comment", "P1 3 1\n1#c\n01", {kBlack, kWhite, kBlack}, PpmProblem::kNone},
    {"raw PBM", Bytes("P4 3 2\n\xA0\x40", 9), {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}, PpmProblem::kNone},
    {"raw PBM rows start a byte", Bytes("P4 9 1\n\x80\x80", 9),
     {kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack}, PpmProblem::kNone},
    {"raw PBM cut short", Bytes("P4 9 2\n\xFF\x80", 9),
     {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite, kWhite, kWhite,
      kWhite, kWhite, kWhite, kWhite, kWhite}, PpmProblem::kNone, 0, 2},
    // PGM and its maximum values.
    {"maximum 15 is exact", "P2 3 1 15\n0 1 15", {Gray(0), Gray(17), Gray(255)}, PpmProblem::kNone},
    {"maximum 100 rounds", "P2 3 1 100\n50 20 100", {Gray(128), Gray(51), Gray(255)}, PpmProblem::kNone, 1},
    {"maximum 1", "P2 2 1 1\n0 1", {Gray(0), Gray(255)}, PpmProblem::kNone},
    {"raw gray", "P5 2 1 255\n\x10\xF0", {Gray(0x10), Gray(0xF0)}, PpmProblem::kNone},
    {"raw gray, sixteen pixels a step and more", "P5 17 1 255\n" + Bytes("\0\x0F\x1E\x2D\x3C\x4B\x5A\x69\x78\x87\x96\xA5\xB4\xC3\xD2\xE1\xF0", 17),
     {Gray(0), Gray(15), Gray(30), Gray(45), Gray(60), Gray(75), Gray(90), Gray(105), Gray(120), Gray(135), Gray(150),
      Gray(165), Gray(180), Gray(195), Gray(210), Gray(225), Gray(240)}, PpmProblem::kNone},
    {"raw gray of 10 bits", "P5 3 1 1023\n" + Wide({0, 1023, 512}), {Gray(0), Gray(255), Gray(128)},
     PpmProblem::kNone, 1},
    {"plain gray cut short", "P2 3 1 255\n1 2", {Gray(1), Gray(2), kWhite}, PpmProblem::kNone, 0, 1},
    // PPM.
    {"16-bit multiples of 257 are exact", "P6 1 1 65535\n" + Wide({257, 65535, 0}), {{1, 255, 0}}, PpmProblem::kNone},
    {"16-bit others round", "P6 1 1 65535\n" + Wide({256, 65535, 128}), {{1, 255, 0}}, PpmProblem::kNone, 2},
    // Eight samples and more take the vector path: the rounding at every edge.
    {"16-bit rounding edges", "P6 4 1 65535\n" + Wide({0, 128, 129, 257, 385, 386, 65279, 65407, 65408, 65535, 32896, 1}),
     {{0, 0, 1}, {1, 1, 2}, {254, 255, 255}, {255, 128, 0}}, PpmProblem::kNone, 8},
    {"maximum 15 is scaled", Bytes("P6 1 1 15\n\x0F\x01\x00", 13), {{255, 17, 0}}, PpmProblem::kNone},
    {"plain PPM with odd line breaks", "P3\n2 1\n255\n1\n2\r\n3 4\t5\n\n6", {{1, 2, 3}, {4, 5, 6}}, PpmProblem::kNone},
    {"one whitespace byte before the raster", "P6 1 1 255\n \n\t", {{32, 10, 9}}, PpmProblem::kNone},
    {"and bytes after the raster change nothing", "P6 1 1 255\n \n\tmore", {{32, 10, 9}}, PpmProblem::kNone},
    {"comments between the numbers", "P5 1#c\n1 #d\r255\nx", {Gray('x')}, PpmProblem::kNone},
    {"the first of several images", "P5 1 1 255\nxP5 1 1 255\ny", {Gray('x')}, PpmProblem::kNone},
    {"a raw raster cut short", "P5 3 1 255\nab", {Gray('a'), Gray('b'), kWhite}, PpmProblem::kNone, 0, 1},
    // PAM.
    {"PAM RGB", Pam("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", "abcdef"), {{'a', 'b', 'c'}, {'d', 'e', 'f'}},
     PpmProblem::kNone},
    {"PAM without TUPLTYPE at DEPTH 3", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "abc"), {{'a', 'b', 'c'}},
     PpmProblem::kNone},
    {"PAM gray, comments, blank lines", Pam("# a comment\nWIDTH 2\n\n HEIGHT 1\r\nDEPTH 1\nMAXVAL 3\nTUPLTYPE GRAYSCALE\n",
                                           Bytes("\x01\x03", 2)), {Gray(85), Gray(255)}, PpmProblem::kNone},
    {"PAM black and white: 0 is black", Pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n",
                                            Bytes("\x00\x01", 2)), {kBlack, kWhite}, PpmProblem::kNone},
    {"PAM opaque RGB_ALPHA", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", "abc\xFF"),
     {{'a', 'b', 'c'}}, PpmProblem::kNone},
    {"PAM gray and alpha at maximum 100: one rounded sample", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 100\nTUPLTYPE GRAYSCALE_ALPHA\n",
                                                                     "\x32\x64"), {Gray(128)}, PpmProblem::kNone, 1},
    {"PAM TUPLTYPE lines join", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nTUPLTYPE _ALPHA\n", "a\xFF"),
     {}, PpmProblem::kPamHeader},
    {"PAM pixel not opaque", Pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n", "a\xFF" "b\x80"), {},
     PpmProblem::kNotOpaque},
    {"PAM unknown line", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nCOLORS 3\n", "abc"), {}, PpmProblem::kPamHeader},
    {"PAM without MAXVAL", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\n", "abc"), {}, PpmProblem::kPamHeader},
    {"PAM depth not the tuple type's", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n", "abcd"), {},
     PpmProblem::kPamHeader},
    {"PAM black and white above 1", Pam("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n", "a"), {},
     PpmProblem::kPamHeader},
    // Not valid the Netpbm way.

    {"maximum 0", "P6 1 1 0\nabc", {}, PpmProblem::kMaxValueRange},
    {"maximum 65536", "P5 1 1 65536\nab", {}, PpmProblem::kMaxValueRange},
    {"a sample above the maximum", "P2 2 1 10\n10 11", {}, PpmProblem::kSampleAboveMax},
    {"a raw sample above the maximum", "P5 1 1 1000\n" + Wide({1001}), {}, PpmProblem::kSampleAboveMax},
    {"junk in a plain raster", "P2 2 1 255\n1 x", {}, PpmProblem::kRasterJunk},
    {"a 2 in a plain PBM", "P1 2 1 12", {}, PpmProblem::kRasterJunk},
};

// Each case is written to a fresh scratch folder and loaded with the Netpbm option at depth 24.
// The test then compares the refusal reason, every pixel, and the rounded and missing counts with
// the case.
TEST(Netpbm, EveryFormReadsAsNetpbmReadsIt)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "in", c.file);
        LoadOptions options;
        options.netpbm = true;
        PpmLoadReport report;
        UniqueBitmap bitmap(LoadPpm((dir / "in").c_str(), 24, &report, options));
        // A bitmap must exist exactly when the case lists pixels, and the problem code is printed
        // if it does not. Because this is an ASSERT, a mismatch ends the whole test, so later
        // cases go unchecked.
        ASSERT_EQ(static_cast<bool>(bitmap), !c.pixels.empty()) << static_cast<int>(report.problem);
        EXPECT_EQ(report.problem, c.problem);
        // For refused files only the problem is checked; their rounded and missing counts are not
        // compared.
        if (!bitmap) continue;
        BITMAP bm{};
        // GDI fills bm with the loaded bitmap's width and height, which are used to lay out the
        // expected pixels.
        GetObjectA(bitmap.get(), sizeof bm, &bm);
        // The product is taken in size_t, so a large width times height cannot overflow int.
        ASSERT_EQ(static_cast<std::size_t>(bm.bmWidth) * static_cast<std::size_t>(bm.bmHeight), c.pixels.size());
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            // Case index i is row-major, x = i % width and y = i / width, so in the 3x2 plain PBM
            // pixel 4 is (1, 1), which is black.
            EXPECT_EQ(PixelOf(bitmap.get(), static_cast<std::int64_t>(i % bm.bmWidth),
                              static_cast<std::int64_t>(i / bm.bmWidth)),
                      c.pixels[i])
                << "pixel " << i;
        }
        EXPECT_EQ(report.rounded, c.rounded);
        // The two counts are summed because raw forms report missing bytes and plain forms report
        // missing samples. A raw PBM 9 pixels wide takes two bytes per row, four in all; the file
        // gives two, so 2 are missing, and the pixels they would have held come out white.
        EXPECT_EQ(report.missingBytes + report.missingSamples, c.missing);
    }
}

TEST(Netpbm, WhereTheRasterIsNotValid)
{
    // In the P2 case, 11 is the fourth sample of a 2x2 image, so it sits at (1, 1). In the PAM
    // case the third pixel has alpha 0x7F, so it sits at (0, 1) with sample 0x7F.
    struct Where {
        const char* file;
        std::int64_t x, y;
        std::uint32_t sample;
    } cases[] = {
        {"P2 2 2 10\n1 2 3 11", 1, 1, 11},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\na\xFF" "b\xFF" "c\x7F" "d\xFF", 0, 1,
         0x7F},
    };
    for (const Where& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        WriteFile(dir / "in", c.file);
        LoadOptions options;
        options.netpbm = true;
        PpmLoadReport report;
        // Both depths must refuse with the same position and sample, so where the refusal is
        // placed does not depend on the depth asked for.
        for (int depth : {8, 24}) {
            EXPECT_EQ(LoadPpm((dir / "in").c_str(), depth, &report, options), nullptr);
            EXPECT_EQ(report.refusedX, c.x);
            EXPECT_EQ(report.refusedY, c.y);
            EXPECT_EQ(report.sample, c.sample);
        }
    }
}

// With strict on, a rounded sample and a short raster, plain or raw, become refusals; for example
// 50 at maximum 100 scales to 127.5. The samples 257, 514 and 65535 are all multiples of 257 and
// scale exactly to 1, 2 and 255, so that file still loads.
TEST(Netpbm, StrictRefusesRoundingAndShortPlainRasters)
{
    struct Strict {
        Bytes file;
        PpmProblem problem;
    } cases[] = {
        {"P2 2 1 100\n50 100", PpmProblem::kRounded},
        {"P2 3 1 255\n1 2", PpmProblem::kShortRaster},
        {"P5 3 1 255\nab", PpmProblem::kShortRaster},
        {"P6 1 1 65535\n" + Wide({257, 514, 65535}), PpmProblem::kNone},
    };
    for (const Strict& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "in", c.file);
        LoadOptions options;
        options.netpbm = true;
        // Strict is set on top of the Netpbm option, so the same reader rules apply plus the two
        // refusals.
        options.strict = true;
        PpmLoadReport report;
        UniqueBitmap bitmap(LoadPpm((dir / "in").c_str(), 24, &report, options));
        EXPECT_EQ(static_cast<bool>(bitmap), c.problem == PpmProblem::kNone) << c.file;
        EXPECT_EQ(report.problem, c.problem) << c.file;
    }
}

// The cause that -v gives is what makes the file invalid, whatever the
// depths or the palette refused first; bytes of a header never reach the
// terminal as they are.
TEST(Netpbm, TheCauseIsWhatMakesTheFileInvalid)
{
    // Sixteen samples, 0 to 15, go here; the first case then adds 300 as the seventeenth, which
    // lands at x 16, above the maximum 255.
    std::string grays = "P2 17 1 255\n";
    for (int v = 0; v < 16; ++v) grays += std::to_string(v) + " ";
    // In the size case a 1-bit row of 200000 pixels takes 25000 bytes, already a multiple of four.
    // Times 200000 rows that makes 5000000000 bytes, and headers and palette add the last 62.
    struct Case {
        Bytes file;
        std::vector<std::string> options;
        std::string cause;
    } cases[] = {
        {grays + "300\n", {"-d", "4"}, "a sample of 300 at (16, 0), above the maximum value 255"},
        {"P3 2 1 255\n1 2 3 999 0 0\n", {"-d", "4", "--palette", "one.ppm"},
         "a sample of 999 at (1, 0), above the maximum value 255"},
        {"P7\nWIDTH 1\n\033]0;PWNED\007\033[2J\nHEIGHT 1\n", {},
         "a PAM (P7) header not valid: an unknown header line \"\\x1B]0;PWNED\\x07\\x1B[2J\""},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE \x01\xFF\nENDHDR\nx", {},
         "a PAM (P7) header not valid: TUPLTYPE \"\\x01\\xFF\", where pixconv reads BLACKANDWHITE, GRAYSCALE and RGB, "
         "each also _ALPHA"},
        {"P7\nWIDTH 1\nHEIGHT 1\n", {}, "a PAM (P7) header not valid: the file ends before the header's ENDHDR line"},
        {"P6 200000 200000 255\nx", {"-d", "1"},
         "too large for a BMP file: 200000x200000 pixels take 5000000062 bytes at 1 bit, over the format's limit of 4 "
         "GiB (4294967295 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        ScratchDir dir;
        WriteFile(dir / "in.pnm", c.file);
        // The 1x1 image is written for every case, though only the --palette case names it.
        WriteFile(dir / "one.ppm", MakePpm(1, 1, {{1, 2, 3}}));
        RunOptions options;
        // Running in the scratch folder lets in.pnm and one.ppm resolve as relative names, and the
        // message then names the file as in.pnm.
        options.cwd = dir.path();
        // -v and --netpbm come first and the file name last, after each case's own options.
        std::vector<std::string> args = {"-v", "--netpbm"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in.pnm");
        const RunResult r = RunPixconv(args, options);
        // The last "pixconv: " line is taken so that earlier verbose output is skipped. It must
        // match exactly, including the final newline, so nothing may follow it.
        const std::size_t line = r.err.rfind("pixconv: ");
        ASSERT_NE(line, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(line), "pixconv: in.pnm: " + c.cause + "\n");
    }
}

}  // namespace
