// The opt-in kinds of output: 16 bits (RGB565), run-length encoding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>

#include "bmp/bmp_writer.h"
#include "bmp/run_length.h"
#include "input/ppm_reader.h"
#include "reduce/color_space.h"
#include "test_support.h"

namespace {

// A sample widened from `bits` bits as readers widen it, by repeating its
// top bits.
std::uint8_t Widened(unsigned value, int bits)
{
    // Puts the `bits`-bit value in the top bits of the byte and fills the low bits with its own
    // top bits, so 0 maps to 0 and the largest value to 255. For 5 bits 31 gives 248 | 7 = 255 and
    // 1 gives 8; for 6 bits 1 gives 4 and 32 gives 128 | 2 = 130. It needs `value` below 2 to the
    // `bits` and `bits` from 4 to 8, or the right shift goes negative.
    return static_cast<std::uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// The color of a 16-bit code.
Rgb ColorOf565(unsigned code)
{
    // Red is the top 5 bits, green bits 5 to 10, blue the low 5 bits. Code 0x0021 gives (0, 4, 8)
    // and 0x081F gives (8, 0, 255), the two codes the depth-rule test below checks.
    return {Widened(code >> 11, 5), Widened(code >> 5 & 63, 6), Widened(code & 31, 5)};
}

TEST(Rgb565, EveryCodeRoundTripsAndLandsAtItsPlace)
{
    // All 65536 colors that 16 bits hold, pixel i the color of code i.
    std::vector<Rgb> pixels;
    // Every color comes from ColorOf565, so every pixel is exact in 16 bits, yet 65536 colors fit
    // no indexed depth.
    for (unsigned code = 0; code < 65536; ++code) pixels.push_back(ColorOf565(code));
    ScratchDir dir;
    WriteFile(dir / "all.ppm", MakePpm(256, 256, pixels));
    RunOptions options;
    options.cwd = dir.path();
    // 16 is listed before 24 and every color is exact, so the file must come out at 16 bits.
    ASSERT_EQ(RunPixconv({"-q", "-d", "16,24", "all.ppm"}, options).status, 0);
    const Bytes bmp = ReadFile(dir / "all.bmp");
    // 14 bytes of file header, 40 of info header and 12 of channel masks make the 66-byte offset.
    // Each row of 256 pixels is 512 bytes, already a multiple of 4, so no row needs padding.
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
            // The BMP stores rows bottom-up, so image row y sits at file row 255 - y, each 512
            // bytes long. Pixel i was given code i, so the stored value must be y * 256 + x.
            const std::size_t at = 66 + (255 - y) * 512 + 2 * x;
            ASSERT_EQ(U16At(bmp, at), y * 256 + x) << x << ", " << y;
        }
    }
}

// Each case runs with -qv prepended, so the standard error holds only the causes and warnings, and
// a depth of 0 means no BMP may be written.
TEST(Rgb565, DepthRuleAndRefusals)
{
    // Widened green 4 is exact; 5 to 7 are not.  White ends a short file.
    const Bytes exact = MakePpm(3, 1, {{0, 4, 8}, {255, 255, 255}, {8, 0, 255}});
    // In off the first pixel that 16 bits cannot hold is (0, 5, 0), the fifth pixel, at (1, 1).
    // Green 5 falls between the widened levels 4 and 8, so that is the color the refusal names.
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
        // Cutting 3 bytes removes exactly the last pixel, (8, 0, 255), which the reader fills with
        // white, 0xFFFF.
        WriteFile(dir / "short.ppm", exact.substr(0, exact.size() - 3));
        RunOptions options;
        options.cwd = dir.path();
        std::vector<std::string> args = {"-qv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The input name with its four-letter ".ppm" removed, plus ".bmp".
        const std::string out = dir / (c.args.back().substr(0, c.args.back().size() - 4) + ".bmp");
        // The BMP must exist exactly when a depth is expected, so a refused file leaves nothing
        // behind.
        ASSERT_EQ(FileExists(out), c.depth > 0);
        if (c.depth == 0) continue;
        const Bytes bmp = ReadFile(out);
        EXPECT_EQ(U16At(bmp, 28), c.depth);
        // Three pixels of 2 bytes make 6 bytes, padded to an 8-byte row. Only short.ppm has white,
        // 0xFFFF, as its last pixel.
        if (c.depth == 16) {
            // 0,4,8 -> 0x0021; white; 8,0,255 -> 0x081F; then padding.
            EXPECT_EQ(bmp.substr(66), Bytes("\x21\x00\xFF\xFF", 4) +
                                          (c.args.back() == "short.ppm" ? Bytes("\xFF\xFF", 2) : Bytes("\x1F\x08", 2)) +
                                          Bytes(2, '\0'));
        }
    }
}

// Decodes a run-length stream of `height` rows of `width` pixels, checking
// every rule the writer keeps (bmp/run_length.h); the pixels as one index a
// byte, bottom row first.  Fails the test at the first broken rule.
std::vector<std::vector<int>> DecodeStrictly(const Bytes& stream, std::int64_t width, std::int64_t height, int depth)
{
    // Starts with one empty row, which receives pixels until an end-of-line escape opens the next.
    std::vector<std::vector<int>> rows(1);
    std::size_t at = 0;
    // Reads the next byte. Past the end it records a failure and returns 0, so a truncated stream
    // ends in a failed test rather than an out-of-range read.
    const auto byte = [&]() -> int {
        EXPECT_LT(at, stream.size()) << "the stream ends early";
        return at < stream.size() ? static_cast<unsigned char>(stream[at++]) : 0;
    };
    while (at < stream.size()) {
        // Every item starts with a pair: a count and a value, or 0 and an escape code.
        const int count = byte(), value = byte();
        if (count > 0) {
            // An encoded run repeats one byte. At 8 bits each pixel is that byte. At 4 bits the
            // pixels alternate its high and low nibble, high first, so 5 pixels of 0x73 decode as
            // 7, 3, 7, 3, 7.
            for (int k = 0; k < count; ++k) rows.back().push_back(depth == 8 ? value : (k % 2 ? value & 15 : value >> 4));
        } else if (value == 0 || value == 1) {
            // `last` is true while the row being filled is the image's final row.
            const bool last = static_cast<std::int64_t>(rows.size()) == height;
            EXPECT_EQ(static_cast<std::int64_t>(rows.back().size()), width) << "a line ended before its last pixel";
            // Every row but the last must close with end of line (0), and the last must close with
            // end of bitmap (1) alone, with no end of line before it.
            EXPECT_EQ(value == 1, last) << "end of bitmap not after the last row, or end of line after it";
            if (value == 1 || last) break;
            rows.emplace_back();
        } else if (value == 2) {
            // The writer's rules allow no delta, so any delta fails the test.
            ADD_FAILURE() << "a delta";
            break;
        } else {
            // Escape values 3 to 255 give an absolute run of that many literal pixels.
            if (depth == 4) {
                EXPECT_EQ(value % 2, 0) << "an absolute run of odd length at 4 bits";
            }
            // At 4 bits two pixels share a byte, so a run of 5 takes 3 bytes; at 8 bits a run of 5
            // takes 5.
            const int bytes = depth == 8 ? value : (value + 1) / 2;
            // Pixels are taken only while the whole run lies inside the stream, so a short stream
            // never reads past its end.
            for (int k = 0; k < value && at + static_cast<std::size_t>(bytes) <= stream.size(); ++k) {
                const int packed = static_cast<unsigned char>(stream[at + static_cast<std::size_t>(depth == 8 ? k : k / 2)]);
                rows.back().push_back(depth == 8 ? packed : (k % 2 ? packed & 15 : packed >> 4));
            }
            at += static_cast<std::size_t>(bytes);
            // The literal bytes of an absolute run are padded to an even count, so an odd count
            // must be followed by one zero byte.
            if (bytes % 2) {
                EXPECT_EQ(byte(), 0) << "padding";
            }
        }
        // After every item the current row may not hold more than `width` pixels; a run that
        // spills over would shift every later pixel.
        if (static_cast<std::int64_t>(rows.back().size()) > width) {
            ADD_FAILURE() << "a run crosses the row's end";
            break;
        }
    }
    // Once decoding stops at the end of bitmap, every byte must have been used.
    EXPECT_EQ(at, stream.size()) << "bytes after the end of bitmap";
    return rows;
}

bool Collect(void* context, const void* data, std::size_t size)
{
    // Appends each chunk the encoder hands over to the Bytes that `context` points to, and returns
    // true on every call.
    static_cast<Bytes*>(context)->append(static_cast<const char*>(data), size);
    return true;
}

TEST(RunLength, EncodesEveryKindOfRowExactly)
{
    // A fixed seed makes the random rows the same on every run, so a failure can be reproduced.
    std::mt19937 random(2026);
    // Rows of each kind at widths around the 255-pixel runs.
    const std::vector<std::string> kinds = {"noise", "runs", "pairs", "steps", "mixed", "one color"};
    for (const int depth : {4, 8}) {
        const int colors = 1 << depth;
        // The widths sit around one run of 255 pixels (254 to 257) and two (509 to 511), where the
        // writer must split long runs, plus very small widths and 1001.
        for (const std::int64_t width : {1, 2, 3, 4, 5, 6, 7, 254, 255, 256, 257, 509, 510, 511, 1001}) {
            for (const std::string& kind : kinds) {
                SCOPED_TRACE(kind + " at " + std::to_string(depth) + " bits, " + std::to_string(width) + " wide");
                const std::int64_t height = 3;
                std::vector<std::vector<int>> rows;
                for (std::int64_t y = 0; y < height; ++y) {
                    std::vector<int> row;
                    for (std::int64_t x = 0; x < width; ++x) {
                        // The noise value is drawn for every pixel, even where the kind then
                        // replaces it.
                        const int noise = static_cast<int>(random() % static_cast<unsigned>(colors));
                        int value = noise;
                        // Row 0 changes value at every pixel, row 1 every 4 and row 2 every 7,
                        // taken modulo the number of colors.
                        if (kind == "runs") value = static_cast<int>(x / (1 + y * 3)) % colors;
                        // At 4 bits these alternating pixels pack to the one byte 0x73 and can be
                        // encoded as a single run. Steps gives runs of 2 (0, 0, 1, 1, 2, 2, 0,
                        // ...), and mixed alternates 40-pixel stretches of the row's constant
                        // value y with noise.
                        if (kind == "pairs") value = x % 2 ? 3 : 7;
                        if (kind == "steps") value = static_cast<int>((x / 2) % 3);
                        if (kind == "mixed") value = (x / 40) % 2 ? noise : static_cast<int>(y);
                        if (kind == "one color") value = 5;
                        row.push_back(value);
                    }
                    rows.push_back(row);
                }
                // Packed as the bitmap holds them.
                const std::uint64_t rowLength = BmpStride(static_cast<std::uint64_t>(width), depth);
                // Rows padded to the length BmpStride gives, zeroed, so the OR below sets only
                // each pixel's own bits. The buffer's first row is the first row the encoder
                // emits.
                std::vector<unsigned char> bits(static_cast<std::size_t>(rowLength * height));
                for (std::int64_t y = 0; y < height; ++y) {
                    for (std::int64_t x = 0; x < width; ++x) {
                        unsigned char& at = bits[static_cast<std::size_t>(y * rowLength) + static_cast<std::size_t>(x * depth / 8)];
                        // At 4 bits an even x goes in the high nibble and an odd x in the low one,
                        // as the decoder reads them.
                        at |= static_cast<unsigned char>(depth == 8 ? rows[y][x] : rows[y][x] << (x % 2 ? 0 : 4));
                    }
                }
                Bytes stream;
                const std::int64_t size = EncodeRunLength(bits.data(), rowLength, width, height, depth, RleSink{Collect, &stream});
                EXPECT_EQ(size, static_cast<std::int64_t>(stream.size()));
                // Run again with a default-constructed RleSink, the encoder must report the same
                // size it just wrote.
                EXPECT_EQ(EncodeRunLength(bits.data(), rowLength, width, height, depth, RleSink{}), size);
                EXPECT_EQ(DecodeStrictly(stream, width, height, depth), rows);
                // Width 510, for example, needs 2 runs, so 4 + 2 = 6 bytes a row and at most 18
                // bytes in all.
                if (kind == "one color" || (kind == "pairs" && depth == 4)) {
                    // One encoded run of 255 pixels at most: two bytes for each, and the end of the row.
                    EXPECT_LE(size, height * (2 * ((width + 254) / 255) + 2));
                }
                // Above this, incompressible rows would cost more than one tenth over their packed
                // size.
                if (kind == "noise" && width >= 254) {
                    // Absolute runs: under 1.1 times the packed pixels.
                    EXPECT_LT(size, static_cast<std::int64_t>(rowLength * height * 11 / 10));
                }
            }
        }
    }
}

TEST(RunLength, FilesAndWhatTheyLeaveAlone)
{
    ScratchDir dir;
    // The comments give the depth each file should get from the list 1,4,8,16,24, and only the 4-
    // and 8-bit ones are run-length encoded.
    const Bytes sixteen = MakePpm(40, 3, CyclingColors(120, 16));  // 4 bits
    const std::vector<Rgb> colors = CyclingColors(12, 12);
    std::vector<Rgb> wide;  // 8 bits: 12 colors in runs of 10, and 188 more
    for (std::size_t i = 0; i < 120; ++i) wide.push_back(colors[i / 10]);
    for (const Rgb& more : CyclingColors(200, 200)) wide.push_back({more.r, more.g, static_cast<std::uint8_t>(more.b ^ 0x80)});
    const Bytes many = MakePpm(40, 8, wide);
    const Bytes two = MakePpm(9, 2, CyclingColors(18, 2));                           // 1 bit: not encoded
    const Bytes photo = MakePpm(20, 20, CyclingColors(400, 400));                    // 24 bits: not encoded
    const Bytes exact565 = MakePpm(2, 1, {{0, 4, 8}, {255, 255, 255}});              // 16 bits: not encoded
    WriteFile(dir / "sixteen.ppm", sixteen);
    WriteFile(dir / "many.ppm", many);
    WriteFile(dir / "two.ppm", two);
    WriteFile(dir / "photo.ppm", photo);
    WriteFile(dir / "c565.ppm", exact565);
    RunOptions options;
    options.cwd = dir.path();
    const std::vector<std::string> names = {"sixteen.ppm", "many.ppm", "two.ppm", "photo.ppm", "c565.ppm"};
    // The same files are written without --rle first; their headers and pixels are the reference
    // for the encoded files.
    std::vector<std::string> plainArgs = {"-q", "-d", "1,4,8,16,24", "-o", "."};
    plainArgs.insert(plainArgs.end(), names.begin(), names.end());
    ASSERT_EQ(RunPixconv(plainArgs, options).status, 0);
    std::map<std::string, Bytes> plain;
    for (const std::string& name : names) plain[name] = ReadFile(dir / (name.substr(0, name.size() - 4) + ".bmp"));
    std::vector<std::string> rleArgs = {"-qv", "--rle", "-d", "1,4,8,16,24", "-o", "."};
    rleArgs.insert(rleArgs.end(), names.begin(), names.end());
    const RunResult r = RunPixconv(rleArgs, options);
    ASSERT_EQ(r.status, 0);
    // sixteen: each row one absolute run of 40 pixels (22 bytes) and its end
    // (2), against 20 bytes; many: 3 rows of four runs of 10 (10 bytes with
    // the end) and 5 rows of 40 absolute (44), 250 bytes against 320.
    EXPECT_EQ(r.err, "pixconv: sixteen.ppm: warning: run-length encoded in 190 bytes, more than the 178 bytes of the "
                     "file without it\n"
                     "pixconv: many.ppm: run-length encoded in 1328 bytes, 95% of the 1398 bytes of the file without it\n"
                     "5 converted, 0 failed\n");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes bmp = ReadFile(dir / (name.substr(0, name.size() - 4) + ".bmp"));
        const int depth = U16At(bmp, 28);
        // At 1, 16 and 24 bits --rle must change nothing, byte for byte.
        if (depth != 4 && depth != 8) {
            EXPECT_EQ(bmp, plain[name]);
            continue;
        }
        // The header says what the stream is and how long; the table is as ever.
        const Bytes& before = plain[name];
        const std::uint32_t offBits = U32At(bmp, 10);
        EXPECT_EQ(offBits, U32At(before, 10));
        EXPECT_EQ(U32At(bmp, 2), bmp.size());
        // Compression 1 is BI_RLE8 and 2 is BI_RLE4.
        EXPECT_EQ(U32At(bmp, 30), depth == 8 ? 1u : 2u);
        EXPECT_EQ(U32At(bmp, 34), bmp.size() - offBits);
        // The color table, between the 54 bytes of headers and the pixels, must equal the plain
        // file's, because the pixel offset is unchanged too.
        EXPECT_EQ(bmp.substr(14 + 40, offBits - 54), before.substr(14 + 40, offBits - 54));
        // The pixels decode to the plain file's.
        const std::int64_t width = 40, height = static_cast<std::int32_t>(U32At(bmp, 22));
        const auto rows = DecodeStrictly(bmp.substr(offBits), width, height, depth);
        const std::uint64_t stride = BmpStride(width, depth);
        for (std::int64_t y = 0; y < height && y < static_cast<std::int64_t>(rows.size()); ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                // Both files store rows bottom first, so decoded row y matches the plain file's
                // row y at offBits + y * stride.
                const unsigned packed = static_cast<unsigned char>(before[offBits + y * stride + x * depth / 8]);
                const int index = depth == 8 ? static_cast<int>(packed) : static_cast<int>(x % 2 ? packed & 15 : packed >> 4);
                ASSERT_EQ(rows[y][x], index) << x << ", " << y;
            }
        }
    }
}

}  // namespace

namespace {

// A PAM of RGB_ALPHA pixels (red, green, blue, alpha), of one or two bytes
// a sample.
Bytes MakeRgbaPam(int width, int height, int maxValue, const std::vector<std::array<unsigned, 4>>& pixels)
{
    // Samples are stored after ENDHDR in the order red, green, blue, alpha.
    Bytes pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                "\nDEPTH 4\nMAXVAL " + std::to_string(maxValue) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (const auto& pixel : pixels) {
        for (const unsigned sample : pixel) {
            // Above 255, each sample takes two bytes, high byte first. Values are not checked
            // against maxValue.
            if (maxValue > 255) pam += static_cast<char>(sample >> 8);
            pam += static_cast<char>(sample & 0xFF);
        }
    }
    return pam;
}

TEST(Alpha, KeptAtThirtyTwoBitsAndRefusedElsewhere)
{
    // The first pixel's alpha of 128 makes the image not opaque, so only 32 bits can keep it
    // without a background.
    const Bytes eight = MakeRgbaPam(3, 1, 255, {{255, 0, 0, 128}, {1, 2, 3, 0}, {9, 8, 7, 255}});
    // 16-bit samples: 257 v is v exactly; 32768 of 65535 is 127.5, rounded up.
    const Bytes sixteen = MakeRgbaPam(2, 1, 65535, {{65535, 257 * 10, 0, 32768}, {0, 0, 65535, 65535}});
    const Bytes opaque = MakePpm(2, 1, {{1, 2, 3}, {4, 5, 6}});
    const std::string refusal = "pixconv: a.pam: the pixel at (0, 0) is not opaque (alpha 128 of 255), and a BMP file "
                                "of these depths holds no transparency: -d 32 keeps it, --background COLOR flattens it\n";
    struct Case {
        std::string name;
        Bytes file;
        std::vector<std::string> args;
        std::string err;
        // With one row there is no reordering, so the pixels are the samples in blue, green, red,
        // alpha order: (255, 0, 0, 128) becomes 00 00 FF 80.
        Bytes pixels;  // at 32 bits, bottom row first: blue, green, red, alpha
    } cases[] = {
        {"a.pam", eight, {"-d", "32"}, "", Bytes("\x00\x00\xFF\x80\x03\x02\x01\x00\x07\x08\x09\xFF", 12)},
        {"a.pam", eight, {"-d", "8,24,32"}, "", Bytes("\x00\x00\xFF\x80\x03\x02\x01\x00\x07\x08\x09\xFF", 12)},
        {"a.pam", sixteen, {"-d", "32"},
         "pixconv: a.pam: warning: 1 sample of maximum value 65535 did not map exactly to 0 to 255 and was rounded\n",
         Bytes("\x00\x0A\xFF\x80\xFF\x00\x00\xFF", 8)},
        {"a.pam", eight, {"-d", "4,8,24"}, refusal, ""},
        {"a.pam", eight, {}, refusal, ""},
        {"a.ppm", opaque, {"-d", "32"}, "", Bytes("\x03\x02\x01\xFF\x06\x05\x04\xFF", 8)},
        {"a.ppm", opaque, {"-d", "24,32"}, "", ""},  // 24 bits hold it first
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-qv", "--netpbm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.name);
        SCOPED_TRACE(Joined(args));
        ScratchDir dir;
        WriteFile(dir / c.name, c.file);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.err, c.err);
        // A refusal leaves no BMP. The 16-bit case has a warning and still writes one, so expected
        // pixels mean a file must exist.
        ASSERT_EQ(FileExists(dir / "a.bmp"), c.err.empty() || !c.pixels.empty());
        if (c.pixels.empty()) continue;
        const Bytes bmp = ReadFile(dir / "a.bmp");
        // The pixel offset of 138 is 14 bytes of file header plus the 124-byte BITMAPV5HEADER.
        ASSERT_EQ(bmp.size(), 138 + c.pixels.size());
        EXPECT_EQ(U32At(bmp, 2), bmp.size());
        EXPECT_EQ(U32At(bmp, 10), 138u);
        EXPECT_EQ(U32At(bmp, 14), 124u);  // BITMAPV5HEADER
        EXPECT_EQ(U16At(bmp, 28), 32);
        EXPECT_EQ(U32At(bmp, 30), 3u);  // BI_BITFIELDS
        EXPECT_EQ(U32At(bmp, 34), c.pixels.size());
        EXPECT_EQ(U32At(bmp, 54), 0x00FF0000u);  // red, green, blue and alpha masks
        EXPECT_EQ(U32At(bmp, 58), 0x0000FF00u);
        EXPECT_EQ(U32At(bmp, 62), 0x000000FFu);
        EXPECT_EQ(U32At(bmp, 66), 0xFF000000u);
        EXPECT_EQ(U32At(bmp, 70), 0x73524742u);  // LCS_sRGB
        // The 36 bytes of endpoints and the 12 of gammas are all zero.
        EXPECT_EQ(bmp.substr(74, 48), Bytes(48, '\0'));  // endpoints and gammas
        EXPECT_EQ(U32At(bmp, 122), 4u);  // LCS_GM_IMAGES
        EXPECT_EQ(bmp.substr(126, 12), Bytes(12, '\0'));  // no profile
        EXPECT_EQ(bmp.substr(138), c.pixels);
    }
}

TEST(Alpha, BackgroundFlattensBeforeTheDepthRule)
{
    // Over the background: round(255 (c a + b (max - a)) / max^2), b the
    // background scaled to max: worked here in doubles.
    const auto over = [](double c, double a, double background8, double max) {
        // The color and the background each scaled to 0..1 and mixed by a / max; floor(v * 255 +
        // 0.5) rounds halves up. Example: over(1000, 999, 128, 1000) = 0.999 * 255 + 0.001 * 128 =
        // 254.873, which rounds to 255.
        const double value = (c / max) * (a / max) + (background8 / 255) * (1 - a / max);
        return static_cast<unsigned char>(std::floor(value * 255 + 0.5));
    };
    const Bytes eight = MakeRgbaPam(3, 1, 255, {{255, 0, 0, 128}, {1, 2, 3, 0}, {9, 8, 7, 255}});
    // A maximum value of 1000 is above 255, so MakeRgbaPam writes two bytes a sample.
    const Bytes sixteen = MakeRgbaPam(2, 1, 1000, {{1000, 300, 0, 999}, {0, 0, 7, 1}});
    struct Case {
        Bytes file;
        std::vector<std::string> args;
        std::vector<Rgb> expected;
        // In the first case the three flattened colors fit an indexed depth, so with no -d the
        // file is written at 4 bits. A pixel of alpha 0 becomes the background itself, and an
        // opaque pixel keeps its own color.
        int depth;
    } cases[] = {
        {eight, {"--background", "#0000ff"},
         {{over(255, 128, 0, 255), 0, over(0, 128, 255, 255)}, {0, 0, 255}, {9, 8, 7}}, 4},
        {eight, {"--background", "#fff", "-d", "32"},
         {{255, over(0, 128, 255, 255), over(0, 128, 255, 255)}, {255, 255, 255}, {9, 8, 7}}, 32},
        {sixteen, {"--background", "#808080", "-d", "24"},
         {{over(1000, 999, 128, 1000), over(300, 999, 128, 1000), over(0, 999, 128, 1000)},
          {over(0, 1, 128, 1000), over(0, 1, 128, 1000), over(7, 1, 128, 1000)}},
         24},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q", "--netpbm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("a.pam");
        SCOPED_TRACE(Joined(args));
        ScratchDir dir;
        WriteFile(dir / "a.pam", c.file);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const Bytes bmp = ReadFile(dir / "a.bmp");
        // The checks below read the color table or pixels right after the 54 bytes of headers.
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(U16At(bmp, 28), c.depth);
        const std::uint32_t offBits = U32At(bmp, 10);
        for (std::size_t x = 0; x < c.expected.size(); ++x) {
            Rgb got{};
            if (c.depth == 4) {
                // With one row the pixels start at offBits. Pixel x sits in byte x / 2, the high
                // nibble when x is even, and names a table entry of 4 bytes in blue, green, red
                // order.
                const unsigned index = static_cast<unsigned char>(bmp[offBits + x / 2]) >> (x % 2 ? 0 : 4) & 15;
                got = {static_cast<std::uint8_t>(bmp[54 + 4 * index + 2]), static_cast<std::uint8_t>(bmp[54 + 4 * index + 1]),
                       static_cast<std::uint8_t>(bmp[54 + 4 * index])};
            } else {
                // At 24 or 32 bits each pixel takes depth / 8 bytes, blue first.
                const std::size_t at = offBits + x * static_cast<std::size_t>(c.depth / 8);
                got = {static_cast<std::uint8_t>(bmp[at + 2]), static_cast<std::uint8_t>(bmp[at + 1]),
                       static_cast<std::uint8_t>(bmp[at])};
                if (c.depth == 32) {
                    // A flattened image is opaque, so the 32-bit file's alpha byte is 255
                    // throughout.
                    EXPECT_EQ(static_cast<unsigned char>(bmp[at + 3]), 0xFF);
                }
            }
            EXPECT_EQ(got, c.expected[x]) << "pixel " << x << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
        }
    }
}

}  // namespace

namespace {

// The 16-bit codes of a BMP file's one row of `width` pixels (the last row
// of the file, its first row of pixels).
std::vector<unsigned> Codes565(const Bytes& bmp, std::size_t width, std::size_t row = 0)
{
    // Two bytes a pixel, rounded up to a multiple of 4: width 64 gives 128 and width 3 gives 8.
    const std::size_t stride = (width * 2 + 3) / 4 * 4;
    const std::size_t height = U32At(bmp, 22);
    std::vector<unsigned> codes;
    // `row` counts from the image's top, so its file row is height - 1 - row, after the 66 bytes
    // of headers and masks.
    for (std::size_t x = 0; x < width; ++x) codes.push_back(U16At(bmp, 66 + (height - 1 - row) * stride + 2 * x));
    return codes;
}

TEST(Rgb565Reduction, ExactImagesStayAndOthersAreReducedAt16Bits)
{
    std::vector<Rgb> exact;
    // Codes 5, 53, 101 and on to 65525, 1366 colors in all, each exact in 16 bits but too many for
    // an indexed depth.
    for (unsigned code = 0; code < 4096; code += 3) exact.push_back(ColorOf565(code * 16 + 5));
    // A smooth gradient of three channels, hardly any color exact.
    std::vector<Rgb> gradient;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Red steps by 4 from 1 and green by 8 from 2, neither on the widened levels, so
            // nearly every pixel must be reduced.
            gradient.push_back({static_cast<std::uint8_t>(x * 4 + 1), static_cast<std::uint8_t>(y * 8 + 2),
                                static_cast<std::uint8_t>(255 - x * 3)});
        }
    }
    ScratchDir dir;
    WriteFile(dir / "exact.ppm", MakePpm(static_cast<int>(exact.size()), 1, exact));
    WriteFile(dir / "gradient.ppm", MakePpm(64, 32, gradient));
    RunOptions options;
    options.cwd = dir.path();
    // The reference is written with -d 16 alone; the loop then checks that dithering changes
    // nothing in an image whose colors are all exact.
    ASSERT_EQ(RunPixconv({"-q", "-d", "16", "-o", ".", "exact.ppm"}, options).status, 0);
    const Bytes plain = ReadFile(dir / "exact.bmp");
    // The sums below go through this table, one entry per 8-bit sample.
    const float* linear = LinearOfSample();
    for (const char* method : {"none", "floyd-steinberg", "atkinson", "bayer"}) {
        SCOPED_TRACE(method);
        // Both files come out at 16 bits: the gradient is reduced rather than falling through to
        // 24.
        ASSERT_EQ(RunPixconv({"-q", "-d", "16,24", "--dither", method, "exact.ppm", "gradient.ppm"}, options).status, 0);
        EXPECT_EQ(ReadFile(dir / "exact.bmp"), plain);  // the promise: exact where it fits
        const Bytes bmp = ReadFile(dir / "gradient.bmp");
        ASSERT_EQ(U16At(bmp, 28), 16);
        // Each channel's mean light over the image is kept (error diffusion
        // and the ordered pattern), or each pixel is its nearest level (none).
        double before[3] = {}, after[3] = {};
        for (std::size_t y = 0; y < 32; ++y) {
            const std::vector<unsigned> codes = Codes565(bmp, 64, y);
            for (std::size_t x = 0; x < 64; ++x) {
                const Rgb in = gradient[y * 64 + x];
                const Rgb out = ColorOf565(codes[x]);
                const std::uint8_t ins[3] = {in.r, in.g, in.b}, outs[3] = {out.r, out.g, out.b};
                for (int c = 0; c < 3; ++c) {
                    before[c] += linear[ins[c]];
                    after[c] += linear[outs[c]];
                    if (std::string(method) == "none") {
                        // Without dither each sample stays within one level step: green's 64
                        // levels lie 4 or 5 apart, red's and blue's 32 levels 8 or 9 apart.
                        ASSERT_LE(std::abs(int{ins[c]} - int{outs[c]}), c == 1 ? 4 : 8) << x << ", " << y;
                    }
                }
            }
        }
        if (std::string(method) != "none") {
            // Dithering must keep each channel's sum within half a percent of the input's.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c] / before[c], 1.0, 0.005) << "channel " << c;
        }
    }
}

TEST(Rgb565Reduction, BayerMixesTheTwoLevelsAroundAGrayByItsLight)
{
    // Gray 128: green lies between its levels 31 (125) and 32 (130), red
    // and blue between 15 (123) and 16 (132).  Of the 64 cells of the
    // pattern, those whose threshold (m + 0.5) / 64 is below how far up
    // the light lies take the upper level.
    ScratchDir dir;
    WriteFile(dir / "gray.ppm", MakePpm(8, 8, std::vector<Rgb>(64, Rgb{128, 128, 128})));
    RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(RunPixconv({"-q", "-d", "16", "--dither", "bayer", "gray.ppm"}, options).status, 0);
    const Bytes bmp = ReadFile(dir / "gray.bmp");
    const float* linear = LinearOfSample();
    // Where linear[128] lies between the two levels' entries, from 0 to 1, and how many of the 64
    // thresholds fall below that fraction.
    const auto upper = [&](int lower, int higher) {
        const float fraction = (linear[128] - linear[lower]) / (linear[higher] - linear[lower]);
        int cells = 0;
        for (int m = 0; m < 64; ++m) cells += fraction > (static_cast<float>(m) + 0.5f) / 64;
        return cells;
    };
    int greens = 0, reds = 0;
    for (std::size_t y = 0; y < 8; ++y) {
        for (const unsigned code : Codes565(bmp, 8, y)) {
            // Green is bits 5 to 10 and red the top 5 bits; blue goes unchecked, as it has the
            // same levels as red.
            const unsigned green = code >> 5 & 63, red = code >> 11;
            ASSERT_TRUE(green == 31 || green == 32);
            ASSERT_TRUE(red == 15 || red == 16);
            greens += green == 32;
            reds += red == 16;
        }
    }
    EXPECT_EQ(greens, upper(125, 130));
    EXPECT_EQ(reds, upper(123, 132));
    // Some but not all cells take the upper green level, so the pattern really mixes the two.
    EXPECT_GT(greens, 0);
    EXPECT_LT(greens, 64);
}

}  // namespace
