// Fuzzes a whole conversion: arbitrary bytes as a PPM file and the options
// -d and --palette (the input's last byte picks them: see Choice), loaded at
// the first depth that holds it, as the command line does, written as BMP,
// and the BMP checked against what the reader took from the input: the
// depth and color table that the options call for, worked out apart from
// the code under test, and every pixel.  A whole P6 raster is also filled
// in two bands, as -j fills a large one, and checked against one fill.
//
// Large claimed sizes: a header may claim any size up to the BMP file limit
// (widths to 2^31 - 1, rows of nearly 4 GiB, a billion rows) with only a few
// bytes of raster behind it.  Such inputs go through the real LoadPpm at
// every depth too, so its loops run to their last pixel, row and byte
// offset under the sanitizers; what keeps them cheap:
//   - memory: their pixel buffers come from SharedPixels below, one 2 MiB
//     piece of memory mapped over and over (a huge page where the system
//     has one), ending at an inaccessible page, so a 4 GiB bitmap costs
//     2 MiB and a write past its end crashes;
//   - time: once the file has ended, the reader fills the rest of a row and
//     every later row in bulk, so the pixel-by-pixel work is bounded by the
//     input's length and the rest is memset and memcpy at cache speed.
// A large claim still takes a tenth of a second or so, a thousand times a
// small input's time, so PIXCONV_FUZZ_LARGE=0 in the environment leaves them
// at parsing the header, for runs that want many inputs a second; CI runs
// both ways.
// Their pixels cannot be read back (bytes 2 MiB apart are one byte), so for
// them the target checks the depth chosen (the smallest that holds the
// colors and whose file fits), the geometry and the color table in order of
// first appearance, and leaves the writer to the extreme-size tests.
//
// Build and run (clang):
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPIXCONV_FUZZ=ON
//   cmake --build build-fuzz --target ppm_to_bmp_fuzzer
//   mkdir -p fuzz-out && build-fuzz/fuzz/ppm_to_bmp_fuzzer -dict=fuzz/ppm.dict fuzz-out fuzz/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "bmp/bmp_writer.h"
#include "pixconv/pixconv.h"
#include "files/file_ops.h"
#include "palette/exact_palette.h"
#include "input/fills.h"
#include "input/ppm_reader.h"
#include "input/raster_input.h"

namespace {

// Images above this many pixels are loaded but not written out or compared
// pixel by pixel (see above).
constexpr std::uint64_t kMaxPixels = 1 << 14;

#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// The folder for this process's input and output files, removed at exit.
// A plain array, so that it outlives every exit handler.
char scratchFolder[64];

void RemoveScratchFolder()
{
    std::remove((std::string(scratchFolder) + "/in.ppm").c_str());
    std::remove((std::string(scratchFolder) + "/out.bmp").c_str());
    rmdir(scratchFolder);
}

std::string ScratchFolder()
{
    if (!scratchFolder[0]) {
        std::snprintf(scratchFolder, sizeof scratchFolder, "%s/pixconv-fuzz-XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        CHECK(mkdtemp(scratchFolder) != nullptr);
        std::atexit(RemoveScratchFolder);
    }
    return scratchFolder;
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes;
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    CHECK(file);
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        bytes.insert(bytes.end(), block, block + n);
    }
    return bytes;
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Pixel buffers for large claims: `bytes` rounded up to whole pages, placed
// so that they end at a 2 MiB boundary followed by an inaccessible page.
// The whole 2 MiB pieces are one piece of memory mapped again and again
// (a huge page when one can be had: one page-table entry per piece); the
// partial piece at the start is one of ordinary pages.
constexpr std::size_t kPiece = 2 << 20;
constexpr std::size_t kPage = 4096;

struct SharedMapping {
    void* reserved;
    std::size_t reservedBytes;
};
SharedMapping sharedMapping;  // one large bitmap exists at a time

int PieceOfMemory(bool huge)
{
    const int fd = memfd_create("pixconv-fuzz-pixels", MFD_CLOEXEC | (huge ? MFD_HUGETLB : 0));
    if (fd >= 0 && ftruncate(fd, kPiece) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void* SharedPixels(std::size_t bytes)
{
    CHECK(!sharedMapping.reserved);
    const std::size_t length = (bytes + kPage - 1) / kPage * kPage;
    const std::size_t reservedBytes = length + 2 * kPiece;
    void* reserved = mmap(nullptr, reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHECK(reserved != MAP_FAILED);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(reserved) + length + kPiece - 1) / kPiece * kPiece;
    auto* base = reinterpret_cast<unsigned char*>(end - length);

    int huge = PieceOfMemory(true);
    const int small = PieceOfMemory(false);
    CHECK(small >= 0);
    const std::size_t head = length % kPiece;
    bool mapped = head == 0 || mmap(base, head, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, small, 0) != MAP_FAILED;
    for (std::size_t at = head; mapped && at < length; at += kPiece) {
        if (huge >= 0 && mmap(base + at, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, huge, 0) != MAP_FAILED) {
            continue;
        }
        if (huge >= 0) {  // no huge page to be had after all
            close(huge);
            huge = -1;
        }
        mapped = mmap(base + at, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, small, 0) != MAP_FAILED;
    }
    if (huge >= 0) close(huge);
    close(small);
    CHECK(mapped);
    sharedMapping = {reserved, reservedBytes};
    return base;
}

void ReleaseSharedPixels(void*, std::size_t)
{
    munmap(sharedMapping.reserved, sharedMapping.reservedBytes);
    sharedMapping = {};
}

struct Claim {
    bool valid;            // the header reads
    std::int32_t width, height;
    std::size_t rasterAt;  // where the raster starts in the input
};

Claim ReadClaim(const std::string& path, bool netpbm)
{
    Claim claim{};
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    std::int32_t maxValue = 0;
    NetpbmHeader header;
    claim.valid = netpbm ? ReadNetpbmHeader(file.get(), header, nullptr)
                         : ReadPpmHeader(file.get(), claim.width, claim.height, maxValue);
    if (netpbm) {
        claim.width = header.width;
        claim.height = header.height;
    }
    if (claim.valid) claim.rasterAt = static_cast<std::size_t>(std::ftell(file.get()));
    return claim;
}

// What a run asks for, taken from the input's last byte (the bytes before it
// are the PPM file): bits 0 to 3 pick depths from 1, 4, 8 and 24 (none
// picked: the default 4, 8, 24); bits 4 and 5 a palette: none, the gray
// ramps, the image's own colors in reverse order, or the later half of
// them (so that some images have colors outside it); bit 6 --netpbm.
// 16 bits join the depths where bit 5 of the input's length is set, 32
// bits where bit 7 is (WithMoreDepths), and bit 6 of it also writes the
// file run-length encoded (CheckRunLength).
struct Choice {
    DepthList depths = kSmallestExactDepths;
    int palette = 0;
    bool netpbm = false;
    bool reduce = false;  // also check a reduction (CheckReduction)
    bool rle = false;     // also write run-length encoded (CheckRunLength)
};

Choice ChoiceOf(std::uint8_t byte)
{
    Choice choice;
    static const int kDepths[] = {1, 4, 8, 24};
    if (byte & 0x0F) {
        choice.depths.count = 0;
        for (int i = 0; i < 4; ++i) {
            if (byte >> i & 1) choice.depths.depths[choice.depths.count++] = kDepths[i];
        }
    }
    choice.palette = byte >> 4 & 3;
    choice.netpbm = byte >> 6 & 1;
    choice.reduce = byte >> 7 & 1;
    return choice;
}

// Adds 16 and 32 bits to the choice's depths where the input's length
// says so.
void WithMoreDepths(Choice& choice, std::size_t size)
{
    choice.rle = size >> 6 & 1;
    std::vector<int> all(choice.depths.depths, choice.depths.depths + choice.depths.count);
    if (size >> 5 & 1) all.push_back(16);
    if (size >> 7 & 1) all.push_back(32);
    MakeDepthList(all.data(), all.size(), choice.depths);
}

// Whether a color is exact at 16 bits: each sample's top 5 or 6 bits,
// widened by repeating them, give it back.
bool Exact565(ColorKey color)
{
    const auto exact = [](unsigned sample, int bits) {
        const unsigned top = sample >> (8 - bits);
        return (top << (8 - bits) | top >> (2 * bits - 8)) == sample;
    };
    return exact(color & 0xFF, 5) && exact(color >> 8 & 0xFF, 6) && exact(color >> 16, 5);
}

// The image's colors in order of first appearance, from the bytes of its
// raster and white after them: the first `present` of `rasterBytes`.
std::vector<ColorKey> ColorsInOrder(const std::uint8_t* raster, std::size_t present, std::uint64_t rasterBytes)
{
    std::vector<ColorKey> order;
    std::unordered_set<ColorKey> met;
    const auto meet = [&](ColorKey key) {
        if (met.insert(key).second) order.push_back(key);
    };
    for (std::size_t i = 0; i < present; i += 3) {
        const auto sample = [&](std::size_t k) -> ColorKey { return i + k < present ? raster[i + k] : 0xFF; };
        meet(sample(0) | sample(1) << 8 | sample(2) << 16);
    }
    if ((present + 2) / 3 * 3 < rasterBytes) meet(0xFFFFFF);
    return order;
}

// The palette of `choice` for an image whose colors are `order`.
FixedPalette PaletteFor(const Choice& choice, const std::vector<ColorKey>& order)
{
    FixedPalette palette;
    palette.gray = choice.palette == 1;
    ClearPalette(palette.colors);
    const std::size_t count = std::min<std::size_t>(order.size(), 256);
    const std::size_t first = choice.palette == 3 ? count / 2 : 0;
    for (std::size_t i = count; i > first; --i) PaletteIndexOf(palette.colors, order[i - 1], 256);
    if (palette.colors.count == 0) PaletteIndexOf(palette.colors, 0, 256);
    return palette;
}

// The 1-bit table of an image's own one or two colors: the darker first by
// luma, equal luma in order of appearance; one color c after black when c
// is at least mid-gray, before white otherwise.
std::vector<ColorKey> OneBitTable(const std::vector<ColorKey>& order)
{
    const auto luma = [](ColorKey c) { return 299 * (c & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c >> 16); };
    if (order.size() == 1) {
        if (luma(order[0]) >= 127500) return {0, order[0]};
        return {order[0], 0xFFFFFF};
    }
    if (luma(order[1]) < luma(order[0])) return {order[1], order[0]};
    return order;
}

// The depth that the choice should give an image of these colors and size,
// worked out apart from the code under test; 0 when none holds it.  With a
// palette, `table` becomes the expected color table.
int ExpectedDepth(const Choice& choice, const FixedPalette& palette, const std::vector<ColorKey>& order,
                  std::int64_t width, std::int64_t height, std::vector<ColorKey>& table)
{
    for (int i = 0; i < choice.depths.count; ++i) {
        const int depth = choice.depths.depths[i];
        if (!FitsInBmpFile(width, height, depth)) continue;
        if (depth == 24 || depth == 32) return depth;  // opaque images alone reach here
        if (depth == 16) {
            if (std::all_of(order.begin(), order.end(), Exact565)) return 16;
            continue;
        }
        const std::size_t capacity = std::size_t{1} << depth;
        if (choice.palette == 0) {
            if (order.size() > capacity) continue;
            table = depth == 1 ? OneBitTable(order) : order;
            return depth;
        }
        table.clear();
        if (palette.gray) {
            for (std::size_t level = 0; level < capacity; ++level) {
                const ColorKey value = static_cast<ColorKey>(level * 255 / (capacity - 1));
                table.push_back(value | value << 8 | value << 16);
            }
        } else {
            table.assign(palette.colors.slots, palette.colors.slots + palette.colors.count);
        }
        if (table.size() > capacity) continue;
        const bool all = std::all_of(order.begin(), order.end(), [&table](ColorKey key) {
            return std::find(table.begin(), table.end(), key) != table.end();
        });
        if (all) return depth;
    }
    return 0;
}

// The color table of an indexed bitmap checked against the expected one:
// those entries first, black after them.
void CheckColorTable(HBITMAP bitmap, int depth, const std::vector<ColorKey>& expected)
{
    RGBQUAD table[256];
    UniqueDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.get(), bitmap);
    CHECK(GetDIBColorTable(dc.get(), 0, 256, table) == (1u << depth));
    for (std::size_t i = 0; i < (std::size_t{1} << depth); ++i) {
        const ColorKey want = i < expected.size() ? expected[i] : 0;
        CHECK(table[i].rgbRed == (want & 0xFF) && table[i].rgbGreen == (want >> 8 & 0xFF) &&
              table[i].rgbBlue == (want >> 16) && table[i].rgbReserved == 0);
    }
}

// A claim of more pixels than are worth writing out: its colors come from
// the few bytes present and then white.  Checks what the load makes of it.
void CheckLargeClaim(const std::string& inPath, const Claim& claim, const std::uint8_t* data, std::size_t size,
                     const Choice& choice)
{
    const std::uint64_t rasterBytes =
        static_cast<std::uint64_t>(claim.width) * static_cast<std::uint64_t>(claim.height) * 3;
    const std::size_t present = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - std::min(size, claim.rasterAt), rasterBytes));
    const std::vector<ColorKey> order = ColorsInOrder(data + std::min(size, claim.rasterAt), present, rasterBytes);
    const FixedPalette palette = PaletteFor(choice, order);
    std::vector<ColorKey> table;
    const int expected = ExpectedDepth(choice, palette, order, claim.width, claim.height, table);

    StandInUsePixelMemory(SharedPixels, ReleaseSharedPixels);
    UniqueBitmap bitmap(LoadPpmAtSmallestDepth(
        {inPath.c_str()}, {choice.depths, choice.palette ? &palette : nullptr, false, choice.netpbm}));
    StandInUsePixelMemory(nullptr, nullptr);
    if (choice.netpbm) {
        // Other forms' colors are not worked out here: the geometry only.
        BITMAP bm{};
        CHECK(!bitmap || (GetObjectA(bitmap.get(), sizeof bm, &bm) == sizeof bm && bm.bmWidth == claim.width &&
                          bm.bmHeight == claim.height));
        return;
    }
    CHECK(static_cast<bool>(bitmap) == (expected != 0));
    if (!bitmap) return;

    BITMAP bm{};
    CHECK(GetObjectA(bitmap.get(), sizeof bm, &bm) == sizeof bm);
    CHECK(bm.bmWidth == claim.width && bm.bmHeight == claim.height && bm.bmBitsPixel == expected);
    if (expected <= 8) CheckColorTable(bitmap.get(), expected, table);
}

// The pixels of a 24-bit bitmap as a PPM raster: red, green, blue, top row
// first.
std::vector<std::uint8_t> RasterOf(HBITMAP bitmap)
{
    BITMAP bm{};
    CHECK(GetObjectA(bitmap, sizeof bm, &bm) == sizeof bm);
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    std::vector<std::uint8_t> raster;
    for (LONG y = bm.bmHeight - 1; y >= 0; --y) {
        for (LONG x = 0; x < bm.bmWidth; ++x) {
            const unsigned char* p = bits + std::size_t(y) * bm.bmWidthBytes + 3 * std::size_t(x);
            raster.insert(raster.end(), {p[2], p[1], p[0]});
        }
    }
    return raster;
}

// A whole P6 raster filled as -j fills a large one, in two bands of rows
// (the first `split` rows and the rest), each read from its own offset
// with a palette of its own, merged at the end: the same bitmap, color
// table and refusal as one fill at every indexed depth, with and without
// the choice's palette, and at 16 and 32 bits.
void CheckBands(const std::string& inPath, const Claim& claim, std::int32_t split, const FixedPalette* palette)
{
    for (const int depth : {1, 4, 8, 16, 32}) {
        const bool indexed = depth <= 8;
        PaletteTable fixed;
        if (indexed && palette && !PaletteAtDepth(*palette, depth, fixed)) continue;
        const PaletteTable* table = indexed && palette ? &fixed : nullptr;
        UniqueBitmap bitmaps[2];
        BITMAP bm[2]{};
        IndexedFill found[2];
        bool filled[2];
        for (int way = 0; way < 2; ++way) {
            void* bits = nullptr;
            bitmaps[way].reset(CreateImageBitmap(claim.width, claim.height, depth, LoadOptions(), nullptr, &bits));
            CHECK(bitmaps[way] && GetObjectA(bitmaps[way].get(), sizeof(BITMAP), &bm[way]) == sizeof(BITMAP));
            UniqueFile streams[2] = {UniqueFile(std::fopen(inPath.c_str(), "rb")),
                                     UniqueFile(std::fopen(inPath.c_str(), "rb"))};
            const long firstAt = static_cast<long>(claim.rasterAt);
            const long splitAt = firstAt + static_cast<long>(split) * claim.width * 3;
            CHECK(streams[0] && streams[1] && std::fseek(streams[0].get(), firstAt, SEEK_SET) == 0 &&
                  std::fseek(streams[1].get(), splitAt, SEEK_SET) == 0);
            RasterReader readers[2] = {{streams[0].get()}, {streams[1].get()}};
            const std::int32_t firstRows[3] = {0, split, claim.height};
            auto* pixels = static_cast<unsigned char*>(bm[way].bmBits);
            filled[way] = FillAtDepth(readers, firstRows, way == 0 ? 1 : 2, bitmaps[way].get(), pixels,
                                      bm[way].bmHeight, RowLength(bm[way]), claim.width, claim.height, depth, table,
                                      found[way]);
        }
        CHECK(filled[0] == filled[1]);
        if (!filled[0]) {
            // Where a palette or 16 bits refuse a color, the message names it
            // and where it is first; a count past the depth names neither.
            if (table || !indexed) {
                CHECK(found[0].refused == found[1].refused && found[0].x == found[1].x && found[0].y == found[1].y);
            }
            continue;
        }
        CHECK(found[0].colors == found[1].colors);
        const std::size_t bytes = static_cast<std::size_t>(RowLength(bm[0])) * static_cast<std::size_t>(claim.height);
        CHECK(std::equal(static_cast<unsigned char*>(bm[0].bmBits), static_cast<unsigned char*>(bm[0].bmBits) + bytes,
                         static_cast<unsigned char*>(bm[1].bmBits)));
        if (!indexed) continue;
        RGBQUAD tables[2][256];
        for (int way = 0; way < 2; ++way) {
            UniqueDc dc(CreateCompatibleDC(nullptr));
            SelectObject(dc.get(), bitmaps[way].get());
            CHECK(GetDIBColorTable(dc.get(), 0, 256, tables[way]) == (1u << depth));
        }
        CHECK(std::equal(&tables[0][0], &tables[0][0] + (1 << depth), &tables[1][0], [](const RGBQUAD& a, const RGBQUAD& b) {
            return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue && a.rgbReserved == b.rgbReserved;
        }));
    }
}

// The image that the input is, worked out apart from the reader, from the
// rules as the README states them: for P6 by the plain rules, or with
// --netpbm for every Netpbm form.  Only for small claims: the pixels are
// red, green, blue, top row first.
struct Decoded {
    bool valid = false;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    int Next() { return at_ < size_ ? data_[at_++] : -1; }
    void Back() { --at_; }
    std::size_t At() const { return at_; }
    void Seek(std::size_t at) { at_ = at; }
    std::size_t Left() const { return size_ - std::min(at_, size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A header character: a comment reads as the line end that ends it; -1 at
// the end.
int HeaderChar(Bytes& in)
{
    int ch = in.Next();
    if (ch == '#') {
        do {
            ch = in.Next();
        } while (ch >= 0 && ch != '\n' && ch != '\r');
    }
    return ch;
}

// A header number: `skip` passes what comes before it; the one character
// after the digits ends it and is consumed.
bool HeaderNumber(Bytes& in, bool (*skip)(int), std::int64_t& value)
{
    int ch = 0;
    do {
        ch = HeaderChar(in);
    } while (ch >= 0 && skip(ch));
    if (ch < '0' || ch > '9') return false;
    value = 0;
    for (; ch >= '0' && ch <= '9'; ch = HeaderChar(in)) {
        value = value * 10 + (ch - '0');
        if (value > 2147483647) return false;
    }
    return ch >= 0;
}

bool CSpace(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool Blank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

Decoded DecodeP6(const std::uint8_t* data, std::size_t size)
{
    Decoded image;
    Bytes in(data, size);
    std::int64_t width = 0, height = 0, maxValue = 0;
    if (size < 2 || data[0] != 'P' || data[1] != '6') return image;
    in.Seek(2);
    if (!HeaderNumber(in, CSpace, width) || !HeaderNumber(in, CSpace, height) || !HeaderNumber(in, CSpace, maxValue) ||
        maxValue > 255) {
        return image;
    }
    const std::size_t rasterBytes = static_cast<std::size_t>(width * height * 3);
    if (rasterBytes > 0 && in.Left() >= rasterBytes) {
        // Never into the bytes the raster needs: a comment that would
        // reach into them is the raster.
        while (in.Left() > rasterBytes) {
            const std::size_t start = in.At();
            const int ch = in.Next();
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
            if (ch != '#') {
                in.Back();
                break;
            }
            bool ended = false;
            while (!ended && in.Left() > rasterBytes) {
                const int c = in.Next();
                ended = c == '\n' || c == '\r';
            }
            if (!ended) {
                in.Seek(start);
                break;
            }
        }
    } else {
        int ch = 0;
        do {
            ch = HeaderChar(in);
        } while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r');
        if (ch < 0) return image;
        in.Back();
    }
    image.valid = true;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    for (std::size_t i = 0; i < rasterBytes; ++i) {
        const int ch = in.Next();
        image.rgb.push_back(static_cast<std::uint8_t>(ch < 0 ? 0xFF : ch));
    }
    return image;
}

// A PAM header, after "P7": false where it is not valid.
bool PamHeader(Bytes& in, std::int64_t fields[4], int& channels, bool& alpha)
{
    for (int ch = in.Next(); ch != '\n'; ch = in.Next()) {  // the rest of P7's line
        if (ch < 0) return false;
    }
    static const char* const kNames[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    std::string type;
    for (;;) {
        std::string line;
        int ch = 0;
        while ((ch = in.Next()) >= 0 && ch != '\n') line += static_cast<char>(ch);
        if (ch < 0 || line.size() > 1024) return false;
        std::vector<std::string> words;
        for (std::size_t at = 0; at < line.size();) {
            while (at < line.size() && CSpace(static_cast<unsigned char>(line[at]))) ++at;
            const std::size_t start = at;
            while (at < line.size() && !CSpace(static_cast<unsigned char>(line[at]))) ++at;
            if (at > start) words.push_back(line.substr(start, at - start));
        }
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] == "ENDHDR") break;
        if (words[0] == "TUPLTYPE") {
            std::string rest = line.substr(line.find("TUPLTYPE") + 8);
            const std::size_t first = rest.find_first_not_of(" \t\v\f\r");
            if (first == std::string::npos) return false;
            rest = rest.substr(first, rest.find_last_not_of(" \t\v\f\r") + 1 - first);
            type += (type.empty() ? "" : " ") + rest;
            if (type.size() > 255) return false;
            continue;
        }
        const int k = static_cast<int>(std::find(kNames, kNames + 4, words[0]) - kNames);
        if (k == 4 || words.size() != 2 || words[1].size() > 10 ||
            words[1].find_first_not_of("0123456789") != std::string::npos || std::stoll(words[1]) > 2147483647) {
            return false;
        }
        fields[k] = std::stoll(words[1]);
    }
    if (std::count(fields, fields + 4, -1) > 0 || fields[3] < 1 || fields[3] > 65535) return false;
    if (type.empty()) type = fields[2] == 1 ? "GRAYSCALE" : fields[2] == 3 ? "RGB" : "";
    const struct {
        const char* name;
        int channels;
        bool alpha, bits;
    } kTypes[] = {{"BLACKANDWHITE", 1, false, true}, {"GRAYSCALE", 1, false, false}, {"RGB", 3, false, false},
                  {"BLACKANDWHITE_ALPHA", 2, true, true}, {"GRAYSCALE_ALPHA", 2, true, false},
                  {"RGB_ALPHA", 4, true, false}};
    for (const auto& known : kTypes) {
        if (type != known.name) continue;
        channels = known.channels;
        alpha = known.alpha;
        return fields[2] == channels && (!known.bits || fields[3] == 1);
    }
    return false;
}

// A plain sample, as Netpbm reads it: false at the end of the file, with
// `junk` set where a character can be no sample.
bool PlainSample(Bytes& in, bool bit, std::uint32_t& value, bool& junk)
{
    int ch = in.Next();
    for (;;) {
        while (ch >= 0 && Blank(ch)) ch = in.Next();
        if (ch != '#') break;
        do {
            ch = in.Next();
        } while (ch >= 0 && ch != '\n' && ch != '\r');
    }
    if (ch < 0) return false;
    junk = ch < '0' || ch > '9' || (bit && ch > '1');
    if (junk) return false;
    if (bit) {
        value = static_cast<std::uint32_t>(ch - '0');
        return true;
    }
    value = 0;
    for (; ch >= '0' && ch <= '9'; ch = in.Next()) value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(ch - '0'), 1u << 20);
    if (ch == '#') {
        do {
            ch = in.Next();
        } while (ch >= 0 && ch != '\n' && ch != '\r');
    }
    return true;
}

Decoded DecodeNetpbm(const std::uint8_t* data, std::size_t size)
{
    Decoded image;
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') return image;
    const char kind = static_cast<char>(data[1]);
    Bytes in(data, size);
    in.Seek(2);
    std::int64_t fields[4] = {-1, -1, -1, 1};  // width, height, depth, maximum
    int channels = kind == '3' || kind == '6' ? 3 : 1;
    bool alpha = false;
    const bool bits = kind == '1' || kind == '4';
    if (kind == '7') {
        if (!PamHeader(in, fields, channels, alpha)) return image;
    } else if (!HeaderNumber(in, Blank, fields[0]) || !HeaderNumber(in, Blank, fields[1]) ||
               (!bits && !HeaderNumber(in, Blank, fields[3])) || fields[3] < 1 || fields[3] > 65535) {
        return image;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(fields[0]), height = static_cast<std::uint64_t>(fields[1]);
    const std::uint32_t maxValue = static_cast<std::uint32_t>(fields[3]);
    const auto scale = [maxValue](std::uint32_t v) {
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + maxValue / 2) / maxValue);
    };
    const int colors = alpha ? channels - 1 : channels;
    std::vector<std::uint8_t>& rgb = image.rgb;
    const bool plain = kind <= '3';
    if (kind == '4') {
        const std::size_t stride = static_cast<std::size_t>((width + 7) / 8), start = in.At();
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::size_t at = start + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8);
                const bool black = at < size && (data[at] >> (7 - x % 8) & 1);
                rgb.insert(rgb.end(), 3, black ? 0 : 0xFF);
            }
        }
    } else if (!plain && channels == 3 && !alpha && maxValue == 255) {
        // Three bytes a pixel as they are; each missing byte is 255.
        for (std::uint64_t i = 0; i < width * height * 3; ++i) {
            const int ch = in.Next();
            rgb.push_back(static_cast<std::uint8_t>(ch < 0 ? 0xFF : ch));
        }
    } else {
        bool ended = false;
        for (std::uint64_t pixel = 0; pixel < width * height; ++pixel) {
            std::uint32_t samples[4] = {};
            for (int c = 0; c < channels && !ended; ++c) {
                bool junk = false;
                if (plain) {
                    if (!PlainSample(in, bits, samples[c], junk)) {
                        if (junk) return image;
                        ended = true;
                    } else if (bits) {
                        samples[c] = 1 - samples[c];
                    }
                } else if (maxValue > 255) {
                    ended = in.Left() < 2 * static_cast<std::size_t>(channels - c);
                    if (!ended) samples[c] = static_cast<std::uint32_t>(in.Next() << 8 | in.Next());
                } else {
                    ended = in.Left() < static_cast<std::size_t>(channels - c);
                    if (!ended) samples[c] = static_cast<std::uint32_t>(in.Next());
                }
                if (!ended && samples[c] > maxValue) return image;
            }
            if (ended) {
                rgb.insert(rgb.end(), 3 * static_cast<std::size_t>(width * height - pixel), 0xFF);
                break;
            }
            if (alpha && samples[channels - 1] != maxValue) return image;
            for (int c = 0; c < 3; ++c) rgb.push_back(scale(samples[colors == 1 ? 0 : c]));
        }
    }
    image.valid = true;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    return image;
}

// Checks the BMP file written from `written` against the input as the
// reader takes it at 24 bits, `reference`: its size and layout, the depth
// and color table expected, and every pixel.
void CheckBmp(const std::string& outPath, HBITMAP written, HBITMAP reference, int expected,
              const std::vector<ColorKey>& expectedTable)
{
    BITMAP ref{};
    CHECK(GetObjectA(reference, sizeof ref, &ref) == sizeof ref);
    const auto* refBits = static_cast<const unsigned char*>(ref.bmBits);

    const std::vector<unsigned char> bmp = ReadAll(outPath);
    CHECK(bmp.size() >= 54);
    const int depth = bmp[28] | bmp[29] << 8;
    const std::uint32_t entries = depth > 8 ? 0 : 1u << depth;
    // At 16 bits three masks; at 32 a header of 124 bytes.
    const std::uint32_t offBits = depth == 16 ? 66 : depth == 32 ? 138 : 54 + 4 * entries;
    CHECK(depth == expected);
    if (depth <= 8) CheckColorTable(written, depth, expectedTable);
    CHECK(bmp[0] == 'B' && bmp[1] == 'M');
    CHECK(U32(bmp, 2) == bmp.size());
    CHECK(U32(bmp, 10) == offBits);
    CHECK(static_cast<LONG>(U32(bmp, 18)) == ref.bmWidth);
    CHECK(static_cast<LONG>(U32(bmp, 22)) == ref.bmHeight);
    CHECK(U32(bmp, 14) == (depth == 32 ? 124u : 40u));
    CHECK(U32(bmp, 30) == (depth == 16 || depth == 32 ? 3u : 0u));
    if (depth == 16) CHECK(U32(bmp, 54) == 0xF800 && U32(bmp, 58) == 0x07E0 && U32(bmp, 62) == 0x001F);
    if (depth == 32) {
        CHECK(U32(bmp, 54) == 0x00FF0000 && U32(bmp, 58) == 0x0000FF00 && U32(bmp, 62) == 0x000000FF &&
              U32(bmp, 66) == 0xFF000000 && U32(bmp, 70) == 0x73524742 && U32(bmp, 122) == 4);
    }

    const std::size_t stride = (std::size_t(ref.bmWidth) * depth + 31) / 32 * 4;
    CHECK(bmp.size() == offBits + stride * ref.bmHeight);
    const unsigned char* table = bmp.data() + 54;
    const unsigned char* pixels = bmp.data() + offBits;
    for (std::size_t i = 0; i < entries; ++i) {
        const ColorKey want = i < expectedTable.size() ? expectedTable[i] : 0;
        CHECK(table[4 * i] == (want >> 16) && table[4 * i + 1] == (want >> 8 & 0xFF) &&
              table[4 * i + 2] == (want & 0xFF) && table[4 * i + 3] == 0);
    }
    for (LONG y = 0; y < ref.bmHeight; ++y) {
        const unsigned char* row = pixels + std::size_t(y) * stride;
        const unsigned char* want = refBits + std::size_t(y) * ref.bmWidthBytes;
        for (LONG x = 0; x < ref.bmWidth; ++x) {
            const unsigned char* bgr;
            unsigned char widened[3];
            if (depth == 24) {
                bgr = row + 3 * std::size_t(x);
            } else if (depth == 32) {
                bgr = row + 4 * std::size_t(x);
                CHECK(bgr[3] == 0xFF);  // opaque
            } else if (depth == 16) {
                const unsigned code = row[2 * x] | row[2 * x + 1] << 8;
                const unsigned r = code >> 11, g = code >> 5 & 63, b = code & 31;
                widened[0] = static_cast<unsigned char>(b << 3 | b >> 2);
                widened[1] = static_cast<unsigned char>(g << 2 | g >> 4);
                widened[2] = static_cast<unsigned char>(r << 3 | r >> 2);
                bgr = widened;
            } else {
                // The leftmost pixel of a byte in its highest bits.
                const std::size_t bit = std::size_t(x) * depth;
                const unsigned index = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
                CHECK(index < expectedTable.size());
                bgr = table + 4 * index;
            }
            CHECK(bgr[0] == want[3 * x] && bgr[1] == want[3 * x + 1] && bgr[2] == want[3 * x + 2]);
        }
        // Padding, and the bits after the last pixel of its byte, are zero.
        const std::size_t bits = std::size_t(ref.bmWidth) * depth;
        for (std::size_t i = (bits + 7) / 8; i < stride; ++i) CHECK(row[i] == 0);
        if (bits % 8) CHECK((row[bits / 8] & (0xFF >> bits % 8)) == 0);
    }
}

// The pixel indexes of a run-length stream of `height` rows of `width`
// pixels at 4 or 8 bits, one a byte, bottom row first, decoded by the
// rules alone; CHECK fails at anything the writer must not write: a
// delta, a line ended early or late, a run across a row's end, an
// absolute run under 3 pixels or, at 4 bits, of odd length, padding that
// is not zero, bytes after the end of bitmap, or none.
std::vector<unsigned char> DecodeRunLength(const unsigned char* in, std::size_t size, std::int64_t width,
                                           std::int64_t height, int depth)
{
    std::vector<unsigned char> pixels;
    std::size_t at = 0;
    std::int64_t row = 0, x = 0;
    const auto next = [&]() {
        CHECK(at < size);
        return in[at++];
    };
    const auto put = [&](unsigned index) {
        CHECK(x < width);
        pixels.push_back(static_cast<unsigned char>(index));
        ++x;
    };
    for (;;) {
        const unsigned count = next(), value = next();
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k) put(depth == 8 ? value : k % 2 ? value & 15 : value >> 4);
            continue;
        }
        CHECK(value != 2);
        if (value <= 1) {
            CHECK(x == width);
            ++row;
            x = 0;
            CHECK((value == 1) == (row == height));
            if (value == 1) break;
            continue;
        }
        CHECK(depth == 8 || value % 2 == 0);
        const unsigned bytes = depth == 8 ? value : value / 2;
        for (unsigned k = 0; k < value; ++k) {
            CHECK(at + (depth == 8 ? k : k / 2) < size);
            const unsigned packed = in[at + (depth == 8 ? k : k / 2)];
            put(depth == 8 ? packed : k % 2 ? packed & 15 : packed >> 4);
        }
        at += bytes;
        if (bytes % 2) CHECK(next() == 0);
    }
    CHECK(at == size);
    return pixels;
}

// The bitmap written run-length encoded: at 4 and 8 bits the plain file's
// headers and table but for the compression and the sizes, and a stream
// that decodes to its pixels; at other depths the plain file itself.
void CheckRunLength(const std::string& outPath, HBITMAP bitmap)
{
    const std::string encodedPath = outPath + ".rle.bmp";
    BmpWriteOptions writing;
    writing.rle = true;
    CHECK(SaveBmpNotifying(bitmap, encodedPath.c_str(), TemporaryNotice{}, writing) == 0);
    const std::vector<unsigned char> plain = ReadAll(outPath);
    const std::vector<unsigned char> encoded = ReadAll(encodedPath);
    const int depth = plain[28] | plain[29] << 8;
    if (depth != 4 && depth != 8) {
        CHECK(encoded == plain);
        return;
    }
    const std::uint32_t offBits = U32(plain, 10);
    CHECK(encoded.size() >= offBits && U32(encoded, 10) == offBits && U32(encoded, 2) == encoded.size());
    CHECK(U32(encoded, 30) == (depth == 8 ? 1u : 2u) && U32(encoded, 34) == encoded.size() - offBits);
    for (std::size_t i = 0; i < offBits; ++i) {
        if (i < 2 || i >= 6) CHECK((i >= 30 && i < 38) || encoded[i] == plain[i]);
    }
    const std::int64_t width = static_cast<std::int32_t>(U32(plain, 18)), height = static_cast<std::int32_t>(U32(plain, 22));
    const std::vector<unsigned char> indexes =
        DecodeRunLength(encoded.data() + offBits, encoded.size() - offBits, width, height, depth);
    const std::size_t stride = static_cast<std::size_t>((width * depth + 31) / 32 * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = plain.data() + offBits + static_cast<std::size_t>(y) * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const unsigned index = depth == 8 ? row[x] : x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
            CHECK(indexes[static_cast<std::size_t>(y * width + x)] == index);
        }
    }
}

// The same input through the library's C API: decoded from memory (with
// --netpbm) it is the image worked out above, and its pixels encoded with
// the choice's depths and palette give the very file the conversion wrote
// (`written`, empty where none was).
void CheckPublicApi(const std::uint8_t* data, std::size_t size, const Choice& choice, const FixedPalette& palette,
                    const Decoded& decoded, const std::vector<unsigned char>& written)
{
    if (choice.netpbm) {
        pixconv_image image;
        const int decodedThere = pixconv_decode_memory(data, size, nullptr, &image, nullptr);
        CHECK((decodedThere == PIXCONV_OK) == decoded.valid);
        if (decodedThere == PIXCONV_OK) {
            CHECK(image.width == static_cast<std::uint32_t>(decoded.width) &&
                  image.height == static_cast<std::uint32_t>(decoded.height) &&
                  std::equal(decoded.rgb.begin(), decoded.rgb.end(), image.rgb));
            pixconv_image_free(&image);
        }
    }
    pixconv_options* options = pixconv_options_new();
    CHECK(options != nullptr);
    CHECK(pixconv_options_set_depths(options, choice.depths.depths, static_cast<std::size_t>(choice.depths.count)) ==
          PIXCONV_OK);
    if (choice.palette && palette.gray) {
        pixconv_options_set_gray_palette(options, 1);
    } else if (choice.palette) {
        std::vector<std::uint8_t> colors;
        for (int i = 0; i < palette.colors.count; ++i) {
            const ColorKey key = palette.colors.slots[i];
            colors.insert(colors.end(), {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                         static_cast<std::uint8_t>(key >> 16)});
        }
        CHECK(pixconv_options_set_palette(options, colors.data(), colors.size() / 3) == PIXCONV_OK);
    }
    void* bmp = nullptr;
    std::size_t bmpSize = 0;
    const int encoded = pixconv_encode(decoded.rgb.data(), PIXCONV_RGB8, static_cast<std::uint32_t>(decoded.width),
                                       static_cast<std::uint32_t>(decoded.height), 0, options, &bmp, &bmpSize, nullptr);
    pixconv_options_free(options);
    CHECK((encoded == PIXCONV_OK) == !written.empty());
    if (encoded == PIXCONV_OK) {
        CHECK(bmpSize == written.size() && std::equal(written.begin(), written.end(), static_cast<unsigned char*>(bmp)));
    }
    pixconv_free(bmp);
}

// A reduction of a small image that the reader loads: with the choice's
// palette, to it by a method, or without one to a number of colors, both
// picked by the input's length.  An image that fits is the exact load's,
// byte for byte, and says it was not reduced; one that does not is
// reduced at the depth the rules give, every pixel an index of the table
// and every color of a chosen table distinct.
// The two bitmaps written as BMP files are the same file, byte for byte.
void CheckSameFile(HBITMAP expected, HBITMAP got, const std::string& outPath)
{
    CHECK(SaveBmp(expected, outPath.c_str()) == 0);
    const std::vector<unsigned char> bytes = ReadAll(outPath);
    CHECK(SaveBmp(got, outPath.c_str()) == 0);
    CHECK(ReadAll(outPath) == bytes);
}

// A method alone with 16 in the depths: an image that the listed depths up
// to 16 hold exactly is written exactly, byte for byte; any other at 16
// bits, reduced, whatever comes after 16 in the list.
void CheckReductionTo565(const std::string& inPath, const std::string& outPath, const Choice& choice, std::size_t size)
{
    static const DitherMethod kMethods[] = {DitherMethod::kNone, DitherMethod::kFloydSteinberg,
                                            DitherMethod::kAtkinson, DitherMethod::kBayer};
    ReductionRequest request;
    request.method = kMethods[size / 3 % 4];
    Conversion conversion;
    conversion.depths = choice.depths;
    conversion.netpbm = choice.netpbm;
    if (choice.palette || ReductionDepth(conversion.depths, nullptr, request) != 16) return;
    conversion.reduce = &request;
    PpmLoadReport report;
    UniqueBitmap reduced(LoadPpmAtSmallestDepth({inPath.c_str()}, conversion, &report));
    CHECK(reduced != nullptr);
    Conversion exact = conversion;
    exact.reduce = nullptr;
    exact.depths.count = 0;
    for (int i = 0; i < conversion.depths.count; ++i) {
        if (conversion.depths.depths[i] <= 16) exact.depths.depths[exact.depths.count++] = conversion.depths.depths[i];
    }
    UniqueBitmap plain(LoadPpmAtSmallestDepth({inPath.c_str()}, exact));
    CHECK(report.reduced == !plain);
    if (plain) {
        CheckSameFile(plain.get(), reduced.get(), outPath);
        return;
    }
    BITMAP bm{};
    CHECK(GetObjectA(reduced.get(), sizeof bm, &bm) == sizeof bm && bm.bmBitsPixel == 16);
}

void CheckReduction(const std::string& inPath, const std::string& outPath, const Choice& choice,
                    const FixedPalette& palette, const std::vector<ColorKey>& order, std::size_t size)
{
    static const int kColors[] = {2, 3, 4, 7, 16, 17, 100, 256};
    static const DitherMethod kMethods[] = {DitherMethod::kNone, DitherMethod::kFloydSteinberg,
                                            DitherMethod::kAtkinson, DitherMethod::kBayer};
    ReductionRequest request;
    request.method = kMethods[size % 4];
    request.colors = choice.palette ? 0 : kColors[size / 4 % 8];
    Conversion conversion;
    conversion.depths = choice.depths;
    conversion.palette = choice.palette ? &palette : nullptr;
    conversion.netpbm = choice.netpbm;
    const int reduceDepth = ReductionDepth(conversion.depths, conversion.palette, request);
    if (reduceDepth == 0) return;  // a usage error on the command line
    conversion.reduce = &request;
    PpmLoadReport report;
    UniqueBitmap reduced(LoadPpmAtSmallestDepth({inPath.c_str()}, conversion, &report));
    CHECK(reduced != nullptr);

    // The exact load over the indexed depths alone, which must be taken
    // where it holds the image (within the colors asked for).
    Conversion exact = conversion;
    exact.reduce = nullptr;
    exact.depths.count = 0;
    for (int i = 0; i < conversion.depths.count; ++i) {
        const int depth = conversion.depths.depths[i];
        if (!RowKindFor(depth)->indexed) continue;
        if (request.colors > 0 && (1 << depth) < static_cast<int>(order.size())) continue;
        exact.depths.depths[exact.depths.count++] = depth;
    }
    const bool fits = request.colors == 0 || static_cast<int>(order.size()) <= request.colors;
    UniqueBitmap plain(exact.depths.count > 0 && fits ? LoadPpmAtSmallestDepth({inPath.c_str()}, exact) : nullptr);
    CHECK(report.reduced == !plain);
    if (plain) {
        CheckSameFile(plain.get(), reduced.get(), outPath);
        return;
    }

    BITMAP bm{};
    CHECK(GetObjectA(reduced.get(), sizeof bm, &bm) == sizeof bm && bm.bmBitsPixel == reduceDepth);
    const int entries = request.colors > 0 ? report.colors : (palette.gray ? 1 << reduceDepth : palette.colors.count);
    CHECK(entries >= 1 && entries <= (request.colors > 0 ? request.colors : 256));
    RGBQUAD table[256];
    UniqueDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.get(), reduced.get());
    CHECK(GetDIBColorTable(dc.get(), 0, static_cast<UINT>(entries), table) == static_cast<UINT>(entries));
    if (request.colors > 0) {
        std::unordered_set<ColorKey> distinct;
        for (int i = 0; i < entries; ++i) distinct.insert(MakeColorKey(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
        CHECK(static_cast<int>(distinct.size()) == entries);
    }
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    const int perByte = 8 / bm.bmBitsPixel;
    for (LONG y = 0; y < bm.bmHeight; ++y) {
        const unsigned char* row = bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(bm.bmWidthBytes);
        for (LONG x = 0; x < bm.bmWidth; ++x) {
            const int shift = 8 - bm.bmBitsPixel * (x % perByte + 1);
            const int index = row[x / perByte] >> shift & ((1 << bm.bmBitsPixel) - 1);
            CHECK(index < entries);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    Choice choice = ChoiceOf(data[size - 1]);
    --size;
    WithMoreDepths(choice, size);
    const std::string inPath = ScratchFolder() + "/in.ppm";
    const std::string outPath = ScratchFolder() + "/out.bmp";
    {
        UniqueFile in(std::fopen(inPath.c_str(), "wb"));
        CHECK(in && std::fwrite(data, 1, size, in.get()) == size);
        CHECK(CloseChecked(in));
    }
    const Claim claim = ReadClaim(inPath, choice.netpbm);
    const std::uint64_t pixels = static_cast<std::uint64_t>(claim.width) * static_cast<std::uint64_t>(claim.height);
    if (claim.valid && pixels == 0) return 0;  // no bitmap at any depth: nothing to check
    if (claim.valid && pixels > kMaxPixels) {
        static const bool checkLarge = !std::getenv("PIXCONV_FUZZ_LARGE") ||
                                       std::string(std::getenv("PIXCONV_FUZZ_LARGE")) != "0";
        if (checkLarge) CheckLargeClaim(inPath, claim, data, size, choice);
        CHECK(StandInLiveObjects() == 0);
        return 0;
    }

    // What the reader takes from the input at 24 bits: the image's pixels,
    // from which the choice's palette and the expected depth are worked out.
    LoadOptions reading;
    reading.netpbm = choice.netpbm;
    // ...which must be the image that the rules make of the input.
    const Decoded decoded = choice.netpbm ? DecodeNetpbm(data, size) : DecodeP6(data, size);
    UniqueBitmap reference{LoadPpm(inPath.c_str(), 24, nullptr, reading)};
    CHECK(static_cast<bool>(reference) == decoded.valid);
    if (reference) {
        const std::vector<std::uint8_t> raster = RasterOf(reference.get());
        CHECK(claim.width == decoded.width && claim.height == decoded.height && raster == decoded.rgb);
        const std::vector<ColorKey> order = ColorsInOrder(raster.data(), raster.size(), raster.size());
        const FixedPalette palette = PaletteFor(choice, order);
        std::vector<ColorKey> table;
        const int expected = ExpectedDepth(choice, palette, order, claim.width, claim.height, table);
        UniqueBitmap bitmap(
            LoadPpmAtSmallestDepth({inPath.c_str()}, {choice.depths, choice.palette ? &palette : nullptr, false,
                                                      choice.netpbm}));
        CHECK(static_cast<bool>(bitmap) == (expected != 0));
        if (bitmap) {
            CHECK(SaveBmp(bitmap.get(), outPath.c_str()) == 0);
            CheckBmp(outPath, bitmap.get(), reference.get(), expected, table);
            if (choice.rle) CheckRunLength(outPath, bitmap.get());
        }
        CheckPublicApi(data, size, choice, palette, decoded, bitmap ? ReadAll(outPath) : std::vector<unsigned char>());
        if (choice.reduce) CheckReduction(inPath, outPath, choice, palette, order, size);
        if (choice.reduce) CheckReductionTo565(inPath, outPath, choice, size);
        // A whole P6 raster split at a row that the input's length picks.
        const std::uint64_t rasterBytes = pixels * 3;
        if (!choice.netpbm && claim.height > 1 && size >= claim.rasterAt + rasterBytes) {
            const std::int32_t split = 1 + static_cast<std::int32_t>(size % static_cast<std::size_t>(claim.height - 1));
            CheckBands(inPath, claim, split, choice.palette ? &palette : nullptr);
        }
    }
    reference.reset();
    CHECK(StandInLiveObjects() == 0);
    return 0;
}
