// The options for scripts and pipelines, run through the built program:
// output folder, standard input to standard output, exit statuses, quiet,
// and the causes that -v gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/version.h"
#include "test_support.h"

namespace {

const Bytes kRed = MakePpm(1, 1, {{255, 0, 0}});
const Bytes kMany = MakePpm(20, 15, CyclingColors(300, 257));
const std::string kUsage = "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n";
// After a usage error: every option, and where to read more.
const std::string kOptionsUsage =
    "Usage: pixconv [-o DIR] [-d LIST] [-j N] [-q] [-v] [--palette FILE]\n"
    "               [--colors N] [--dither METHOD] [--background COLOR] [--frames]\n"
    "               [--rle] [--netpbm] [--strict] [--] file.ppm|- ...\n"
    "Try 'pixconv --help'.\n";
const std::string kMissingErr = "\nCannot find missing.ppm.\nCannot find missing.ppm.\nCannot find missing.ppm.";

std::string Converted(const std::string& in, const std::string& out, const char* size = "1x1x4")
{
    return "Loading " + in + " (" + size + ")\nWriting " + out + "\n";
}

// A folder with red.ppm, many.ppm (24-bit), sub/red.ppm, files named -q and
// -x.ppm, and an empty folder out.
void LayOut(const ScratchDir& dir)
{
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    for (const char* name : {"red.ppm", "sub/red.ppm", "-q", "-x.ppm"}) WriteFile(dir / name, kRed);
    WriteFile(dir / "many.ppm", kMany);
}

RunResult RunIn(const ScratchDir& dir, const std::vector<std::string>& args, RunOptions options = {})
{
    options.cwd = dir.path();
    return RunPixconv(args, options);
}

// The names in the folder now that were not among `before`.
std::vector<std::string> NamesAdded(const ScratchDir& dir, const std::vector<std::string>& before)
{
    std::vector<std::string> added;
    for (const std::string& name : dir.List()) {
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    return added;
}

TEST(Options, CommandLines)
{
    std::string deep;  // a missing file 1205 characters deep
    for (int i = 0; i < 300; ++i) deep += "dir/";
    deep += "x.ppm";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        std::vector<std::string> made;  // files the run adds, in sorted order
    } cases[] = {
        // Quiet: lines only for files that fail, the reader's messages as ever.
        {{"-q", "red.ppm", "many.ppm"}, "", "", 0, {"many.bmp", "red.bmp"}},
        {{"--quiet", "missing.ppm", "red.ppm"}, "Loading missing.ppm....Invalid PPM\n", kMissingErr, 0, {"red.bmp"}},
        {{"-q", deep}, "Loading " + deep + "....Invalid PPM\n",
         "\nCannot find " + deep + ".\nCannot find " + deep + ".\nCannot find " + deep + ".", 0, {}},
        // --strict: 1 when a file fails, 0 when none does.
        {{"--strict", "red.ppm", "missing.ppm"}, Converted("red.ppm", "red.bmp") + "Loading missing.ppm....Invalid PPM\n",
         kMissingErr, 1, {"red.bmp"}},
        {{"--strict", "-q", "red.ppm"}, "", "", 0, {"red.bmp"}},
        // -v: the cause on a line of its own after the reader's messages.
        {{"-q", "-v", "--strict", "missing.ppm", "red.ppm"}, "Loading missing.ppm....Invalid PPM\n",
         kMissingErr + "\npixconv: missing.ppm: no such file\n1 converted, 1 failed\n", 1, {"red.bmp"}},
        // The output folder, in each spelling.
        {{"-o", "out", "red.ppm", "many.ppm"}, Converted("red.ppm", "out/red.bmp") +
         Converted("many.ppm", "out/many.bmp", "20x15x24"), "", 0, {"out/many.bmp", "out/red.bmp"}},
        {{"--output-dir", "out/", "sub/red.ppm"}, Converted("sub/red.ppm", "out/red.bmp"), "", 0, {"out/red.bmp"}},
        {{"--output-dir=out", "-q", "sub/red.ppm"}, "", "", 0, {"out/red.bmp"}},
        // Two inputs for one output: the later one is not written.
        {{"-o", "out", "--strict", "red.ppm", "sub/red.ppm"},
         Converted("red.ppm", "out/red.bmp") + "Loading sub/red.ppm (1x1x4)\nWriting out/red.bmp...ERROR WRITING FILE\n",
         "", 1, {"out/red.bmp"}},
        // Options only before the first file name; -- ends them.
        {{"red.ppm", "-q"}, Converted("red.ppm", "red.bmp") + Converted("-q", "-q.bmp"), "", 0, {"-q.bmp", "red.bmp"}},
        {{"--", "-q"}, Converted("-q", "-q.bmp"), "", 0, {"-q.bmp"}},
        {{"-q", "--", "-q", "-x.ppm"}, "", "", 0, {"-q.bmp", "-x.bmp"}},
        {{"-x.ppm"}, Converted("-x.ppm", "-x.bmp"), "", 0, {"-x.bmp"}},
        {{"-q", "--version"}, "pixconv " PIXCONV_VERSION "\n", "", 0, {}},
        // One-letter options bundled; anything else that starts with a dash is a file.
        {{"-qv", "red.ppm", "missing.ppm"}, "Loading missing.ppm....Invalid PPM\n",
         kMissingErr + "\npixconv: missing.ppm: no such file\n1 converted, 1 failed\n", 0, {"red.bmp"}},
        {{"-vqo", "out", "sub/red.ppm"}, "", "", 0, {"out/red.bmp"}},
        {{"-qv", "-x.ppm"}, "", "", 0, {"-x.bmp"}},
        {{"-qv"}, "", kUsage, 255, {}},
        {{"-qo"}, "", "pixconv: -o needs a folder\n" + kOptionsUsage, 2, {}},
        {{"--version", "-h"}, "pixconv " PIXCONV_VERSION "\n", "", 0, {}},
        // No file named: the usage line and -1, whatever the options.
        {{"-q", "--strict"}, "", kUsage, 255, {}},
        {{"--"}, "", kUsage, 255, {}},
        // Usage errors: status 2, nothing converted.
        {{"-o"}, "", "pixconv: -o needs a folder\n" + kOptionsUsage, 2, {}},
        {{"-q", "--output-dir"}, "", "pixconv: --output-dir needs a folder\n" + kOptionsUsage, 2, {}},
        {{"-o", "nowhere", "red.ppm"}, "", "pixconv: no such folder: nowhere\n" + kOptionsUsage, 2, {}},
        {{"-o", "many.ppm", "red.ppm"}, "", "pixconv: not a folder: many.ppm\n" + kOptionsUsage, 2, {}},
        {{"--output-dir=", "red.ppm"}, "", "pixconv: no such folder: \n" + kOptionsUsage, 2, {}},
        {{"red.ppm", "-", "-"}, "", "pixconv: - (the standard input) may be named only once\n" + kOptionsUsage, 2, {}},
        // A mistyped or misplaced option that names no file: a usage error
        // before anything is converted, with the nearest option where one
        // is close.  After "--", and where the file exists, a name.
        {{"--depth", "1", "red.ppm"}, "", "pixconv: unknown option: --depth (did you mean --depths?)\n" + kOptionsUsage,
         2, {}},
        {{"--pallete=gray", "red.ppm"}, "",
         "pixconv: unknown option: --pallete (did you mean --palette?)\n" + kOptionsUsage, 2, {}},
        {{"-D", "1", "red.ppm"}, "", "pixconv: unknown option: -D (did you mean -d?)\n" + kOptionsUsage, 2, {}},
        {{"--quite", "red.ppm"}, "", "pixconv: unknown option: --quite (did you mean --quiet?)\n" + kOptionsUsage, 2, {}},
        {{"--frobnicate", "red.ppm"}, "", "pixconv: unknown option: --frobnicate\n" + kOptionsUsage, 2, {}},
        {{"-y.ppm", "red.ppm"}, "", "pixconv: unknown option: -y.ppm\n" + kOptionsUsage, 2, {}},
        {{"red.ppm", "-o", "out"}, "", "pixconv: options go before the file names: -o\n" + kOptionsUsage, 2, {}},
        {{"red.ppm", "-vq"}, "", "pixconv: options go before the file names: -vq\n" + kOptionsUsage, 2, {}},
        {{"red.ppm", "--depths=8"}, "", "pixconv: options go before the file names: --depths\n" + kOptionsUsage, 2, {}},
        {{"red.ppm", "-x.ppm", "-y.ppm"}, Converted("red.ppm", "red.bmp") + Converted("-x.ppm", "-x.bmp") +
         "Loading -y.ppm....Invalid PPM\n", "\nCannot find -y.ppm.\nCannot find -y.ppm.\nCannot find -y.ppm.", 0,
         {"-x.bmp", "red.bmp"}},
        {{"--", "-y.ppm", "-o"}, "Loading -y.ppm....Invalid PPM\nLoading -o....Invalid PPM\n",
         "\nCannot find -y.ppm.\nCannot find -y.ppm.\nCannot find -y.ppm.\nCannot find -o.\nCannot find -o.\nCannot find -o.",
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        LayOut(dir);
        const std::vector<std::string> before = dir.List();
        const RunResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> made = NamesAdded(dir, before);
        for (const std::string& name : ListFolder(dir / "out")) made.push_back("out/" + name);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.made);
    }
}

// -d and --palette: the depth each image gets, its color table, the causes
// -v gives, and the usage errors.
TEST(Options, DepthsAndPalettes)
{
    const Rgb a{200, 0, 0}, b{0, 0, 200}, c{0, 90, 0}, d{0xDD, 0xDD, 0xDD};
    const auto gray = [](std::uint8_t v) { return Rgb{v, v, v}; };
    std::vector<Rgb> many = {b, a};
    for (int k = 0; k < 198; ++k) many.push_back({static_cast<std::uint8_t>(k), 1, 2});
    const struct {
        const char* name;
        Bytes ppm;
    } files[] = {
        {"c2.ppm", MakePpm(5, 2, {a, b, a, a, b, b, b, a, b, a})},
        {"c16.ppm", MakePpm(16, 3, CyclingColors(48, 16))},
        {"c300.ppm", MakePpm(20, 15, CyclingColors(300, 300))},
        {"pal3.ppm", MakePpm(3, 1, {c, b, a})},
        {"pal200.ppm", MakePpm(200, 1, many)},
        {"outside.ppm", MakePpm(2, 1, {a, d})},
        {"gray17.ppm", MakePpm(3, 1, {gray(34), gray(0), gray(17)})},
        {"gray.ppm", MakePpm(3, 1, {gray(16), gray(0), gray(200)})},
        {"bw.ppm", MakePpm(2, 2, {gray(255), gray(0), gray(0), gray(255)})},
        {"short.ppm", "P6 2 2 255\n\1\2\3\4\5\6"},
        {"rb.ppm", MakePpm(2, 1, {{255, 0, 0}, {0, 0, 255}})},
    };
    std::string colors257;  // #000000 to #000100
    for (int k = 0; k < 257; ++k) {
        char entry[9];
        std::snprintf(entry, sizeof entry, "#%06X", k);
        colors257 += (k ? "," : "") + std::string(entry);
    }
    const auto converted = [](const std::string& name, const std::string& size) {
        return "Loading " + name + ".ppm (" + size + ")\nWriting " + name + ".bmp\n";
    };
    const auto usage = [](const std::string& problem) { return "pixconv: " + problem + "\n" + kOptionsUsage; };
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        int depth;               // of the BMP written, or 0
        std::vector<Rgb> table;  // the color table starts with these
    } cases[] = {
        {{"-d", "24", "c16.ppm"}, converted("c16", "16x3x24"), "", 0, 24, {}},
        {{"-d", "8,24", "c16.ppm"}, converted("c16", "16x3x8"), "", 0, 8, {}},
        // At 1 bit the darker color first: b.
        {{"-d", "24,1,4,8", "c2.ppm"}, converted("c2", "5x2x1"), "", 0, 1, {b, a}},
        {{"-d", "1,4,24", "c16.ppm"}, converted("c16", "16x3x4"), "", 0, 4, {}},
        {{"-v", "-d", "8", "c300.ppm"}, "Loading c300.ppm....Invalid PPM\n",
         "pixconv: c300.ppm: more than 256 colors, more than 8 bits can index\n", 0, 0, {}},
        {{"-v", "-d", "1", "c16.ppm"}, "Loading c16.ppm....Invalid PPM\n",
         "pixconv: c16.ppm: more than 2 colors, more than 1 bit can index\n", 0, 0, {}},
        {{"-d", "24", "missing.ppm"}, "Loading missing.ppm....Invalid PPM\n", "\nCannot find missing.ppm.", 0, 0, {}},
        // A palette file: its order, at the depths it fits, for images whose colors it holds.
        {{"--palette", "pal3.ppm", "c2.ppm"}, converted("c2", "5x2x4"), "", 0, 4, {c, b, a, {0, 0, 0}}},
        {{"--palette=pal200.ppm", "c2.ppm"}, converted("c2", "5x2x8"), "", 0, 8, {b, a}},
        {{"--palette", "pal3.ppm", "outside.ppm"}, converted("outside", "2x1x24"), "", 0, 24, {}},
        {{"-v", "--palette", "pal3.ppm", "outside.ppm"}, converted("outside", "2x1x24"),
         "pixconv: outside.ppm: written at 24 bits: the color #DDDDDD, first at (1, 0), is not in the palette\n", 0, 24,
         {}},
        {{"-v", "--strict", "-d", "8", "--palette", "pal3.ppm", "outside.ppm"}, "Loading outside.ppm....Invalid PPM\n",
         "pixconv: outside.ppm: the color #DDDDDD, first at (1, 0), is not in the palette\n", 1, 0, {}},
        // A palette written out: its order (at 1 bit too, lighter first), #RGB
        // for #RRGGBB, and the same rules as a file's.
        {{"--palette", "#C80000,#0000c8,#005A00", "c2.ppm"}, converted("c2", "5x2x4"), "", 0, 4, {a, b, c}},
        {{"-d", "1,24", "--palette=#F00,#00f", "rb.ppm"}, converted("rb", "2x1x1"), "", 0, 1,
         {{255, 0, 0}, {0, 0, 255}}},
        {{"-d", "1,24", "--palette=#F00,#0f0", "rb.ppm"}, converted("rb", "2x1x24"), "", 0, 24, {}},
        {{"--palette", "./#x", "c2.ppm"}, "", usage("--palette: ./#x: no such file"), 2, 0, {}},
        {{"--palette", "#C80000,#0000C8,#c80000", "c2.ppm"}, "",
         usage("--palette: entry 3 of the list, \"#c80000\", repeats entry 1"), 2, 0, {}},
        {{"--palette", "#C80000,,#0000C8", "c2.ppm"}, "",
         usage("--palette: entry 2 of the list, \"\", is not a color: each is #RRGGBB or #RGB, separated by commas "
               "alone"), 2, 0, {}},
        {{"--palette", "#C80000, #0000C8", "c2.ppm"}, "",
         usage("--palette: entry 2 of the list, \" #0000C8\", is not a color: each is #RRGGBB or #RGB, separated by "
               "commas alone"), 2, 0, {}},
        {{"--palette", colors257, "c2.ppm"}, "",
         usage("--palette: more than 256 colors in the list: a palette holds at most 256"), 2, 0, {}},
        // The gray ramps.
        {{"--palette", "gray", "gray17.ppm"}, converted("gray17", "3x1x4"), "", 0, 4, {gray(0), gray(17), gray(34)}},
        {{"--palette", "gray", "gray.ppm"}, converted("gray", "3x1x8"), "", 0, 8, {gray(0), gray(1), gray(2)}},
        {{"-d", "1,8", "--palette", "gray", "bw.ppm"}, converted("bw", "2x2x1"), "", 0, 1, {gray(0), gray(255)}},
        {{"-d", "1,8", "--palette", "gray", "gray17.ppm"}, converted("gray17", "3x1x8"), "", 0, 8, {gray(0)}},
        {{"--palette", "gray", "c2.ppm"}, converted("c2", "5x2x24"), "", 0, 24, {}},
        // Usage errors, before anything is converted.
        {{"-d", "3", "c2.ppm"}, "", usage("-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"3\""), 2, 0, {}},
        {{"--palette", "missing.ppm", "c2.ppm"}, "", usage("--palette: missing.ppm: no such file"), 2, 0, {}},
        {{"--palette", "c300.ppm", "c2.ppm"}, "", usage("--palette: c300.ppm: more than 256 colors: a palette holds at most 256"),
         2, 0, {}},
        {{"--palette", "short.ppm", "c2.ppm"}, "", usage("--palette: short.ppm: the file ends 6 bytes short of its raster"),
         2, 0, {}},
        {{"-d", "4", "--palette", "pal200.ppm", "c2.ppm"}, "",
         usage("--palette: pal200.ppm has 200 colors: no indexed depth in the list 4 holds them"), 2, 0, {}},
        {{"-d", "24", "--palette", "gray", "c2.ppm"}, "",
         usage("--palette: gray needs an indexed depth (1, 4 or 8) in the list 24"), 2, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Joined(k.args));
        ScratchDir dir;
        for (const auto& file : files) WriteFile(dir / file.name, file.ppm);
        const RunResult r = RunIn(dir, k.args);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.status, k.status);
        const std::string input = k.args.back();
        const Bytes bmp = ReadFile(dir / (input.substr(0, input.size() - 4) + ".bmp"));
        if (k.depth == 0) {
            EXPECT_EQ(bmp, "");
            continue;
        }
        ASSERT_GE(bmp.size(), 54 + 4 * k.table.size());
        EXPECT_EQ(U16At(bmp, 28), k.depth);
        for (std::size_t i = 0; i < k.table.size(); ++i) {
            EXPECT_EQ(bmp.substr(54 + 4 * i, 4), Bytes({static_cast<char>(k.table[i].b), static_cast<char>(k.table[i].g),
                                                        static_cast<char>(k.table[i].r), 0}))
                << "entry " << i;
        }
    }
}

// --netpbm through the program: output names, outputs that collide, depths,
// the warnings and refusals of -v and --strict, and streams.
TEST(Options, Netpbm)
{
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"a.ppm", kRed},
        {"a.pgm", "P5 1 1 255\n\x80"},
        {"b.PBM", "P1 2 1 10"},
        {"c.pnm", "P2 2 1 100\n50 100"},
        {"d.Pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc"},
        {"short.pgm", "P2 3 1 255\n1 2"},
        {"gray.pgm", "P2 2 1 255\n0 255"},
        {"e.png", "\x89PNG\r\n"},
    };
    RunOptions endless;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        std::vector<std::string> made;
    } cases[] = {
        {{"--netpbm", "b.PBM", "c.pnm", "d.Pam", "x.pgm"},
         "Loading b.PBM (2x1x4)\nWriting b.bmp\nLoading c.pnm (2x1x4)\nWriting c.bmp\nLoading d.Pam (1x1x4)\n"
         "Writing d.bmp\nLoading x.pgm....Invalid PPM\n",
         "\nCannot find x.pgm.\nCannot find x.pgm.\nCannot find x.pgm.", 0, {"b.bmp", "c.bmp", "d.bmp"}},
        {{"-q", "-d", "1,24", "--netpbm", "b.PBM"}, "", "", 0, {"b.bmp"}},
        // What else --netpbm refuses says what it reads.
        {{"-v", "--netpbm", "e.png"}, "Loading e.png....Invalid PPM\n",
         "pixconv: e.png: not a Netpbm image: it starts with \"\\x89PNG\", where a Netpbm image starts with \"P1\" to "
         "\"P7\" (PBM, PGM, PPM or PAM)\n", 0, {}},
        // a.ppm and a.pgm give one name: the later one is not written.
        {{"-v", "-q", "--netpbm", "a.ppm", "a.pgm"}, "Writing a.bmp...ERROR WRITING FILE\n",
         "pixconv: a.bmp: not replaced: written from an earlier file in this run\n1 converted, 1 failed\n", 0, {"a.bmp"}},
        {{"-v", "-q", "--netpbm", "c.pnm", "short.pgm"}, "",
         "pixconv: c.pnm: warning: 1 sample of maximum value 100 did not map exactly to 0 to 255 and was rounded\n"
         "pixconv: short.pgm: warning: the file ends 1 sample short of its raster; the missing pixels are white\n"
         "2 converted, 0 failed\n",
         0, {"c.bmp", "short.bmp"}},
        {{"-v", "--strict", "-q", "--netpbm", "c.pnm", "short.pgm"},
         "Loading c.pnm....Invalid PPM\nLoading short.pgm....Invalid PPM\n",
         "pixconv: c.pnm: 1 sample of maximum value 100 do not map exactly to 0 to 255 (--strict)\n"
         "pixconv: short.pgm: the file ends at least 1 sample short of its raster (--strict)\n0 converted, 2 failed\n", 1,
         {}},
        // Without --netpbm, as ever.
        {{"-v", "-q", "c.pnm"}, "Loading c.pnm....Invalid PPM\n",
         "pixconv: c.pnm: a plain-text PGM, grayscale (P2): only binary PPM (P6) is supported (--netpbm reads it)\n", 0,
         {}},
        // A palette image of another form.
        {{"-q", "--netpbm", "--palette", "gray.pgm", "-d", "1", "b.PBM"}, "", "", 0, {"b.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        for (const auto& file : files) WriteFile(dir / file.name, file.bytes);
        const std::vector<std::string> before = dir.List();
        const RunResult r = RunIn(dir, c.args, endless);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(NamesAdded(dir, before), c.made);
    }
}

// Netpbm images through pipes that go on after them: a plain raster is kept
// up to its last sample, a raw one up to its last byte.
TEST(Options, NetpbmStreams)
{
    ScratchDir dir;
    const std::string exe = PIXCONV_EXE;
    const RunResult r = RunShell(
        "cd '" + dir.path() + "' && for image in 'P2 2 1 255\\n1 2' 'P1 3 1 101' "
        "'P7\\nWIDTH 1\\nHEIGHT 1\\nDEPTH 1\\nMAXVAL 255\\nENDHDR\\nx' 'P6 1 1 65535\\n\\1\\1\\2\\2\\3\\3'; "
        "do (printf \"$image\"; cat /dev/zero) | timeout 10 '" + exe + "' --netpbm - 2>&1 > o.bmp | head -n 1; done");
    EXPECT_EQ(r.out, "Loading - (2x1x4)\nLoading - (3x1x4)\nLoading - (1x1x4)\nLoading - (1x1x4)\n");
}

// What -v says after each kind of failure, and the warning for a short file.
TEST(Options, VerboseCauses)
{
    const std::string ok = " (1x1x4)\nWriting in.bmp\n";
    const std::string refused = "....Invalid PPM\n";
    const Bytes noFile = "(no file)";
    const Bytes folder = "(a folder)";
    struct Case {
        const char* what;
        Bytes ppm;                // the bytes of in.ppm, or one of the two above
        std::string out;          // after "Loading in.ppm"
        std::string cause;        // the -v line after "pixconv: "
    } cases[] = {
        {"no such file", noFile, refused, "in.ppm: no such file"},
        {"a folder", folder, refused, "in.ppm: is a folder"},
        {"empty", Bytes(), refused, "in.ppm: the file is empty"},
        {"plain PPM", "P3 1 1 255\n0 0 0\n", refused, "in.ppm: a plain-text PPM (P3): only binary PPM (P6) is supported (--netpbm reads it)"},
        {"PGM", "P5 1 1 255\nx", refused, "in.ppm: a binary PGM, grayscale (P5): only binary PPM (P6) is supported (--netpbm reads it)"},
        {"plain PGM", "P2 1 1 255\n0", refused, "in.ppm: a plain-text PGM, grayscale (P2): only binary PPM (P6) is supported (--netpbm reads it)"},
        {"PBM", "P4 8 1\nx", refused, "in.ppm: a binary PBM, black and white (P4): only binary PPM (P6) is supported (--netpbm reads it)"},
        {"plain PBM", "P1 1 1\n0", refused, "in.ppm: a plain-text PBM, black and white (P1): only binary PPM (P6) is supported (--netpbm reads it)"},
        {"PNG", "\x89PNG\r\n", refused,
         "in.ppm: not a PPM image: it starts with \"\\x89PNG\", where a PPM image starts with \"P6\""},
        {"one byte", "P", refused, "in.ppm: not a PPM image: it starts with \"P\", where a PPM image starts with \"P6\""},
        {"two-byte samples", "P6 1 1 65535\n\0\1\0\2\0\3", refused,
         "in.ppm: samples of two bytes (maximum value 65535, above 255) are not supported (--netpbm reads them)"},
        {"number too large", "P6 1 4294967296 255\nabc", refused,
         "in.ppm: a header number too large: the height is above 2147483647"},
        {"a sign", "P6 1 -1 255\nabc", refused, "in.ppm: the header is not valid: \"-\" where the height should be a number"},
        {"ends in a number", "P6 1 1 25", refused, "in.ppm: the header ends early, at the maximum value"},
        {"ends before a number", "P6 1 ", refused, "in.ppm: the header ends early, at the height"},
        {"no raster", "P6 1 1 255\n\n", refused, "in.ppm: the header ends early: no raster after the maximum value"},
        {"width 0", "P6 0 5 255\nabc", refused, "in.ppm: the image is 0x5 pixels: a BMP file needs a width and a height of 1 or more"},
        {"too large", "P6 100000 100000 255\nabc", refused,
         "in.ppm: too large for a BMP file: 100000x100000 pixels take 5000000118 bytes at 4 bits, over the format's "
         "limit of 4 GiB (4294967295 bytes)"},
        {"short file", "P6 1 1 255\nab", ok, "in.ppm: warning: the file ends 1 byte short of its raster; the missing pixels are white"},
        {"shorter file", "P6 2 1 255\nab", " (2x1x4)\nWriting in.bmp\n",
         "in.ppm: warning: the file ends 4 bytes short of its raster; the missing pixels are white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.ppm == folder) {
            ASSERT_EQ(mkdir((dir / "in.ppm").c_str(), 0755), 0);
        } else if (c.ppm != noFile) {
            WriteFile(dir / "in.ppm", c.ppm);
        }
        const RunResult r = RunIn(dir, {"-v", "in.ppm"});
        EXPECT_EQ(r.out, "Loading in.ppm" + c.out);
        const std::string cause = "pixconv: " + c.cause + "\n";
        ASSERT_GE(r.err.size(), cause.size());
        EXPECT_EQ(r.err.substr(r.err.size() - cause.size()), cause);
    }
}

TEST(Options, VerboseCausesOfWriteFailures)
{
    ScratchDir dir;
    LayOut(dir);
    ASSERT_EQ(mkdir((dir / "folder.bmp").c_str(), 0755), 0);
    WriteFile(dir / "folder.ppm", kRed);
    RunOptions limited;
    limited.fileSizeLimit = 500;
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        std::string causes;
    } cases[] = {
        {{"-v", "folder.ppm"}, {}, "pixconv: folder.bmp: is a folder\n"},
        {{"-v", "many.ppm"}, limited, "pixconv: many.bmp: too large for this file system or the file-size limit\n"},
        {{"-v", "-q", "-o", "out", "red.ppm", "sub/red.ppm", "many.ppm"}, {},
         "pixconv: out/red.bmp: not replaced: written from an earlier file in this run\n2 converted, 1 failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = RunIn(dir, c.args, c.options);
        EXPECT_EQ(r.err, c.causes);
        EXPECT_NE(r.out.find("...ERROR WRITING FILE\n"), std::string::npos);
    }
}

// Permissions, with the program run as an unprivileged user.
TEST(Options, VerboseCausesOfPermissions)
{
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
    WriteFile(dir / "secret.ppm", kRed);
    ASSERT_EQ(chmod((dir / "secret.ppm").c_str(), 0), 0);
    WriteFile(dir / "red.ppm", kRed);
    RunOptions options;
    options.unprivileged = true;
    if (geteuid() != 0 && access((dir / "secret.ppm").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not apply";

    const RunResult r = RunIn(dir, {"-v", "-q", "--strict", "-o", "locked", "secret.ppm", "red.ppm"}, options);
    EXPECT_EQ(r.out, "Loading secret.ppm....Invalid PPM\nWriting locked/red.bmp...ERROR WRITING FILE\n");
    EXPECT_EQ(r.err,
              "\nCannot find secret.ppm.\nCannot find secret.ppm.\nCannot find secret.ppm.\n"
              "pixconv: secret.ppm: permission denied\n"
              "pixconv: locked/red.bmp: permission denied: the output folder is not writable\n"
              "0 converted, 2 failed\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Options, StandardInputToStandardOutput)
{
    ScratchDir dir;
    LayOut(dir);
    ASSERT_EQ(RunIn(dir, {"many.ppm", "red.ppm"}).status, 0);
    const Bytes manyBmp = ReadFile(dir / "many.bmp");
    const Bytes redBmp = ReadFile(dir / "red.bmp");

    RunOptions many;
    many.stdinBytes = kMany;
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        Bytes out;
        std::string err;
        int status;
    } cases[] = {
        // Only the BMP on the standard output, progress on the standard error.
        {{"-"}, many, manyBmp, "Loading - (20x15x24)\nWriting -\n", 0},
        {{"-q", "-"}, many, manyBmp, "", 0},
        // With an output folder the named files go there, "-" to the output.
        {{"-q", "-o", "out", "red.ppm", "-"}, many, manyBmp, "", 0},
        // A failing filter fails the run, even without --strict.
        {{"-v", "-"}, {}, "", "Loading -....Invalid PPM\npixconv: -: the standard input is empty\n", 1},
        {{"-q", "-", "red.ppm"}, {}, "", "Loading -....Invalid PPM\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        const RunResult r = RunIn(dir, c.args, c.options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(ReadFile(dir / "out/red.bmp"), redBmp);
}

// The standard input reads as the same file would: here a raster that
// starts with bytes the header's separator skip could take for its own.
TEST(Options, StandardInputReadsLikeAFile)
{
    for (const Bytes& ppm : {Bytes("P6 2 1 255\n#\n\r\t b"), Bytes("P6 1 1 255\n\n\n"), Bytes("P6 3 1 255\nab")}) {
        ScratchDir dir;
        WriteFile(dir / "in.ppm", ppm);
        const RunResult fromFile = RunIn(dir, {"in.ppm"});
        RunOptions options;
        options.stdinBytes = ppm;
        const RunResult fromStdin = RunIn(dir, {"-"}, options);
        EXPECT_EQ(fromStdin.out, ReadFile(dir / "in.bmp"));
        std::string progress = fromFile.out;
        for (const char* name : {"in.ppm", "in.bmp"}) {
            if (progress.find(name) != std::string::npos) progress.replace(progress.find(name), 6, "-");
        }
        EXPECT_EQ(fromStdin.err, progress);
    }
}

// A few bytes on the standard input that claim a large image: bounded memory,
// and a write that fails (a file-size limit) fails the run cleanly.
TEST(Options, LargeClaimOnTheStandardInput)
{
    ScratchDir dir;
    RunOptions options;
    options.stdinBytes = "P6 20000 20000 255\nx";
    options.fileSizeLimit = 1 << 20;
    const RunResult r = RunIn(dir, {"-v", "-"}, options);
    EXPECT_EQ(r.err, "Loading - (20000x20000x4)\n"
                     "pixconv: -: warning: the file ends 1199999999 bytes short of its raster; the missing pixels are white\n"
                     "Writing -...ERROR WRITING FILE\n"
                     "pixconv: -: too large for this file system or the file-size limit\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.peakRssKb, 200000000 / 1024 * 5 / 4 + 64 * 1024);
}

TEST(Options, NoBmpOnATerminal)
{
    ScratchDir dir;
    RunOptions options;
    options.stdinBytes = kRed;
    options.stdoutTerminal = true;
    const RunResult r = RunIn(dir, {"-"}, options);
    EXPECT_EQ(r.err, "pixconv: the standard output is a terminal: redirect it to a file or a pipe for the BMP of -\n" +
                         kOptionsUsage);
    EXPECT_EQ(r.status, 2);
}

// Both streams in one place, as on a terminal: with -v the reader's last
// message is ended, so "....Invalid PPM" and the cause stand on lines of
// their own.
TEST(Options, VerboseLinesInOneStream)
{
    ScratchDir dir;
    LayOut(dir);
    RunOptions options;
    options.mergeStreams = true;
    const RunResult r = RunIn(dir, {"-v", "missing.ppm", "red.ppm"}, options);
    // The run's summary after every file's lines.
    EXPECT_EQ(r.out, "Loading missing.ppm" + kMissingErr + "\n....Invalid PPM\npixconv: missing.ppm: no such file\n" +
                         Converted("red.ppm", "red.bmp") + "1 converted, 1 failed\n");
    EXPECT_EQ(r.status, 0);
}

// Real pipes through a shell: the BMP arrives whole, and a reader that goes
// away early fails that file without stopping the run.
TEST(Options, Pipelines)
{
    ScratchDir dir;
    LayOut(dir);
    WriteFile(dir / "big.ppm", MakePpm(400, 300, CyclingColors(120000, 1000)));
    ASSERT_EQ(RunIn(dir, {"big.ppm"}).status, 0);
    const std::string exe = PIXCONV_EXE;
    const std::string script =
        "cd '" + dir.path() + "' && cat big.ppm | '" + exe + "' - | cmp - big.bmp && echo same && "
        "{ '" + exe + "' -v - red.ppm < big.ppm 2>err | head -c 10 > /dev/null; } && "
        "test -f red.bmp && grep -c 'pixconv: -: Broken pipe' err && "
        "{ '" + exe + "' -v - < red.ppm > /dev/full 2>>err; echo \"status $?\"; } && tail -n 1 err";
    const RunResult r = RunShell(script);
    EXPECT_EQ(r.out, "same\n1\nstatus 1\npixconv: -: the disk is full\n");
}

}  // namespace
