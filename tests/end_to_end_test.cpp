// The built program, run on small fixtures: standard output, standard error,
// exit status and the files it leaves, compared exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "cli/version.h"
#include "test_support.h"

namespace {

RunResult RunIn(const ScratchDir& dir, const std::vector<std::string>& args, bool merge = false)
{
    RunOptions options;
    options.cwd = dir.path();
    options.mergeStreams = merge;
    return RunPixconv(args, options);
}

// One red pixel: one color, so 4 bits and a 122-byte BMP of 118 header and table bytes plus one
// 4-byte row.
const Bytes kRedPixel = MakePpm(1, 1, {{255, 0, 0}});

TEST(EndToEnd, NoArgumentsPrintsUsage)
{
    ScratchDir dir;
    const RunResult r = RunIn(dir, {});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n");
    // With no arguments the usage goes to standard error alone and the status is 255.
    EXPECT_EQ(r.status, 255);
}

TEST(EndToEnd, ConvertsAtTheSmallestExactDepth)
{
    // Up to 16 colors give 4 bits, up to 256 give 8, more give 24; a 20-pixel row is 10, 20 or 60
    // bytes, padded to 12, 20 and 60, so 118 + 15 × 12 = 298, 1078 + 300 = 1378 and 54 + 900 =
    // 954.
    struct Case {
        int colors;
        int depth;
        std::uint32_t offBits;
        std::size_t fileSize;  // offBits + 15 rows of 12, 20 or 60 bytes
    } cases[] = {{1, 4, 118, 298}, {16, 4, 118, 298}, {17, 8, 1078, 1378}, {256, 8, 1078, 1378}, {257, 24, 54, 954}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colors);
        ScratchDir dir;
        const int width = 20, height = 15;  // 300 pixels
        WriteFile(dir / "img.ppm", MakePpm(width, height, CyclingColors(width * height, c.colors)));
        const RunResult r = RunIn(dir, {"img.ppm"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The Loading line reports width, height and the chosen depth.
        EXPECT_EQ(r.out, "Loading img.ppm (20x15x" + std::to_string(c.depth) + ")\nWriting img.bmp\n");
        const Bytes bmp = ReadFile(dir / "img.bmp");
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(U16At(bmp, 28), c.depth);
        EXPECT_EQ(U32At(bmp, 10), c.offBits);
        EXPECT_EQ(bmp.size(), c.fileSize);
    }
}

TEST(EndToEnd, WholeOutputOfATinyImage)
{
    ScratchDir dir;
    WriteFile(dir / "px.ppm", kRedPixel);
    ASSERT_EQ(RunIn(dir, {"px.ppm"}).status, 0);
    // The 14-byte file header, then the 40-byte information header: 1x1, one plane, 4 bits, no
    // compression, 4 bytes of image and no resolution.
    Bytes expected("BM", 2);
    expected += Bytes("\x7A\x00\x00\x00" "\x00\x00\x00\x00" "\x76\x00\x00\x00", 12);   // 122 bytes, offset 118
    expected += Bytes("\x28\x00\x00\x00" "\x01\x00\x00\x00" "\x01\x00\x00\x00" "\x01\x00" "\x04\x00", 16);
    expected += Bytes("\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00", 16);
    expected += Bytes("\x10\x00\x00\x00" "\x01\x00\x00\x00", 8);                        // 16 used, 1 important
    expected += Bytes("\x00\x00\xFF\x00", 4) + Bytes(60, '\0');                           // red, then 15 unused
    expected += Bytes(4, '\0');                                                            // index 0, padded
    EXPECT_EQ(ReadFile(dir / "px.bmp"), expected);
}

TEST(EndToEnd, MessagesForFilesThatFail)
{
    ScratchDir dir;
    WriteFile(dir / "bad.ppm", "P3 1 1 255\n0 0 0\n");
    WriteFile(dir / "zero.ppm", "P6 0 0 255\nabc");
    WriteFile(dir / "ok.ppm", kRedPixel);
    const RunResult r = RunIn(dir, {"missing.ppm", "bad.ppm", "zero.ppm", "ok.ppm"});
    // Failed files still end with status 0, and none of them leaves a .bmp.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Loading missing.ppm....Invalid PPM\n"
              "Loading bad.ppm....Invalid PPM\n"
              "Loading zero.ppm....Invalid PPM\n"
              "Loading ok.ppm (1x1x4)\nWriting ok.bmp\n");
    // Each standard error message starts with a newline and has none at its end; the three for the
    // missing file repeat the same text.
    EXPECT_EQ(r.err,
              "\nCannot find missing.ppm.\nCannot find missing.ppm.\nCannot find missing.ppm."
              "\nCould not create bitmap.\nCould not create bitmap.\nCould not create bitmap.");
    EXPECT_TRUE(FileExists(dir / "ok.bmp"));
    // Only the converted file's output joins the inputs; missing.ppm was never there.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad.ppm", "ok.bmp", "ok.ppm", "zero.ppm"}));
}

TEST(EndToEnd, BothStreamsTogetherKeepCallOrder)
{
    ScratchDir dir;
    WriteFile(dir / "ok.ppm", kRedPixel);
    const RunResult r = RunIn(dir, {"gone.ppm", "ok.ppm"}, true);
    // Merged, the error messages fall between "Loading gone.ppm" and the dots, and the first one's
    // leading newline ends that line.
    EXPECT_EQ(r.out,
              "Loading gone.ppm\nCannot find gone.ppm.\nCannot find gone.ppm.\nCannot find gone.ppm....."
              "Invalid PPM\nLoading ok.ppm (1x1x4)\nWriting ok.bmp\n");
}

TEST(EndToEnd, OutputNamesSitBesideTheInput)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string longStem(251, 'L');  // 255 characters with ".ppm" or ".bmp"
    const std::vector<std::string> inputs = {"a", "UP.PPM", "mix.Ppm", "x.pnm", "d.ppm.ppm", "sub/in.ppm",
                                             longStem + ".ppm"};
    const std::vector<std::string> outputs = {"a.bmp", "UP.bmp", "mix.bmp", "x.pnm.bmp", "d.ppm.bmp",
                                              "sub/in.bmp", longStem + ".bmp"};
    std::string expectedOut;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        WriteFile(dir / inputs[i], kRedPixel);
        expectedOut += "Loading " + inputs[i] + " (1x1x4)\nWriting " + outputs[i] + "\n";
    }
    const RunResult r = RunIn(dir, inputs);
    EXPECT_EQ(r.out, expectedOut);
    // Each output is the 122-byte file of one red pixel, whatever its name's case or directory.
    for (const std::string& output : outputs) EXPECT_EQ(ReadFile(dir / output).size(), 122u) << output;
}

TEST(EndToEnd, WriteFailuresKeepExistingFilesAndGoOn)
{
    ScratchDir dir;
    // A folder where the output should go, and a file-size limit that a
    // large image passes but a small one does not.
    ASSERT_EQ(mkdir((dir / "folder.bmp").c_str(), 0755), 0);
    WriteFile(dir / "folder.ppm", kRedPixel);
    WriteFile(dir / "big.ppm", MakePpm(100, 100, CyclingColors(10000, 1000)));
    WriteFile(dir / "big.bmp", "precious");
    WriteFile(dir / "small.ppm", kRedPixel);

    RunOptions options;
    options.cwd = dir.path();
    // The 100x100 image has 1000 colors, so 24 bits: 54 + 100 × 300 = 30054 bytes, over the
    // 10000-byte limit, while the red pixel's 122 bytes fit.
    options.fileSizeLimit = 10000;
    const RunResult r = RunPixconv({"folder.ppm", "big.ppm", "small.ppm"}, options);
    EXPECT_EQ(r.status, 0);
    // Write failures are reported only on standard output, and the run still ends with status 0.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Loading folder.ppm (1x1x4)\nWriting folder.bmp...ERROR WRITING FILE\n"
              "Loading big.ppm (100x100x24)\nWriting big.bmp...ERROR WRITING FILE\n"
              "Loading small.ppm (1x1x4)\nWriting small.bmp\n");
    // A failed write leaves the earlier file's contents untouched.
    EXPECT_EQ(ReadFile(dir / "big.bmp"), "precious");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.bmp", "big.ppm", "folder.bmp", "folder.ppm",
                                                    "small.bmp", "small.ppm"}));
}

TEST(EndToEnd, UnusualInputsFromTheHeaderRules)
{
    // A max value of 15 is not scaled, so sample 15 stays 0x0F in the table; the one newline after
    // the header is its only separator, so the leading space is the first red sample, stored as
    // "cb " blue first; missing samples read as 255, making the second pixel white.
    struct Case {
        const char* what;
        Bytes ppm;
        std::string out;      // after "Loading in.ppm"
        Bytes firstColors;    // the first two color-table entries, when written
    } cases[] = {
        {"max value above 255 is refused", Bytes("P6 1 1 65535\n\0\1\0\2\0\3", 19), "....Invalid PPM\n", ""},
        {"width past 2^31-1 is refused", "P6 2147483648 1 255\nabc", "....Invalid PPM\n", ""},
        {"max value 15 keeps samples", Bytes("P6 2 1 15\n\x0F\x01\x02\0\0\0", 16), " (2x1x4)\nWriting in.bmp\n",
         Bytes("\x02\x01\x0F\0\0\0\0\0", 8)},
        {"raster starting with a space is not shifted", "P6 2 1 255\n bcdef", " (2x1x4)\nWriting in.bmp\n",
         Bytes("cb \0fed\0", 8)},
        {"short raster fills with 255", "P6 2 1 255\n\x01\x02\x03", " (2x1x4)\nWriting in.bmp\n",
         Bytes("\x03\x02\x01\0\xFF\xFF\xFF\0", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "in.ppm", c.ppm);
        const RunResult r = RunIn(dir, {"in.ppm"});
        EXPECT_EQ(r.out, "Loading in.ppm" + c.out);
        EXPECT_EQ(r.err, "");
        if (c.firstColors.empty()) continue;
        const Bytes bmp = ReadFile(dir / "in.bmp");
        // 2x1 at 4 bits: 118 bytes of header and table and one 4-byte row.
        ASSERT_EQ(bmp.size(), 122u);
        EXPECT_EQ(bmp.substr(54, 8), c.firstColors);
        // Two pixels share one byte, the first in the high half: indexes 0 and 1 give 0x01, then
        // three padding bytes.
        EXPECT_EQ(bmp.substr(118), Bytes("\x01\0\0\0", 4));
    }
}

TEST(EndToEnd, HelpAndVersion)
{
    const std::string usage = "Usage: pixconv [-o DIR] [-d LIST] [-j N] [-q] [-v] [--palette FILE]\n"
                              "               [--colors N] [--dither METHOD] [--background COLOR] [--frames]\n"
                              "               [--rle] [--netpbm] [--strict] [--] file.ppm|- ...\n";
    const std::string converted = " (1x1x4)\nWriting ";
    struct Case {
        std::vector<std::string> args;
        std::string outStart;  // the standard output starts with this
        std::string err;
        int status;
    } cases[] = {
        {{"--version"}, "pixconv " PIXCONV_VERSION "\n", "", 0},
        {{"--help"}, usage + "\nConverts binary PPM images", "", 0},
        {{"-h"}, usage + "\nConverts binary PPM images", "", 0},
        // A spelling that is no option and names no file is a usage error;
        // a file of an option's name, after the first name, is a file.
        {{"--HELP"}, "", "pixconv: unknown option: --HELP (did you mean --help?)\n" + usage + "Try 'pixconv --help'.\n",
         2},
        {{"red.ppm", "--help"},
         "Loading red.ppm" + converted + "red.bmp\nLoading --help" + converted + "--help.bmp\n", "", 0},
        // Among several arguments, options come first: --version -h prints the version.
        {{"--version", "-h"}, "pixconv " PIXCONV_VERSION "\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ScratchDir dir;
        // Files named like the options exist in every case, so an argument taken as a file
        // converts rather than failing to open.
        for (const char* name : {"red.ppm", "--help", "--version", "-h"}) WriteFile(dir / name, kRedPixel);
        const RunResult r = RunIn(dir, c.args);
        // Only the first outStart.size() bytes of standard output are compared; the rest of the
        // help text is not checked.
        EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    ScratchDir dir;
    const RunResult version = RunIn(dir, {"--version"});
    EXPECT_EQ(version.out, "pixconv " PIXCONV_VERSION "\n");
    // Three numbers with dots between them.
    const std::string number = PIXCONV_VERSION;
    // A version of three dot-separated numbers: exactly two dots and nothing but digits and dots.
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2);
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
